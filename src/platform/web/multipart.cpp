/*
 * Parses multipart/form-data bodies. The boundary comes from the Content-Type parameters, and a
 * MultipartParser is then fed the body in pieces of any size. Its state machine walks from the
 * preamble through boundary lines, part headers and part bodies. Text fields stay in memory, while
 * file parts are written to temporary files in the spool folder, each removed when the last holder
 * of its FilePart lets go. finish() yields the form only if the closing delimiter was reached;
 * parse_multipart_form drives the parser from a body held in memory or in a file.
 */
#include "platform/web/multipart.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/web/route_pattern.hpp"

namespace web {
namespace {

// Only spaces and tabs are trimmed.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Retries on EINTR and continues after partial writes; returns false on any other write error.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

FilePart::~FilePart() {
  // The path is set only after the temporary file exists, so a part whose file was never created
  // removes nothing.
  if (!path.empty()) ::unlink(path.c_str());
}

std::optional<std::string_view> FilePart::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return std::string_view(v);
  return std::nullopt;
}

const std::string* MultipartForm::value(std::string_view name) const {
  // Names compare exactly, and the first of several same-named values wins.
  for (const auto& [k, v] : values)
    if (k == name) return &v;
  return nullptr;
}

// Example: form-data; name="a\"b"; filename=x.txt gives token "form-data", name a"b and filename
// x.txt. The token and the parameter names are lowercased, values are not, and a repeated name
// keeps its last value.
HeaderParams parse_header_params(std::string_view value) {
  HeaderParams out;
  std::size_t semi = value.find(';');
  out.token = lower(trim(value.substr(0, semi)));
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : value.substr(semi + 1);
  while (!rest.empty()) {
    rest = trim(rest);
    std::size_t eq = rest.find('=');
    std::size_t next_semi = rest.find(';');
    if (eq == std::string_view::npos || (next_semi != std::string_view::npos && next_semi < eq)) {
      // A piece without "=": skip it.
      rest = next_semi == std::string_view::npos ? std::string_view() : rest.substr(next_semi + 1);
      continue;
    }
    std::string name = lower(trim(rest.substr(0, eq)));
    rest = trim(rest.substr(eq + 1));
    std::string v;
    if (!rest.empty() && rest.front() == '"') {
      std::size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        // A backslash takes the next character as it is; an unterminated quote runs to the end of
        // the value.
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        v.push_back(rest[i]);
      }
      rest = i < rest.size() ? rest.substr(i + 1) : std::string_view();
      std::size_t after = rest.find(';');
      // Anything between the closing quote and the next ';' is dropped.
      rest = after == std::string_view::npos ? std::string_view() : rest.substr(after + 1);
    } else {
      std::size_t end = rest.find(';');
      v = std::string(trim(rest.substr(0, end)));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    if (!name.empty()) out.params[name] = v;
  }
  return out;
}

std::optional<std::string> multipart_boundary(std::string_view content_type) {
  HeaderParams p = parse_header_params(content_type);
  if (p.token != "multipart/form-data") return std::nullopt;
  auto it = p.params.find("boundary");
  // A boundary must be 1 to 70 characters long.
  if (it == p.params.end() || it->second.empty() || it->second.size() > 70) return std::nullopt;
  return it->second;
}

// Example: boundary "xyz" gives the delimiter CRLF "--xyz"; with CRLF put in front of the buffer,
// a body starting "--xyz" matches at offset 0.
MultipartParser::MultipartParser(std::string boundary, std::string spool_dir, MultipartLimits limits)
    : delimiter_("\r\n--" + boundary), spool_dir_(std::move(spool_dir)), limits_(limits) {
  // The first boundary may stand at the very start, without the line break in front.
  buffer_ = "\r\n";
}

// Failure is final, and later feed calls return false at once; dropping file_ lets its FilePart
// remove the spool file if nothing else holds it.
bool MultipartParser::fail() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  file_.reset();
  state_ = State::Failed;
  return false;
}

bool MultipartParser::feed(std::string_view data) {
  if (state_ == State::Failed) return false;
  if (state_ == State::Done) return true;  // the epilogue is ignored
  buffer_.append(data);
  // Steps run until one needs more input or the parser stops, so a single feed may finish several
  // parts.
  while (step()) {
  }
  return state_ != State::Failed;
}

