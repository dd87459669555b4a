// Profile pictures: shown through redirects to the picture route, replaced and removed by their owner.

#include "platform/log/log.hpp"
#include "platform/web/ctx.hpp"
#include "sistem/VemoraDosya/vemora_dosya.hpp"
#include "sistem/kok/resim.hpp"
#include "sistem/vemora_ctx/vemora_ctx.hpp"
#include "sistem/vemora_mongo/vemo_mongo.hpp"

namespace kok {
namespace {

using vemora_ctx::VemoraCtx;

// Answers 200 with the bundled default picture. Each "no picture" case of this file ends here, so
// a missing user or a bad id never yields an error status.
web::MaybeError varsayilanResim(web::Ctx& c) {
  c.set_status(200);
  c.send_file("statik/users.png");
  return std::nullopt;
}

// Percent-encoding of a query key or value: unreserved characters stay, a blank becomes "+".
std::string sorguKodla(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : text) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out.push_back(static_cast<char>(ch));
    } else if (ch == ' ') {
      out.push_back('+');
    } else {
      // Any other byte, each byte of a multi-byte UTF-8 character included, becomes '%' and two
      // uppercase hex digits, e.g. '/' (0x2F) gives "%2F".
      out.push_back('%');
      out.push_back(hex[ch >> 4]);
      out.push_back(hex[ch & 0xF]);
    }
  }
  return out;
}

// Builds the picture route's URL for the stored picture and copies every query argument of this
// request onto it, so transformations such as "boyut" or "blur" reach the picture handler. A key
// without a value stays bare, e.g. "?thumbnail&boyut=100"; with no arguments the URL ends in a
// bare "?".
std::string hedef(web::Ctx& c, const value::ObjectId& resim) {
  std::string out = "/vapiv1/vemoranet.Vemora.sistem.dosyalar." + resim.hex() + ".resim?";
  bool ilk = true;
  for (const auto& arg : c.query_args()) {
    if (!ilk) out += '&';
    ilk = false;
    out += sorguKodla(arg.key);
    if (arg.has_value) out += "=" + sorguKodla(arg.value);
  }
  return out;
}

// The picture id a stored "profilResmi" names: an ObjectId, or its 24 hexadecimal digits as text.
std::optional<value::ObjectId> resimKimligi(const value::Value* v) {
  if (!v) return std::nullopt;
  if (const auto* id = v->get_if<value::ObjectId>()) return *id;
  if (const auto* text = v->get_if<std::string>()) return value::ObjectId::from_hex(*text);
  return std::nullopt;
}

// Looks the user up by _id in "goUyeler"; the error that find_one fills is not read here.
std::optional<value::Map> kullaniciBul(const value::ObjectId& id) {
  mongo::Error error;
  return vemora_mongo::Client->collection(vemora_mongo::kVeritabani, "goUyeler")
      .find_one(mongo::to_document(value::Map{{"_id", id}}), error);
}

// Redirects with 302 to the picture that the user's "profilResmi" names. A missing user, or a
// field that is absent or neither an ObjectId nor valid hex text, gives the default picture
// instead.
web::MaybeError goster(web::Ctx& c, const value::ObjectId& kid) {
  auto kullanici = kullaniciBul(kid);
  if (!kullanici) return varsayilanResim(c);
  auto resim = resimKimligi(kullanici->find("profilResmi"));
  if (!resim) return varsayilanResim(c);
  c.redirect(hedef(c, *resim), 302);
  return std::nullopt;
}

// The session's user when it is the one ":kid" names; otherwise the request is refused.
std::optional<value::ObjectId> sahip(web::Ctx& c, VemoraCtx& ctx) {
  auto kid = value::ObjectId::from_hex(c.param("kid"));
  // The session value must be text holding the hex id. Any other shape leaves aktif empty, so the
  // request is refused.
  const value::Value* oturum = ctx.Sezon ? ctx.Sezon->get("aktifKullaniciID") : nullptr;
  const auto* metin = oturum ? oturum->get_if<std::string>() : nullptr;
  auto aktif = metin ? value::ObjectId::from_hex(*metin) : std::nullopt;
  if (!kid || !aktif || !(*kid == *aktif)) {
    vemora_ctx::YetersizYetki(ctx);
    return std::nullopt;
  }
  return kid;
}

// Deletes a stored picture, but only one that was stored for this user.
void sahibiyseSil(const value::ObjectId& resim, const value::ObjectId& kullanici) {
  mongo::Error error;
  auto dosya = vemora_mongo::Client->collection(vemora_mongo::kVeritabani, VemoraDosya::kKova + ".files")
                   .find_one(mongo::to_document(value::Map{{"_id", resim}}), error);
  if (!dosya) return;
  const value::Value* meta = dosya->find("metadata");
  const auto* metaMap = meta ? meta->get_if<value::Map>() : nullptr;
  const value::Value* kid = metaMap ? metaMap->find("kid") : nullptr;
  const auto* kidId = kid ? kid->get_if<value::ObjectId>() : nullptr;
  if (kidId && *kidId == kullanici) VemoraDosya::DeleteFromGridfs(resim);
}

