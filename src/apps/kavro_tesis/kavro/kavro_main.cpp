#include "apps/kavro_tesis/kavro/kavro_main.hpp"

#include "sistem/vemora_ortak/cors_ayari.hpp"

namespace kavro {

void Ayarla(web::App& app) {
  web::Group grup = app.group("/kavro", vemora_ortak::VemoraCors());
  (void)grup;
}

}  // namespace kavro
