#pragma once
// A user's live devices and sockets: totals by device type, the sockets of this process, events to them.
#include <memory>
#include <vector>

#include "platform/socketio/server.hpp"
#include "sistem/vemora_ctx/vemora_kullanici/vemora_kullanici.hpp"

namespace vemora_kullanici {

inline const std::string kCihazlar = "goCihazlar";
inline const std::string kToplamlarOlayi = "Vemora.sistem.cihaz.bağlandı.toplamlar";

// Count of the user's socket records by device type; always the five keys "desktop", "machine",
// "mobile", "tablet", "tv". A record without a device, or a device whose type is not text, is not counted.
value::Map AktifCihazlar(const VemoraKullanici& kullanici);
// The user's sockets connected to this process.
std::vector<std::shared_ptr<socketio::Socket>> Soketler(const VemoraKullanici& kullanici);
// Sends `olay` to each of the user's sockets with one argument: the list of the values.
void OlayYolla(const VemoraKullanici& kullanici, const std::string& olay, value::List degerler);
// Sends the user's totals (`kToplamlarOlayi`) to the user's sockets: `OlayYolla` of `AktifCihazlar`, with one
// database read fewer where the totals are counted with plain queries.
void ToplamlariYolla(const VemoraKullanici& kullanici);

}  // namespace vemora_kullanici
