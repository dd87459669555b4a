#pragma once
#include "platform/web/handler.hpp"

namespace vemora_cevap {

// Completes the envelope of every POST under "/vapi" and "/kavro" after its handler and sends it as the
// JSON reply; errors that come back become an envelope too. Other requests pass untouched.
web::MaybeError KureselAraIsleyici(web::Ctx& c);

}  // namespace vemora_cevap
