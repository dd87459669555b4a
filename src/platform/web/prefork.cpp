/*
 * Runs the prefork master and supplies the calls a worker makes. The master binds one listening
 * socket per worker slot, can attach an address-based selection program, blocks its signals and
 * reads them from a signalfd, and spawns each worker by re-executing the running program. Each
 * worker gets its socket on descriptor 3, a report pipe on descriptor 4 and an environment marker
 * holding "slot:master pid". The master's poll loop reads ready or error reports from the pipes,
 * reaps exited children, schedules delayed replacements and stops every worker on SIGINT or
 * SIGTERM. Workers read the marker to learn their slot and use the fixed descriptors to report
 * back.
 */
#include "platform/web/prefork.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <linux/filter.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/log/log.hpp"

extern char** environ;

namespace web::prefork {
namespace {

constexpr const char* kMarker = "VEMORA_PREFORK_WORKER";
constexpr int kListenFd = 3;  // where a worker finds its socket
constexpr int kReportFd = 4;  // where a worker reports readiness or failure
// A run of this many replacements that die before reporting ready ends the master; a ready report
// resets the count to zero.
constexpr int kMaxStartFailures = 5;
using Clock = std::chrono::steady_clock;

// One set shared by block_master_signals and run, so the mask set before any thread exists matches
// what the signalfd reads.
sigset_t master_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGCHLD);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

std::string errno_text(const char* what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

struct Marker {
  int index = -1;
  pid_t master = 0;
};

// spawn writes the marker value as "index:master pid". Without the variable, index stays -1, which
// is how is_worker tells the master apart; without a ':', master stays 0 and worker_bind_to_master
// skips its parent check.
Marker read_marker() {
  Marker m;
  const char* v = std::getenv(kMarker);
  if (!v) return m;
  char* end = nullptr;
  m.index = static_cast<int>(std::strtol(v, &end, 10));
  if (end && *end == ':') m.master = static_cast<pid_t>(std::strtol(end + 1, nullptr, 10));
  return m;
}

// Each worker slot gets its own socket bound to the same address and port; SO_REUSEPORT lets them
// coexist and the kernel spreads new connections among them. On any failure it returns -1, sets
// error and closes the socket.
int bind_reuseport(const std::string& address, unsigned short port, std::string& error) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errno_text("socket");
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  // An empty address keeps INADDR_ANY.
  if (!address.empty() && ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    error = fmt::format("listen tcp4 {}:{}: invalid address", address, port);
    ::close(fd);
    return -1;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4096) != 0) {
    error = fmt::format("listen tcp4 {}:{}: {}", address, port, std::strerror(errno));
    ::close(fd);
    return -1;
  }
  // Keep the descriptor above the numbers a worker expects, so dup2 in the spawn never collides.
  int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return high;
}

// Attaches to the reuseport group a classic BPF program that picks socket (source IPv4 address mod n).
std::optional<std::string> attach_address_selector(int fd, unsigned n) {
  // The program loads the 32-bit word at offset 12 of the IPv4 header, which is the source
  // address, and returns that value mod n. The kernel uses the result as an index into the
  // reuseport group, which follows bind order. With four sockets, an address whose value leaves
  // remainder 2 goes to the third socket bound, the one for slot 2.
  sock_filter code[] = {
      {BPF_LD | BPF_W | BPF_ABS, 0, 0, static_cast<std::uint32_t>(SKF_NET_OFF + 12)},
      {BPF_ALU | BPF_MOD | BPF_K, 0, 0, n},
      {BPF_RET | BPF_A, 0, 0, 0},
  };
  sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
  if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program) != 0)
    return errno_text("SO_ATTACH_REUSEPORT_CBPF");
  return std::nullopt;
}

// Per-slot supervision state. ready and report come from the pipe; waiting_restart with restart_at
// marks a slot whose worker died and whose replacement is due at that time.
struct Worker {
  pid_t pid = 0;
  int report_fd = -1;  // read end; -1 once the report arrived or the pipe closed
  bool ready = false;
  std::string report;  // what the worker sent: "R" when serving, "E" and the error text otherwise
  Clock::time_point restart_at{};
  bool waiting_restart = false;
};

