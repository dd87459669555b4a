/*
 * Wraps the POST API routes. It lets the rest of the chain run first, then completes the envelope
 * that the context builder stored under "Cevap" from the outcome and writes it as the reply. A
 * request where no envelope was stored gets a blank one.
 */
#include "sistem/vemora_ctx/vemora_cevap/vemora_cevap.hpp"

#include <memory>

#include "platform/log/log.hpp"
#include "platform/web/ctx.hpp"
#include "sistem/vemora_ctx/vemora_cevap_cls/vemora_cevap_cls.hpp"

namespace vemora_cevap {

using vemora_cevap_cls::VemoraCevap;

web::MaybeError KureselAraIsleyici(web::Ctx& c) {
  if (c.method() != "POST") return c.next();
  const std::string& path = c.path();
  if (path.rfind("/vapi", 0) != 0 && path.rfind("/kavro", 0) != 0) return c.next();

  // The error is logged and handled here: the envelope carries it and nothing is returned upward.
  web::MaybeError hata = c.next();
  if (hata) logging::out("Hata Mevcut -->{}\n", hata->message);

  auto* yerel = c.local_as<std::shared_ptr<VemoraCevap>>("Cevap");
  std::shared_ptr<VemoraCevap> cevap = yerel ? *yerel : std::make_shared<VemoraCevap>();
  int durum = c.status();
  // A code the handler set is kept; otherwise the HTTP status is used. Tamamlandi below still
  // follows the HTTP status, not the envelope code.
  if (!cevap->Durum.Kodu) cevap->Durum.Kodu = durum;
  if (hata) {
    cevap->Durum.Tamamlandi = false;
    cevap->Durum.Mesaj = hata->message;
    cevap->HataEkle(vemora_hata::YeniVemoraHataKomutCalistirilirkenHata(path, std::nullopt).Hata);
    cevap->Durum.Hata = true;
  } else {
    cevap->Durum.Tamamlandi = durum >= 200 && durum <= 299;
    if (cevap->Durum.Mesaj.empty())
      cevap->Durum.Mesaj = std::string(vemora_cevap_cls::DurumMesaji(*cevap->Durum.Kodu).value_or("Durum Bilinmiyor"));
    if (cevap->Durum.Hatalar && !cevap->Durum.Hatalar->empty()) cevap->Durum.Hata = true;
  }
  c.send_json(cevap->ToJson());
  return std::nullopt;
}

}  // namespace vemora_cevap
