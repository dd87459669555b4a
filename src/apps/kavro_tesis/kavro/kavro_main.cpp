/*
 * Mounts the tenant's "/kavro" group with the Vemora CORS middleware, then adds its API and
 * administration subgroups under it.
 */
#include "apps/kavro_tesis/kavro/kavro_main.hpp"

#include "apps/kavro_tesis/kavro/api_v1/kavro_api_v1.hpp"
#include "apps/kavro_tesis/kavro/kavro_admin/kavro_admin.hpp"
#include "sistem/vemora_ortak/cors_ayari.hpp"

namespace kavro {

void Ayarla(web::App& app) {
  web::Group grup = app.group("/kavro", vemora_ortak::VemoraCors());
  api_v1::Init(grup);
  kavro_admin::Init(grup);
}

}  // namespace kavro