class Master {
 public:
  explicit Master(const MasterOptions& options) : options_(options) {}
  std::optional<std::string> run();

 private:
  std::optional<std::string> spawn(std::size_t slot);
  void stop_all();
  void on_report(std::size_t slot);
  std::optional<std::string> on_exit(pid_t pid, int status);
  int poll_timeout_ms() const;

  const MasterOptions& options_;
  std::vector<int> sockets_;
  std::vector<Worker> workers_;
  bool all_started_ = false;
  int consecutive_start_failures_ = 0;
  int signal_fd_ = -1;
};

// Starts the worker for one slot and resets that slot's Worker to the new pid and the pipe's read
// end. The child's environment is the master's, minus any marker entry, plus a fresh marker for
// this slot. The child gets the slot's socket on descriptor 3 and the pipe's write end on 4; dup2
// clears close-on-exec on those copies. Its signal mask is empty, because otherwise it would
// inherit the signals the master blocked.
std::optional<std::string> Master::spawn(std::size_t slot) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return errno_text("pipe");
  std::vector<std::string> env_store;
  std::vector<char*> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, kMarker, std::strlen(kMarker)) != 0) env.push_back(*e);
  env_store.push_back(fmt::format("{}={}:{}", kMarker, slot, ::getpid()));
  env.push_back(env_store.back().data());
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, sockets_[slot], kListenFd);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], kReportFd);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

  std::string self = "/proc/self/exe";
  std::vector<char*> argv;
  // Read once, on the first spawn, so every worker starts with the master's own arguments. The
  // file separates them with NUL bytes. If the file cannot be read, the executable path is used as
  // the only argument.
  static std::vector<std::string> args = [] {
    std::vector<std::string> out;
    FILE* f = std::fopen("/proc/self/cmdline", "rb");
    if (!f) return out;
    std::string cur;
    for (int c; (c = std::fgetc(f)) != EOF;) {
      if (c == 0) out.push_back(std::exchange(cur, {}));
      else cur.push_back(static_cast<char>(c));
    }
    std::fclose(f);
    return out;
  }();
  for (auto& a : args) argv.push_back(a.data());
  if (argv.empty()) argv.push_back(self.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, self.c_str(), &actions, &attr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return fmt::format("cannot start worker: {}", std::strerror(rc));
  }
  Worker& w = workers_[slot];
  w = Worker{};
  w.pid = pid;
  w.report_fd = pipe_fds[0];
  return std::nullopt;
}

// Reads what is available on a slot's report pipe. A report that starts with 'R' marks the worker
// ready, resets the consecutive failure count and closes the pipe. Other bytes are kept, since an
// error text may arrive over several reads. End-of-file, or a read error other than EINTR, closes
// the pipe without marking the worker ready.
void Master::on_report(std::size_t slot) {
  Worker& w = workers_[slot];
  char buf[4096];
  ssize_t n = ::read(w.report_fd, buf, sizeof buf);
  if (n > 0) {
    w.report.append(buf, static_cast<std::size_t>(n));
    if (w.report.front() == 'R') {
      w.ready = true;
      consecutive_start_failures_ = 0;
      ::close(w.report_fd);
      w.report_fd = -1;
    }
    return;
  }
  if (n < 0 && errno == EINTR) return;
  ::close(w.report_fd);
  w.report_fd = -1;
}

