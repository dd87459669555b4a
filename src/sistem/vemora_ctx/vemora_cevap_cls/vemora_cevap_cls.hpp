#pragma once
// The response envelope of every API command and the table of status texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/value/value.hpp"
#include "sistem/vemora_ctx/vemora_hata/vemora_hata.hpp"

namespace vemora_cevap_cls {

struct VemoraDurum {
  std::optional<std::int64_t> Kodu;
  bool Tamamlandi = false;
  std::string Mesaj;
  bool Hata = false;
  std::optional<vemora_hata::ArrayVemoraHata> Hatalar;
};

struct VemoraCevap {
  VemoraDurum Durum;
  value::Value Sonuc;

  void AyarlaDurumKodu(std::int64_t kod) { Durum.Kodu = kod; }
  // Appends a copy of the record to "hatalar" (making the list when there is none).
  void HataEkle(const vemora_hata::VemoraHata& hata);

  // Every key always present, in the order "durum" {"kodu", "tamamlandi", "mesaj", "hata", "hatalar"}, "sonuc".
  std::string ToJson() const;
};

// Code to status text; 91 entries, built once and only read.
const std::unordered_map<std::int64_t, std::string_view>& durumMesajlari();
// The text of a code, nothing when the table has none.
std::optional<std::string_view> DurumMesaji(std::int64_t kod);

}  // namespace vemora_cevap_cls
