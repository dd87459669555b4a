#pragma once
// Cross-origin resource sharing for a group of routes.
#include <string>
#include <vector>

#include "platform/web/handler.hpp"

namespace web::middleware {

struct CorsConfig {
  std::vector<std::string> allow_origins;  // compared without regard to case
  bool allow_credentials = false;
  std::vector<std::string> allow_methods;
  std::vector<std::string> allow_headers;
  std::vector<std::string> expose_headers;
  bool allow_private_network = false;
};

// Simple and actual requests get the allow/expose headers and continue; a preflight (OPTIONS with
// Access-Control-Request-Method) is answered 204 and ends the walk. Headers are set, never repeated,
// so several instances on one request leave each header once.
Handler cors(CorsConfig config);

}  // namespace web::middleware
