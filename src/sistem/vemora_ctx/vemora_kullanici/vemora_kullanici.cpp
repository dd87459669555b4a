/*
 * Loads a user from the users collection, either by the session's id text or through the socket
 * record that names the socket. The fields of GizliAlanlarHaric are hidden, and a document with
 * "silindi" true is treated as absent. Yeni also reads the permission list. YeniSoketten reads
 * only the names, so its users have no permissions and keep their id as text.
 */
#include "sistem/vemora_ctx/vemora_kullanici/vemora_kullanici.hpp"

#include "platform/log/log.hpp"
#include "sistem/vemora_mongo/vemo_mongo.hpp"

namespace vemora_kullanici {
namespace {

mongo::Document projeksiyon() { return mongo::to_document(GizliAlanlarHaric()); }

// The stored user with that id; a user marked deleted counts as absent.
std::optional<value::Map> kullaniciBelgesi(const value::ObjectId& id) {
  mongo::Error error;
  auto belge = vemora_mongo::Client->collection(vemora_mongo::kVeritabani, kKullanicilar)
                   .find_one(mongo::to_document(value::Map{{"_id", id}}), projeksiyon(), error);
  if (!belge) return std::nullopt;
  // Only a boolean true marks a deletion; any other value of "silindi" leaves the user present.
  if (const value::Value* silindi = belge->find("silindi")) {
    if (const bool* b = silindi->get_if<bool>(); b && *b) return std::nullopt;
  }
  return belge;
}

// A missing field becomes a null value.
value::Value alan(const value::Map& belge, std::string_view key) {
  const value::Value* v = belge.find(key);
  return v ? *v : value::Value();
}

}  // namespace

const value::Map& GizliAlanlarHaric() {
  static const value::Map p{{"parola", 0}, {"epostaOnayKodu", 0}, {"anlasma", 0}, {"aktifDurum", 0}};
  return p;
}

std::optional<std::vector<std::string>> YetkiListesi(const value::Value* yetkiler) {
  if (!yetkiler || yetkiler->is_null()) return std::vector<std::string>{};
  const auto* liste = yetkiler->get_if<value::List>();
  if (!liste) return std::nullopt;
  std::vector<std::string> out;
  // Non-text items are dropped: ["a", 1, "b"] gives {"a", "b"}, while [1, 2] or [] give absent.
  for (const auto& v : *liste)
    if (const auto* s = v.get_if<std::string>()) out.push_back(*s);
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<VemoraKullanici> Yeni(const std::string& objectIDStr) {
  if (objectIDStr.empty()) return std::nullopt;
  auto id = value::ObjectId::from_hex(objectIDStr);
  if (!id || !vemora_mongo::Client) return std::nullopt;
  auto belge = kullaniciBelgesi(*id);
  if (!belge) return std::nullopt;
  VemoraKullanici k;
  k.Id = *id;
  k.Isim = alan(*belge, "isim");
  k.SoyIsim = alan(*belge, "soyIsim");
  k.Yetkiler = YetkiListesi(belge->find("yetkiler"));
  return k;
}

std::optional<VemoraKullanici> YeniSoketten(const std::string& socketId) {
  if (socketId.empty() || !vemora_mongo::Client) return std::nullopt;
  mongo::Error error;
  value::List pipeline{value::Map{{"$match", value::Map{{"soket", socketId}}}}};
  auto kayitlar =
      vemora_mongo::Client->collection(vemora_mongo::kVeritabani, kSoketler).aggregate(pipeline, error);
  if (!kayitlar) {
    logging::app("{}", error.message);
    return std::nullopt;
  }
  // Only the first matching record is used when several name the socket.
  if (kayitlar->empty()) return std::nullopt;
  const value::Value* kullanici = kayitlar->front().find("kullanici");
  const auto* id = kullanici ? kullanici->get_if<value::ObjectId>() : nullptr;
  if (!id) return std::nullopt;
  std::string hex = id->hex();
  auto belge = kullaniciBelgesi(*value::ObjectId::from_hex(hex));
  if (!belge) return std::nullopt;
  VemoraKullanici k;
  // The id is kept as hex text; IsleObjectId turns it back into an ObjectId where one is needed.
  k.Id = hex;
  k.Isim = alan(*belge, "isim");
  k.SoyIsim = alan(*belge, "soyIsim");
  return k;
}

VemoraKullanici VemoraKullanici::IsleObjectId() const {
  VemoraKullanici copy = *this;
  // Text that is not a 24-digit hex id stays text.
  if (const auto* text = Id.get_if<std::string>()) {
    if (auto id = value::ObjectId::from_hex(*text)) copy.Id = *id;
  }
  return copy;
}

bool VemoraKullanici::YetkiVarmi(const std::string& yetki) const {
  // Absent permissions deny every check.
  if (!Yetkiler) return false;
  for (const auto& y : *Yetkiler)
    if (y == yetki) return true;
  return false;
}

value::Value VemoraKullanici::ToValue() const {
  value::Value yetkiler;
  // Absent permissions become null and an empty list stays an empty list, so the difference
  // survives.
  if (Yetkiler) yetkiler = value::List(Yetkiler->begin(), Yetkiler->end());
  return value::Map{{"Id", Id},           {"Isim", Isim},         {"SoyIsim", SoyIsim},
                    {"Yetkiler", yetkiler}, {"Takipler", Takipler}, {"Takipciler", Takipciler}};
}

}  // namespace vemora_kullanici
