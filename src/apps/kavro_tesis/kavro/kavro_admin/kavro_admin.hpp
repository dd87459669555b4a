#pragma once
#include "platform/web/app.hpp"

namespace kavro_admin {
// The tenant's administration group "/kavro/admin".
void Init(web::Group& kavro);
}  // namespace kavro_admin
