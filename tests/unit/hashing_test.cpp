/*
 * Tests kok's hashing and formatting helpers. HmacSha256Hex is checked against fixed HMAC-SHA256
 * vectors. ParolaSifrele and SifreDogrula use the key from the sifreleme_kiliti environment
 * variable. The confirmation text is checked under two time zones, and EPostaGecerli against a
 * table of addresses.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "sistem/kok/helpers.hpp"
#include "sistem/kok/routes.hpp"

TEST(Hashing, Rfc4231VectorsAndStoredDigests) {
  EXPECT_EQ(kok::HmacSha256Hex(std::string(20, '\x0b'), "Hi There"),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(kok::HmacSha256Hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // A 131-byte key is longer than the 64-byte SHA-256 block, so it is hashed before use.
  EXPECT_EQ(kok::HmacSha256Hex(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First"),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");

  ::setenv("sifreleme_kiliti", "anahtar", 1);
  std::string digest = kok::ParolaSifrele("şifre ığ");
  EXPECT_EQ(digest, kok::HmacSha256Hex("anahtar", "şifre ığ"));
  EXPECT_TRUE(kok::SifreDogrula("şifre ığ", digest));
  EXPECT_TRUE(kok::SifreDogrula("", kok::ParolaSifrele("")));
  std::string upper = digest;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Verification compares the text exactly, so the same digest in upper case fails.
  EXPECT_FALSE(kok::SifreDogrula("şifre ığ", upper));
  EXPECT_FALSE(kok::SifreDogrula("şifre ığ", digest + " "));
  ::setenv("sifreleme_kiliti", "baska", 1);  // read at every call
  EXPECT_FALSE(kok::SifreDogrula("şifre ığ", digest));
  ::unsetenv("sifreleme_kiliti");
  // With the variable unset, the key is empty.
  EXPECT_EQ(kok::ParolaSifrele("x"), kok::HmacSha256Hex("", "x"));
}

TEST(Hashing, ConfirmationMessageLayout) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  auto at = std::chrono::system_clock::from_time_t(1797415200) + std::chrono::nanoseconds(123456700);
  kok::An an{std::chrono::time_point_cast<std::chrono::system_clock::duration>(at), std::chrono::milliseconds(5500)};
  // The time fraction keeps 7 digits with trailing zeros dropped. The printed m= is the stored
  // duration plus 86400 s (5.5 s gives 86405.5), and OnayMesaji puts a space only between the
  // first two parts.
  EXPECT_EQ(kok::OnayMesaji("A", "B", "c", an), "A Bc2026-12-17 10:00:00.1234567 +0000 UTC m=+86405.500000000");
  kok::An whole{std::chrono::system_clock::from_time_t(1797415200), std::chrono::nanoseconds(1)};
  EXPECT_EQ(kok::OnayZamaniMetni(whole), "2026-12-17 10:00:00 +0000 UTC m=+86400.000000001");
  ::setenv("TZ", "Europe/Istanbul", 1);
  ::tzset();
  // The process TZ sets both the offset and the zone name printed; it is reset to UTC afterwards
  // for later tests.
  EXPECT_EQ(kok::OnayZamaniMetni(whole), "2026-12-17 13:00:00 +0300 +03 m=+86400.000000001");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

TEST(EmailPattern, AcceptedAndRefusedShapes) {
  for (const char* ok : {"ali@example.com", "a_1@do_main.tr", "X9@y.co", "_@_.abc"}) EXPECT_TRUE(kok::EPostaGecerli(ok)) << ok;
  // Refused: a dot in the local part, digits or hyphens in the domain, more than one dot, a final
  // label not 2 to 3 letters long, non-ASCII letters, inner spaces and trailing whitespace.
  for (const char* bad : {"a.b@example.com", "ali@ex-ample.com", "ali@ex4mple.com", "ali@example.co.uk",
                          "ali@example.info", "ali@example.c", "ali@.com", "@example.com", "ali@example.com\n",
                          "ali example@x.com", "çağrı@example.com", "ali@example.com "})
    EXPECT_FALSE(kok::EPostaGecerli(bad)) << bad;
}
