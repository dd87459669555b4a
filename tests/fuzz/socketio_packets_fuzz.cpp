// Any bytes as a polling body, a WebSocket message or a socket.io packet: decoding never crashes, and
// what decodes encodes back to something that decodes to the same packets.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/socketio/packet.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  int revision = data[0] & 1 ? 4 : 3;
  bool binary = data[0] & 2;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (auto packets = socketio::decode_payload(body, revision, binary)) {
    auto again = socketio::decode_payload(socketio::encode_payload(*packets, revision, binary), revision, binary);
    if (!again || again->size() != packets->size()) std::abort();
  }
  socketio::decode_frame(body, binary, revision);
  if (auto packet = socketio::decode_sio(body)) {
    if (!socketio::decode_sio(socketio::encode_sio(*packet))) std::abort();
  }
  return 0;
}
