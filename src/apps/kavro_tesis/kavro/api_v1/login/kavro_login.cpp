/*
 * Serves a session visit counter: it reads "sayı" from the request's session as an int64, int32 or
 * double, stores that value plus one, saves the session and answers with the value it read. With
 * no context or no session it answers 1 and stores nothing, and a missing or non-numeric "sayı"
 * also counts as 1.
 */
#include "apps/kavro_tesis/kavro/api_v1/login/kavro_login.hpp"

#include <fmt/format.h>

#include "platform/web/ctx.hpp"
#include "sistem/vemora_ctx/vemora_ctx.hpp"

namespace login {

web::MaybeError giris_yap(web::Ctx& c) {
  vemora_ctx::VemoraCtx* ctx = vemora_ctx::Al(c);
  std::int64_t sayi = 1;
  if (ctx && ctx->Sezon) {
    if (const value::Value* v = ctx->Sezon->get("sayı")) {
      if (const auto* i = v->get_if<std::int64_t>()) sayi = *i;
      else if (const auto* j = v->get_if<std::int32_t>()) sayi = *j;
      else if (const auto* d = v->get_if<double>()) sayi = static_cast<std::int64_t>(*d);
    }
    ctx->Sezon->set("sayı", sayi + 1);
    ctx->Sezon->save(c);
  }
  c.set_status(200);
  c.send_json(fmt::format("{}", sayi));
  return std::nullopt;
}

void Init(web::Group& api) { api.get("/giris_yap", giris_yap); }

}  // namespace login
