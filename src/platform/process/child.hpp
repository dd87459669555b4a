#pragma once
// Child processes started from an argument list (never through a shell), with standard input from
// /dev/null, an optional pipe from standard output, standard error collected up to a bound, and an
// environment of the caller's choosing.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace process {

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] is the executable's path
  std::vector<std::string> env;   // "NAME=value" entries; nothing else is inherited
  bool pipe_stdout = false;       // else standard output goes to /dev/null
  std::size_t stderr_limit = 1024 * 1024;  // only the last this many bytes are kept
};

// A running child. Standard error is read by a thread of its own so the child never blocks on it.
class Child {
 public:
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The read end of the standard output pipe; the caller takes it over (and closes it).
  int take_stdout() { return std::exchange(stdout_fd_, -1); }
  // Waits for the exit. Returns nothing for status 0, else the cause ("exit status 1", "signal: killed").
  std::optional<std::string> wait();
  // What the child wrote to standard error (after wait()).
  std::string collected_stderr();

  static std::unique_ptr<Child> spawn(const SpawnOptions& options, std::string& error);

 private:
  Child() = default;
  struct Collector;
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  bool waited_ = false;
  std::shared_ptr<Collector> collector_;
};

struct RunResult {
  std::optional<std::string> error;  // start failure or unsuccessful exit
  std::string out;
};
// Runs to completion and returns its standard output.
RunResult run(const SpawnOptions& options);

// The small environment children get: a PATH and the C locale.
std::vector<std::string> minimal_env();

}  // namespace process
