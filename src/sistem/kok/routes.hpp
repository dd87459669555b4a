#pragma once
#include "platform/web/handler.hpp"

namespace kok {

// POST "/vapiv1/vemoranet.test": stages (and compresses) the first uploaded file and logs the command;
// the copies stay on disk.
web::MaybeError vemora_sistem_test(web::Ctx& c);
// GET "/": the session's "test" value, or null.
web::MaybeError kok_rota(web::Ctx& c);
// GET "/vapiv1/vemoranet.Vemora.sistem.windows.guncelleme.bilgi": the update-information file's object.
web::MaybeError vemora_sistem_bilgi_guncelleme(web::Ctx& c);

}  // namespace kok
