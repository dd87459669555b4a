/*
 * Gives the envelope its behaviour: collecting error records, writing itself as JSON and looking
 * up status texts. HataEkle grows the optional error list that ToJson later writes. The reply
 * writer uses DurumMesaji for a status text when the handler left the message empty.
 */
#include "sistem/vemora_ctx/vemora_cevap_cls/vemora_cevap_cls.hpp"

#include "platform/value/json.hpp"

namespace vemora_cevap_cls {

void VemoraCevap::HataEkle(const vemora_hata::VemoraHata& hata) {
  // The list stays absent until the first record, so an envelope without errors writes "hatalar"
  // as an empty value rather than an empty list.
  if (!Durum.Hatalar) Durum.Hatalar.emplace();
  Durum.Hatalar->push_back(hata);
}

std::string VemoraCevap::ToJson() const {
  value::Map durum;
  // An absent code becomes an empty value, so the key is written either way.
  durum.set("kodu", Durum.Kodu ? value::Value(*Durum.Kodu) : value::Value());
  durum.set("tamamlandi", Durum.Tamamlandi);
  durum.set("mesaj", Durum.Mesaj);
  durum.set("hata", Durum.Hata);
  durum.set("hatalar", Durum.Hatalar ? vemora_hata::ToValue(*Durum.Hatalar) : value::Value());
  // The outer object is assembled by hand, so "durum" always comes before "sonuc" whatever order
  // value::Map keeps. Sonuc is written as it stands.
  std::string out = "{\"durum\":";
  value::write_json(value::Value(std::move(durum)), out);
  out += ",\"sonuc\":";
  value::write_json(Sonuc, out);
  out += '}';
  return out;
}

const std::unordered_map<std::int64_t, std::string_view>& durumMesajlari() {
  // A function-local static, so the table is built once, on the first call, even under concurrent
  // first calls, and is then only read. The HTTP codes carry their standard reason phrases; 460 to
  // 499 and the 600s are the system's own texts.
  static const std::unordered_map<std::int64_t, std::string_view> tablo{
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {422, "Unprocessable Entity"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {460, "Email Not Verified"},
      {461, "Invalid Activation Token"},
      {462, "User Already Exists"},
      {463, "User Not Found"},
      {464, "Password Reset Required"},
      {465, "Invalid Credentials"},
      {466, "Account Disabled"},
      {467, "Account Not Activated"},
      {468, "Password Expired"},
      {469, "Session Expired"},
      {470, "WebSocket Connection Failed"},
      {471, "WebSocket Handshake Failed"},
      {472, "WebSocket Unauthorized"},
      {473, "WebSocket Protocol Error"},
      {474, "WebSocket Message Too Large"},
      {475, "WebSocket Unsupported Data"},
      {476, "WebSocket Close Normal"},
      {477, "WebSocket Close Going Away"},
      {478, "WebSocket Close Protocol Error"},
      {479, "WebSocket Close Unsupported"},
      {480, "WebSocket Close No Status"},
      {481, "WebSocket Close Abnormal"},
      {482, "WebSocket Close Invalid Data"},
      {483, "WebSocket Close Policy Violation"},
      {484, "WebSocket Close Too Large"},
      {485, "WebSocket Close Extension Missing"},
      {486, "WebSocket Close Server Error"},
      {487, "WebSocket Close TLS Error"},
      {490, "Invalid API Key"},
      {491, "Expired API Key"},
      {492, "Invalid Session Token"},
      {493, "Expired Session Token"},
      {494, "Insufficient Permissions"},
      {495, "CSRF Token Missing"},
      {496, "CSRF Token Invalid"},
      {499, "Vemora Durum"},
      {600, "Database Connection Error"},
      {601, "Invalid API Version"},
      {602, "Service Deprecated"},
      {603, "Session Timeout"},
      {604, "Invalid WebSocket Frame"},
      {605, "Server Maintenance Mode"},
  };
  return tablo;
}

// A miss gives nothing rather than an empty text, so the caller picks its own fallback: 404 gives
// "Not Found", 299 gives nothing.
std::optional<std::string_view> DurumMesaji(std::int64_t kod) {
  const auto& tablo = durumMesajlari();
  auto it = tablo.find(kod);
  if (it == tablo.end()) return std::nullopt;
  return it->second;
}

}  // namespace vemora_cevap_cls
