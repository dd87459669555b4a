/*
 * Builds a CORS middleware whose header lists are joined once, when it is made. Each request takes
 * one of three paths: traffic that is not CORS passes through, an actual request gets the allow
 * headers and continues, and a preflight is answered here with 204.
 */
#include "platform/web/middleware/cors.hpp"

#include "platform/web/ctx.hpp"

namespace web::middleware {
namespace {
std::string join(const std::vector<std::string>& items) {
  std::string out;
  // Items are joined with ", "; an empty list gives "".
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}
}  // namespace

Handler cors(CorsConfig config) {
  std::string methods = join(config.allow_methods);
  std::string headers = join(config.allow_headers);
  std::string expose = join(config.expose_headers);
  return [config, methods, headers, expose](Ctx& c) -> MaybeError {
    std::optional<std::string_view> origin = c.header("Origin");
    bool preflight = c.method() == "OPTIONS";
    // A request with no Origin, or an OPTIONS without Access-Control-Request-Method, is not CORS;
    // it still gets Vary: Origin because the reply may differ by origin.
    if (!origin || (preflight && !c.header("Access-Control-Request-Method"))) {
      c.vary("Origin");
      return c.next();
    }
    std::string allowed;
    // The reply echoes the request's own spelling, so an Origin that differs from a configured
    // entry only in letter case is allowed as sent.
    for (const auto& o : config.allow_origins)
      if (iequals(o, *origin)) allowed = std::string(*origin);

    if (!preflight) {
      c.vary("Origin");
      if (!allowed.empty()) {
        c.set_header("Access-Control-Allow-Origin", allowed);
        if (config.allow_credentials) c.set_header("Access-Control-Allow-Credentials", "true");
        if (!expose.empty()) c.set_header("Access-Control-Expose-Headers", expose);
      }
      return c.next();
    }

    c.vary("Origin");
    c.vary("Access-Control-Request-Method");
    c.vary("Access-Control-Request-Headers");
    if (!allowed.empty()) {
      c.set_header("Access-Control-Allow-Origin", allowed);
      if (config.allow_credentials) c.set_header("Access-Control-Allow-Credentials", "true");
    }
    // Methods and headers are sent on every preflight, even when the origin is not allowed.
    c.set_header("Access-Control-Allow-Methods", methods);
    c.set_header("Access-Control-Allow-Headers", headers);
    if (config.allow_private_network && c.header_or_empty("Access-Control-Request-Private-Network") == "true")
      c.set_header("Access-Control-Allow-Private-Network", "true");
    c.set_status(204);
    // There is no c.next() here, so the preflight ends the walk.
    c.response().body.clear();
    return std::nullopt;
  };
}

}  // namespace web::middleware
