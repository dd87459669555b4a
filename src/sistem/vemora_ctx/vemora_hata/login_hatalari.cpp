// The catalogue's account kinds: sign-up and log-in refusals.
#include "sistem/vemora_ctx/vemora_hata/vemora_hata.hpp"

namespace vemora_hata {

// Code 10010005, with the user name in the title: "ali" gives "ali Hatalı". The default message
// also names the user, and a caller's message replaces only the message.
VemoraHataKullaniciMevcutHatasi YeniVemoraHataKullaniciMevcutHatasi(const std::string& kullaniciAdi,
                                                                    const std::optional<std::string>& mesaj) {
  return {YeniKayit(10010005, kullaniciAdi + " Hatalı",
                mesaj.value_or(kullaniciAdi + " Kodlu kullanici Sistemde Zaten Mevcut."), "Yok",
                {"Kullanıcı Adını Değiştirin", "Sorun Hala devam Ediyorsa Sistem Yöneticinizle İletişime Geçiniz"},
                {"Kullanıcı Adını Değiştirin", "Sorun Hala devam Ediyorsa Bizimle İletişime Geçiniz"})};
}

// Shares code 10010005 with the user-name kind; only the texts tell the two apart.
VemoraHataEPostaMevcutHatasi YeniVemoraHataEPostaMevcutHatasi(const std::string& ePostaAdresi,
                                                              const std::optional<std::string>& mesaj) {
  return {YeniKayit(10010005, "E-Posta Daha Önce Kullanılmış",
                mesaj.value_or(ePostaAdresi + " Adresi Daha Önce Bir Hesapla İlişkilendirilmiş."), "Yok",
                {"Yeni Bir E-Posta Adresi Girin", "Sisteme Daha Önceden Üye Olduysanız Şifrenizi Sıfırlayınız",
                 "Sorun Hala devam Ediyorsa Sistem Yöneticinizle İletişime Geçiniz"},
                {"Yeni Bir E-Posta Adresi Girin", "Sisteme Daha Önceden Üye Olduysanız Şifrenizi Sıfırlayınız",
                 "Sorun Hala devam Ediyorsa Bizimle İletişime Geçiniz"})};
}

// Code 10010002, shared with the field and password kinds. The name appears in both the message
// and the system message, and the common solution lists are used.
VemoraHataKullaniciBulunamadiHatasi YeniVemoraHataKullaniciBulunamadiHatasi(const std::string& kullaniciAdi) {
  return {YeniKayit(10010002, "Kullanıcı Bulunamadı", kullaniciAdi + " Kullanıcısı Bulunamadı",
                "Sistemde " + kullaniciAdi + " Kullanıcısı Bulunamadı", ListeK(), ListeY())};
}

// Takes no parameters and returns a bare record, with no wrapper type of its own.
VemoraHata YeniVemoraHataAnlasmaOnaylama() {
  return YeniKayit(10010001, "Anlaşma Onayı", "Lütfen Sözleşmeyi Onaylayın", "Yok",
               {"İstenen Sözleşmeleri Onaylayın.", "Sorun Hala devam Ediyorsa Sistem Yöneticinizle İletişime Geçiniz"},
               {"Sisteminize Tanımlanan Tüm Sözleşmeleri Onaylayın",
                "Apiyi Sağladığınız kullanicinın Sözleşmesinin Onaylandığından Emin Olun",
                "Sorun Hala devam Ediyorsa Bizimle İletişime Geçiniz"});
}

// Also code 10010002. The end-user list is its own, while the developer list is the shared ListeY.
VemoraHata YeniVemoraHataParolaHataliHatasi() {
  return YeniKayit(10010002, "Hatalı Parola", "Girdiğiniz Bilgileri Kontrol Ediniz", "Girdiğiniz Parolanızı Tekrar Giriniz",
               {"İstenen Başka Bilgi Var İse Kullanıcı Adı vb. Gibi Onlarıda Kontrol Ediniz.",
                "Girdiğiniz Bilgileri Kontrol Ediniz",
                "Sorun Devam Ediyorsa Yazılım Sahibi İle İletişime Geçin.Sistemsel Değişiklikler Olabilir"},
               ListeY());
}

}  // namespace vemora_hata
