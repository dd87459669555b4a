#pragma once
#include "platform/web/app.hpp"

namespace kok {

// Static files for "/", the root route, the metrics page, the "/vapiv1" group with its cross-origin
// policy and the system routes.
void KokRouting(web::App& app);

}  // namespace kok
