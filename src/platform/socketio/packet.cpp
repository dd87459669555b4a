/*
 * Converts Engine.IO packets to and from their wire forms, and converts socket.io packet text to
 * and from SioPacket. Polling bodies are split by decode_payload, each part going through
 * packet_from_text or revision 3's byte framing, and are joined by encode_payload. decode_frame
 * and encode_frame handle one WebSocket message each. decode_sio reads the type digit, the
 * attachment count, the namespace, the ack id and the JSON data, then checks the data's shape for
 * the type. deconstruct and reconstruct swap byte strings in a data tree for numbered
 * placeholders, so binary data can travel as separate attachment packets after the packet text.
 */
#include "platform/socketio/packet.hpp"

#include <charconv>

#include "platform/value/json.hpp"

namespace socketio {
namespace {

bool valid_type(char t) { return t >= '0' && t <= '6'; }

// s must not be empty. Its first character is the type and the rest is the data, unchanged.
EioPacket text_packet(std::string_view s) { return EioPacket{s[0], std::string(s.substr(1)), false}; }

// A text packet of a payload: a type digit with data, or "b" + base64 (revision 4) / "b<type>" + base64 (3).
std::optional<EioPacket> packet_from_text(std::string_view s, int revision) {
  // An empty segment, such as one between two adjacent 0x1E separators, fails, and with it the
  // whole payload.
  if (s.empty()) return std::nullopt;
  if (s[0] == 'b') {
    bool ok = false;
    // Revision 4 writes no type after 'b', so a base64 packet is always a message, type '4'.
    if (revision == 4) {
      std::string bytes = base64_decode(s.substr(1), ok);
      if (!ok) return std::nullopt;
      return EioPacket{'4', std::move(bytes), true};
    }
    // Revision 3 writes the type right after 'b', so the base64 starts at index 2.
    if (s.size() < 2 || !valid_type(s[1])) return std::nullopt;
    std::string bytes = base64_decode(s.substr(2), ok);
    if (!ok) return std::nullopt;
    return EioPacket{s[1], std::move(bytes), true};
  }
  if (!valid_type(s[0])) return std::nullopt;
  return text_packet(s);
}

// Inverse of packet_from_text: a text packet is its type followed by its data, and a binary packet
// is base64 behind "b" (revision 4) or behind "b" plus its type (revision 3).
std::string packet_text(const EioPacket& p, int revision) {
  if (!p.binary) return std::string(1, p.type) + p.data;
  return (revision == 4 ? std::string("b") : std::string("b") + p.type) + value::base64(p.data);
}

// Bytes that make up the first `units` UTF-16 units of `s`; npos when `s` is shorter.
std::size_t bytes_for_units(std::string_view s, std::size_t units) {
  // A character's byte count comes from its lead byte: below 0x80 one byte, 0xF0 and above four,
  // 0xE0 and above three, anything else two. A four-byte character is a surrogate pair, so it
  // counts as two units. Example: a 1-byte, a 2-byte and a 4-byte character make 4 units; asking
  // for 4 units returns 7 bytes.
  std::size_t i = 0, counted = 0;
  while (counted < units) {
    if (i >= s.size()) return std::string_view::npos;
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    counted += n == 4 ? 2 : 1;
    i += n;
  }
  // If the count lands inside a surrogate pair (counted passes units), or the last character runs
  // past the end, there is no exact split and npos is returned.
  return counted == units && i <= s.size() ? i : std::string_view::npos;
}

// A placeholder is a map with exactly two keys: _placeholder set to true, and num as a
// non-negative whole number. A num of 2.5 or -1, or any extra key, makes the map ordinary data.
bool is_placeholder(const value::Map& m, std::size_t& num) {
  const value::Value* ph = m.find("_placeholder");
  const value::Value* n = m.find("num");
  if (!ph || !n || m.size() != 2) return false;
  const bool* b = ph->get_if<bool>();
  const double* d = n->get_if<double>();
  if (!b || !*b || !d || *d < 0 || *d != static_cast<double>(static_cast<std::size_t>(*d))) return false;
  num = static_cast<std::size_t>(*d);
  return true;
}

}  // namespace

// Uses the same lead-byte rule as bytes_for_units. Revision 3's text framing counts lengths in
// these units, so a four-byte character adds 2.
std::size_t utf16_length(std::string_view s) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    units += n == 4 ? 2 : 1;
    i += n;
  }
  return units;
}

