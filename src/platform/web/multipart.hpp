#pragma once
// multipart/form-data: a streaming parser that writes every file part to a temporary file while it reads
// (a part is never held whole in memory) and keeps text fields.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/web/request.hpp"

namespace web {

// One uploaded file, kept in a temporary file that is removed with the last reference.
struct FilePart {
  std::string field_name;
  std::string file_name;  // as the client sent it
  HeaderList headers;     // the part's own headers
  std::string path;       // the temporary file
  std::uint64_t size = 0;

  FilePart() = default;
  FilePart(const FilePart&) = delete;
  FilePart& operator=(const FilePart&) = delete;
  ~FilePart();
  std::optional<std::string_view> header(std::string_view name) const;
};

struct MultipartForm {
  std::vector<std::pair<std::string, std::string>> values;  // text fields, in their order
  // File parts by form field name, names in the order they first appeared, parts in the order sent.
  std::vector<std::pair<std::string, std::vector<std::shared_ptr<FilePart>>>> files;

  const std::string* value(std::string_view name) const;
};

struct MultipartLimits {
  std::size_t max_parts = 1000;
  std::size_t max_header_bytes = 16 * 1024;  // per part
  std::size_t max_value_bytes = 10 * 1024 * 1024;  // all text fields together
};

// A header value's main token and its parameters (names lower-cased, quoted values unescaped).
struct HeaderParams {
  std::string token;
  std::map<std::string, std::string> params;
};
HeaderParams parse_header_params(std::string_view value);

// The boundary of a multipart/form-data content type; nothing for any other type.
std::optional<std::string> multipart_boundary(std::string_view content_type);

class MultipartParser {
 public:
  MultipartParser(std::string boundary, std::string spool_dir, MultipartLimits limits = {});
  // Feeds the next piece of the body; false once the body is known to be malformed.
  bool feed(std::string_view data);
  // The form, when the closing delimiter was seen and nothing was malformed.
  std::optional<MultipartForm> finish();

 private:
  enum class State { Preamble, AfterBoundary, Headers, Body, Done, Failed };
  bool step();
  bool start_part(std::string_view header_block);
  bool write_body(std::string_view data);
  bool end_part();
  bool fail();

  std::string delimiter_;  // "\r\n--" + boundary
  std::string spool_dir_;
  MultipartLimits limits_;
  State state_ = State::Preamble;
  std::string buffer_;
  std::size_t parts_ = 0;
  std::size_t value_bytes_ = 0;
  MultipartForm form_;
  // The part being read.
  std::shared_ptr<FilePart> file_;
  int fd_ = -1;
  std::string field_name_;
  std::string value_;
  bool is_file_ = false;
  bool skip_ = false;
};

// Parses a complete request body (in memory or spooled to a file).
std::optional<MultipartForm> parse_multipart_form(const RequestBody& body, std::string_view content_type,
                                                  const std::string& spool_dir, MultipartLimits limits = {});

}  // namespace web
