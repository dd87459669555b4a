/*
 * Registers the four data API routes (aggregate, insert, delete, update) under "/vapiv1" with the
 * shared cross-origin middleware; ":db" names the collection each handler uses.
 */
#include "sistem/kokDB/kok.hpp"

#include "sistem/kokDB/routes.hpp"
#include "sistem/vemora_ortak/cors_ayari.hpp"

namespace kokDB {

void KokDBRouting(web::App& app) {
  web::Group api = app.group("/vapiv1", vemora_ortak::VemoraCors());
  api.post("/vemoranet.Vemora.sistem.DB.:db.aggregate", vemora_sistem_db_agregate);
  api.post("/vemoranet.Vemora.sistem.DB.:db.ekle", vemora_sistem_db_ekle);
  api.post("/vemoranet.Vemora.sistem.DB.:db.sil", vemora_sistem_db_sil);
  api.post("/vemoranet.Vemora.sistem.DB.:db.guncelle", vemora_sistem_db_guncelle);
}

}  // namespace kokDB
