/*
 * Checks documents for empty fields and rewrites texts of 24 hex digits into ObjectIds throughout
 * nested lists and maps.
 */
#include "sistem/vemora_map/vemora_map.hpp"

namespace vemora_map {
namespace {

bool bos(const value::Value& v) {
  if (v.is_null()) return true;
  if (const auto* s = v.get_if<std::string>()) return s->empty();
  if (const auto* b = v.get_if<bool>()) return !*b;
  return false;
}

// Converts in place without recursion, so any nesting depth is safe.
void convert(value::Value& root) {
  // An explicit stack of pointers replaces recursion. The pointers stay valid because no list or
  // map is resized while they wait; only leaf values are replaced.
  std::vector<value::Value*> pending{&root};
  while (!pending.empty()) {
    value::Value* v = pending.back();
    pending.pop_back();
    if (const auto* text = v->get_if<std::string>()) {
      if (auto id = value::ObjectId::from_hex(*text)) *v = *id;
    } else if (auto* list = v->get_if<value::List>()) {
      for (auto& child : *list) pending.push_back(&child);
    } else if (auto* map = v->get_if<value::Map>()) {
      for (auto& entry : map->entries()) pending.push_back(&entry.second);
    }
  }
}

}  // namespace

std::vector<std::string> BosAlanlar(const VemoraMap& m) {
  std::vector<std::string> out;
  for (const auto& [key, v] : m)
    if (bos(v)) out.push_back(key);
  return out;
}

bool TumAlanlarDolumu(const VemoraMap& m) { return BosAlanlar(m).empty(); }

VemoraMap& IsleObjectId(VemoraMap& m) {
  // Only values are converted; keys stay text.
  for (auto& entry : m.entries()) convert(entry.second);
  return m;
}

value::List& convertSliceObjectIds(value::List& l) {
  for (auto& v : l) convert(v);
  return l;
}

}  // namespace vemora_map
