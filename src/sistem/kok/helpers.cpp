/*
 * Computes HMAC-SHA-256 digests for passwords and e-mail confirmation codes, keyed with the
 * setting sifreleme_kiliti. A password digest depends only on the key and the password, so
 * SifreDogrula recomputes it and compares. A confirmation code also mixes in the names and a time
 * text 24 hours ahead of the call, so it changes with the clock from call to call.
 */
#include "sistem/kok/helpers.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fmt/format.h>

#include <ctime>

#include "platform/settings/env_file.hpp"

namespace kok {
namespace {

// Set during static initialisation; the m= part of a confirmation text counts from this moment.
const auto kSurecBaslangici = std::chrono::steady_clock::now();

std::string anahtar() { return settings::get("sifreleme_kiliti"); }

}  // namespace

std::string HmacSha256Hex(std::string_view key, std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // With SHA-256 the length comes back as 32, so the output has 64 hex digits.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), digest, &length);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 0xF]);
  }
  return out;
}

std::string ParolaSifrele(std::string_view parola) { return HmacSha256Hex(anahtar(), parola); }

bool SifreDogrula(std::string_view s, std::string_view sifreliS) {
  std::string hesaplanan = ParolaSifrele(s);
  // Unequal lengths return at once, because CRYPTO_memcmp compares two buffers of the same length.
  if (hesaplanan.size() != sifreliS.size()) return false;
  return CRYPTO_memcmp(hesaplanan.data(), sifreliS.data(), hesaplanan.size()) == 0;
}

// Splits the nanosecond count into whole seconds and a fraction that is kept non-negative, so a
// moment before the epoch borrows one second. The fraction is printed without trailing zeros
// (500000000 ns prints as .5) and is left out when it is zero.
std::string OnayZamaniMetni(const An& an) {
  auto ileri = an.simdi + std::chrono::hours(24);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(ileri.time_since_epoch()).count();
  std::time_t saniye = static_cast<std::time_t>(ns / 1'000'000'000);
  long long kesir = ns % 1'000'000'000;
  if (kesir < 0) {
    kesir += 1'000'000'000;
    --saniye;
  }
  std::tm yerel{};
  localtime_r(&saniye, &yerel);
  std::string metin = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", yerel.tm_year + 1900, yerel.tm_mon + 1,
                                  yerel.tm_mday, yerel.tm_hour, yerel.tm_min, yerel.tm_sec);
  if (kesir != 0) {
    std::string k = fmt::format("{:09}", kesir);
    while (k.back() == '0') k.pop_back();
    metin += "." + k;
  }
  // tm_gmtoff is in seconds east of UTC, so 10800 becomes 180 minutes and prints as +0300.
  long ofset = yerel.tm_gmtoff / 60;
  metin += fmt::format(" {}{:02}{:02} {}", ofset < 0 ? '-' : '+', std::abs(ofset) / 60, std::abs(ofset) % 60,
                       yerel.tm_zone ? yerel.tm_zone : "UTC");
  auto monoton = an.monoton + std::chrono::hours(24);
  long long m = monoton.count();
  // The monotonic part always has nine fraction digits: a reading of 1.5 s plus the 24 hours
  // prints as m=+86401.500000000.
  metin += fmt::format(" m={}{}.{:09}", m < 0 ? '-' : '+', std::abs(m) / 1'000'000'000, std::abs(m) % 1'000'000'000);
  return metin;
}

std::string OnayMesaji(std::string_view ad, std::string_view soyad, std::string_view kullaniciAdi, const An& an) {
  // Only the first and last names are separated by a space, so "A", "B", "c" give "A Bc" followed
  // directly by the time text.
  return fmt::format("{} {}{}{}", ad, soyad, kullaniciAdi, OnayZamaniMetni(an));
}

std::string EpostaOnayKoduFonksiyonu(std::string_view ad, std::string_view soyad, std::string_view kullaniciAdi) {
  An an{std::chrono::system_clock::now(), std::chrono::steady_clock::now() - kSurecBaslangici};
  return HmacSha256Hex(anahtar(), OnayMesaji(ad, soyad, kullaniciAdi, an));
}

}  // namespace kok
