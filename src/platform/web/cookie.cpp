/*
 * Formats HTTP dates and Set-Cookie header values. set_cookie_text appends each attribute only
 * when it is set, in a fixed order, and derives Expires from now plus Max-Age.
 */
#include "platform/web/cookie.hpp"

#include <fmt/format.h>

#include <ctime>

namespace web {

std::string http_date(std::chrono::system_clock::time_point when) {
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  // gmtime_r gives UTC fields; tm_year counts from 1900, and tm_wday and tm_mon index the name
  // tables from zero.
  gmtime_r(&t, &utc);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", days[utc.tm_wday], utc.tm_mday, months[utc.tm_mon],
                     utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

std::string set_cookie_text(const std::string& name, const std::string& value, const CookieAttributes& attributes,
                            std::chrono::system_clock::time_point now) {
  std::string out = name + "=" + value;
  if (attributes.max_age != 0) {
    out += fmt::format("; Max-Age={}", attributes.max_age);
    // max_age 3600 gives "Max-Age=3600" and an Expires one hour after now; a negative max_age
    // gives a date in the past.
    out += "; Expires=" + http_date(now + std::chrono::seconds(attributes.max_age));
  }
  if (!attributes.domain.empty()) out += "; Domain=" + attributes.domain;
  if (!attributes.path.empty()) out += "; Path=" + attributes.path;
  if (attributes.secure) out += "; Secure";
  if (attributes.http_only) out += "; HttpOnly";
  if (!attributes.same_site.empty()) out += "; SameSite=" + attributes.same_site;
  return out;
}

}  // namespace web
