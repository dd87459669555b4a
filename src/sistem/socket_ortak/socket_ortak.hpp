#pragma once
// The process-wide handle of the socket server: set once during start-up, only read afterwards; empty
// means no socket server.
#include <memory>

#include "platform/socketio/server.hpp"

namespace socket_ortak {

inline std::shared_ptr<socketio::Server> VemoSocketIo;

}  // namespace socket_ortak