VemoraCtx& baglam(web::Ctx& c) { return vemora_ctx::Gerekli(c); }

}  // namespace

// Public route: an unparsable ":kid" answers the default picture rather than an error.
web::MaybeError vemora_sistem_kullanici_profil_resmi(web::Ctx& c) {
  auto kid = value::ObjectId::from_hex(c.param("kid"));
  if (!kid) return varsayilanResim(c);
  return goster(c, *kid);
}

// Reads the session directly, not through the request context. A missing or null
// "aktifKullaniciID" gives the default picture, while a non-text value throws.
web::MaybeError vemora_sistem_aktif_kullanici_profil_resmi(web::Ctx& c) {
  std::shared_ptr<web::Session> oturum = vemora_mongo::SessionOf(c);
  const value::Value* deger = oturum ? oturum->get("aktifKullaniciID") : nullptr;
  if (!deger || deger->is_null()) return varsayilanResim(c);
  const auto* metin = deger->get_if<std::string>();
  if (!metin) throw std::runtime_error("aktifKullaniciID metin değil");
  auto id = value::ObjectId::from_hex(*metin);
  if (!id) return varsayilanResim(c);
  return goster(c, *id);
}

// Owner only, through sahip. A missing user, or a request with no upload, returns without writing
// a body here.
web::MaybeError vemora_sistem_kullanici_profil_resmi_degistir(web::Ctx& c) {
  VemoraCtx& ctx = baglam(c);
  auto kid = sahip(c, ctx);
  if (!kid) return std::nullopt;
  auto kullanici = kullaniciBul(*kid);
  if (!kullanici || ctx.Istek.Dosyalar.empty()) return std::nullopt;
  vemora_map::IsleObjectId(*kullanici);
  auto eski = resimKimligi(kullanici->find("profilResmi"));
  const value::Value* id = kullanici->find("_id");
  const auto* kullaniciId = id ? id->get_if<value::ObjectId>() : nullptr;
  if (!kullaniciId) throw std::runtime_error("kullanıcı belgesinin _id alanı ObjectId değil");

  // The new picture first; the document points at it and the old one goes only once it is stored.
  VemoraDosya::VemoraDosya dosya = ctx.Istek.Dosyalar.front();
  dosya.Kaydet();
  dosya.Isle();
  web::MaybeError saklama = dosya.KaydetGridFs(value::Map{{"yol", "./profilResimleri"}, {"kid", *kullaniciId}});
  // The staged copies are removed whether or not storing succeeded. A failed store returns before
  // the document changes, so the old picture stays referenced.
  dosya.TemizleDosyalar();
  if (saklama) return std::nullopt;
  mongo::UpdateResult sonuc;
  mongo::Error error;
  bool guncellendi =
      vemora_mongo::Client->collection(vemora_mongo::kVeritabani, "goUyeler")
          .update_one(mongo::to_document(value::Map{{"_id", *kullaniciId}}),
                      mongo::to_document(value::Map{{"$set", value::Map{{"profilResmi", dosya.Id}}}}), false, sonuc,
                      error);
  // The old picture is removed only after the update succeeded and only when it differs from the
  // new one; sahibiyseSil also requires it to carry this user's tag.
  if (guncellendi && eski && !(*eski == dosya.Id)) sahibiyseSil(*eski, *kullaniciId);
  return std::nullopt;
}

// Removes the stored file first, then sets "profilResmi" to null. A failed update is only logged,
// and the handler still returns normally.
web::MaybeError vemora_sistem_kullanici_profil_resmi_sil(web::Ctx& c) {
  VemoraCtx& ctx = baglam(c);
  auto kid = sahip(c, ctx);
  if (!kid) return std::nullopt;
  auto kullanici = kullaniciBul(*kid);
  if (!kullanici) return std::nullopt;
  auto resim = resimKimligi(kullanici->find("profilResmi"));
  if (!resim) return std::nullopt;
  sahibiyseSil(*resim, *kid);
  mongo::UpdateResult sonuc;
  mongo::Error error;
  if (!vemora_mongo::Client->collection(vemora_mongo::kVeritabani, "goUyeler")
           .update_one(mongo::to_document(value::Map{{"_id", *kid}}),
                       mongo::to_document(value::Map{{"$set", value::Map{{"profilResmi", nullptr}}}}), false, sonuc,
                       error))
    logging::out("{}\n", error.message);
  return std::nullopt;
}

}  // namespace kok