// Accepts both the standard alphabet (+ /) and the URL-safe one (- _). Decoding stops at the first
// '=', and any other unknown character fails the whole input with empty output.
std::string base64_decode(std::string_view text, bool& ok) {
  auto digit = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  ok = true;
  for (char c : text) {
    if (c == '=') break;
    int d = digit(c);
    if (d < 0) {
      ok = false;
      return {};
    }
    // Each digit adds 6 bits, and a byte is emitted whenever 8 or more are pending. Example: after
    // two digits bits is 12, so one byte goes out and 4 remain; a third digit makes 10, one byte,
    // 2 remain; a fourth makes 8, one byte, 0 remain. Four digits give three bytes, and fewer than
    // 8 leftover bits are dropped.
    buffer = buffer << 6 | static_cast<unsigned>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

std::optional<std::vector<EioPacket>> decode_payload(std::string_view body, int revision, bool binary_body) {
  std::vector<EioPacket> out;
  // Revision 4 splits on 0x1E, and the last segment runs to the end. An empty body yields one
  // empty segment, which packet_from_text rejects.
  if (revision == 4) {
    std::size_t start = 0;
    for (;;) {
      std::size_t sep = body.find('\x1e', start);
      auto p = packet_from_text(body.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start), 4);
      if (!p) return std::nullopt;
      out.push_back(std::move(*p));
      if (sep == std::string_view::npos) return out;
      start = sep + 1;
    }
  }
  // Revision 3 byte framing repeats the same layout: a kind byte (0 text, 1 binary), the length as
  // raw digit values 0–9, a 0xFF terminator, then that many bytes. Example: bytes 1, 1, 2, 0xFF
  // followed by 12 bytes give one binary packet.
  if (binary_body) {
    while (!body.empty()) {
      auto kind = static_cast<unsigned char>(body[0]);
      if (kind > 1) return std::nullopt;
      std::size_t i = 1, length = 0;
      for (; i < body.size() && static_cast<unsigned char>(body[i]) != 0xFF; ++i) {
        auto d = static_cast<unsigned char>(body[i]);
        // At most 12 length digits are allowed (i from 1 to 12). The limit keeps length far below
        // size_t overflow.
        if (d > 9 || i > 12) return std::nullopt;
        length = length * 10 + d;
      }
      // Fails when the 0xFF never comes, when there are no length digits, or when fewer than
      // length bytes follow the terminator.
      if (i >= body.size() || i == 1 || body.size() - i - 1 < length) return std::nullopt;
      std::string_view bytes = body.substr(i + 1, length);
      body.remove_prefix(i + 1 + length);
      // A zero-length packet has no type byte, so it is rejected.
      if (bytes.empty()) return std::nullopt;
      if (kind == 0) {
        auto p = packet_from_text(bytes, 3);
        if (!p) return std::nullopt;
        out.push_back(std::move(*p));
      } else {
        // A binary packet starts with its type as a raw number: byte value 4 becomes type '4'.
        out.push_back(EioPacket{static_cast<char>('0' + static_cast<unsigned char>(bytes[0])), std::string(bytes.substr(1)), true});
      }
    }
    // A body that produces no packets, which here means an empty body, counts as malformed.
    return out.empty() ? std::nullopt : std::optional(out);
  }
  // Revision 3 text framing repeats a decimal length in UTF-16 units, a ':', and that many units
  // of packet text. Example: "2:40" is a length of 2 and the packet "40", of type '4' with data
  // "0".
  while (!body.empty()) {
    std::size_t colon = body.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::size_t units = 0;
    // from_chars must consume every character before the colon, so "1a:" or a sign fails.
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + colon, units);
    if (ec != std::errc() || ptr != body.data() + colon) return std::nullopt;
    std::string_view rest = body.substr(colon + 1);
    std::size_t bytes = bytes_for_units(rest, units);
    if (bytes == std::string_view::npos) return std::nullopt;
    auto p = packet_from_text(rest.substr(0, bytes), 3);
    if (!p) return std::nullopt;
    out.push_back(std::move(*p));
    body = rest.substr(bytes);
  }
  return out.empty() ? std::nullopt : std::optional(out);
}

