/*
 * Builds the per-request context and the middleware chain that produces it. The context builder
 * stores one envelope both under "Cevap" and in the context, so what a handler writes through the
 * context is what the reply writer sends. The database helpers upsert documents by "_id", and the
 * calling client's socket is only looked up when a handler asks for it.
 */
#include "sistem/vemora_ctx/vemora_ctx.hpp"

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "platform/web/ctx.hpp"
#include "platform/web/middleware/request_id.hpp"
#include "sistem/vemora_ctx/vemora_cevap/vemora_cevap.hpp"
#include "sistem/socket_ortak/socket_ortak.hpp"
#include "sistem/vemora_json/vemora_json.hpp"
#include "sistem/vemora_mongo/vemo_mongo.hpp"

namespace vemora_ctx {

Kol VemoraCollection(const std::string& koleksiyonIsmi) {
  return vemora_mongo::Client->shared_collection(vemora_mongo::kVeritabani, koleksiyonIsmi);
}

TekSonuc updateOrInsertOne(const Kol& kol, const value::Map& veri) {
  const value::Value* id = veri.find("_id");
  // A document without "_id" gets a fresh ObjectId as its filter, which matches nothing, so the
  // upsert inserts it as a new document.
  value::Map filtre{{"_id", id ? *id : value::Value(value::ObjectId::generate())}};
  value::Map guncelleme{{"$set", veri}};
  TekSonuc out;
  mongo::Error error;
  if (!kol->update_one(mongo::to_document(filtre), mongo::to_document(guncelleme), true, out.sonuc, error))
    out.hata = error.message;
  return out;
}

EkleSonucu EkleYadaGuncelle(const Kol& kol, const value::Value& veri) {
  EkleSonucu out;
  // Documents are written one at a time. At the first non-map element or failed write, the results
  // are cleared and the error names the index, for example index 1 in [{...}, 5]. Documents
  // already written stay written.
  if (const auto* liste = veri.get_if<value::List>()) {
    for (std::size_t i = 0; i < liste->size(); ++i) {
      const auto* belge = (*liste)[i].get_if<value::Map>();
      if (!belge) {
        out.hata = fmt::format("liste içindeki {}. eleman map değil: {}", i, (*liste)[i].kind_name());
        out.sonuclar.clear();
        return out;
      }
      TekSonuc tek = updateOrInsertOne(kol, *belge);
      if (tek.hata) {
        logging::out("{}\n", *tek.hata);
        out.hata = fmt::format("{}. kayıt işlenirken hata: {}", i, *tek.hata);
        out.sonuclar.clear();
        return out;
      }
      out.sonuclar.push_back(tek.sonuc);
    }
    return out;
  }
  if (const auto* belge = veri.get_if<value::Map>()) {
    TekSonuc tek = updateOrInsertOne(kol, *belge);
    if (tek.hata) out.hata = tek.hata;
    else out.sonuclar.push_back(tek.sonuc);
    return out;
  }
  out.hata = fmt::format("desteklenmeyen veri tipi: {}", veri.kind_name());
  return out;
}

value::Value SonucDegeri(const mongo::UpdateResult& sonuc) {
  return value::Map{{"MatchedCount", sonuc.matched},
                    {"ModifiedCount", sonuc.modified},
                    {"UpsertedCount", sonuc.upserted},
                    {"UpsertedID", sonuc.upserted_id}};
}

std::function<std::shared_ptr<socketio::Socket>()> alClientSocket(web::Ctx& c) {
  // The header is read now, while the request lives; the server and its sockets are looked up only
  // when the function is called. var tells an absent header from an empty one.
  std::string vsid(c.header_or_empty("Vsid"));
  bool var = c.header("Vsid").has_value();
  return [vsid, var]() -> std::shared_ptr<socketio::Socket> {
    if (!var || !socket_ortak::VemoSocketIo) return nullptr;
    for (const auto& socket : socket_ortak::VemoSocketIo->sockets("/"))
      if (socket->id() == vsid) return socket;
    return nullptr;
  };
}

std::optional<vemora_kullanici::VemoraKullanici> alAktifKullanici(web::Ctx& c) {
  std::shared_ptr<web::Session> session = vemora_mongo::SessionOf(c);
  if (!session) return std::nullopt;
  const value::Value* id = session->get("aktifKullaniciID");
  const auto* text = id ? id->get_if<std::string>() : nullptr;
  // Only a non-empty string id counts as a signed-in user.
  if (!text || text->empty()) return std::nullopt;
  return vemora_kullanici::Yeni(*text);
}

void YetersizYetki(VemoraCtx& ctx) {
  // Tamamlandi is left to the reply writer, which sets it from the HTTP status.
  ctx.Cevap->Durum.Hata = true;
  ctx.Cevap->Durum.Mesaj = "Yetersiz Yetki";
  ctx.Cevap->AyarlaDurumKodu(502);
}

VemoraCtx* Al(web::Ctx& c) {
  auto* ctx = c.local_as<std::shared_ptr<VemoraCtx>>("VemoraCtx");
  return ctx ? ctx->get() : nullptr;
}

VemoraCtx& Gerekli(web::Ctx& c) {
  VemoraCtx* ctx = Al(c);
  if (!ctx) throw std::runtime_error("istek bağlamı yok");
  return *ctx;
}

namespace {

web::MaybeError baglamKurucu(web::Ctx& c) {
  // Socket requests get no context, so none of the reads below happen on each poll.
  if (socket_ortak::SoketIstegi(c.path())) return c.next();
  auto cevap = std::make_shared<vemora_cevap_cls::VemoraCevap>();
  c.set_local("Cevap", cevap);
  auto ctx = std::make_shared<VemoraCtx>();
  ctx->Istek = vemora_istek::Yeni(c);
  ctx->Cevap = cevap;
  ctx->Sezon = vemora_mongo::SessionOf(c);
  ctx->Koleksiyon = VemoraCollection;
  ctx->EkleYadaGuncelle = EkleYadaGuncelle;
  ctx->IoClient = alClientSocket(c);
  ctx->IoServer = socket_ortak::VemoSocketIo;
  ctx->AktifKullanici = alAktifKullanici(c);
  c.set_local("VemoraCtx", std::move(ctx));
  return c.next();
}

}  // namespace

// The order matters. The body parsers must come before the builder, which reads their "json",
// "files" and "jsonArray" values. The session store must be set up before the builder reads the
// session.
void Ayarla(web::App& app) {
  app.use(vemora_json::GovdeAyristirici());
  app.use(vemora_json::DosyaAyristirici());
  app.use(vemora_cevap::KureselAraIsleyici);
  app.use(web::middleware::request_id());
  vemora_mongo::Init(app);
  app.use(baglamKurucu);
}

}  // namespace vemora_ctx
