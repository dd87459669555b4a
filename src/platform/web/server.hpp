#pragma once
// The HTTPS server of one process: one networking thread that accepts, does TLS and HTTP/1.1 and never
// blocks, and a pool of handler threads on which the application's stack runs.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/web/app.hpp"

namespace web {

struct ServeOptions {
  int listen_fd = -1;  // bound and listening
  std::string cert_file;
  std::string key_file;
  std::size_t handler_threads = 16;
  // A connection must finish its TLS handshake, and each request its header, within this time.
  std::chrono::seconds header_timeout{60};
  std::size_t header_limit = 64 * 1024;
};

// Serves until the process ends; calls `on_ready` once connections are being accepted. Returns the
// error text when serving cannot begin.
std::optional<std::string> serve(const App& app, const ServeOptions& options, const std::function<void()>& on_ready);

// Loads certificate and key as the server would; the error text when they cannot be used.
std::optional<std::string> check_tls_files(const std::string& cert_file, const std::string& key_file);

}  // namespace web