// Revision 4 ignores binary_framing and always sends binary packets as base64 text.
std::string encode_payload(const std::vector<EioPacket>& packets, int revision, bool binary_framing) {
  std::string out;
  if (revision == 4) {
    for (std::size_t i = 0; i < packets.size(); ++i) {
      if (i) out.push_back('\x1e');
      out += packet_text(packets[i], 4);
    }
    return out;
  }
  for (const auto& p : packets) {
    if (binary_framing) {
      // A binary packet's type goes out as a raw byte (value 4) and a text packet's as the
      // character '4', matching what decode_payload expects per kind.
      std::string bytes = p.binary ? std::string(1, static_cast<char>(p.type - '0')) + p.data : std::string(1, p.type) + p.data;
      out.push_back(p.binary ? '\x01' : '\x00');
      // Each decimal digit of the length is written as its raw value, so a length of 12 becomes
      // bytes 1 and 2.
      for (char d : std::to_string(bytes.size())) out.push_back(static_cast<char>(d - '0'));
      out.push_back('\xFF');
      out += bytes;
    } else {
      std::string text = packet_text(p, 3);
      // The length prefix counts the UTF-16 units of the whole packet text, type included.
      out += std::to_string(utf16_length(text)) + ":" + text;
    }
  }
  return out;
}

// A revision 4 binary message has no type byte and is always a message. A revision 3 binary
// message starts with a raw type byte, so an empty one fails.
std::optional<EioPacket> decode_frame(std::string_view data, bool binary, int revision) {
  if (!binary) return packet_from_text(data, revision);
  if (revision == 4) return EioPacket{'4', std::string(data), true};
  if (data.empty()) return std::nullopt;
  return EioPacket{static_cast<char>('0' + static_cast<unsigned char>(data[0])), std::string(data.substr(1)), true};
}

// With b64, a binary packet goes out as base64 text, just as in a polling body. Otherwise revision
// 4 sends the raw data, and revision 3 puts the raw type byte in front.
std::pair<std::string, bool> encode_frame(const EioPacket& p, int revision, bool b64) {
  if (!p.binary) return {std::string(1, p.type) + p.data, false};
  if (b64) return {packet_text(p, revision), false};
  if (revision == 4) return {p.data, true};
  return {std::string(1, static_cast<char>(p.type - '0')) + p.data, true};
}

