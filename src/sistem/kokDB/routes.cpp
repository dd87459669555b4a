/*
 * Handlers of the data API. Each one starts with hazirla, which takes ":db" as the collection
 * name, refuses a missing user, a closed collection or a forbidden command, and passes the object
 * body through vemora_map::IsleObjectId. The handler then aggregates, inserts, deletes or updates
 * through the context's collection and answers JSON with a status, also storing the result on the
 * context's response envelope. Insert and update then store the first upload, tagged with the
 * user, under a path named after the collection.
 */
#include "sistem/kokDB/routes.hpp"

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "platform/value/json.hpp"
#include "platform/web/ctx.hpp"
#include "sistem/kokDB/erisim.hpp"
#include "sistem/vemora_ctx/vemora_ctx.hpp"

namespace kokDB {
namespace {

using vemora_ctx::VemoraCtx;

void cevapla(web::Ctx& c, int durum, const value::Value& govde) {
  c.set_status(durum);
  c.send_json(value::write_json(govde));
}

// Error bodies have the shape {"hata": message}.
void hataCevabi(web::Ctx& c, int durum, const std::string& hata) { cevapla(c, durum, value::Map{{"hata", hata}}); }

// The common first steps and the access rule. Nothing when the command is refused (the envelope then
// carries the refusal and nothing was read or written).
VemoraCtx* hazirla(web::Ctx& c, std::string& koleksiyon) {
  VemoraCtx* ctx = &vemora_ctx::Gerekli(c);
  koleksiyon = std::string(c.param("db"));
  const auto& kullanici = ctx->AktifKullanici;
  // The collection check comes first. Then the object body and the array body are each scanned,
  // and a refusal in either ends the request.
  bool yasak = !kullanici || !KoleksiyonAcik(koleksiyon, *kullanici);
  if (!yasak && ctx->Istek.Json) yasak = KomutYasak(value::Value(*ctx->Istek.Json), *kullanici);
  if (!yasak) yasak = KomutYasak(value::Value(ctx->Istek.JsonArray), *kullanici);
  if (yasak) {
    vemora_ctx::YetersizYetki(*ctx);
    return nullptr;
  }
  if (ctx->Istek.Json) vemora_map::IsleObjectId(*ctx->Istek.Json);
  return ctx;
}

// Stage, encode, store with the tag and clean up the first upload; the outcome is not examined.
void dosyayiSakla(VemoraCtx& ctx, const std::string& koleksiyon) {
  if (ctx.Istek.Dosyalar.empty()) return;
  VemoraDosya::SaklaVeTemizle(ctx.Istek.Dosyalar.front(),
                              value::Map{{"yol", "./hareketler/" + koleksiyon}, {"kid", ctx.AktifKullanici->Id}});
}

// One entry per write result, in the order EkleYadaGuncelle returned them.
value::Value sonucListesi(const std::vector<mongo::UpdateResult>& sonuclar) {
  value::List out;
  for (const auto& s : sonuclar) out.push_back(vemora_ctx::SonucDegeri(s));
  return out;
}

}  // namespace

// Copies the stages one by one. The first stage that is not an object stops the copy: it sets a
// message with that stage's zero-based index and kind, and clears what was already copied. For
// example, [{"$match":{}}, 5] gives a message for index 1 and an empty pipeline.
PipelineSonucu convertStagesToPipeline(const value::List& stages) {
  PipelineSonucu out;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    if (!stages[i].is<value::Map>()) {
      out.hata = fmt::format("{}. aşama bir nesne değil: {}", i, stages[i].kind_name());
      out.pipeline.clear();
      return out;
    }
    out.pipeline.push_back(stages[i]);
  }
  return out;
}

