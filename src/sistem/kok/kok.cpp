/*
 * Registers the root's routes on the app: files under "./statik" served from "/", the root
 * handler, a metrics page, and the system endpoints under "/vapiv1". The "/vapiv1" group has the
 * shared cross-origin middleware. Segments written ":id" and ":kid" become parameters that the
 * handlers read with c.param.
 */
#include "sistem/kok/kok.hpp"

#include "platform/web/middleware/monitor.hpp"
#include "platform/web/middleware/static_files.hpp"
#include "sistem/kok/resim.hpp"
#include "sistem/kok/routes.hpp"
#include "sistem/vemora_ortak/cors_ayari.hpp"

namespace kok {

void KokRouting(web::App& app) {
  app.use("/", web::middleware::static_files("./statik"));
  app.get("/", kok_rota);
  app.get("/metrics", web::middleware::monitor("Vemora Metrikler"));
  // Each route added to api gets the "/vapiv1" prefix and the group's cross-origin middleware;
  // routes on app directly, like "/metrics", get neither.
  web::Group api = app.group("/vapiv1", vemora_ortak::VemoraCors());
  api.post("/vemoranet.test", vemora_sistem_test);
  api.post("/vemoranet.Vemora.sistem.uye.ol", vemora_sistem_uye_ol);
  api.post("/vemoranet.Vemora.sistem.giris.yap", vemora_sistem_giris_yap);
  api.post("/vemoranet.Vemora.sistem.cikis.yap", vemora_sistem_cikis_yap);
  api.get("/vemoranet.Vemora.sistem.dosyalar.:id.resim", vemora_sistem_dosyalar_id_resim);
  api.get("/vemoranet.Vemora.sistem.kullanici.:kid.profilResmi", vemora_sistem_kullanici_profil_resmi);
  api.post("/vemoranet.Vemora.sistem.kullanici.:kid.profilResmi.degistir", vemora_sistem_kullanici_profil_resmi_degistir);
  api.post("/vemoranet.Vemora.sistem.kullanici.:kid.profilResmi.sil", vemora_sistem_kullanici_profil_resmi_sil);
  api.post("/vemoranet.Vemora.sistem.aktif-kullanici.bilgi", vemora_sistem_aktif_kullanici_bilgi);
  api.get("/vemoranet.Vemora.sistem.aktif-kullanici.profilResmi", vemora_sistem_aktif_kullanici_profil_resmi);
  api.get("/vemoranet.Vemora.sistem.windows.guncelleme.bilgi", vemora_sistem_bilgi_guncelleme);
}

}  // namespace kok
