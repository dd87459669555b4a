#pragma once
#include "platform/web/app.hpp"

namespace login {
// GET "/giris_yap": a visit counter kept in the session value "sayı".
void Init(web::Group& api);
web::MaybeError giris_yap(web::Ctx& c);
}  // namespace login
