#pragma once
// Password and confirmation-code digests: HMAC-SHA-256 keyed with the setting `sifreleme_kiliti` (read at
// every call), written as 64 lower-case hexadecimal digits. Stored passwords depend on exactly this.
#include <chrono>
#include <string>
#include <string_view>

namespace kok {

std::string ParolaSifrele(std::string_view parola);
// Compares in constant time.
bool SifreDogrula(std::string_view s, std::string_view sifreliS);
std::string EpostaOnayKoduFonksiyonu(std::string_view ad, std::string_view soyad, std::string_view kullaniciAdi);

// The pieces the confirmation code is made of, for a given moment.
struct An {
  std::chrono::system_clock::time_point simdi;
  std::chrono::nanoseconds monoton;  // the monotonic reading since process start
};
// "YYYY-MM-DD HH:MM:SS[.fraction] +hhmm ZONE m=+SECONDS.NNNNNNNNN", the moment 24 hours ahead.
std::string OnayZamaniMetni(const An& an);
std::string OnayMesaji(std::string_view ad, std::string_view soyad, std::string_view kullaniciAdi, const An& an);

// HMAC-SHA-256 of `message` under `key` as 64 lower-case hexadecimal digits.
std::string HmacSha256Hex(std::string_view key, std::string_view message);

}  // namespace kok
