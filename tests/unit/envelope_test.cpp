/*
 * Checks the JSON forms of the response envelope VemoraCevap and of the vemora_hata error
 * catalogue, byte for byte. kayit builds the expected error record from its varying head fields.
 * Most constructors share the kK user solutions and the kY developer solutions; the cases that
 * differ pass their own lists.
 */
#include <gtest/gtest.h>

#include "sistem/vemora_ctx/vemora_cevap_cls/vemora_cevap_cls.hpp"
#include "sistem/vemora_ctx/vemora_hata/vemora_hata.hpp"

using namespace vemora_hata;
using vemora_cevap_cls::VemoraCevap;

namespace {
// Default user-facing solution list that most catalogue entries carry.
const char* kK = R"(["Bir Kaç Kere Daha Deneyin.","Girdiğiniz Bilgileri Kontrol Ediniz","Sorun Devam Ediyorsa Yazılım Sahibi İle İletişime Geçin.Sistemsel Değişiklikler Olabilir"])";
// Default developer-facing solution list that most catalogue entries carry.
const char* kY = R"(["Bir Kaç Kere Daha Request Edin.","Request Ettiğiniz Parametreleri Tekrar Gözden Geçirin","Sorun Devam Ediyorsa Api Değişim Günlüklerini Kontrol Ediniz Ve Değişimleri Uygulayınız.","Sorun Hala devam Ediyorsa Bizimle İletişime Geçiniz."])";
// Wraps head in the fixed category and the two solution lists, giving the exact text ToJson must
// produce.
std::string kayit(const std::string& head, const std::string& kullanici = kK, const std::string& yazilimci = kY) {
  return "{\"kategori\":\"Vemora Sistem\"," + head + ",\"cozumler\":{\"kullanici\":" + kullanici +
         ",\"yazilimci\":" + yazilimci + "}}";
}
}  // namespace

TEST(Envelope, UntouchedSuccessAndErrorForms) {
  VemoraCevap bos;
  // An untouched envelope still writes every key, with null code, errors and result and with false
  // flags.
  EXPECT_EQ(bos.ToJson(),
            R"({"durum":{"kodu":null,"tamamlandi":false,"mesaj":"","hata":false,"hatalar":null},"sonuc":null})");
  VemoraCevap ok;
  ok.AyarlaDurumKodu(200);
  ok.Durum.Tamamlandi = true;
  ok.Durum.Mesaj = "OK";
  ok.Sonuc = value::Map{{"a", 1.0}};
  // The double 1.0 is written as 1.
  EXPECT_EQ(ok.ToJson(), R"({"durum":{"kodu":200,"tamamlandi":true,"mesaj":"OK","hata":false,"hatalar":null},"sonuc":{"a":1}})");
  VemoraCevap hatali;
  hatali.HataEkle(YeniVemoraHataAnlasmaOnaylama());
  // Only the start of the added error is checked; its full text is covered in Catalogue.
  EXPECT_NE(hatali.ToJson().find(R"("hatalar":[{"kategori":"Vemora Sistem","kod":10010001,)"), std::string::npos);
}

TEST(Envelope, StatusTexts) {
  // The status table holds 91 codes, including nonstandard ones such as 465, 499 and 605 in the
  // cases below.
  EXPECT_EQ(vemora_cevap_cls::durumMesajlari().size(), 91u);
  struct Case {
    int code;
    const char* text;
  } known[] = {{200, "OK"}, {418, "I'm a teapot"}, {465, "Invalid Credentials"}, {499, "Vemora Durum"},
               {505, "HTTP Version Not Supported"}, {605, "Server Maintenance Mode"}, {103, "Early Hints"}};
  for (const auto& c : known) EXPECT_EQ(vemora_cevap_cls::DurumMesaji(c.code).value_or(""), c.text);
  // Codes not in the table, and also 0 and -1, give no text.
  for (int unknown : {421, 423, 426, 431, 451, 488, 489, 497, 498, 506, 511, 0, -1})
    EXPECT_FALSE(vemora_cevap_cls::DurumMesaji(unknown)) << unknown;
}

