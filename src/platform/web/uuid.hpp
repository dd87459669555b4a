#pragma once
#include <string>

namespace web {
// A random version 4 UUID in its 36-character text form.
std::string uuid_v4();
}  // namespace web
