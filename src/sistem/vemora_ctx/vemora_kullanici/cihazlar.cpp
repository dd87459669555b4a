/*
 * Answers two questions about a user from the socket records: how many of their connections run on
 * each device type, and which of those connections are live in this process. Totals come from one
 * aggregation pipeline. Once the database has refused that pipeline as not implemented, they come
 * instead from a device lookup per record, and the process-wide flag keeps that choice for later
 * calls. Live sockets are found by matching each record's "soket" text against the ids of this
 * process's sockets on namespace "/". Events go to them as a single list argument.
 */
#include "sistem/vemora_ctx/vemora_kullanici/cihazlar.hpp"

#include <atomic>

#include "platform/log/log.hpp"
#include "sistem/socket_ortak/socket_ortak.hpp"
#include "sistem/vemora_mongo/vemo_mongo.hpp"

namespace vemora_kullanici {
namespace {

// Set once the database has answered that the totals pipeline's stages are not implemented (FerretDB):
// the plain queries then run straight away instead of a refused pipeline before each of them.
std::atomic<bool> pipelineDesteklenmiyor{false};

// Turns a 24-digit text id into an ObjectId through IsleObjectId. An Id that is neither gives
// nothing, and every public function here then returns its empty or all-zero result.
std::optional<value::ObjectId> kimlik(const VemoraKullanici& kullanici) {
  VemoraKullanici kopya = kullanici.IsleObjectId();
  if (const auto* id = kopya.Id.get_if<value::ObjectId>()) return *id;
  return std::nullopt;
}

value::Map varsayilan() {
  return value::Map{{"desktop", std::int32_t{0}}, {"machine", std::int32_t{0}}, {"mobile", std::int32_t{0}},
                    {"tablet", std::int32_t{0}}, {"tv", std::int32_t{0}}};
}

// Adds to the count under tip. A missing or non-int32 entry starts from 0, so a type outside the
// five defaults becomes a new key.
void ekle(value::Map& sonuc, const std::string& tip, std::int32_t adet) {
  value::Value* var = sonuc.find(tip);
  std::int32_t onceki = var && var->is<std::int32_t>() ? *var->get_if<std::int32_t>() : 0;
  sonuc.set(tip, onceki + adet);
}

// The user's socket records.
std::optional<std::vector<value::Map>> soketKayitlari(const value::ObjectId& id, mongo::Error& error) {
  return vemora_mongo::Client->collection(vemora_mongo::kVeritabani, kSoketler)
      .aggregate(value::List{value::Map{{"$match", value::Map{{"kullanici", id}}}}}, error);
}

// The totals of the given socket records with plain queries, for databases without $lookup, $replaceRoot
// and $push.
std::optional<value::Map> kayitlardanSay(const std::vector<value::Map>& soketler) {
  mongo::Error error;
  value::Map sonuc = varsayilan();
  auto cihazlar = vemora_mongo::Client->collection(vemora_mongo::kVeritabani, kCihazlar);
  for (const auto& kayit : soketler) {
    const value::Value* cihaz = kayit.find("cihaz");
    if (!cihaz) continue;
    // One query runs per record that has a "cihaz", and each matching device with a text "tipi"
    // adds 1. For example, records for a mobile, a mobile and a desktop give mobile 2, desktop 1
    // and the rest 0.
    auto eslesen = cihazlar.aggregate(value::List{value::Map{{"$match", value::Map{{"kimlik", *cihaz}}}}}, error);
    // Any failed lookup drops the whole count rather than returning part of it, and callers then
    // fall back to all zeros.
    if (!eslesen) return std::nullopt;
    for (const auto& c : *eslesen) {
      const value::Value* tipi = c.find("tipi");
      if (const auto* tip = tipi ? tipi->get_if<std::string>() : nullptr) ekle(sonuc, *tip, 1);
    }
  }
  return sonuc;
}

std::optional<value::Map> duzSorgularla(const value::ObjectId& id) {
  mongo::Error error;
  auto soketler = soketKayitlari(id, error);
  if (!soketler) return std::nullopt;
  return kayitlardanSay(*soketler);
}

// The live sockets of this process named by the records.
std::vector<std::shared_ptr<socketio::Socket>> canliSoketler(const std::vector<value::Map>& kayitlar) {
  std::vector<std::shared_ptr<socketio::Socket>> out;
  auto canli = socket_ortak::VemoSocketIo->sockets("/");
  for (const auto& kayit : kayitlar) {
    const value::Value* soket = kayit.find("soket");
    const auto* soketId = soket ? soket->get_if<std::string>() : nullptr;
    if (!soketId) continue;
    // A record whose socket is closed or held by another process matches nothing here and is
    // skipped.
    for (const auto& s : canli)
      if (s->id() == *soketId) out.push_back(s);
  }
  return out;
}

void yolla(const std::vector<std::shared_ptr<socketio::Socket>>& soketler, const std::string& olay,
           const value::List& degerler) {
  // Each socket gets the values wrapped as one list argument, not spread as separate arguments.
  for (const auto& soket : soketler) soket->emit(olay, value::List{value::Value(degerler)});
}

}  // namespace

value::Map AktifCihazlar(const VemoraKullanici& kullanici) {
  value::Map sonuc = varsayilan();
  auto id = kimlik(kullanici);
  if (!id || !vemora_mongo::Client) return sonuc;
  // After a single not-implemented answer, the pipeline is no longer tried in this process.
  if (pipelineDesteklenmiyor.load(std::memory_order_relaxed)) return duzSorgularla(*id).value_or(sonuc);
  // The lookup and unwind keep sockets without a device, giving them a null type that the later
  // match drops. The last two stages fold the groups into one document that maps each type to its
  // count, e.g. {mobile: 2, desktop: 1}.
  value::List pipeline{
      value::Map{{"$match", value::Map{{"kullanici", *id}}}},
      value::Map{{"$lookup", value::Map{{"from", kCihazlar}, {"localField", "cihaz"}, {"foreignField", "kimlik"}, {"as", "cihaz"}}}},
      value::Map{{"$unwind", value::Map{{"path", "$cihaz"}, {"preserveNullAndEmptyArrays", true}}}},
      value::Map{{"$group", value::Map{{"_id", "$cihaz.tipi"}, {"adet", value::Map{{"$sum", std::int32_t{1}}}}}}},
      // Only text types become keys: one socket without a device must not zero every other count.
      value::Map{{"$match", value::Map{{"_id", value::Map{{"$type", "string"}}}}}},
      value::Map{{"$group", value::Map{{"_id", nullptr},
                                       {"sonuclar", value::Map{{"$push", value::Map{{"k", "$_id"}, {"v", "$adet"}}}}}}}},
      value::Map{{"$replaceRoot", value::Map{{"newRoot", value::Map{{"$arrayToObject", "$sonuclar"}}}}}},
  };
  mongo::Error error;
  auto belgeler = vemora_mongo::Client->collection(vemora_mongo::kVeritabani, kSoketler).aggregate(pipeline, error);
  if (!belgeler) {
    // Other failures give the zero totals without switching to plain queries.
    if (!error.not_implemented()) return sonuc;
    pipelineDesteklenmiyor.store(true, std::memory_order_relaxed);
    return duzSorgularla(*id).value_or(sonuc);
  }
  // Counts from the result overwrite the defaults, so types with no socket stay 0 and types beyond
  // the five are added.
  for (const auto& belge : *belgeler)
    for (const auto& [tip, adet] : belge) sonuc.set(tip, adet);
  return sonuc;
}

std::vector<std::shared_ptr<socketio::Socket>> Soketler(const VemoraKullanici& kullanici) {
  auto id = kimlik(kullanici);
  if (!id || !vemora_mongo::Client || !socket_ortak::VemoSocketIo) return {};
  mongo::Error error;
  auto kayitlar = soketKayitlari(*id, error);
  if (!kayitlar) {
    // Logged and taken as no sockets: one failed query must not end a worker.
    logging::app("{}", error.message);
    return {};
  }
  return canliSoketler(*kayitlar);
}

void OlayYolla(const VemoraKullanici& kullanici, const std::string& olay, value::List degerler) {
  yolla(Soketler(kullanici), olay, degerler);
}

void ToplamlariYolla(const VemoraKullanici& kullanici) {
  auto id = kimlik(kullanici);
  // Outside the plain-query mode, the totals come from AktifCihazlar and the receivers come from a
  // second read of the records inside OlayYolla. The same happens without a usable id, client or
  // socket server.
  if (!id || !vemora_mongo::Client || !socket_ortak::VemoSocketIo ||
      !pipelineDesteklenmiyor.load(std::memory_order_relaxed)) {
    OlayYolla(kullanici, kToplamlarOlayi, value::List{value::Value(AktifCihazlar(kullanici))});
    return;
  }
  // Counting with plain queries starts from the same records that name the receivers: read them once.
  mongo::Error error;
  auto kayitlar = soketKayitlari(*id, error);
  if (!kayitlar) {
    logging::app("{}", error.message);
    return;
  }
  auto soketler = canliSoketler(*kayitlar);
  // With no live receiver here, the per-record device queries are skipped altogether.
  if (soketler.empty()) return;
  // A failed count still sends the five zeros.
  value::Map toplamlar = kayitlardanSay(*kayitlar).value_or(varsayilan());
  yolla(soketler, kToplamlarOlayi, value::List{value::Value(toplamlar)});
}

}  // namespace vemora_kullanici
