#pragma once
#include "platform/web/handler.hpp"

namespace web::middleware {
// Turns a fault raised anywhere behind it into the request's error (status 500 unless the fault carries
// a web error). Nothing is logged.
Handler recover();
}  // namespace web::middleware
