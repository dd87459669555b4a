/*
 * Writes dynamic values as JSON text and holds the helpers for UTF-8 checks, RFC 3339 dates and
 * base64. write_json walks containers with an explicit stack of frames, each holding a container
 * and the index of its next child, and passes every other value to write_scalar, which sends texts
 * through write_string. utf8_sequence is the single check behind write_string, is_valid_utf8 and
 * valid_utf8, so all three agree on which bytes are invalid.
 */
#include <fmt/format.h>

#include <cmath>
#include <ctime>

#include "platform/value/json.hpp"
#include "platform/value/number_text.hpp"

namespace value {
namespace {

// Length of the valid UTF-8 sequence at the start of `s`, 0 when it is not one.
std::size_t utf8_sequence(std::string_view s) {
  // s must not be empty: the lead byte is read without a size check.
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  // Lead bytes F0 and up start four bytes, E0 to EF three, C2 to DF two; 80 to C1 are
  // continuations or overlong two-byte leads and give 0.
  std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  // Leads above F4 would pass U+10FFFF, and a text shorter than n holds a cut-off sequence; e.g.
  // C3 A9 gives 2, C0 80 gives 0.
  if (n == 0 || c > 0xF4 || s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i)
    if ((b(i) & 0xC0) != 0x80) return 0;
  if (n == 3 && ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0))) return 0;  // overlong, surrogate
  if (n == 4 && ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) >= 0x90))) return 0;  // overlong, too large
  return n;
}

void write_string(std::string_view s, std::string& out) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  while (!s.empty()) {
    unsigned char c = static_cast<unsigned char>(s[0]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
      out.push_back(static_cast<char>(c));
      s.remove_prefix(1);
      continue;
    }
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
      }
      s.remove_prefix(1);
      continue;
    }
    std::size_t n = utf8_sequence(s);
    if (n == 0) {
      // One U+FFFD per bad byte, then scanning resumes at the next byte, so the output is always
      // valid UTF-8.
      out += "\xEF\xBF\xBD";
      s.remove_prefix(1);
      continue;
    }
    // U+2028 and U+2029 are encoded E2 80 A8 and E2 80 A9 and are written as escapes; other valid
    // sequences are copied raw.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[1]) == 0x80 &&
        (static_cast<unsigned char>(s[2]) == 0xA8 || static_cast<unsigned char>(s[2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(0, n));
    }
    s.remove_prefix(n);
  }
  out.push_back('"');
}

void write_scalar(const Value& v, std::string& out) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          // NaN and infinities have no JSON form and become null.
          out += std::isfinite(x) ? script_number(x) : "null";
        } else if constexpr (std::is_same_v<T, std::string>) {
          write_string(x, out);
        } else if constexpr (std::is_same_v<T, ObjectId>) {
          out += '"' + x.hex() + '"';
        } else if constexpr (std::is_same_v<T, DateTime>) {
          out += '"' + rfc3339_utc(x.millis) + '"';
        } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
          out += fmt::format("{}", x);
        } else if constexpr (std::is_same_v<T, Decimal>) {
          // A Decimal is written as a string of its text, so no digits are lost to a double.
          write_string(x.text, out);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          out += '"' + base64(x.data) + '"';
        }
      },
      v.storage());
}

}  // namespace

std::string rfc3339_utc(std::int64_t millis) {
  // Division truncates toward zero, so negative times need a borrow; e.g. -1 gives seconds -1, ms
  // 999, which is 1969-12-31T23:59:59.999Z.
  std::int64_t seconds = millis / 1000;
  std::int64_t ms = millis % 1000;
  if (ms < 0) {
    ms += 1000;
    seconds -= 1;
  }
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", utc.tm_year + 1900, utc.tm_mon + 1,
                                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  // Whole seconds get no fraction; otherwise trailing zeros go, e.g. 120 ms gives ".12" and 5 ms
  // ".005".
  if (ms != 0) {
    std::string fraction = fmt::format("{:03}", ms);
    while (fraction.back() == '0') fraction.pop_back();
    out += "." + fraction;
  }
  return out + "Z";
}

std::string base64(std::string_view bytes) {
  static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters per started group of three bytes, e.g. 4 bytes give 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += {table[n >> 18], table[(n >> 12) & 63], table[(n >> 6) & 63], table[n & 63]};
  }
  // One leftover byte gives two characters and "=="; two leftover bytes give three and "=".
  if (i + 1 == bytes.size()) {
    unsigned n = at(i) << 16;
    out += {table[n >> 18], table[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    unsigned n = at(i) << 16 | at(i + 1) << 8;
    out += {table[n >> 18], table[(n >> 12) & 63], table[(n >> 6) & 63], '='};
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    if (static_cast<unsigned char>(text[0]) < 0x80) {
      text.remove_prefix(1);
      continue;
    }
    std::size_t n = utf8_sequence(text);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

// E.g. "a", FF, "b" becomes "a", EF BF BD, "b".
std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::size_t n = utf8_sequence(text);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
    } else {
      out.append(text.substr(0, n));
      text.remove_prefix(n);
    }
  }
  return out;
}

void write_json(const Value& root, std::string& out) {
  // An explicit stack instead of recursion: any depth is written without growing the call stack.
  struct Frame {
    const Value* container;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  // Containers write their opening bracket now and push a frame; the closing bracket is written
  // when the frame's next index reaches the size.
  auto open = [&](const Value& v) {
    if (const auto* l = v.get_if<List>()) {
      out.push_back('[');
      stack.push_back({&v});
      (void)l;
    } else if (v.is<Map>()) {
      out.push_back('{');
      stack.push_back({&v});
    } else {
      write_scalar(v, out);
    }
  };
  open(root);
  while (!stack.empty()) {
    // top is used only before open, since pushing a frame can reallocate the stack and leave the
    // reference dangling.
    Frame& top = stack.back();
    if (const auto* list = top.container->get_if<List>()) {
      if (top.next == list->size()) {
        out.push_back(']');
        stack.pop_back();
        continue;
      }
      // A comma goes before every child except the first.
      if (top.next > 0) out.push_back(',');
      const Value& child = (*list)[top.next++];
      open(child);
    } else {
      // Frames hold only lists and maps, so anything not a list is a map.
      const auto& entries = top.container->get_if<Map>()->entries();
      if (top.next == entries.size()) {
        out.push_back('}');
        stack.pop_back();
        continue;
      }
      if (top.next > 0) out.push_back(',');
      const auto& [key, child] = entries[top.next++];
      write_string(key, out);
      out.push_back(':');
      open(child);
    }
  }
}

std::string write_json(const Value& v) {
  std::string out;
  write_json(v, out);
  return out;
}

}  // namespace value
