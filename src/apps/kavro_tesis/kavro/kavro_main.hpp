#pragma once
#include "platform/web/app.hpp"

namespace kavro {

// The tenant application's route group "/kavro" with its cross-origin policy.
void Ayarla(web::App& app);

}  // namespace kavro
