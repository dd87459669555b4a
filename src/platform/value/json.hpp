#pragma once
// JSON text to and from dynamic values.
//
// Reading: every number becomes a double (beyond the double range is an error); of two equal keys the
// later value wins and the key keeps its first place; invalid UTF-8 in texts becomes U+FFFD; nesting up
// to 10,000 levels. Writing: numbers as a browser prints them, ObjectIds as 24 hex digits, dates in
// RFC 3339 UTC, byte strings in base64, and "<", ">", "&", U+2028, U+2029 escaped; it never fails.
#include <string>
#include <string_view>

#include "platform/value/value.hpp"

namespace value {

constexpr std::size_t kMaxJsonDepth = 10000;

struct JsonRead {
  Value value;
  std::string error;  // empty when the text was read
  bool ok() const { return error.empty(); }
};

JsonRead read_json(std::string_view text);
std::string write_json(const Value& v);
void write_json(const Value& v, std::string& out);

// Helpers shared with other writers.
std::string rfc3339_utc(std::int64_t millis);
std::string base64(std::string_view bytes);
bool is_valid_utf8(std::string_view text);
// Replaces every byte that does not start a valid UTF-8 sequence by U+FFFD.
std::string valid_utf8(std::string_view text);

}  // namespace value
