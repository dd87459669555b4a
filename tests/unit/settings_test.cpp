/*
 * Tests the two number-to-text formatters and the env-file JSON parser that flattens settings into
 * variables, comparing exact output text.
 */
#include <gtest/gtest.h>

#include "platform/settings/env_file.hpp"
#include "platform/value/number_text.hpp"

// Exponent form is used when the decimal exponent is below -4 or at least 6, with at least two
// exponent digits. The value keeps as many digits as it needs, so 123456.7 stays fixed and
// 12345678901 keeps all eleven.
TEST(ShortestGeneral, MatchesTheSettingsNumberRules) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {3000, "3000"},         {8443, "8443"},     {1000000, "1e+06"},  {1234567, "1.234567e+06"},
      {0.00001, "1e-05"},     {0.0001, "0.0001"}, {123456, "123456"},  {-2.5, "-2.5"},
      {0, "0"},               {1e100, "1e+100"},  {0.1, "0.1"},        {123456.7, "123456.7"},
      {12345678901.0, "1.2345678901e+10"},
  };
  for (const auto& c : cases) EXPECT_EQ(value::shortest_general(c.in), c.out) << c.in;
}

// Negative zero prints as 0. Exponents appear from 1e21 up and below 1e-6, with no padding. The
// literal 9007199254740993.0 is already 2^53 as a double.
TEST(ScriptNumber, PrintsLikeABrowser) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {0, "0"},           {-0.0, "0"},         {1, "1"},         {-42, "-42"},     {1.5, "1.5"},
      {0.1, "0.1"},       {1e21, "1e+21"},     {1e20, "100000000000000000000"},    {0.000001, "0.000001"},
      {1e-7, "1e-7"},     {123e-20, "1.23e-18"}, {9007199254740993.0, "9007199254740992"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) EXPECT_EQ(value::script_number(c.in), c.out) << c.in;
}

TEST(EnvJson, FlattensLeavesIntoDottedNames) {
  auto parsed = settings::parse_env_json(
      R"({"uyg_adi":"Vemora","port_as_string":8443,"a":{"b":{"c":true},"d":null},"l":[1,2],"n":1000000,"f":false})");
  ASSERT_FALSE(parsed.error);
  // Objects flatten to dotted names and numbers follow shortest_general; null and lists become
  // empty strings.
  settings::Variables expected{{"uyg_adi", "Vemora"}, {"port_as_string", "8443"}, {"a.b.c", "true"}, {"a.d", ""},
                               {"l", ""},            {"n", "1e+06"},             {"f", "false"}};
  EXPECT_EQ(parsed.variables, expected);
}

TEST(EnvJson, RefusesWhatIsNotAUsableObject) {
  EXPECT_EQ(settings::parse_env_json("{}").error.value_or(""), "empty env file loaded");
  EXPECT_TRUE(settings::parse_env_json("[1]").error);
  EXPECT_TRUE(settings::parse_env_json("{\"a\":").error);
  EXPECT_TRUE(settings::parse_env_json("").error);
}
