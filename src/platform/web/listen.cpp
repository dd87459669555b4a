/*
 * Turns a listen address into a host and a port, then takes one of two paths, chosen by
 * prefork::is_worker(). In the prefork master it checks the TLS files, starts the workers and
 * prints a banner of their pids and the routes once they are up. Inside a worker it serves TLS on
 * the socket the master hands down.
 */
#include "platform/web/listen.hpp"

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "platform/web/prefork.hpp"
#include "platform/web/server.hpp"

namespace web {

std::optional<std::string> parse_listen_address(const std::string& address, std::string& host, unsigned short& port) {
  // The last colon splits the address, so ":8443" gives host "" and port 8443.
  std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return fmt::format("listen {}: missing port in address", address);
  host = address.substr(0, colon);
  std::string digits = address.substr(colon + 1);
  unsigned long value = 0;
  // At most five digits are accepted; "host:99999" still passes this test and is refused by the
  // range check below.
  bool ok = !digits.empty() && digits.size() <= 5;
  for (char c : digits) {
    if (c < '0' || c > '9') ok = false;
    else value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (!ok || value < 1 || value > 65535)
    return fmt::format("listen tcp4 {}: invalid port \"{}\" (a port from 1 to 65535 is required)", address, digits);
  port = static_cast<unsigned short>(value);
  return std::nullopt;
}

namespace {

void print_banner(const App& app, const std::string& host, unsigned short port, const std::vector<pid_t>& pids) {
  std::string list;
  for (pid_t pid : pids) list += fmt::format("{}{}", list.empty() ? "" : ", ", pid);
  // An empty host is printed as 0.0.0.0.
  std::string out = fmt::format("{}\nhttps://{}:{}\nprefork: {} workers (pids {})\n", app.config().app_name,
                                host.empty() ? "0.0.0.0" : host, port, pids.size(), list);
  out += "routes:\n";
  for (const std::string& route : app.route_list()) out += "  " + route + "\n";
  logging::out("{}", out);
}

}  // namespace

std::optional<std::string> listen_tls_prefork(const App& app, const ListenConfig& config) {
  std::string host;
  unsigned short port = 0;
  if (auto error = parse_listen_address(config.address, host, port)) return error;

  if (!prefork::is_worker()) {
    // The certificate and key are checked here in the master, before run_master starts any worker,
    // so a bad path fails once and early.
    if (auto error = check_tls_files(config.cert_file, config.key_file)) return error;
    prefork::MasterOptions options;
    options.address = host;
    options.port = port;
    options.workers = config.workers;
    options.sticky_by_address = config.sticky_by_address;
    // host and port are captured by reference; they stay alive for as long as run_master runs
    // inside this frame.
    options.on_started = [&](const std::vector<pid_t>& pids) { print_banner(app, host, port, pids); };
    return prefork::run_master(options);
  }

  prefork::worker_bind_to_master();
  prefork::worker_pin_to_processor();
  ServeOptions options;
  options.listen_fd = prefork::worker_listen_fd();
  options.cert_file = config.cert_file;
  options.key_file = config.key_file;
  options.handler_threads = config.handler_threads;
  // Readiness is reported through serve's callback rather than here; a serve error is reported to
  // the master and also returned.
  auto error = serve(app, options, [] { prefork::worker_report_ready(); });
  if (error) prefork::worker_report_failure(*error);
  return error;
}

}  // namespace web
