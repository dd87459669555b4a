/*
 * Builds the cross-origin middleware from a single setting. The domain name, or localhost when the
 * setting is empty, gives two https origins. Those origins, a fixed list of methods, request
 * headers and exposed headers, and the credential and private-network flags go into one
 * CorsConfig. That config is moved into the platform cors middleware.
 */
#include "sistem/vemora_ortak/cors_ayari.hpp"

#include "platform/settings/env_file.hpp"
#include "platform/web/middleware/cors.hpp"

namespace vemora_ortak {

web::Handler VemoraCors() {
  std::string alan = settings::get("web_alan_adi");
  if (alan.empty()) alan = "localhost";
  web::middleware::CorsConfig config;
  // The socket server in vemo_socket_io.cpp builds the same two origins from the same setting, so
  // both policies accept the same pages.
  config.allow_origins = {"https://" + alan + ":444", "https://" + alan + ":9000"};
  config.allow_credentials = true;
  config.allow_methods = {"GET", "POST", "HEAD", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE"};
  config.allow_headers = {"*",
                          "Content-Type",
                          "Authorization",
                          "Mode",
                          "cihaz_kimlik",
                          "cihaz_bilgi",
                          "uygulama",
                          "access-control-allow-origin",
                          "access-control-allow-credentials",
                          "cihaz_tipi",
                          "Content-Type",
                          "X-Requested-With"};
  config.expose_headers = {"*", "Content-Length", "Content-Type", "X-Requested-With"};
  config.allow_private_network = true;
  return web::middleware::cors(std::move(config));
}

}  // namespace vemora_ortak
