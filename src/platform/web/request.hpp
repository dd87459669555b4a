#pragma once
// What the server hands to the application for one request. Every text is an owned copy.
#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

namespace web {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The request body: in memory, or spooled to a temporary file when it was large. The file is removed
// when the body goes away.
class RequestBody {
 public:
  RequestBody() = default;
  RequestBody(const RequestBody&) = delete;
  RequestBody& operator=(const RequestBody&) = delete;
  RequestBody(RequestBody&& other) noexcept;
  RequestBody& operator=(RequestBody&& other) noexcept;
  ~RequestBody();

  bool in_file() const { return !file_path_.empty(); }
  const std::string& memory() const { return memory_; }
  const std::string& file_path() const { return file_path_; }
  std::uint64_t size() const { return size_; }

  // Appends a piece that arrived; moves everything to a temporary file in `spool_dir` once the body
  // grows past `threshold`. Returns false when the file cannot be written.
  bool append(const char* data, std::size_t n, std::size_t threshold, const std::string& spool_dir);
  // Finishes writing; returns false when the file could not be completed.
  bool finish();

 private:
  void release();

  std::string memory_;
  std::string file_path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// The value of cookie `name` in the Cookie headers of `headers` (quotes around the value removed).
std::optional<std::string> cookie_value(const HeaderList& headers, std::string_view name);

struct Request {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // as sent, without the query
  std::string query;   // as sent, without "?"
  HeaderList headers;
  RequestBody body;
  std::string remote_address;
  std::uint16_t remote_port = 0;
};

struct Response {
  int status = 200;
  HeaderList headers;
  std::string body;
  std::string file_path;  // when set, the body is this file's content
};

}  // namespace web
