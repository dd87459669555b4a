// Sign-up, log-in, log-out and the active user's information.
#include <re2/re2.h>

#include <stdexcept>

#include "platform/value/json.hpp"
#include "platform/web/ctx.hpp"
#include "sistem/kok/helpers.hpp"
#include "sistem/kok/routes.hpp"
#include "sistem/vemora_ctx/vemora_ctx.hpp"

namespace kok {
namespace {

using vemora_ctx::VemoraCtx;
using namespace vemora_hata;

// Projection that keeps the hidden user fields out of the user documents these handlers send back.
const value::Map& yanitProjeksiyonu() { return vemora_kullanici::GizliAlanlarHaric(); }

VemoraCtx& baglam(web::Ctx& c) { return vemora_ctx::Gerekli(c); }

// A member that must be a text at this point; anything else abandons the request (fault recovery answers).
const std::string& metin(const value::Map* belge, const char* alan) {
  const value::Value* v = belge ? belge->find(alan) : nullptr;
  const auto* s = v ? v->get_if<std::string>() : nullptr;
  if (!s) throw std::runtime_error(std::string(alan) + " alanı metin değil: " + std::string(v ? v->kind_name() : "yok"));
  return *s;
}

// The filter and the projection are converted to documents; by default an empty projection is
// passed.
std::optional<value::Map> birBul(const vemora_ctx::Kol& kol, const value::Map& filtre,
                                 const value::Map& projeksiyon = {}) {
  mongo::Error error;
  return kol->find_one(mongo::to_document(filtre), mongo::to_document(projeksiyon), error);
}

// Errors count only when the list exists and is not empty.
bool hataVar(const VemoraCtx& ctx) { return ctx.Cevap->Durum.Hatalar && !ctx.Cevap->Durum.Hatalar->empty(); }

// Marks the reply record with status 499 and the error flag; nothing is written to the response
// here.
void reddet(VemoraCtx& ctx) {
  ctx.Cevap->AyarlaDurumKodu(499);
  ctx.Cevap->Durum.Hata = true;
}

// The reply record and the HTTP response both get 200, and the JSON is written before the value is
// moved into Sonuc, which leaves it empty.
void yanitla(web::Ctx& c, VemoraCtx& ctx, value::Value sonuc) {
  ctx.Cevap->AyarlaDurumKodu(200);
  c.set_status(200);
  c.send_json(value::write_json(sonuc));
  ctx.Cevap->Sonuc = std::move(sonuc);
}

// "parola" and "parolaTekrar" are the same kind and the same value; two lists or two objects never are.
bool ayni(const value::Value* a, const value::Value* b) {
  // Two absent values count as equal; one absent value counts as different.
  if (!a || !b) return !a && !b;
  if ((a->is<value::List>() && b->is<value::List>()) || (a->is<value::Map>() && b->is<value::Map>())) return false;
  return *a == *b;
}

}  // namespace

bool EPostaGecerli(const std::string& eposta) {
  static const RE2 kalip(R"(^\w+@[a-zA-Z_]+?\.[a-zA-Z]{2,3}$)");
  return RE2::FullMatch(eposta, kalip);
}

// Collects every problem into the reply instead of stopping at the first one. These are empty
// fields, an unconfirmed agreement, a malformed e-mail, passwords that differ, and a user name or
// e-mail already present in `kol`, each found with its own query.
void KullaniciDogrula(VemoraCtx& ctx, const vemora_ctx::Kol& kol, bool epostaBicimiZorunlu) {
  value::Map* json = ctx.Istek.Json ? &*ctx.Istek.Json : nullptr;
  static const value::Map bos;
  const value::Map& belge = json ? *json : bos;
  for (const auto& alan : vemora_map::BosAlanlar(belge)) ctx.Cevap->HataEkle(YeniVemoraHataTurHatasi(alan).Hata);

  const value::Value* anlasma = belge.find("anlasma");
  const value::Value* onay = belge.find("anlasmaOnaylama");
  // Fires only when anlasma is literally false and anlasmaOnaylama is absent or null; a missing
  // anlasma adds nothing here.
  if (anlasma && anlasma->is<bool>() && !*anlasma->get_if<bool>() && (!onay || onay->is_null()))
    ctx.Cevap->HataEkle(YeniVemoraHataAnlasmaOnaylama());

  const value::Value* eposta = belge.find("ePosta");
  const std::string* epostaMetni = eposta ? eposta->get_if<std::string>() : nullptr;
  // When the format is required, ePosta must be a text or metin abandons the request; otherwise a
  // missing or empty address is accepted.
  if (epostaBicimiZorunlu) {
    if (!EPostaGecerli(metin(json, "ePosta"))) ctx.Cevap->HataEkle(YeniVemoraHataTurHatasi("E-Posta").Hata);
  } else if (epostaMetni && !epostaMetni->empty() && !EPostaGecerli(*epostaMetni)) {
    ctx.Cevap->HataEkle(YeniVemoraHataTurHatasi("E-Posta").Hata);
  }

  if (!ayni(belge.find("parola"), belge.find("parolaTekrar")))
    ctx.Cevap->HataEkle(YeniVemoraHataAyniDegilHatasi("Parola", "Parola Tekrar").Hata);

  const value::Value* ad = belge.find("kullaniciAdi");
  if (ad && !ad->is_null()) {
    // Only a text reaches the query: {"$regex": ...} must never act as an operator here.
    const std::string& kullaniciAdi = metin(json, "kullaniciAdi");
    // Any document with that name counts as taken, including documents whose silindi flag is set.
    if (birBul(kol, value::Map{{"kullaniciAdi", kullaniciAdi}}))
      ctx.Cevap->HataEkle(YeniVemoraHataKullaniciMevcutHatasi(kullaniciAdi).Hata);
  }
  if (eposta && !eposta->is_null()) {
    const std::string& adres = metin(json, "ePosta");
    if (birBul(kol, value::Map{{"ePosta", adres}})) ctx.Cevap->HataEkle(YeniVemoraHataEPostaMevcutHatasi(adres).Hata);
  }
}

std::optional<value::ObjectId> KullaniciKaydet(web::Ctx& c, VemoraCtx& ctx, const vemora_ctx::Kol& kol,
                                               bool yetkileriSil) {
  // Needs an object body; the sign-up handler checks for one before calling.
  value::Map& json = *ctx.Istek.Json;
  json.set("aktifDurum", "Aktif");
  // The password is replaced by its digest and parolaTekrar is removed, so only the digest is
  // stored.
  json.set("parola", ParolaSifrele(metin(&json, "parola")));
  json.erase("parolaTekrar");
  if (yetkileriSil) json.erase("yetkiler");
  // isim, soyIsim and kullaniciAdi must be texts here, or metin throws.
  json.set("epostaOnayKodu",
           EpostaOnayKoduFonksiyonu(metin(&json, "isim"), metin(&json, "soyIsim"), metin(&json, "kullaniciAdi")));
  mongo::Error error;
  std::optional<value::Value> id = kol->insert_one(mongo::to_document(json), error);
  // An insert failure is thrown as a web::Error with status 0, which the sign-up handler returns.
  if (!id) throw web::Error{0, error.message};
  const auto* oid = id->get_if<value::ObjectId>();
  // Only the first uploaded file is kept, and only when the inserted id is an ObjectId; its
  // metadata carries yol "./profilResimleri" and kid set to the new id.
  if (!ctx.Istek.Dosyalar.empty() && oid)
    VemoraDosya::SaklaVeTemizle(ctx.Istek.Dosyalar.front(), value::Map{{"yol", "./profilResimleri"}, {"kid", *oid}});
  (void)c;
  return oid ? std::optional<value::ObjectId>(*oid) : std::nullopt;
}

// Validates with the e-mail format required, then saves the user with any yetkiler the client sent
// removed. On success the reply is true.
web::MaybeError vemora_sistem_uye_ol(web::Ctx& c) {
  VemoraCtx& ctx = baglam(c);
  auto kol = ctx.Koleksiyon("goUyeler");
  KullaniciDogrula(ctx, kol, true);
  if (hataVar(ctx)) {
    reddet(ctx);
    return std::nullopt;
  }
  ctx.Cevap->AyarlaDurumKodu(200);
  // Validation tolerates a missing body, but saving needs one.
  if (!ctx.Istek.Json) throw std::runtime_error("istek gövdesi nesne değil");
  try {
    KullaniciKaydet(c, ctx, kol, true);
  } catch (const web::Error& e) {
    return e;
  }
  yanitla(c, ctx, true);
  return std::nullopt;
}

// Adds every problem to the reply: empty fields, an unknown user or a wrong password. Users whose
// silindi is true are not found. The session is changed only when no error was added.
web::MaybeError vemora_sistem_giris_yap(web::Ctx& c) {
  VemoraCtx& ctx = baglam(c);
  auto kol = ctx.Koleksiyon("goUyeler");
  const value::Map* json = ctx.Istek.Json ? &*ctx.Istek.Json : nullptr;
  static const value::Map bos;
  const value::Map& belge = json ? *json : bos;
  for (const auto& alan : vemora_map::BosAlanlar(belge)) ctx.Cevap->HataEkle(YeniVemoraHataBosHatasi(alan).Hata);

  std::optional<value::ObjectId> bulunan;
  const value::Value* ad = belge.find("kullaniciAdi");
  if (!ad) {
    // No user name at all is refused like an empty one (a null one was reported above already).
    ctx.Cevap->HataEkle(YeniVemoraHataBosHatasi("kullaniciAdi").Hata);
  } else if (!ad->is_null()) {
    const std::string& kullaniciAdi = metin(json, "kullaniciAdi");
    // $ne true also matches documents that have no silindi field.
    auto kayit = birBul(kol, value::Map{{"kullaniciAdi", kullaniciAdi}, {"silindi", value::Map{{"$ne", true}}}});
    if (!kayit) {
      ctx.Cevap->HataEkle(YeniVemoraHataKullaniciBulunamadiHatasi(kullaniciAdi).Hata);
    } else {
      const std::string& parola = metin(json, "parola");
      const std::string& sakli = metin(&*kayit, "parola");
      // Recomputes the digest from the password that was sent and compares it with the stored hex
      // text.
      if (SifreDogrula(parola, sakli)) {
        const value::Value* id = kayit->find("_id");
        const auto* oid = id ? id->get_if<value::ObjectId>() : nullptr;
        if (!oid) throw std::runtime_error("kullanıcı belgesinin _id alanı ObjectId değil");
        bulunan = *oid;
      } else {
        ctx.Cevap->HataEkle(YeniVemoraHataParolaHataliHatasi());
      }
    }
  }
  if (hataVar(ctx)) {
    reddet(ctx);
    return std::nullopt;
  }
  // The session names the user only when the log-in was accepted as a whole.
  if (bulunan && ctx.Sezon) {
    ctx.Sezon->set("aktifKullaniciID", bulunan->hex());
    ctx.Sezon->save(c);
  }
  // With no accepted user the query uses a null _id, finds nothing, and the reply carries null
  // with status 200.
  value::Value kimlik = bulunan ? value::Value(*bulunan) : value::Value();
  auto kullanici = birBul(kol, value::Map{{"_id", kimlik}, {"silindi", value::Map{{"$ne", true}}}}, yanitProjeksiyonu());
  yanitla(c, ctx, kullanici ? value::Value(std::move(*kullanici)) : value::Value());
  return std::nullopt;
}

// Stores null instead of removing the key; the active-user handler treats null as logged out.
web::MaybeError vemora_sistem_cikis_yap(web::Ctx& c) {
  VemoraCtx& ctx = baglam(c);
  if (ctx.Sezon) {
    ctx.Sezon->set("aktifKullaniciID", nullptr);
    ctx.Sezon->save(c);
  }
  yanitla(c, ctx, true);
  return std::nullopt;
}

// Sends nothing when there is no session, the id is missing or null, the text is empty or not a
// valid hex id, or no such user exists; only a non-text id throws. Unlike log-in, this lookup does
// not leave out users whose silindi flag is set.
web::MaybeError vemora_sistem_aktif_kullanici_bilgi(web::Ctx& c) {
  VemoraCtx& ctx = baglam(c);
  const value::Value* deger = ctx.Sezon ? ctx.Sezon->get("aktifKullaniciID") : nullptr;
  if (!deger || deger->is_null()) return std::nullopt;
  const auto* metni = deger->get_if<std::string>();
  if (!metni) throw std::runtime_error("aktifKullaniciID metin değil");
  if (metni->empty()) return std::nullopt;
  auto id = value::ObjectId::from_hex(*metni);
  if (!id) return std::nullopt;
  auto kullanici = birBul(ctx.Koleksiyon("goUyeler"), value::Map{{"_id", *id}}, yanitProjeksiyonu());
  if (!kullanici) return std::nullopt;
  yanitla(c, ctx, std::move(*kullanici));
  return std::nullopt;
}

}  // namespace kok
