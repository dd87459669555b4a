#pragma once
// A metrics page: processor load, memory and open connections of this process and of the machine, as an
// HTML page that refreshes itself every 3 s (it also shows how long each refresh took), or as JSON when
// the request accepts "application/json".
#include <string>

#include "platform/web/handler.hpp"

namespace web::middleware {

Handler monitor(std::string title);

}  // namespace web::middleware
