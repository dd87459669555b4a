#pragma once
// Error records of the system and the catalogue that makes them. Every text is sent exactly as written.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/value/value.hpp"

namespace vemora_hata {

struct VemoraHata {
  std::optional<std::string> Kategori;
  std::optional<std::int64_t> Kod;
  std::optional<std::string> Baslik;
  std::optional<std::string> Mesaj;
  std::optional<std::string> SistemMesaji;
  // Audience key to solutions; the ordered map writes "kullanici" before "yazilimci".
  std::optional<std::map<std::string, std::vector<std::string>>> Cozumler;

  // The JSON object: absent members (and an empty "cozumler") are left out.
  value::Value ToValue() const;
  std::string ToJson() const;
};

using ArrayVemoraHata = std::vector<VemoraHata>;

value::Value ToValue(const ArrayVemoraHata& hatalar);

// The kinds with a record type of their own hold exactly one VemoraHata.
struct VemoraHataKomutCalistirilirkenHata { VemoraHata Hata; };
struct VemoraHataTurHatasi { VemoraHata Hata; };
struct VemoraHataBosHatasi { VemoraHata Hata; };
struct VemoraHataAyniDegilHatasi { VemoraHata Hata; };
struct VemoraHataKullaniciMevcutHatasi { VemoraHata Hata; };
struct VemoraHataEPostaMevcutHatasi { VemoraHata Hata; };
struct VemoraHataKullaniciBulunamadiHatasi { VemoraHata Hata; };

inline const std::string kKategori = "Vemora Sistem";
// Shared solution lists for the end user (K) and the calling application's developer (Y).
const std::vector<std::string>& ListeK();
const std::vector<std::string>& ListeY();

// A record of the catalogue: category "Vemora Sistem" and all six members set.
VemoraHata YeniKayit(std::int64_t kod, std::string baslik, std::string mesaj, std::string sistemMesaji,
                     std::vector<std::string> kullanici, std::vector<std::string> yazilimci);

// `hata`: the plain text of the error; nothing prints "<nil>".
VemoraHataKomutCalistirilirkenHata YeniVemoraHataKomutCalistirilirkenHata(const std::string& adres,
                                                                          const std::optional<std::string>& hata);
VemoraHataTurHatasi YeniVemoraHataTurHatasi(const std::string& alanAdi);
VemoraHataBosHatasi YeniVemoraHataBosHatasi(const std::string& alanAdi);
VemoraHataAyniDegilHatasi YeniVemoraHataAyniDegilHatasi(const std::string& alan1, const std::string& alan2,
                                                        const std::optional<std::string>& mesaj = std::nullopt);

// The account kinds (login_hatalari).
VemoraHataKullaniciMevcutHatasi YeniVemoraHataKullaniciMevcutHatasi(const std::string& kullaniciAdi,
                                                                    const std::optional<std::string>& mesaj = std::nullopt);
VemoraHataEPostaMevcutHatasi YeniVemoraHataEPostaMevcutHatasi(const std::string& ePostaAdresi,
                                                              const std::optional<std::string>& mesaj = std::nullopt);
VemoraHataKullaniciBulunamadiHatasi YeniVemoraHataKullaniciBulunamadiHatasi(const std::string& kullaniciAdi);
VemoraHata YeniVemoraHataAnlasmaOnaylama();
VemoraHata YeniVemoraHataParolaHataliHatasi();

}  // namespace vemora_hata
