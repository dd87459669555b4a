#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/mongo/pool.hpp"
#include "platform/web/handler.hpp"

namespace vemora_ctx {
struct VemoraCtx;
}

namespace kok {

web::MaybeError vemora_sistem_uye_ol(web::Ctx& c);
web::MaybeError vemora_sistem_giris_yap(web::Ctx& c);
web::MaybeError vemora_sistem_cikis_yap(web::Ctx& c);
web::MaybeError vemora_sistem_aktif_kullanici_bilgi(web::Ctx& c);

// The whole text matches "^\w+@[a-zA-Z_]+?\.[a-zA-Z]{2,3}$" (ASCII \w).
bool EPostaGecerli(const std::string& eposta);

// POST "/vapiv1/vemoranet.test": stages (and compresses) the first uploaded file and logs the command;
// the copies stay on disk.
web::MaybeError vemora_sistem_test(web::Ctx& c);
// GET "/": the session's "test" value, or null.
web::MaybeError kok_rota(web::Ctx& c);
// GET "/vapiv1/vemoranet.Vemora.sistem.windows.guncelleme.bilgi": the update-information file's object.
web::MaybeError vemora_sistem_bilgi_guncelleme(web::Ctx& c);

// The sign-up checks shared with the administration's add-user: every problem becomes an error record
// of the envelope. The e-mail format is checked always (`epostaBicimiZorunlu`, and "ePosta" must then be a
// text), or only for a non-empty text.
void KullaniciDogrula(vemora_ctx::VemoraCtx& ctx, const std::shared_ptr<mongo::Collection>& kol,
                      bool epostaBicimiZorunlu);
// Completes and inserts the accepted document, then keeps the first upload as the profile picture.
// A failed insert is thrown as a web::Error.
// `yetkileriSil`: sign-up never takes permissions from a request; the administration stores them.
std::optional<value::ObjectId> KullaniciKaydet(web::Ctx& c, vemora_ctx::VemoraCtx& ctx,
                                               const std::shared_ptr<mongo::Collection>& kol, bool yetkileriSil);

}  // namespace kok