TEST(Catalogue, EveryConstructorByteForByte) {
  struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {YeniVemoraHataKomutCalistirilirkenHata("/vapiv1/x", std::nullopt).Hata.ToJson(),
       kayit(R"("kod":50010000,"baslik":"Komut Çalıştırılırken Hata","mesaj":"/vapiv1/x Adresi Tanımlanmamış","sistemMesaji":"\u003cnil\u003e")")},
      {YeniVemoraHataKomutCalistirilirkenHata("/a", "boom").Hata.ToJson(),
       kayit(R"("kod":50010000,"baslik":"Komut Çalıştırılırken Hata","mesaj":"/a Adresi Tanımlanmamış","sistemMesaji":"boom")")},
      {YeniVemoraHataTurHatasi("ePosta").Hata.ToJson(),
       kayit(R"("kod":10010002,"baslik":"ePosta","mesaj":"ePosta Alanı Yanlış Tanımlanmış","sistemMesaji":"ePosta Alanı Yanlış Tanımlanmış")")},
      {YeniVemoraHataBosHatasi("isim").Hata.ToJson(),
       kayit(R"("kod":10010002,"baslik":"isim","mesaj":"isim Alanı Boş Tanımlanmış","sistemMesaji":"isim Alanı Boş Tanımlanmış")")},
      {YeniVemoraHataAyniDegilHatasi("Parola", "Parola Tekrar").Hata.ToJson(),
       kayit(R"("kod":10010003,"baslik":"Parola Hatalı","mesaj":"Lütfen Parola ve Parola Tekrar alanına girdiğiniz bilgileri kontrol ediniz. Aynı olması gerekir.","sistemMesaji":"Parola alanı yanlış tanımlanmış")",
             R"(["Girdiğiniz Değerleri Kontrol Edin. Aynı Olmalı","Sorun Hala devam ediyorsa sistem yöneticinizle iletişime geçiniz"])",
             R"(["Girilen parametrelerin aynı olup olmadığını kontrol edin","Gerekirse hata ayıklama modunu kullanın","Sorun hala devam ediyorsa bizimle iletişime geçiniz"])")},
      {YeniVemoraHataAyniDegilHatasi("A", "B", "özel").Hata.ToJson(),
       kayit(R"("kod":10010003,"baslik":"A Hatalı","mesaj":"özel","sistemMesaji":"A alanı yanlış tanımlanmış")",
             R"(["Girdiğiniz Değerleri Kontrol Edin. Aynı Olmalı","Sorun Hala devam ediyorsa sistem yöneticinizle iletişime geçiniz"])",
             R"(["Girilen parametrelerin aynı olup olmadığını kontrol edin","Gerekirse hata ayıklama modunu kullanın","Sorun hala devam ediyorsa bizimle iletişime geçiniz"])")},
      {YeniVemoraHataKullaniciMevcutHatasi("ali").Hata.ToJson(),
       kayit(R"("kod":10010005,"baslik":"ali Hatalı","mesaj":"ali Kodlu kullanici Sistemde Zaten Mevcut.","sistemMesaji":"Yok")",
             R"(["Kullanıcı Adını Değiştirin","Sorun Hala devam Ediyorsa Sistem Yöneticinizle İletişime Geçiniz"])",
             R"(["Kullanıcı Adını Değiştirin","Sorun Hala devam Ediyorsa Bizimle İletişime Geçiniz"])")},
      {YeniVemoraHataEPostaMevcutHatasi("a@b.co").Hata.ToJson(),
       kayit(R"("kod":10010005,"baslik":"E-Posta Daha Önce Kullanılmış","mesaj":"a@b.co Adresi Daha Önce Bir Hesapla İlişkilendirilmiş.","sistemMesaji":"Yok")",
             R"(["Yeni Bir E-Posta Adresi Girin","Sisteme Daha Önceden Üye Olduysanız Şifrenizi Sıfırlayınız","Sorun Hala devam Ediyorsa Sistem Yöneticinizle İletişime Geçiniz"])",
             R"(["Yeni Bir E-Posta Adresi Girin","Sisteme Daha Önceden Üye Olduysanız Şifrenizi Sıfırlayınız","Sorun Hala devam Ediyorsa Bizimle İletişime Geçiniz"])")},
      {YeniVemoraHataKullaniciBulunamadiHatasi("veli").Hata.ToJson(),
       kayit(R"("kod":10010002,"baslik":"Kullanıcı Bulunamadı","mesaj":"veli Kullanıcısı Bulunamadı","sistemMesaji":"Sistemde veli Kullanıcısı Bulunamadı")")},
      {YeniVemoraHataAnlasmaOnaylama().ToJson(),
       kayit(R"("kod":10010001,"baslik":"Anlaşma Onayı","mesaj":"Lütfen Sözleşmeyi Onaylayın","sistemMesaji":"Yok")",
             R"(["İstenen Sözleşmeleri Onaylayın.","Sorun Hala devam Ediyorsa Sistem Yöneticinizle İletişime Geçiniz"])",
             R"(["Sisteminize Tanımlanan Tüm Sözleşmeleri Onaylayın","Apiyi Sağladığınız kullanicinın Sözleşmesinin Onaylandığından Emin Olun","Sorun Hala devam Ediyorsa Bizimle İletişime Geçiniz"])")},
      {YeniVemoraHataParolaHataliHatasi().ToJson(),
       kayit(R"("kod":10010002,"baslik":"Hatalı Parola","mesaj":"Girdiğiniz Bilgileri Kontrol Ediniz","sistemMesaji":"Girdiğiniz Parolanızı Tekrar Giriniz")",
             R"(["İstenen Başka Bilgi Var İse Kullanıcı Adı vb. Gibi Onlarıda Kontrol Ediniz.","Girdiğiniz Bilgileri Kontrol Ediniz","Sorun Devam Ediyorsa Yazılım Sahibi İle İletişime Geçin.Sistemsel Değişiklikler Olabilir"])")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  VemoraHata eksik;
  eksik.Kod = 5;
  eksik.Cozumler.emplace();
  // Empty text fields and an empty solutions object are left out, so only the code remains.
  EXPECT_EQ(eksik.ToJson(), R"({"kod":5})");
}
