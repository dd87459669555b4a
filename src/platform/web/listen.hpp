#pragma once
// Listening with TLS in prefork mode: in the master, binds and supervises the workers; in a worker,
// serves the inherited socket.
#include <optional>
#include <string>

#include "platform/web/app.hpp"

namespace web {

struct ListenConfig {
  std::string address;  // ":" and the port, every IPv4 interface; or "host:port"
  std::string cert_file;
  std::string key_file;
  int workers = 1;
  std::size_t handler_threads = 8;
  bool sticky_by_address = true;
};

// Returns only when listening has ended: nothing after a requested stop, the error text otherwise.
std::optional<std::string> listen_tls_prefork(const App& app, const ListenConfig& config);

// Splits "host:port" ("" host for every interface); the error text when the port is not 1 to 65535.
std::optional<std::string> parse_listen_address(const std::string& address, std::string& host, unsigned short& port);

}  // namespace web
