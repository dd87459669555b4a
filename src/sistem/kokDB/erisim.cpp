/*
 * Access rules for the data API. KoleksiyonAcik decides by collection name and by the user's
 * kSuperYonetici permission. KomutYasak walks a whole command document with an explicit stack
 * instead of recursion. It refuses any of five listed keys, as well as any reading stage whose
 * named collection KoleksiyonAcik closes to the user.
 */
#include "sistem/kokDB/erisim.hpp"

#include <array>
#include <string_view>
#include <vector>

#include "sistem/vemora_ctx/vemora_ctx.hpp"

namespace kokDB {
namespace {

// Compares only the first prefix.size() characters, e.g. "system.users" starts with "system.".
bool basliyor(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The collection a reading stage names: "from" of $lookup / $graphLookup, the text or "coll" of $unionWith.
const std::string* okunanKoleksiyon(const std::string& anahtar, const value::Value& deger) {
  const auto* map = deger.get_if<value::Map>();
  if (anahtar == "$lookup" || anahtar == "$graphLookup") {
    const value::Value* from = map ? map->find("from") : nullptr;
    return from ? from->get_if<std::string>() : nullptr;
  }
  if (anahtar == "$unionWith") {
    if (const auto* text = deger.get_if<std::string>()) return text;
    const value::Value* coll = map ? map->find("coll") : nullptr;
    return coll ? coll->get_if<std::string>() : nullptr;
  }
  return nullptr;
}

}  // namespace

bool KoleksiyonAcik(const std::string& koleksiyon, const vemora_kullanici::VemoraKullanici& kullanici) {
  if (koleksiyon == "go_sessions" || basliyor(koleksiyon, "go_files.") || basliyor(koleksiyon, "system."))
    return false;
  if (koleksiyon == "goUyeler" || koleksiyon == "goSoketler" || koleksiyon == "goCihazlar")
    return kullanici.YetkiVarmi(vemora_ctx::kSuperYonetici);
  return true;
}

bool KomutYasak(const value::Value& komut, const vemora_kullanici::VemoraKullanici& kullanici) {
  static constexpr std::array<std::string_view, 5> yasak{"$out", "$merge", "$where", "$function", "$accumulator"};
  std::vector<const value::Value*> bekleyen{&komut};
  while (!bekleyen.empty()) {
    const value::Value* v = bekleyen.back();
    bekleyen.pop_back();
    // Every map and list is pushed and visited, so a listed key nested in a $facet, in a $lookup
    // pipeline or inside an array element is still found. Keys are compared exactly.
    if (const auto* liste = v->get_if<value::List>()) {
      for (const auto& e : *liste) bekleyen.push_back(&e);
    } else if (const auto* map = v->get_if<value::Map>()) {
      for (const auto& [anahtar, deger] : *map) {
        for (auto y : yasak)
          if (anahtar == y) return true;
        if (const std::string* okunan = okunanKoleksiyon(anahtar, deger); okunan && !KoleksiyonAcik(*okunan, kullanici))
          return true;
        bekleyen.push_back(&deger);
      }
    }
  }
  return false;
}

}  // namespace kokDB
