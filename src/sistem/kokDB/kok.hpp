#pragma once
#include "platform/web/app.hpp"

namespace kokDB {

// The "/vapiv1" group again, with its own cross-origin policy, and the data API routes.
void KokDBRouting(web::App& app);

}  // namespace kokDB
