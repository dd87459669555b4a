#pragma once
// Wire formats of Engine.IO (revisions 3 and 4) and socket.io (revisions 4 and 5).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value/value.hpp"

namespace socketio {

// One Engine.IO packet: a type digit ('0' open ... '6' noop) and its data, text or binary.
struct EioPacket {
  char type = '4';
  std::string data;
  bool binary = false;
};

// Polling payloads. Revision 4: packets joined by 0x1E, binary as "b" + base64. Revision 3: text framing
// "<length>:<packet>" (length in UTF-16 units, binary as "b4" + base64) or, for binary bodies, the
// byte framing <kind><length digits><0xFF><bytes>. Nothing when the payload is malformed.
std::optional<std::vector<EioPacket>> decode_payload(std::string_view body, int revision, bool binary_body);
// `binary_framing` chooses revision 3's byte framing (only sensible when a packet is binary).
std::string encode_payload(const std::vector<EioPacket>& packets, int revision, bool binary_framing);
// One WebSocket message to a packet; nothing when malformed.
std::optional<EioPacket> decode_frame(std::string_view data, bool binary, int revision);
// A packet as one WebSocket message: the text or bytes and whether it is binary.
std::pair<std::string, bool> encode_frame(const EioPacket& packet, int revision, bool b64);

std::size_t utf16_length(std::string_view utf8);
std::string base64_decode(std::string_view text, bool& ok);

// A socket.io packet.
struct SioPacket {
  int type = 2;  // 0 CONNECT, 1 DISCONNECT, 2 EVENT, 3 ACK, 4 ERROR, 5 BINARY_EVENT, 6 BINARY_ACK
  std::string nsp = "/";
  std::optional<long long> id;
  std::optional<value::Value> data;
  std::size_t attachments = 0;
};

std::optional<SioPacket> decode_sio(std::string_view text);
std::string encode_sio(const SioPacket& packet);

// Replaces byte strings in `data` by placeholders and returns them in order.
std::vector<std::string> deconstruct(value::Value& data);
// Puts the attachments back in place of their placeholders; false when a placeholder is out of range.
bool reconstruct(value::Value& data, const std::vector<std::string>& attachments);

}  // namespace socketio
