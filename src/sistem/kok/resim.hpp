#pragma once
// Stored pictures with the transformations of the query string, and users' profile pictures.
#include <optional>
#include <string>
#include <string_view>

#include "platform/web/handler.hpp"

namespace kok {

web::MaybeError vemora_sistem_dosyalar_id_resim(web::Ctx& c);
web::MaybeError vemora_sistem_kullanici_profil_resmi(web::Ctx& c);
web::MaybeError vemora_sistem_aktif_kullanici_profil_resmi(web::Ctx& c);
web::MaybeError vemora_sistem_kullanici_profil_resmi_degistir(web::Ctx& c);
web::MaybeError vemora_sistem_kullanici_profil_resmi_sil(web::Ctx& c);

// The size a "boyut" value asks for on an iw by ih picture; nothing when no resampling happens. A side
// may be 0: it then keeps the proportions.
struct Boyut {
  int genislik;
  int yukseklik;
  bool operator==(const Boyut&) const = default;
};
std::optional<Boyut> BoyutHesapla(std::string_view boyut, int iw, int ih);

// Query values: the whole text must be the number, else 0 (whole numbers saturate at the int64 range).
double OndalikSayi(std::string_view text);
long long TamSayi(std::string_view text);

}  // namespace kok
