#pragma once
// The process-wide handle of the socket server: set once during start-up, only read afterwards; empty
// means no socket server.
#include <memory>
#include <string>
#include <string_view>

#include "platform/socketio/server.hpp"
#include "platform/web/route_pattern.hpp"

namespace socket_ortak {

inline std::shared_ptr<socketio::Server> VemoSocketIo;

inline const std::string kSoketYolu = "/socket.io/";

// A request for the socket server. It reads the session itself, at each announcement; the session
// middleware and the request context skip such requests, or a polling client would cost two database
// reads per poll.
inline bool SoketIstegi(std::string_view path) {
  return web::iequals(web::without_trailing_slash(path), web::without_trailing_slash(kSoketYolu));
}

}  // namespace socket_ortak
