/*
 * Checks the full Set-Cookie text: Expires lies Max-Age (86400 s) after the given now, followed by
 * Path, Secure, HttpOnly and SameSite.
 */
#include <gtest/gtest.h>

#include "platform/web/cookie.hpp"

TEST(Cookie, SessionCookieCarriesEveryAttribute) {
  web::CookieAttributes a;
  a.path = "/";
  a.max_age = 86400;
  a.secure = true;
  a.http_only = true;
  a.same_site = "Lax";
  auto now = std::chrono::system_clock::from_time_t(1797415200);  // 2026-12-16 10:00:00 UTC
  EXPECT_EQ(web::set_cookie_text("sid", "abc", a, now),
            "sid=abc; Max-Age=86400; Expires=Thu, 17 Dec 2026 10:00:00 GMT; Path=/; Secure; HttpOnly; SameSite=Lax");
}
