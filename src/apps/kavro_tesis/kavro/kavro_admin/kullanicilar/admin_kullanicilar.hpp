#pragma once
// User administration of the tenant: the caller's own permissions with the device totals event, and
// (for "Süper Yönetici" only) totals, list, add, update, delete and restore.
#include "platform/web/app.hpp"

namespace kullanicilar {

void Init(web::Group& admin);

web::MaybeError kendi_yetkileri(web::Ctx& c);
web::MaybeError toplamlar(web::Ctx& c);
web::MaybeError kullanicilar_liste(web::Ctx& c);
web::MaybeError kullanicilar_ekle(web::Ctx& c);
web::MaybeError kullanicilar_guncelle(web::Ctx& c);
web::MaybeError kullanicilar_sil(web::Ctx& c);
web::MaybeError kullanicilar_sil_geri_al(web::Ctx& c);

}  // namespace kullanicilar
