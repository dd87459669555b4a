/*
 * Three handlers: a test upload, the root route and the update-information route. The test upload
 * stages and processes the first uploaded file and logs the command. The root route returns the
 * session's "test" value as JSON, and the update route reads a JSON file from disk and returns its
 * top-level object.
 */
#include "sistem/kok/routes.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/log/log.hpp"
#include "platform/value/json.hpp"
#include "platform/web/ctx.hpp"
#include "sistem/vemora_ctx/vemora_ctx.hpp"
#include "sistem/vemora_mongo/vemo_mongo.hpp"

namespace kok {

web::MaybeError vemora_sistem_test(web::Ctx& c) {
  vemora_ctx::VemoraCtx* ctx = vemora_ctx::Al(c);
  if (!ctx || ctx->Istek.Dosyalar.empty()) return std::nullopt;
  logging::app("{}", ctx->Istek.VapiKomut);
  VemoraDosya::VemoraDosya& dosya = ctx->Istek.Dosyalar.front();
  dosya.Kaydet();
  dosya.Isle();
  return std::nullopt;
}

web::MaybeError kok_rota(web::Ctx& c) {
  std::shared_ptr<web::Session> session = vemora_mongo::SessionOf(c);
  // A missing session is thrown, not answered.
  if (!session) throw std::runtime_error("oturum yok: oturum deposuna ulaşılamadı");
  vemora_mongo::SessionData data = vemora_mongo::GetSessionData(session.get(), "test");
  c.set_status(200);
  c.send_json(value::write_json(data.error ? value::Value() : data.value));
  return std::nullopt;
}

web::MaybeError vemora_sistem_bilgi_guncelleme(web::Ctx& c) {
  std::ifstream in("./sistem/kok/flutter_guncelleme.json", std::ios::binary);
  std::ostringstream content;
  if (in) content << in.rdbuf();
  // A file that cannot be opened or read answers 500 with a text body, and so does a top-level
  // value that is not an object.
  if (!in || in.bad()) {
    c.set_status(500);
    c.send("Dosya okuma hatası", "text/plain; charset=utf-8");
    return std::nullopt;
  }
  value::JsonRead okunan = value::read_json(content.str());
  if (!okunan.ok() || !okunan.value.is<value::Map>()) {
    c.set_status(500);
    c.send("JSON çözme hatası", "text/plain; charset=utf-8");
    return std::nullopt;
  }
  // When a request context exists, the object is also placed on its envelope with status 200.
  if (vemora_ctx::VemoraCtx* ctx = vemora_ctx::Al(c)) {
    ctx->Cevap->AyarlaDurumKodu(200);
    ctx->Cevap->Sonuc = okunan.value;
  }
  c.set_status(200);
  c.send_json(value::write_json(okunan.value));
  return std::nullopt;
}

}  // namespace kok
