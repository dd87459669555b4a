#pragma once
#include <chrono>
#include <string>

namespace web {

struct CookieAttributes {
  std::string path;       // left out when empty
  std::string domain;     // left out when empty
  long long max_age = 0;  // seconds; with an expiry date of the same distance; left out when 0
  bool secure = false;
  bool http_only = false;
  std::string same_site;  // "Lax", "Strict", "None", or empty
};

// The value of a Set-Cookie header.
std::string set_cookie_text(const std::string& name, const std::string& value, const CookieAttributes& attributes,
                            std::chrono::system_clock::time_point now);

// An HTTP date (IMF-fixdate): "Wed, 16 Dec 2026 09:00:00 GMT".
std::string http_date(std::chrono::system_clock::time_point when);

}  // namespace web
