/*
 * Stores request bodies and looks up cookies. A body collects pieces in memory through append
 * until they would pass the threshold, then moves to a temporary file and keeps writing there.
 * finish closes the file; release, run on destruction and on move assignment, closes and removes
 * it.
 */
#include "platform/web/request.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <strings.h>

namespace web {

// Scans the Cookie headers in order, matching the header name without regard to case, and returns
// the first pair whose name equals name exactly. For a value a=1; b="x y" and the name b, the
// result is x y. Pairs without '=' are skipped.
std::optional<std::string> cookie_value(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() != 6 || strncasecmp(key.c_str(), "Cookie", 6) != 0) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      std::size_t end = rest.find(';');
      std::string_view pair = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
      std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
      std::string_view v = pair.substr(eq + 1);
      while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
  }
  return std::nullopt;
}

// The source is left with no descriptor and no path, so its destructor neither closes nor removes
// what this object now owns.
RequestBody::RequestBody(RequestBody&& other) noexcept
    : memory_(std::move(other.memory_)),
      file_path_(std::exchange(other.file_path_, {})),
      fd_(std::exchange(other.fd_, -1)),
      size_(std::exchange(other.size_, 0)) {}

RequestBody& RequestBody::operator=(RequestBody&& other) noexcept {
  if (this != &other) {
    release();
    memory_ = std::move(other.memory_);
    file_path_ = std::exchange(other.file_path_, {});
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

RequestBody::~RequestBody() { release(); }

void RequestBody::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!file_path_.empty()) ::unlink(file_path_.c_str());
  file_path_.clear();
}

namespace {
bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}
}  // namespace

// size_ counts every byte offered, even when writing fails. With threshold 8 and 6 bytes in
// memory, a 2-byte piece stays in memory (8 is not past 8), and a further 1-byte piece moves all 9
// bytes to a file.
bool RequestBody::append(const char* data, std::size_t n, std::size_t threshold, const std::string& spool_dir) {
  size_ += n;
  if (fd_ < 0 && memory_.size() + n <= threshold) {
    memory_.append(data, n);
    return true;
  }
  if (fd_ < 0) {
    std::string templ = spool_dir + "/vemora-body-XXXXXX";
    fd_ = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd_ < 0) return false;
    file_path_ = templ;
    // The buffered bytes are written first so the file keeps the body's order; shrink_to_fit then
    // gives the memory back.
    if (!write_all(fd_, memory_.data(), memory_.size())) return false;
    memory_.clear();
    memory_.shrink_to_fit();
  }
  return write_all(fd_, data, n);
}

// The path is kept, so the file stays readable until the body is released.
bool RequestBody::finish() {
  if (fd_ < 0) return true;
  bool ok = ::close(fd_) == 0;
  fd_ = -1;
  return ok;
}

}  // namespace web
