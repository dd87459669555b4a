#pragma once
// The parsed request as handlers read it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web/ctx.hpp"
#include "sistem/VemoraDosya/vemora_dosya.hpp"
#include "sistem/vemora_map/vemora_map.hpp"

namespace vemora_istek {

struct VemoraIstek {
  std::optional<vemora_map::VemoraMap> Json;  // the body when it is a JSON object
  value::List JsonArray;                       // the body when it is a JSON array
  value::Value JsonTip;                        // "Object", "Array", "Diğer"; null when the body parser did not run
  std::vector<VemoraDosya::VemoraDosya> Dosyalar;
  std::string Ip;
  std::string VapiKomut;
};

// Builds the record from the body parser's local values; writes the local value "ip_adresi".
VemoraIstek Yeni(web::Ctx& c);

// The client's address: X-Forwarded-For, else X-Real-IP (first piece, trimmed), else the connection's.
std::string IstemciAdresi(std::string_view forwarded_for, std::string_view real_ip, std::string_view remote);
// The path after a leading "/vapi" (byte for byte, case counts), else empty.
std::string VapiKomutu(std::string_view path);

}  // namespace vemora_istek