// Takes one step on the buffered input; false when more input is needed (or the parser stopped).
bool MultipartParser::step() {
  switch (state_) {
    case State::Preamble: {
      std::size_t at = buffer_.find(delimiter_);
      if (at == std::string::npos) {
        // Keep just enough to find a delimiter that straddles two pieces.
        if (buffer_.size() > delimiter_.size()) buffer_.erase(0, buffer_.size() - delimiter_.size());
        return false;
      }
      buffer_.erase(0, at + delimiter_.size());
      state_ = State::AfterBoundary;
      return true;
    }
    case State::AfterBoundary: {
      if (buffer_.size() < 2) return false;
      // "--" right after a delimiter closes the form, and anything after it is ignored.
      if (buffer_.compare(0, 2, "--") == 0) {
        state_ = State::Done;
        buffer_.clear();
        return false;
      }
      std::size_t eol = buffer_.find("\r\n");
      if (eol == std::string::npos) {
        // The rest of a boundary line may contain only spaces and tabs; more than 256 bytes
        // without a CRLF fails the form.
        if (buffer_.size() > 256) return fail();
        return false;
      }
      if (!trim(std::string_view(buffer_).substr(0, eol)).empty()) return fail();
      buffer_.erase(0, eol + 2);
      state_ = State::Headers;
      return true;
    }
    case State::Headers: {
      std::size_t end = buffer_.find("\r\n\r\n");
      std::size_t block = end;
      // A buffer starting with CRLF is a part with no headers, and only those two bytes are
      // consumed.
      if (buffer_.compare(0, 2, "\r\n") == 0) block = 0;  // a part without headers
      if (block == std::string::npos) {
        if (buffer_.size() > limits_.max_header_bytes) return fail();
        return false;
      }
      if (block > limits_.max_header_bytes) return fail();
      if (!start_part(std::string_view(buffer_).substr(0, block))) return fail();
      buffer_.erase(0, block == 0 ? 2 : block + 4);
      state_ = State::Body;
      return true;
    }
    case State::Body: {
      std::size_t at = buffer_.find(delimiter_);
      if (at == std::string::npos) {
        if (buffer_.size() > delimiter_.size()) {
          // The last delimiter-length bytes are held back because they may be the start of a
          // delimiter split across two feeds; the CRLF before each boundary belongs to the
          // delimiter, so it never reaches a part's body.
          std::size_t keep = delimiter_.size();
          if (!write_body(std::string_view(buffer_).substr(0, buffer_.size() - keep))) return fail();
          buffer_.erase(0, buffer_.size() - keep);
        }
        return false;
      }
      if (!write_body(std::string_view(buffer_).substr(0, at)) || !end_part()) return fail();
      buffer_.erase(0, at + delimiter_.size());
      state_ = State::AfterBoundary;
      return true;
    }
    case State::Done:
    case State::Failed:
      return false;
  }
  return false;
}

bool MultipartParser::start_part(std::string_view header_block) {
  // Every part counts toward max_parts, including the ones that are skipped.
  if (++parts_ > limits_.max_parts) return false;
  HeaderList headers;
  while (!header_block.empty()) {
    std::size_t eol = header_block.find("\r\n");
    std::string_view line = header_block.substr(0, eol);
    header_block = eol == std::string_view::npos ? std::string_view() : header_block.substr(eol + 2);
    std::size_t colon = line.find(':');
    // A header line with no colon, or with an empty name, fails the whole form.
    if (colon == std::string_view::npos || colon == 0) return false;
    headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  std::string disposition;
  for (const auto& [k, v] : headers)
    if (iequals(k, "Content-Disposition")) {
      disposition = v;
      break;
    }
  HeaderParams params = parse_header_params(disposition);
  field_name_.clear();
  value_.clear();
  is_file_ = false;
  // Parts whose disposition is not form-data, or that have no name, are read past and discarded.
  skip_ = params.token != "form-data" || params.params["name"].empty();
  if (skip_) return true;
  field_name_ = params.params["name"];
  auto filename = params.params.find("filename");
  // Without a non-empty filename, the part is a text value.
  if (filename == params.params.end() || filename->second.empty()) return true;

  is_file_ = true;
  file_ = std::make_shared<FilePart>();
  file_->field_name = field_name_;
  file_->file_name = filename->second;
  file_->headers = std::move(headers);
  std::string templ = spool_dir_ + "/vemora-part-XXXXXX";
  // mkostemp fills in the template's X characters in place; O_CLOEXEC keeps the descriptor from
  // passing to child processes.
  fd_ = ::mkostemp(templ.data(), O_CLOEXEC);
  if (fd_ < 0) return false;
  file_->path = templ;
  return true;
}

bool MultipartParser::write_body(std::string_view data) {
  if (skip_ || data.empty()) return true;
  if (is_file_) {
    file_->size += data.size();
    return write_all(fd_, data);
  }
  // start_part does not reset value_bytes_, so the limit applies to the sum of all text values
  // this parser has read so far.
  value_bytes_ += data.size();
  if (value_bytes_ > limits_.max_value_bytes) return false;
  value_.append(data);
  return true;
}

bool MultipartParser::end_part() {
  if (skip_) return true;
  if (!is_file_) {
    form_.values.emplace_back(field_name_, std::move(value_));
    return true;
  }
  // A failed close fails the form.
  bool closed = ::close(fd_) == 0;
  fd_ = -1;
  if (!closed) return false;
  // Files are grouped by field name in the order each name first appears; each group keeps its
  // uploads in arrival order.
  for (auto& [name, parts] : form_.files) {
    if (name == field_name_) {
      parts.push_back(std::move(file_));
      return true;
    }
  }
  form_.files.emplace_back(field_name_, std::vector<std::shared_ptr<FilePart>>{std::move(file_)});
  return true;
}

std::optional<MultipartForm> MultipartParser::finish() {
  // A body that ended before the closing delimiter yields nothing, and fail() closes any spool
  // file still open.
  if (state_ != State::Done) {
    fail();
    return std::nullopt;
  }
  // form_ is moved out, so only the first successful call returns the full form.
  return std::move(form_);
}

std::optional<MultipartForm> parse_multipart_form(const RequestBody& body, std::string_view content_type,
                                                  const std::string& spool_dir, MultipartLimits limits) {
  std::optional<std::string> boundary = multipart_boundary(content_type);
  if (!boundary) return std::nullopt;
  MultipartParser parser(*boundary, spool_dir, limits);
  // A body held in memory is fed in one piece.
  if (!body.in_file()) {
    parser.feed(body.memory());
    return parser.finish();
  }
  int fd = ::open(body.file_path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // A body held in a file is read in 256 KiB chunks.
  std::string chunk(256 * 1024, '\0');
  for (;;) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    // Both end of file and a read error stop the reading; finish then decides, so a read error
    // before the closing delimiter yields nothing.
    if (n <= 0) break;
    // After the closing delimiter, feed keeps returning true, so the rest of the file is still
    // read and ignored.
    if (!parser.feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)))) break;
  }
  ::close(fd);
  return parser.finish();
}

}  // namespace web
