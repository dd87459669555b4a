#include "sistem/kokDB/kok.hpp"

#include "sistem/vemora_ortak/cors_ayari.hpp"

namespace kokDB {

void KokDBRouting(web::App& app) {
  web::Group api = app.group("/vapiv1", vemora_ortak::VemoraCors());
  (void)api;
}

}  // namespace kokDB
