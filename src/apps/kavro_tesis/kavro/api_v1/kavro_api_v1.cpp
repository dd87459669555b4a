/*
 * Nests an "/api" group under the given group and registers the login routes in it.
 */
#include "apps/kavro_tesis/kavro/api_v1/kavro_api_v1.hpp"

#include "apps/kavro_tesis/kavro/api_v1/login/kavro_login.hpp"

namespace api_v1 {
void Init(web::Group& kavro) {
  web::Group api = kavro.group("/api");
  login::Init(api);
}
}  // namespace api_v1
