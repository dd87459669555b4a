#pragma once
#include <functional>

#include "platform/web/error.hpp"

namespace web {

class Ctx;
// Middleware and route handlers have one shape: they may continue the walk with Ctx::next() and return
// the error of the rest of the chain, or answer and return.
using Handler = std::function<MaybeError(Ctx&)>;

}  // namespace web
