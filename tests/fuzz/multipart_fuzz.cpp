// Any body, cut into pieces at any point: the parser never crashes, and a form it accepts does not
// depend on how the body was cut.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/web/multipart.hpp"

namespace {
std::string summary(const std::optional<web::MultipartForm>& form) {
  if (!form) return "none";
  std::string out;
  for (const auto& [k, v] : form->values) out += k + "=" + v + ";";
  for (const auto& [k, parts] : form->files)
    for (const auto& p : parts) out += k + ":" + p->file_name + ":" + std::to_string(p->size) + ";";
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::size_t piece = data[0] % 64 + 1;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  web::MultipartParser whole("B0und", "/tmp");
  whole.feed(body);
  std::string expected = summary(whole.finish());
  web::MultipartParser cut("B0und", "/tmp");
  for (std::size_t i = 0; i < body.size(); i += piece) cut.feed(body.substr(i, piece));
  if (summary(cut.finish()) != expected) std::abort();
  return 0;
}
