#pragma once
#include "platform/web/app.hpp"

namespace api_v1 {
// The tenant's API group "/kavro/api".
void Init(web::Group& kavro);
}  // namespace api_v1
