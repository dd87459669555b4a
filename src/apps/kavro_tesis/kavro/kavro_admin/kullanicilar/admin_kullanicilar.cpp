/*
 * Registers the tenant's user administration routes under "/kullanicilar". Each handler takes the
 * request context from vemora_ctx::Gerekli. Every route except GET "/" first passes yetkili, which
 * lets through only holders of kSuperYonetici; on refusal it fills the response and the handler
 * returns without an error. Add and update share one path: KullaniciDogrula validates the body,
 * then KullaniciKaydet stores it. Delete and restore only set the "silindi" flag on an existing
 * user. Reads of "goUyeler" use the GizliAlanlarHaric projection, and results go both into
 * ctx.Cevap and out as JSON.
 */
#include "apps/kavro_tesis/kavro/kavro_admin/kullanicilar/admin_kullanicilar.hpp"

#include <stdexcept>

#include "platform/value/json.hpp"
#include "platform/web/ctx.hpp"
#include "sistem/kok/routes.hpp"
#include "sistem/vemora_ctx/vemora_ctx.hpp"
#include "sistem/vemora_ctx/vemora_kullanici/cihazlar.hpp"

namespace kullanicilar {
namespace {

using vemora_ctx::VemoraCtx;

const value::Map& projeksiyon() { return vemora_kullanici::GizliAlanlarHaric(); }

VemoraCtx& baglam(web::Ctx& c) { return vemora_ctx::Gerekli(c); }

// The access rule of the administration area: refused before anything is read or written.
bool yetkili(VemoraCtx& ctx) {
  // The caller must have an active user holding kSuperYonetici. Otherwise YetersizYetki writes the
  // refusal into the context, so callers only need to stop.
  if (ctx.AktifKullanici && ctx.AktifKullanici->YetkiVarmi(vemora_ctx::kSuperYonetici)) return true;
  vemora_ctx::YetersizYetki(ctx);
  return false;
}

std::int64_t say(const vemora_ctx::Kol& kol, const value::Map& filtre) {
  mongo::Error error;
  // A failed count drops its error and counts 0, so the totals show 0 instead of failing the
  // request.
  return kol->count_documents(mongo::to_document(filtre), error).value_or(0);
}

// Marks the response as an error with the given message and status. Later handler code relies on
// this to tell the client why nothing changed.
void durumMesaji(VemoraCtx& ctx, const char* mesaj, int kod) {
  ctx.Cevap->Durum.Hata = true;
  ctx.Cevap->Durum.Mesaj = mesaj;
  ctx.Cevap->AyarlaDurumKodu(kod);
}

web::MaybeError ekleVeyaGuncelle(web::Ctx& c) {
  VemoraCtx& ctx = baglam(c);
  if (!yetkili(ctx)) return std::nullopt;
  auto kol = ctx.Koleksiyon("goUyeler");
  // Validation errors collect in Cevap->Durum.Hatalar. Any entry stops the request with status 499
  // before anything is saved.
  kok::KullaniciDogrula(ctx, kol, false);
  if (ctx.Cevap->Durum.Hatalar && !ctx.Cevap->Durum.Hatalar->empty()) {
    ctx.Cevap->AyarlaDurumKodu(499);
    ctx.Cevap->Durum.Hata = true;
    return std::nullopt;
  }
  ctx.Cevap->AyarlaDurumKodu(200);
  // A body that is not a JSON object throws out of the handler instead of returning a web::Error.
  if (!ctx.Istek.Json) throw std::runtime_error("istek gövdesi nesne değil");
  try {
    // Only web::Error from the save is turned into the handler's result; other exceptions
    // propagate.
    kok::KullaniciKaydet(c, ctx, kol, false);
  } catch (const web::Error& e) {
    return e;
  }
  ctx.Cevap->Sonuc = true;
  c.set_status(200);
  c.send_json("true");
  return std::nullopt;
}

web::MaybeError silindiYap(web::Ctx& c, bool silindi) {
  VemoraCtx& ctx = baglam(c);
  if (!yetkili(ctx)) return std::nullopt;
  const value::Value* kid = ctx.Istek.Json ? ctx.Istek.Json->find("kid") : nullptr;
  // Only 24 hexadecimal digits of text name a user; anything else finds nobody and asks nothing.
  const auto* metin = kid ? kid->get_if<std::string>() : nullptr;
  auto id = metin ? value::ObjectId::from_hex(*metin) : std::nullopt;
  if (!id) {
    durumMesaji(ctx, "Kullanıcı Bulunamadı", 404);
    return std::nullopt;
  }
  // The dereference holds because yetkili has already required AktifKullanici to be set.
  if (ctx.AktifKullanici->Id == value::Value(*id)) {
    durumMesaji(ctx, "Kendinizi Silemezsiniz", 404);
    return std::nullopt;
  }
  auto kol = ctx.Koleksiyon("goUyeler");
  mongo::Error error;
  // The user must exist before the flag is written; an unknown id answers 404 as well.
  if (!kol->find_one(mongo::to_document(value::Map{{"_id", *id}}), mongo::to_document(projeksiyon()), error)) {
    durumMesaji(ctx, "Kullanıcı Bulunamadı", 404);
    return std::nullopt;
  }
  // Only the flag changes: the rest of the document keeps what is stored now.
  mongo::UpdateResult sonuc;
  // Upsert is false, so an id that has vanished since the lookup creates nothing. A failure
  // returns web::Error with code 0 and the driver's message; on success this handler sends no body
  // of its own.
  if (!kol->update_one(mongo::to_document(value::Map{{"_id", *id}}),
                       mongo::to_document(value::Map{{"$set", value::Map{{"silindi", silindi}}}}), false, sonuc, error))
    return web::Error{0, error.message};
  return std::nullopt;
}

}  // namespace

// This route has no yetkili guard. A caller without an active user, or a failed read of
// "goUyeler", gets "[]".
web::MaybeError kendi_yetkileri(web::Ctx& c) {
  VemoraCtx& ctx = baglam(c);
  auto bos = [&] {
    c.set_status(200);
    c.send_json("[]");
    return std::nullopt;
  };
  if (!ctx.AktifKullanici) return bos();
  mongo::Error error;
  if (!ctx.Koleksiyon("goUyeler")->find(mongo::to_document(value::Map{}), mongo::to_document(projeksiyon()), error))
    return bos();
  // Sends the device totals for the active user before the permission list is written.
  vemora_kullanici::ToplamlariYolla(*ctx.AktifKullanici);
  value::Value yetkiler;
  if (ctx.AktifKullanici->Yetkiler)
    yetkiler = value::List(ctx.AktifKullanici->Yetkiler->begin(), ctx.AktifKullanici->Yetkiler->end());
  c.set_status(200);
  c.send_json(value::write_json(yetkiler));
  return std::nullopt;
}

web::MaybeError toplamlar(web::Ctx& c) {
  VemoraCtx& ctx = baglam(c);
  if (!yetkili(ctx)) return std::nullopt;
  auto uyeler = ctx.Koleksiyon("goUyeler");
  auto soketler = ctx.Koleksiyon("goSoketler");
  // This filter matches users whose "uygulamalar" contains "Kavro Tesis"; it is reused by both
  // counts restricted to the app.
  value::Value kavro = value::Map{{"$in", value::List{"Kavro Tesis"}}};
  std::int64_t kullanici = say(uyeler, value::Map{{"uygulamalar", kavro}});
  std::int64_t aktif = 0;
  mongo::Error error;
  // Active users are the distinct non-null "kullanici" values among sockets, one group each. A
  // failed aggregate leaves 0.
  if (auto gruplar = soketler->aggregate(
          value::List{value::Map{{"$match", value::Map{{"kullanici", value::Map{{"$ne", nullptr}}}}}},
                      value::Map{{"$group", value::Map{{"_id", "$kullanici"}}}}},
          error))
    aktif = static_cast<std::int64_t>(gruplar->size());
  std::int64_t sistem = say(uyeler, value::Map{{"yetkiler", value::Map{{"$in", value::List{vemora_ctx::kSuperYonetici}}}},
                                               {"uygulamalar", kavro}});
  // Unlike the other user counts, this one is not limited to the app.
  std::int64_t deaktif = say(uyeler, value::Map{{"aktifDurum", value::Map{{"$ne", "Aktif"}}}});
  std::int64_t soket = say(soketler, value::Map{{"aktifDurum", value::Map{{"$ne", "Aktif"}}}});
  value::Map sonuc{{"kullanici", kullanici}, {"aktif_kullanici", aktif}, {"deaktif_kullanici", deaktif},
                   {"sistem_kullanici", sistem}, {"soket_sayisi", soket}};
  ctx.Cevap->AyarlaDurumKodu(200);
  ctx.Cevap->Sonuc = sonuc;
  c.send_json(value::write_json(sonuc));
  return std::nullopt;
}

web::MaybeError kullanicilar_liste(web::Ctx& c) {
  VemoraCtx& ctx = baglam(c);
  if (!yetkili(ctx)) return std::nullopt;
  mongo::Error error;
  auto belgeler =
      ctx.Koleksiyon("goUyeler")->find(mongo::to_document(value::Map{}), mongo::to_document(projeksiyon()), error);
  // A failed read returns with nothing sent and Cevap untouched.
  if (!belgeler) return std::nullopt;
  // An empty collection answers "[]" without setting Cevap.
  if (belgeler->empty()) {
    c.send_json("[]");
    return std::nullopt;
  }
  value::List liste;
  for (auto& b : *belgeler) liste.push_back(std::move(b));
  ctx.Cevap->AyarlaDurumKodu(200);
  ctx.Cevap->Sonuc = std::move(liste);
  c.set_status(200);
  c.send_json(value::write_json(ctx.Cevap->Sonuc));
  return std::nullopt;
}

// Add and update take the same path; delete and restore differ only in the flag value.
web::MaybeError kullanicilar_ekle(web::Ctx& c) { return ekleVeyaGuncelle(c); }
web::MaybeError kullanicilar_guncelle(web::Ctx& c) { return ekleVeyaGuncelle(c); }
web::MaybeError kullanicilar_sil(web::Ctx& c) { return silindiYap(c, true); }
web::MaybeError kullanicilar_sil_geri_al(web::Ctx& c) { return silindiYap(c, false); }

// GET "/" returns the caller's permissions; every other route is POST.
void Init(web::Group& admin) {
  web::Group grup = admin.group("/kullanicilar");
  grup.get("/", kendi_yetkileri);
  grup.post("/toplamlar", toplamlar);
  grup.post("/liste", kullanicilar_liste);
  grup.post("/ekle", kullanicilar_ekle);
  grup.post("/guncelle", kullanicilar_guncelle);
  grup.post("/sil", kullanicilar_sil);
  grup.post("/sil-geri-al", kullanicilar_sil_geri_al);
}

}  // namespace kullanicilar