// Handles a reaped child. Its slot is found by pid, and an unknown pid is ignored. A pending
// report is drained, and the failure text is the worker's own "E" message or a description of how
// it ended.
std::optional<std::string> Master::on_exit(pid_t pid, int status) {
  for (std::size_t slot = 0; slot < workers_.size(); ++slot) {
    Worker& w = workers_[slot];
    if (w.pid != pid) continue;
    if (w.report_fd >= 0) on_report(slot);  // pick up a last message
    std::string how = WIFSIGNALED(status) ? fmt::format("signal {}", WTERMSIG(status))
                                          : fmt::format("exit status {}", WEXITSTATUS(status));
    std::string failure = w.report.size() > 1 && w.report.front() == 'E'
                              ? w.report.substr(1)
                              : fmt::format("worker {} ended with {}", pid, how);
    if (w.report_fd >= 0) ::close(w.report_fd);
    bool was_ready = w.ready;
    w = Worker{};
    // Until every slot has once been ready, any exit ends the master. After that, only deaths of
    // workers that never reported ready count toward kMaxStartFailures.
    if (!all_started_) return failure;  // a worker failed during the first start-up
    if (!was_ready && ++consecutive_start_failures_ >= kMaxStartFailures)
      return fmt::format("workers keep failing during start-up: {}", failure);
    // The pause doubles with each consecutive start failure, up to five doublings: a count of 0
    // gives 250 ms, 2 gives 1000 ms, and 5 or more gives 8000 ms.
    auto pause = std::chrono::milliseconds(250 << std::min(consecutive_start_failures_, 5));
    logging::app("worker {} ended with {}; a replacement starts in {} ms", pid, how, pause.count());
    w.waiting_restart = true;
    w.restart_at = Clock::now() + pause;
    return std::nullopt;
  }
  return std::nullopt;
}

// Returns -1, meaning wait indefinitely, when no replacement is pending. Otherwise it returns the
// milliseconds until the earliest due restart, clamped to 0 for overdue ones so the loop spawns
// them at once.
int Master::poll_timeout_ms() const {
  int timeout = -1;
  auto now = Clock::now();
  for (const Worker& w : workers_) {
    if (!w.waiting_restart) continue;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(w.restart_at - now).count();
    int t = ms < 0 ? 0 : static_cast<int>(ms);
    timeout = timeout < 0 ? t : std::min(timeout, t);
  }
  return timeout;
}

// Sends SIGTERM to every live worker, then reaps with WNOHANG every 20 ms for up to 5 seconds.
// Workers still alive after that get SIGKILL and a blocking waitpid, so every pid is 0 when it
// returns.
void Master::stop_all() {
  for (const Worker& w : workers_)
    if (w.pid > 0) ::kill(w.pid, SIGTERM);
  auto deadline = Clock::now() + std::chrono::seconds(5);
  auto alive = [&] {
    for (const Worker& w : workers_)
      if (w.pid > 0) return true;
    return false;
  };
  while (alive() && Clock::now() < deadline) {
    pid_t pid;
    int status;
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0)
      for (Worker& w : workers_)
        if (w.pid == pid) w.pid = 0;
    if (alive()) ::usleep(20000);
  }
  for (Worker& w : workers_) {
    if (w.pid <= 0) continue;
    ::kill(w.pid, SIGKILL);
    ::waitpid(w.pid, nullptr, 0);
    w.pid = 0;
  }
}

