/*
 * Builds random version 4 UUIDs from 16 bytes of OpenSSL randomness, and throws when the generator
 * cannot supply them.
 */
#include "platform/web/uuid.hpp"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace web {

std::string uuid_v4() {
  // OpenSSL's generator runs in user space: no system call per identifier.
  std::array<unsigned char, 16> b;
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) throw std::runtime_error("no random bytes");
  // The top four bits of byte 6 become 4, which is the version digit.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  // The top two bits of byte 8 become binary 10, so the 17th hex digit is always 8, 9, a or b.
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Dashes go before bytes 4, 6, 8 and 10, which gives groups of 8, 4, 4, 4 and 12 hex digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[b[i] >> 4]);
    out.push_back(hex[b[i] & 0xF]);
  }
  return out;
}

}  // namespace web
