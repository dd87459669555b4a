// Any JSON command: the stage conversion and the access check never crash, and no command that holds a
// writing stage or server-side code at any depth passes the check.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/value/json.hpp"
#include "sistem/kokDB/erisim.hpp"
#include "sistem/kokDB/routes.hpp"

namespace {
// Walks the value with an explicit stack rather than recursion, so deeply nested fuzz input cannot
// exhaust the call stack.
bool has_forbidden_key(const value::Value& v) {
  std::vector<const value::Value*> pending{&v};
  while (!pending.empty()) {
    const value::Value* cur = pending.back();
    pending.pop_back();
    if (const auto* l = cur->get_if<value::List>())
      for (const auto& e : *l) pending.push_back(&e);
    if (const auto* m = cur->get_if<value::Map>())
      for (const auto& [k, e] : *m) {
        if (k == "$out" || k == "$merge" || k == "$where" || k == "$function" || k == "$accumulator") return true;
        pending.push_back(&e);
      }
  }
  return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  value::JsonRead read = value::read_json(std::string_view(reinterpret_cast<const char*>(data), size));
  // Input that is not valid JSON is not a command and is skipped.
  if (!read.ok()) return 0;
  vemora_kullanici::VemoraKullanici user;
  // Even a user with this role must be refused a command that holds any of the forbidden keys
  // checked below.
  user.Yetkiler = std::vector<std::string>{"Süper Yönetici"};
  bool refused = kokDB::KomutYasak(read.value, user);
  // Aborting turns an accepted forbidden command into a fuzzer crash report.
  if (has_forbidden_key(read.value) && !refused) std::abort();
  if (const auto* m = read.value.get_if<value::Map>())
    if (const auto* agg = m->find("aggregate"))
      if (const auto* stages = agg->get_if<value::List>()) {
        kokDB::PipelineSonucu p = kokDB::convertStagesToPipeline(*stages);
        // When conversion reports no error, every input stage must produce exactly one pipeline
        // stage.
        if (!p.hata && p.pipeline.size() != stages->size()) std::abort();
      }
  return 0;
}
