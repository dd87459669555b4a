/*
 * Builds each message in full before writing it straight to the standard error or standard output
 * descriptor, with no stdio buffering in between.
 */
#include "platform/log/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace logging {
namespace {

// Loops until every byte is out, since write may take only part; EINTR retries, and any other
// error drops the rest.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void app_line(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::string line = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}\n", local.tm_year + 1900,
                                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, text);
  write_all(STDERR_FILENO, line);
}

void out_text(std::string_view text) { write_all(STDOUT_FILENO, text); }

}  // namespace logging
