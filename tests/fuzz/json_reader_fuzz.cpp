// Any bytes: reading never crashes; what was read writes back and reads again to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/value/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  value::JsonRead first = value::read_json(text);
  if (!first.ok()) return 0;
  std::string written = value::write_json(first.value);
  value::JsonRead second = value::read_json(written);
  if (!second.ok() || value::write_json(second.value) != written) std::abort();
  return 0;
}