web::MaybeError vemora_sistem_db_agregate(web::Ctx& c) {
  std::string koleksiyon;
  VemoraCtx* ctx = hazirla(c, koleksiyon);
  if (!ctx) return std::nullopt;
  // The body must be an object whose "aggregate" is a list; anything else is a 400.
  const value::Value* agg = ctx->Istek.Json ? ctx->Istek.Json->find("aggregate") : nullptr;
  const auto* stages = agg ? agg->get_if<value::List>() : nullptr;
  if (!stages) {
    hataCevabi(c, 400, "aggregate alanı zorunludur");
    return std::nullopt;
  }
  PipelineSonucu pipeline = convertStagesToPipeline(*stages);
  if (pipeline.hata) {
    logging::out("Pipeline dönüşüm hatası: {}\n", *pipeline.hata);
    hataCevabi(c, 400, *pipeline.hata);
    return std::nullopt;
  }
  mongo::Error error;
  auto belgeler = ctx->Koleksiyon(koleksiyon)->aggregate(pipeline.pipeline, error);
  if (!belgeler) {
    hataCevabi(c, 500, error.message);
    return std::nullopt;
  }
  value::Value sonuc;
  // No documents leaves sonuc as a null value, so the client gets null rather than an empty list.
  if (!belgeler->empty()) {
    value::List liste;
    liste.reserve(belgeler->size());
    for (auto& b : *belgeler) liste.push_back(std::move(b));
    sonuc = std::move(liste);
  }
  ctx->Cevap->Sonuc = sonuc;
  cevapla(c, 200, sonuc);
  return std::nullopt;
}

web::MaybeError vemora_sistem_db_ekle(web::Ctx& c) {
  std::string koleksiyon;
  VemoraCtx* ctx = hazirla(c, koleksiyon);
  if (!ctx) return std::nullopt;
  value::Value sonuc;
  int durum = 200;
  // JsonTip chooses what is written: "Object" writes the object body and "Array" the array body.
  // Any other value writes nothing and answers 200 with null.
  const value::Value* tip = &ctx->Istek.JsonTip;
  const auto* tipText = tip->get_if<std::string>();
  std::optional<vemora_ctx::EkleSonucu> yazilan;
  if (tipText && *tipText == "Object" && ctx->Istek.Json) {
    yazilan = ctx->EkleYadaGuncelle(ctx->Koleksiyon(koleksiyon), value::Value(*ctx->Istek.Json));
  } else if (tipText && *tipText == "Array") {
    yazilan = ctx->EkleYadaGuncelle(ctx->Koleksiyon(koleksiyon), value::Value(ctx->Istek.JsonArray));
  }
  if (yazilan) {
    if (yazilan->hata) {
      logging::out("{}\n", *yazilan->hata);
      // On failure, the message itself becomes the body, with status 500.
      sonuc = *yazilan->hata;
      durum = 500;
    } else {
      sonuc = sonucListesi(yazilan->sonuclar);
    }
  }
  // The upload is stored even when the write failed or nothing was written.
  dosyayiSakla(*ctx, koleksiyon);
  ctx->Cevap->Sonuc = sonuc;
  cevapla(c, durum, sonuc);
  return std::nullopt;
}

