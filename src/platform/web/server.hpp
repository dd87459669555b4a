#pragma once
// The HTTPS server of one process. A pool of threads runs the event loop; each connection lives on a
// strand of its own (its steps never overlap) and its requests run the application's stack right on the
// thread that read them, so handlers may block: the other threads go on serving. Handing every request
// from one networking thread to a separate pool and back cost two thread switches per request, a third
// of the request rate.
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
  std::size_t handler_threads = 8;
  // A connection must finish its TLS handshake, and each request its header, within this time.
  std::chrono::seconds header_timeout{60};
  std::size_t header_limit = 64 * 1024;
};

// Serves until the process ends; calls `on_ready` once connections are being accepted. Returns the
// error text when serving cannot begin.
std::optional<std::string> serve(const App& app, const ServeOptions& options, const std::function<void()>& on_ready);

// Connections this process holds open right now.
long open_connections();

// Loads certificate and key as the server would; the error text when they cannot be used.
std::optional<std::string> check_tls_files(const std::string& cert_file, const std::string& key_file);

}  // namespace web
