#pragma once
// Prefork: the master binds one SO_REUSEPORT socket per worker (in a fixed order), starts the workers
// as copies of this executable and supervises them; each worker serves on the socket it inherits.
// Workers share nothing in memory.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace web::prefork {

// True in a worker process (the master starts workers with a marker in their environment).
bool is_worker();
int worker_index();

struct MasterOptions {
  std::string address;  // IPv4 address to bind; empty for every interface
  unsigned short port = 0;
  int workers = 1;
  // Every connection of one client address goes to the same worker (a reuseport selection program
  // hashing the source address), so that a client's parallel connections meet the process that knows
  // them. Off: the kernel spreads connections by their full address and port.
  bool sticky_by_address = true;
  // Called once every worker is serving, with their process ids.
  std::function<void(const std::vector<pid_t>&)> on_started;
};

// Runs the master until SIGINT/SIGTERM (returns nothing) or until the workers cannot be kept running
// (returns the error). A worker that fails before it serves ends the master; one that dies later is
// replaced after a short pause.
std::optional<std::string> run_master(const MasterOptions& options);

// Called first thing in main: the master takes SIGINT, SIGTERM and SIGCHLD through its supervision loop
// only, so they are blocked before any thread exists (threads inherit the mask). A stop requested during
// start-up takes effect once the workers are started. Does nothing in a worker.
void block_master_signals();

// In a worker: the inherited listening socket.
int worker_listen_fd();
// In a worker: tell the master that serving has begun, or why it cannot.
void worker_report_ready();
void worker_report_failure(const std::string& error);
// In a worker: end together with the master, and keep every thread of the process on one processor.
void worker_bind_to_master();
void worker_pin_to_processor();

}  // namespace web::prefork