web::MaybeError vemora_sistem_db_sil(web::Ctx& c) {
  std::string koleksiyon;
  VemoraCtx* ctx = hazirla(c, koleksiyon);
  if (!ctx) return std::nullopt;
  const auto* tip = ctx->Istek.JsonTip.get_if<std::string>();
  auto kol = ctx->Koleksiyon(koleksiyon);
  // Object: the body is the filter of a delete_many. The reply is just true or false; the count
  // goes only to the envelope.
  if (tip && *tip == "Object" && ctx->Istek.Json) {
    std::int64_t silinen = 0;
    mongo::Error error;
    if (!kol->delete_many(mongo::to_document(*ctx->Istek.Json), silinen, error)) {
      logging::out("Silme hatası: {}\n", error.message);
      cevapla(c, 500, false);
      return std::nullopt;
    }
    ctx->Cevap->Sonuc = value::Map{{"DeletedCount", silinen}};
    cevapla(c, 200, true);
    return std::nullopt;
  }
  if (tip && *tip == "Array") {
    std::int64_t toplam = 0;
    bool basarisiz = false;
    // Array: each object element is a separate filter and non-objects are skipped. Each filter
    // goes through IsleObjectId here, since hazirla handles only the object body. Counts add up,
    // and one failure makes the status 500 while the remaining filters still run; an empty array
    // gives 200 with a count of 0.
    for (auto& eleman : ctx->Istek.JsonArray) {
      auto* filtre = eleman.get_if<value::Map>();
      if (!filtre) continue;
      vemora_map::IsleObjectId(*filtre);
      std::int64_t silinen = 0;
      mongo::Error error;
      if (kol->delete_many(mongo::to_document(*filtre), silinen, error)) toplam += silinen;
      else basarisiz = true;
    }
    ctx->Cevap->Sonuc = value::Map{{"DeletedCount", toplam}};
    cevapla(c, basarisiz ? 500 : 200, true);
    return std::nullopt;
  }
  hataCevabi(c, 400, "Geçersiz JsonTip");
  return std::nullopt;
}

web::MaybeError vemora_sistem_db_guncelle(web::Ctx& c) {
  std::string koleksiyon;
  VemoraCtx* ctx = hazirla(c, koleksiyon);
  if (!ctx) return std::nullopt;
  auto& govde = ctx->Istek.Json;
  const value::Value* filtre = govde ? govde->find("filter") : nullptr;
  if (!filtre) {
    hataCevabi(c, 400, "filter alanı zorunludur");
    return std::nullopt;
  }
  if (!filtre->is<value::Map>()) {
    hataCevabi(c, 400, "filter tipi hatalı");
    return std::nullopt;
  }
  const value::Value* veri = nullptr;
  // The first of "veri", "set" and "data" that is present wins, even when it is not an object,
  // which then gives a 400.
  for (const char* ad : {"veri", "set", "data"})
    if ((veri = govde->find(ad))) break;
  if (!veri) {
    hataCevabi(c, 400, "güncellenecek veri (veri / set / data) eksik");
    return std::nullopt;
  }
  if (!veri->is<value::Map>()) {
    hataCevabi(c, 400, "güncellenecek veri tipi hatalı");
    return std::nullopt;
  }
  const value::Value* upsertDegeri = govde->find("upsert");
  // upsert defaults to true; only a boolean false turns it off.
  bool upsert = upsertDegeri && upsertDegeri->is<bool>() ? *upsertDegeri->get_if<bool>() : true;
  const value::Value* multi = govde->find("multi");
  // Many documents are updated by default; only a boolean false "multi" selects update_one.
  bool tek = multi && multi->is<bool>() && !*multi->get_if<bool>();

  mongo::Document filtreBelgesi = mongo::to_document(*filtre->get_if<value::Map>());
  // The data is always wrapped in $set, so only the named fields change.
  mongo::Document guncelleme = mongo::to_document(value::Map{{"$set", *veri}});
  mongo::UpdateResult sonuc;
  mongo::Error error;
  auto kol = ctx->Koleksiyon(koleksiyon);
  bool ok = tek ? kol->update_one(filtreBelgesi, guncelleme, upsert, sonuc, error)
                : kol->update_many(filtreBelgesi, guncelleme, upsert, sonuc, error);
  if (!ok) {
    logging::out("Güncelleme hatası: {}\n", error.message);
    hataCevabi(c, 500, error.message);
    return std::nullopt;
  }
  // Unlike insert, the upload is stored only after a successful update.
  dosyayiSakla(*ctx, koleksiyon);
  ctx->Cevap->Sonuc = vemora_ctx::SonucDegeri(sonuc);
  cevapla(c, 200, ctx->Cevap->Sonuc);
  return std::nullopt;
}

}  // namespace kokDB
