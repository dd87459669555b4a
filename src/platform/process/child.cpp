/*
 * Starts a child with posix_spawn and wires up its standard streams. Input always comes from
 * /dev/null. Output goes either to /dev/null or to a pipe whose read end the caller takes.
 * Standard error always goes to a pipe that a background thread drains into a tail-bounded buffer.
 * The Collector holding that buffer is shared by the Child and the thread, and wait() joins the
 * thread after reaping the process, so the text is complete once wait() returns. run() is the
 * one-shot form: spawn with an output pipe, read it to the end, then wait.
 */
#include "platform/process/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace process {

// State shared by a Child and its standard error reader thread. The thread holds its own
// shared_ptr copy, so the buffer exists for as long as either of them needs it.
struct Child::Collector {
  std::mutex mutex;
  std::string text;
  std::thread reader;
};

namespace {
// Closes an open descriptor and marks it -1. Calling it twice, or on a pipe end that was never
// opened (still -1), does nothing.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}
}  // namespace

std::vector<std::string> minimal_env() { return {"PATH=/usr/local/bin:/usr/bin:/bin", "LC_ALL=C"}; }

// On any failure it returns null with `error` set, after closing every pipe end it opened. On
// success the Child owns the stdout read end (or -1), and the reader thread owns the stderr read
// end.
std::unique_ptr<Child> Child::spawn(const SpawnOptions& options, std::string& error) {
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  // O_CLOEXEC keeps these ends out of any exec. The child still receives the write ends, because
  // the dup2 actions onto descriptors 1 and 2 produce copies without that flag.
  if (options.pipe_stdout && ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    error = fmt::format("pipe: {}", std::strerror(errno));
    return nullptr;
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    error = fmt::format("pipe: {}", std::strerror(errno));
    close_fd(out_pipe[0]);
    close_fd(out_pipe[1]);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With standard input on /dev/null, a child that reads input sees end of file at once instead of
  // blocking on the parent's input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.pipe_stdout) posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  // An empty mask with POSIX_SPAWN_SETSIGMASK unblocks every signal in the child, whatever the
  // spawning thread had blocked.
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // SIGPIPE goes back to its default action in the child. An ignored signal would otherwise stay
  // ignored across exec.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  // These pointers point into options' strings, so options must stay unchanged until posix_spawn
  // returns.
  for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (const auto& e : options.env) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);

  pid_t pid = -1;
  // There is no PATH search: argv[0] must be a path. The environment is exactly options.env.
  // posix_spawn returns its error number instead of setting errno, which is why rc is passed to
  // strerror below. An empty argv throws std::out_of_range from at(0).
  int rc = posix_spawn(&pid, options.argv.at(0).c_str(), &actions, &attr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent's copies of the write ends must close here. Otherwise a writer would stay open
  // after the child exits, and the reads below would never reach end of file.
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  if (rc != 0) {
    error = fmt::format("fork/exec {}: {}", options.argv.at(0), std::strerror(rc));
    close_fd(out_pipe[0]);
    close_fd(err_pipe[0]);
    return nullptr;
  }
  std::unique_ptr<Child> child(new Child());
  child->pid_ = pid;
  child->stdout_fd_ = out_pipe[0];
  child->collector_ = std::make_shared<Collector>();
  int err_fd = err_pipe[0];
  std::size_t limit = options.stderr_limit;
  child->collector_->reader = std::thread([collector = child->collector_, err_fd, limit] {
    char buf[16384];
    for (;;) {
      ssize_t n = ::read(err_fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard lock(collector->mutex);
      // Example with limit 10: 8 bytes are kept and 5 more arrive, giving 13. The first 3 are
      // erased, leaving the last 10.
      collector->text.append(buf, static_cast<std::size_t>(n));
      // Keep the tail: the end of a diagnostic output says most.
      if (collector->text.size() > limit) collector->text.erase(0, collector->text.size() - limit);
    }
    ::close(err_fd);
  });
  return child;
}

// Retries waitpid while it is interrupted by a signal. The reader thread ends when the stderr pipe
// reaches end of file, which normally happens when the child exits, so it is joined after waitpid.
std::optional<std::string> Child::wait() {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  // Set even when waitpid failed, so the destructor does not try to kill and reap the process
  // again.
  waited_ = true;
  if (collector_->reader.joinable()) collector_->reader.join();
  if (r < 0) return fmt::format("wait: {}", std::strerror(errno));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  // Any status that is not a normal exit is reported as termination by a signal, with strsignal's
  // description.
  return fmt::format("signal: {}", strsignal(WTERMSIG(status)));
}

// Copies the text under the mutex, so it can be called while the reader is still appending. Before
// wait() returns, the text may be partial.
std::string Child::collected_stderr() {
  std::lock_guard lock(collector_->mutex);
  return collector_->text;
}

// A child nobody waited for is killed and reaped before the reader is joined. Otherwise the join
// could last as long as the child keeps its standard error open.
Child::~Child() {
  close_fd(stdout_fd_);
  if (!waited_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (collector_ && collector_->reader.joinable()) collector_->reader.join();
}

// Always pipes standard output, whatever the caller set. The output is read to the end before
// wait(), so a child that fills the pipe is never left blocked on a parent that is waiting for it.
RunResult run(const SpawnOptions& options) {
  SpawnOptions with_pipe = options;
  with_pipe.pipe_stdout = true;
  RunResult result;
  std::string error;
  auto child = Child::spawn(with_pipe, error);
  if (!child) {
    result.error = error;
    return result;
  }
  // take_stdout hands over the read end, so this function must close it.
  int fd = child->take_stdout();
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // error is empty only for exit status 0. out keeps whatever was read even when the child failed.
  result.error = child->wait();
  return result;
}

}  // namespace process
