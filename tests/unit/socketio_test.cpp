/*
 * Tests the Engine.IO payload codec for revisions 3 and 4, and the Socket.IO packet codec with its
 * binary-attachment helpers. Decoded packets are encoded again and compared with the input, so the
 * two directions are checked as inverses.
 */
#include <gtest/gtest.h>

#include "platform/socketio/packet.hpp"
#include "platform/value/json.hpp"

using namespace socketio;

TEST(EngineIoPayload, Revision4JoinsWithRecordSeparators) {
  // Revision 4 separates packets with \x1e. A leading b marks base64 data, which is decoded into
  // raw bytes.
  auto packets = decode_payload("4hello\x1e" "2\x1e" "bAQIDBA==", 4, false);
  ASSERT_TRUE(packets);
  ASSERT_EQ(packets->size(), 3u);
  EXPECT_EQ((*packets)[0].data, "hello");
  EXPECT_EQ((*packets)[1].type, '2');
  EXPECT_TRUE((*packets)[2].binary);
  EXPECT_EQ((*packets)[2].data, std::string("\x01\x02\x03\x04"));
  EXPECT_EQ(encode_payload(*packets, 4, false), "4hello\x1e" "2\x1e" "bAQIDBA==");
  for (const char* bad : {"", "9x", "4a\x1e", "b!!"}) EXPECT_FALSE(decode_payload(bad, 4, false)) << bad;
}

TEST(EngineIoPayload, Revision3CountsUtf16UnitsAndReadsBinaryFraming) {
  // The revision 3 length of 20 counts UTF-16 units: é is one unit and the emoji two, although the
  // packet is 23 bytes, so 21 is refused.
  std::string text = "20:42[\"msg\",\"h\xC3\xA9llo \xF0\x9F\x98\x80\"]";
  auto packets = decode_payload(text, 3, false);
  ASSERT_TRUE(packets);
  EXPECT_EQ((*packets)[0].data, "2[\"msg\",\"h\xC3\xA9llo \xF0\x9F\x98\x80\"]");
  EXPECT_EQ(encode_payload(*packets, 3, false), text);
  EXPECT_FALSE(decode_payload("21:42[\"msg\",\"h\xC3\xA9llo \xF0\x9F\x98\x80\"]", 3, false));
  EXPECT_FALSE(decode_payload("x:4", 3, false));
  // In binary framing, a 0 or 1 byte marks text or binary, the length follows as single-digit
  // bytes, then 0xFF, then the packet. The explicit 17 keeps the embedded zero bytes.
  std::string framed("\x00\x06\xFF" "4hello" "\x01\x05\xFF\x04\x01\x02\x03\x04", 17);
  auto binary = decode_payload(framed, 3, true);
  ASSERT_TRUE(binary);
  ASSERT_EQ(binary->size(), 2u);
  EXPECT_EQ((*binary)[1].data, std::string("\x01\x02\x03\x04"));
  EXPECT_EQ(encode_payload(*binary, 3, true), framed);
  EXPECT_EQ(encode_payload({EioPacket{'4', "\x01", true}}, 3, false), "6:b4AQ==");
}

TEST(SocketIoPacket, DecodeAndEncode) {
  // The packet holds type 2, namespace /admin, ack id 13, then the JSON data; a query after the
  // namespace is dropped.
  auto event = decode_sio("2/admin,13[\"foo\",{\"a\":1}]");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->type, 2);
  EXPECT_EQ(event->nsp, "/admin");
  EXPECT_EQ(event->id, 13);
  EXPECT_EQ(encode_sio(*event), "2/admin,13[\"foo\",{\"a\":1}]");
  auto connect = decode_sio("0/admin?token=abc,");
  ASSERT_TRUE(connect);
  EXPECT_EQ(connect->nsp, "/admin");
  auto binary = decode_sio("51-[\"upload\",{\"_placeholder\":true,\"num\":0}]");
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->attachments, 1u);
  EXPECT_TRUE(reconstruct(*binary->data, {"\x01\x02"}));
  EXPECT_EQ(*binary->data->get_if<value::List>()->at(1).get_if<value::Bytes>(), value::Bytes{"\x01\x02"});
  for (const char* bad : {"", "7", "abc", "2{}", "2[]", "2[{}]", "1[1]", "3{}", "511-[\"x\"]", "5-[\"x\"]", "2[\"x\""})
    EXPECT_FALSE(decode_sio(bad)) << bad;

  value::Value args = value::List{"evt", value::Map{{"b", value::Bytes{"xy"}}}, value::Bytes{"z"}};
  // deconstruct replaces each Bytes value in place with a placeholder numbered in walk order, and
  // returns the bytes in that order.
  auto attachments = deconstruct(args);
  EXPECT_EQ(attachments, (std::vector<std::string>{"xy", "z"}));
  EXPECT_EQ(value::write_json(args),
            R"(["evt",{"b":{"_placeholder":true,"num":0}},{"_placeholder":true,"num":1}])");
  value::Value out_of_range = value::List{value::Map{{"_placeholder", true}, {"num", 3.0}}};
  EXPECT_FALSE(reconstruct(out_of_range, {"a"}));
}
