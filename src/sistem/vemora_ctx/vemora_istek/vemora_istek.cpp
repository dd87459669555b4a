/*
 * Builds the request record from the values the body parsers left on the request and from its
 * headers, and derives the client address and the command path.
 */
#include "sistem/vemora_ctx/vemora_istek/vemora_istek.hpp"

namespace vemora_istek {

std::string IstemciAdresi(std::string_view forwarded_for, std::string_view real_ip, std::string_view remote) {
  std::string_view taken = forwarded_for.empty() ? real_ip : forwarded_for;
  if (!taken.empty()) {
    std::string_view first = taken.substr(0, taken.find(','));
    auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f'; };
    while (!first.empty() && space(first.front())) first.remove_prefix(1);
    while (!first.empty() && space(first.back())) first.remove_suffix(1);
    return std::string(first);
  }
  return std::string(remote.substr(0, remote.find(':')));
}

std::string VapiKomutu(std::string_view path) {
  // "/vapi/ekle" gives "/ekle"; a path outside "/vapi" gives an empty command.
  if (path.size() >= 5 && path.substr(0, 5) == "/vapi") return std::string(path.substr(5));
  return {};
}

VemoraIstek Yeni(web::Ctx& c) {
  VemoraIstek istek;
  if (auto* files = c.local_as<std::vector<VemoraDosya::VemoraDosya>>("files")) istek.Dosyalar = *files;
  // The parsed body moves into the record: nothing else reads these local values afterwards.
  if (auto* json = c.local_as<value::Value>("json")) {
    // A body that is not an object leaves Json empty.
    if (auto* map = json->get_if<value::Map>()) istek.Json = std::move(*map);
  }
  if (auto* list = c.local_as<value::List>("jsonArray")) istek.JsonArray = std::move(*list);
  if (auto* tip = c.local_as<std::string>("jsonTip")) istek.JsonTip = *tip;
  istek.Ip = IstemciAdresi(c.header_or_empty("X-Forwarded-For"), c.header_or_empty("X-Real-IP"), c.remote_address());
  c.set_local("ip_adresi", istek.Ip);
  istek.VapiKomut = VapiKomutu(c.path());
  return istek;
}

}  // namespace vemora_istek