std::optional<std::string> Master::run() {
  std::string error;
  for (int i = 0; i < options_.workers; ++i) {
    int fd = bind_reuseport(options_.address, options_.port, error);
    if (fd < 0) return error;
    sockets_.push_back(fd);
  }
  // The program is attached to the first socket only; the setsockopt option applies it to the
  // whole reuseport group. A failure only falls back to the kernel's default spreading.
  if (options_.sticky_by_address && sockets_.size() > 1) {
    if (auto failure = attach_address_selector(sockets_.front(), static_cast<unsigned>(sockets_.size())))
      logging::app("{}; connections are spread by the kernel instead", *failure);
  }
  sigset_t signals = master_signals();
  ::sigprocmask(SIG_BLOCK, &signals, nullptr);
  signal_fd_ = ::signalfd(-1, &signals, SFD_CLOEXEC);
  if (signal_fd_ < 0) return errno_text("signalfd");

  workers_.resize(sockets_.size());
  for (std::size_t slot = 0; slot < workers_.size(); ++slot) {
    if (auto failure = spawn(slot)) {
      stop_all();
      return failure;
    }
  }

  for (;;) {
    // The signalfd is always entry 0. slots maps each later entry back to its worker, since only
    // slots with an open pipe are polled.
    std::vector<pollfd> fds{{signal_fd_, POLLIN, 0}};
    std::vector<std::size_t> slots;
    for (std::size_t slot = 0; slot < workers_.size(); ++slot) {
      if (workers_[slot].report_fd < 0) continue;
      fds.push_back({workers_[slot].report_fd, POLLIN, 0});
      slots.push_back(slot);
    }
    int rc = ::poll(fds.data(), fds.size(), poll_timeout_ms());
    if (rc < 0 && errno != EINTR) {
      stop_all();
      return errno_text("poll");
    }
    for (std::size_t i = 1; i < fds.size(); ++i)
      if (fds[i].revents) on_report(slots[i - 1]);

    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info;
      // SIGINT or SIGTERM ends the run with no error, after every worker is stopped.
      while (::read(signal_fd_, &info, sizeof info) == sizeof info) {
        if (info.ssi_signo == SIGINT || info.ssi_signo == SIGTERM) {
          stop_all();
          return std::nullopt;
        }
        if (info.ssi_signo != SIGCHLD) continue;
        pid_t pid;
        int status;
        // Several exits can merge into one SIGCHLD, so exited children are reaped in a loop until
        // none is left.
        while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
          if (auto failure = on_exit(pid, status)) {
            stop_all();
            return failure;
          }
        }
        break;
      }
    }

    auto now = Clock::now();
    // Slots whose pause has passed get a replacement; spawn clears waiting_restart by resetting
    // the Worker.
    for (std::size_t slot = 0; slot < workers_.size(); ++slot) {
      Worker& w = workers_[slot];
      if (!w.waiting_restart || w.restart_at > now) continue;
      if (auto failure = spawn(slot)) {
        stop_all();
        return failure;
      }
    }

    // on_started is called once, the first time every slot has reported ready. From then on,
    // on_exit schedules replacements instead of ending the master.
    if (!all_started_) {
      bool ready = true;
      for (const Worker& w : workers_) ready = ready && w.ready;
      if (ready) {
        all_started_ = true;
        std::vector<pid_t> pids;
        for (const Worker& w : workers_) pids.push_back(w.pid);
        if (options_.on_started) options_.on_started(pids);
      }
    }
  }
}

// Writes all of text to descriptor 4, retrying after EINTR and continuing after partial writes; on
// any other failure it stops without reporting it.
void write_report(const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(kReportFd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

bool is_worker() { return read_marker().index >= 0; }
int worker_index() { return read_marker().index; }

std::optional<std::string> run_master(const MasterOptions& options) {
  Master master(options);
  return master.run();
}

void block_master_signals() {
  if (is_worker()) return;
  sigset_t signals = master_signals();
  ::sigprocmask(SIG_BLOCK, &signals, nullptr);
}

int worker_listen_fd() { return kListenFd; }

void worker_report_ready() {
  write_report("R");
  ::close(kReportFd);
}

// The error text follows an "E" byte; when this worker exits, the master uses that text as the
// failure.
void worker_report_failure(const std::string& error) { write_report("E" + error); }

// PR_SET_PDEATHSIG has the kernel kill this process when its parent ends. The parent pid check
// covers a master that ended before the setting took effect, a case the signal does not cover.
void worker_bind_to_master() {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  Marker m = read_marker();
  if (m.master > 0 && ::getppid() != m.master) std::_Exit(1);  // the master is already gone
}

// Picks the (index mod count)-th processor in the allowed set. With allowed processors 0, 2, 4 and
// 6 and worker index 5, wanted is 1, so the worker goes to processor 2.
void worker_pin_to_processor() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  int count = CPU_COUNT(&allowed);
  if (count <= 0) return;
  int wanted = worker_index() % count;
  int cpu = -1;
  for (int i = 0, seen = 0; i < CPU_SETSIZE; ++i) {
    if (!CPU_ISSET(i, &allowed)) continue;
    if (seen++ == wanted) {
      cpu = i;
      break;
    }
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  // Threads started before this point (the database driver's) are moved too; later ones inherit it.
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (dirent* entry = ::readdir(tasks)) {
      // Each entry of /proc/self/task is a thread id of this process; the "." and ".." entries are
      // skipped.
      if (entry->d_name[0] == '.') continue;
      ::sched_setaffinity(static_cast<pid_t>(std::atoi(entry->d_name)), sizeof one, &one);
    }
    ::closedir(tasks);
  }
}

}  // namespace web::prefork
