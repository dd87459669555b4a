/*
 * Creates the "/admin" subgroup of the given group and registers the user administration routes
 * under it.
 */
#include "apps/kavro_tesis/kavro/kavro_admin/kavro_admin.hpp"

#include "apps/kavro_tesis/kavro/kavro_admin/kullanicilar/admin_kullanicilar.hpp"

namespace kavro_admin {
void Init(web::Group& kavro) {
  web::Group admin = kavro.group("/admin");
  kullanicilar::Init(admin);
}
}  // namespace kavro_admin
