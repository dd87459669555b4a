/*
 * Checks the JSON writer and reader of the value library. write_json is run on one Value of each
 * kind. read_json results are usually fed back through write_json, so key order and number
 * formatting can be compared as plain strings. Each reader result is checked with ok() before its
 * value is touched.
 */
#include <gtest/gtest.h>

#include "platform/value/json.hpp"

using value::Value;

TEST(JsonWrite, WritesEveryKindAsSpecified) {
  value::ObjectId id = *value::ObjectId::from_hex("507F1F77BCF86CD799439011");
  struct Case {
    Value in;
    const char* out;
  } cases[] = {
      {Value(), "null"},
      {Value(true), "true"},
      {Value(1.0), "1"},
      {Value(-0.5), "-0.5"},
      {Value(1e21), "1e+21"},
      {Value(std::numeric_limits<double>::infinity()), "null"},
      {Value(std::int32_t{7}), "7"},
      {Value(std::int64_t{9007199254740993}), "9007199254740993"},
      {Value(id), "\"507f1f77bcf86cd799439011\""},
      {Value(value::DateTime{1714558830500}), "\"2024-05-01T10:20:30.5Z\""},
      {Value(value::DateTime{1714558830000}), "\"2024-05-01T10:20:30Z\""},
      {Value(value::DateTime{-1}), "\"1969-12-31T23:59:59.999Z\""},
      {Value(value::Decimal{"1.10"}), "\"1.10\""},
      {Value(value::Bytes{"ab\xff"}), "\"YWL/\""},
      {Value("<a href='x'>&</a>\u2028\u2029\"\\\n\x01"),
       R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e\u2028\u2029\"\\\n\u0001")"},
      {Value("ok\xffé"), "\"ok\xEF\xBF\xBD\xC3\xA9\""},
      {Value(value::List{1.0, "a", value::Map{}}), "[1,\"a\",{}]"},
      {Value(value::Map{{"b", 1.0}, {"a", 2.0}}), "{\"b\":1,\"a\":2}"},
  };
  for (const auto& c : cases) EXPECT_EQ(value::write_json(c.in), c.out);
}

TEST(JsonRead, KeepsOrderLetsTheLaterKeyWinAndReadsNumbersAsDoubles) {
  auto r = value::read_json(R"({"z":1,"a":{"y":2,"x":[1,2.5,-3e2]},"z":3,"big":12345678901234567890})");
  ASSERT_TRUE(r.ok()) << r.error;
  // The repeated "z" takes the new value but keeps its first place. 12345678901234567890 is read
  // as the nearest double and printed back as 12345678901234567000.
  EXPECT_EQ(value::write_json(r.value), R"({"z":3,"a":{"y":2,"x":[1,2.5,-300]},"big":12345678901234567000})");
  EXPECT_TRUE(r.value.get_if<value::Map>()->find("z")->is<double>());
}

TEST(JsonRead, RefusesWhatIsNotOneJsonValue) {
  // A value past the double range is refused, while an underflow such as 1e-400 is not an error
  // and reads as zero.
  for (const char* bad : {"", "{", "[1,]", "{\"a\":1,}", "// c\n1", "1 2", "{\"a\" 1}", "1e999", "nul", "\"\x01\""})
    EXPECT_FALSE(value::read_json(bad).ok()) << bad;
  auto small = value::read_json("1e-400");
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(*small.value.get_if<double>(), 0.0);
}

TEST(JsonRead, ReplacesInvalidUtf8) {
  auto r = value::read_json("[\"a\xff\", \"\xc3\"]");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(value::write_json(r.value), "[\"a\xEF\xBF\xBD\",\"\xEF\xBF\xBD\"]");
}

TEST(JsonRead, DeepNestingUpToTheLimitWithoutStackTrouble) {
  std::string deep = std::string(value::kMaxJsonDepth, '[') + std::string(value::kMaxJsonDepth, ']');
  auto ok = value::read_json(deep);
  ASSERT_TRUE(ok.ok()) << ok.error;
  EXPECT_EQ(value::write_json(ok.value), deep);
  std::string deeper = "[" + deep + "]";
  EXPECT_FALSE(value::read_json(deeper).ok());
  // Far deeper objects are refused, and destroying what was built so far is safe.
  std::string objects;
  for (int i = 0; i < 200000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(value::read_json(objects).ok());
}

TEST(JsonRead, ManyKeysStayInOrderAndDuplicatesResolve) {
  std::string text = "{";
  for (int i = 0; i < 5000; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k17\":-1}";
  auto r = value::read_json(text);
  ASSERT_TRUE(r.ok());
  const auto& m = *r.value.get_if<value::Map>();
  ASSERT_EQ(m.size(), 5000u);
  EXPECT_EQ(m.entries()[17].first, "k17");
  EXPECT_EQ(*m.entries()[17].second.get_if<double>(), -1);
}
