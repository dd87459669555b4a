#pragma once
// VemoraMap: the form of every JSON object of a request and of every database document, with the
// helpers that prepare documents for the database.
#include <string>
#include <vector>

#include "platform/value/value.hpp"

namespace vemora_map {

using VemoraMap = value::Map;

// Keys whose value is null, the empty text or false (0, [] and {} are not empty).
std::vector<std::string> BosAlanlar(const VemoraMap& m);
// True when no field is empty in the sense of BosAlanlar.
bool TumAlanlarDolumu(const VemoraMap& m);
// Turns every text of exactly 24 hexadecimal digits, at any depth, into the ObjectId it spells.
VemoraMap& IsleObjectId(VemoraMap& m);
value::List& convertSliceObjectIds(value::List& l);

}  // namespace vemora_map