// Fields come in a fixed order: the type digit; for types 5 and 6, an attachment count ending in
// '-'; a namespace starting with '/' and ending at ','; ack id digits; then JSON. Example:
// "2/chat,12["x"]" gives type 2, namespace /chat, id 12 and data ["x"].
std::optional<SioPacket> decode_sio(std::string_view s) {
  if (s.empty() || s[0] < '0' || s[0] > '6') return std::nullopt;
  SioPacket p;
  p.type = s[0] - '0';
  std::size_t i = 1;
  if (p.type == 5 || p.type == 6) {
    std::size_t dash = s.find('-', i);
    if (dash == std::string_view::npos || dash == i) return std::nullopt;
    auto [ptr, ec] = std::from_chars(s.data() + i, s.data() + dash, p.attachments);
    // More than 10 attachments are refused.
    if (ec != std::errc() || ptr != s.data() + dash || p.attachments > 10) return std::nullopt;
    i = dash + 1;
  }
  if (i < s.size() && s[i] == '/') {
    std::size_t comma = s.find(',', i);
    std::size_t end = comma == std::string_view::npos ? s.size() : comma;
    // A query after '?' is dropped, so "/chat?x=1" becomes "/chat". Without a comma, the namespace
    // runs to the end and nothing follows it.
    p.nsp = std::string(s.substr(i, end - i));
    std::size_t query = p.nsp.find('?');
    if (query != std::string::npos) p.nsp.resize(query);
    i = comma == std::string_view::npos ? s.size() : comma + 1;
  }
  // Digits right after the namespace (or the type) are the ack id. from_chars fails on a value too
  // large for long long, and then so does the packet.
  std::size_t digits = i;
  while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
  if (digits > i) {
    long long id = 0;
    auto [ptr, ec] = std::from_chars(s.data() + i, s.data() + digits, id);
    if (ec != std::errc()) return std::nullopt;
    p.id = id;
    i = digits;
  }
  if (i < s.size()) {
    // Whatever follows is parsed as JSON. A read failure makes the whole packet malformed.
    value::JsonRead read = value::read_json(s.substr(i));
    if (!read.ok()) return std::nullopt;
    p.data = std::move(read.value);
  }
  // The allowed data shape depends on the type. CONNECT may carry an object and DISCONNECT
  // nothing. EVENT and BINARY_EVENT need a non-empty list whose first element (the event name) is
  // a string or number. ACK and BINARY_ACK need a list. ERROR is not checked.
  switch (p.type) {
    case 0:
      if (p.data && !p.data->is<value::Map>()) return std::nullopt;
      break;
    case 1:
      if (p.data) return std::nullopt;
      break;
    case 2:
    case 5: {
      const auto* list = p.data ? p.data->get_if<value::List>() : nullptr;
      if (!list || list->empty() || !((*list)[0].is<std::string>() || (*list)[0].is<double>())) return std::nullopt;
      break;
    }
    case 3:
    case 6:
      if (!p.data || !p.data->is<value::List>()) return std::nullopt;
      break;
    default:
      break;
  }
  return p;
}

// The default namespace "/" is left out, and any other namespace ends with ','. The id and the
// JSON follow with no separator.
std::string encode_sio(const SioPacket& p) {
  std::string out(1, static_cast<char>('0' + p.type));
  if (p.type == 5 || p.type == 6) out += std::to_string(p.attachments) + "-";
  if (p.nsp != "/") out += p.nsp + ",";
  if (p.id) out += std::to_string(*p.id);
  if (p.data) value::write_json(*p.data, out);
  return out;
}

// Moves each Bytes value out and puts the map {_placeholder: true, num: n} in its place, where n
// is its index in the returned vector.
std::vector<std::string> deconstruct(value::Value& data) {
  std::vector<std::string> out;
  std::vector<value::Value*> pending{&data};
  // Depth-first, in order: a stack visited in reverse keeps the numbering of a left-to-right walk.
  while (!pending.empty()) {
    value::Value* v = pending.back();
    pending.pop_back();
    if (auto* bytes = v->get_if<value::Bytes>()) {
      // Example: for [bytes A, {k: bytes B}], A gets num 0 and B gets num 1.
      double num = static_cast<double>(out.size());
      out.push_back(std::move(bytes->data));
      *v = value::Map{{"_placeholder", true}, {"num", num}};
    } else if (auto* list = v->get_if<value::List>()) {
      for (auto it = list->rbegin(); it != list->rend(); ++it) pending.push_back(&*it);
    } else if (auto* map = v->get_if<value::Map>()) {
      for (auto it = map->entries().rbegin(); it != map->entries().rend(); ++it) pending.push_back(&it->second);
    }
  }
  return out;
}

// Visiting order does not matter here, because each placeholder carries its own index. Restored
// Bytes values are not descended into. A num beyond the attachments stops the walk with false, and
// placeholders restored before it stay restored.
bool reconstruct(value::Value& data, const std::vector<std::string>& attachments) {
  std::vector<value::Value*> pending{&data};
  while (!pending.empty()) {
    value::Value* v = pending.back();
    pending.pop_back();
    if (auto* map = v->get_if<value::Map>()) {
      std::size_t num = 0;
      if (is_placeholder(*map, num)) {
        if (num >= attachments.size()) return false;
        *v = value::Bytes{attachments[num]};
        continue;
      }
      for (auto& e : map->entries()) pending.push_back(&e.second);
    } else if (auto* list = v->get_if<value::List>()) {
      for (auto& e : *list) pending.push_back(&e);
    }
  }
  return true;
}

}  // namespace socketio
