/*
 * Turns error records into JSON values and builds the catalogue's records. Each maker goes through
 * YeniKayit, which sets the category and fills the two solution lists, mostly with the shared
 * ListeK and ListeY. ToValue then writes only the members that are set.
 */
#include "sistem/vemora_ctx/vemora_hata/vemora_hata.hpp"

#include "platform/value/json.hpp"

namespace vemora_hata {

value::Value VemoraHata::ToValue() const {
  value::Map out;
  // Members are written in a fixed order and only when present, so a record built by hand may lack
  // keys that catalogue records always have.
  if (Kategori) out.set("kategori", *Kategori);
  if (Kod) out.set("kod", *Kod);
  if (Baslik) out.set("baslik", *Baslik);
  if (Mesaj) out.set("mesaj", *Mesaj);
  if (SistemMesaji) out.set("sistemMesaji", *SistemMesaji);
  // An empty solution map is dropped, but an audience with an empty list is still written as an
  // empty list.
  if (Cozumler && !Cozumler->empty()) {
    value::Map cozumler;
    for (const auto& [kitle, liste] : *Cozumler) cozumler.set(kitle, value::List(liste.begin(), liste.end()));
    out.set("cozumler", std::move(cozumler));
  }
  return out;
}

std::string VemoraHata::ToJson() const { return value::write_json(ToValue()); }

value::Value ToValue(const ArrayVemoraHata& hatalar) {
  value::List out;
  for (const auto& h : hatalar) out.push_back(h.ToValue());
  return out;
}

const std::vector<std::string>& ListeK() {
  // Built once on the first call and shared by reference; each record gets its own copy, because
  // YeniKayit takes the list by value.
  static const std::vector<std::string> liste{
      "Bir Kaç Kere Daha Deneyin.", "Girdiğiniz Bilgileri Kontrol Ediniz",
      "Sorun Devam Ediyorsa Yazılım Sahibi İle İletişime Geçin.Sistemsel Değişiklikler Olabilir"};
  return liste;
}

const std::vector<std::string>& ListeY() {
  static const std::vector<std::string> liste{
      "Bir Kaç Kere Daha Request Edin.", "Request Ettiğiniz Parametreleri Tekrar Gözden Geçirin",
      "Sorun Devam Ediyorsa Api Değişim Günlüklerini Kontrol Ediniz Ve Değişimleri Uygulayınız.",
      "Sorun Hala devam Ediyorsa Bizimle İletişime Geçiniz."};
  return liste;
}

VemoraHata YeniKayit(std::int64_t kod, std::string baslik, std::string mesaj, std::string sistemMesaji,
                 std::vector<std::string> kullanici, std::vector<std::string> yazilimci) {
  VemoraHata h;
  h.Kategori = kKategori;
  h.Kod = kod;
  h.Baslik = std::move(baslik);
  h.Mesaj = std::move(mesaj);
  h.SistemMesaji = std::move(sistemMesaji);
  h.Cozumler = std::map<std::string, std::vector<std::string>>{{"kullanici", std::move(kullanici)},
                                                              {"yazilimci", std::move(yazilimci)}};
  return h;
}

VemoraHataKomutCalistirilirkenHata YeniVemoraHataKomutCalistirilirkenHata(const std::string& adres,
                                                                          const std::optional<std::string>& hata) {
  // The address fills the message: "/vapi/x" gives "/vapi/x Adresi Tanımlanmamış". Without error
  // text the system message is "<nil>", which is what the reply writer sends.
  return {YeniKayit(50010000, "Komut Çalıştırılırken Hata", adres + " Adresi Tanımlanmamış", hata.value_or("<nil>"),
                ListeK(), ListeY())};
}

VemoraHataTurHatasi YeniVemoraHataTurHatasi(const std::string& alanAdi) {
  std::string metin = alanAdi + " Alanı Yanlış Tanımlanmış";
  // The field name is the title, and the message and system message are the same text.
  return {YeniKayit(10010002, alanAdi, metin, metin, ListeK(), ListeY())};
}

VemoraHataBosHatasi YeniVemoraHataBosHatasi(const std::string& alanAdi) {
  std::string metin = alanAdi + " Alanı Boş Tanımlanmış";
  // The same shape as the type kind, with the empty-field text.
  return {YeniKayit(10010002, alanAdi, metin, metin, ListeK(), ListeY())};
}

VemoraHataAyniDegilHatasi YeniVemoraHataAyniDegilHatasi(const std::string& alan1, const std::string& alan2,
                                                        const std::optional<std::string>& mesaj) {
  // Code 10010003. The first field name fills the title and the system message, and only the
  // message can be replaced by the caller.
  return {YeniKayit(10010003, alan1 + " Hatalı",
                mesaj.value_or("Lütfen " + alan1 + " ve " + alan2 +
                               " alanına girdiğiniz bilgileri kontrol ediniz. Aynı olması gerekir."),
                alan1 + " alanı yanlış tanımlanmış",
                {"Girdiğiniz Değerleri Kontrol Edin. Aynı Olmalı",
                 "Sorun Hala devam ediyorsa sistem yöneticinizle iletişime geçiniz"},
                {"Girilen parametrelerin aynı olup olmadığını kontrol edin", "Gerekirse hata ayıklama modunu kullanın",
                 "Sorun hala devam ediyorsa bizimle iletişime geçiniz"})};
}

}  // namespace vemora_hata
