/*
 * Serves a stored picture from the file store, resampled and transformed according to the query
 * string, and parses the size and number texts those parameters carry. The handler reads the file
 * by id with a 256 MiB limit and decodes it with a pixel limit. During decoding it computes the
 * target size through BoyutHesapla from the picture's own dimensions, then applies the
 * transformations in a fixed order and encodes PNG or JPEG. A bad id, a missing file or an
 * undecodable picture answers the default picture with 200.
 */
#include "sistem/kok/resim.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/image/picture.hpp"
#include "platform/mongo/gridfs.hpp"
#include "platform/web/ctx.hpp"
#include "sistem/VemoraDosya/vemora_dosya.hpp"
#include "sistem/vemora_mongo/vemo_mongo.hpp"

namespace kok {
namespace {

// Upper bound for each side of a resampled picture, applied in BoyutHesapla.
constexpr int kEnBuyukKenar = 2048;
// Outside input must not exhaust a worker: larger pictures count as undecodable, large deviations are capped.
constexpr std::uint64_t kEnCokPiksel = 100'000'000;
constexpr std::size_t kEnBuyukDosya = 256 * 1024 * 1024;
constexpr double kEnBuyukSapma = 100;
const std::string kVarsayilanResim = "statik/users.png";

// Converts a computed side to int. NaN becomes 0, values beyond the int range clamp to its ends,
// and the rest truncate, e.g. 149.9 gives 149 and -0.5 gives 0.
int pikselSayisi(double v) {
  if (std::isnan(v)) return 0;
  if (v >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);  // toward zero
}

web::MaybeError varsayilan(web::Ctx& c) {
  c.set_status(200);
  c.send_file(kVarsayilanResim);
  return std::nullopt;
}

// The first value of a query parameter; an empty value counts as absent.
std::optional<std::string> parametre(web::Ctx& c, std::string_view ad) {
  auto v = c.query(ad);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// Splits at every separator and keeps empty pieces, e.g. "100x" gives {"100", ""} and "" gives
// {""}. The piece count therefore tells which size form was given.
std::vector<std::string_view> parcala(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    std::size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// A standard deviation the blur and sharpening accept: a finite positive number, capped.
std::optional<double> sapma(web::Ctx& c, std::string_view ad) {
  auto v = parametre(c, ad);
  if (!v) return std::nullopt;
  double d = OndalikSayi(*v);
  // Zero and non-finite values count as absent; values above 100 become 100.
  if (!std::isfinite(d) || d == 0) return std::nullopt;
  return std::min(d, kEnBuyukSapma);
}

std::optional<double> yuzde(web::Ctx& c, std::string_view ad) {
  auto v = parametre(c, ad);
  if (!v) return std::nullopt;
  double d = OndalikSayi(*v);
  // Zero counts as absent, just like an unparsable text, which OndalikSayi turns into 0.
  if (d == 0 || std::isnan(d)) return std::nullopt;
  return d;
}

// Only the exact text "true" switches a flag on.
bool acik(web::Ctx& c, std::string_view ad) { return parametre(c, ad).value_or("") == "true"; }

}  // namespace

// One leading '+' is dropped because from_chars rejects it. Trailing text, an empty string or an
// out-of-range value gives 0, e.g. "1.5" gives 1.5 and "1.5px" gives 0. Texts such as "inf" and
// "nan" are parsed by from_chars and pass through.
double OndalikSayi(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (p != text.data() + text.size() || text.empty()) return 0;
  if (ec == std::errc::result_out_of_range) return 0;
  return v;
}

// Only an optional sign followed by decimal digits is accepted; anything else gives 0. from_chars
// starts past a '+' but on a '-'. For example, "+42" gives 42, "-7" gives -7, and a 20-digit value
// saturates at the long long maximum.
long long TamSayi(std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  long long v = 0;
  auto [p, ec] = std::from_chars(text.data() + (text.front() == '+'), text.data() + text.size(), v);
  if (ec == std::errc::result_out_of_range)
    return negative ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
  return v;
}

// Forms accepted: "WxH"; "?xH" and "Wx?", where the '?' side follows the picture's proportion;
// "N", which makes a square; and a single piece containing '?', which has the '?' removed, sets
// the height and marks the width -1. Example on 800x600: "?x300" gives h=300 and
// w=300*800/600=400, so the result is {400, 300}. "?x?" gives 0 for both sides, so the result is
// nothing.
std::optional<Boyut> BoyutHesapla(std::string_view boyut, int iw, int ih) {
  double w = 0, h = 0;
  auto parcalar = parcala(boyut, 'x');
  if (parcalar.size() == 2) {
    if (parcalar[0] == "?") {
      h = static_cast<double>(TamSayi(parcalar[1]));
      w = pikselSayisi(h * (static_cast<double>(iw) / ih));
    } else if (parcalar[1] == "?") {
      w = static_cast<double>(TamSayi(parcalar[0]));
      h = pikselSayisi(w * (static_cast<double>(ih) / iw));
    } else {
      w = static_cast<double>(TamSayi(parcalar[0]));
      h = static_cast<double>(TamSayi(parcalar[1]));
    }
  } else if (parcalar.size() == 1) {
    std::string tek(parcalar[0]);
    if (std::size_t soru = tek.find('?'); soru == std::string::npos) {
      w = h = static_cast<double>(TamSayi(tek));
    } else {
      tek.erase(soru, 1);
      h = static_cast<double>(TamSayi(tek));
      w = -1;
    }
  }
  int W = pikselSayisi(w), H = pikselSayisi(h);
  int wc = std::min(W, kEnBuyukKenar), hc = std::min(H, kEnBuyukKenar);
  // A side computed from the proportion is bounded too: no side of a resampled picture exceeds 2048.
  if (wc > 0 && hc > 0) return Boyut{wc, hc};
  // One side given and the other -1, whether from the "N?" form or written out as in "200x-1": the
  // missing side follows the proportion of the clamped side. Example on 800x600: "100?" gives
  // {133, 100}.
  if (wc > 0 && H == -1)
    return Boyut{wc, std::min(kEnBuyukKenar, pikselSayisi(static_cast<double>(ih) / iw * wc))};
  if (W == -1 && hc > 0)
    return Boyut{std::min(kEnBuyukKenar, pikselSayisi(static_cast<double>(iw) / ih * hc)), hc};
  return std::nullopt;
}

// A bad id, or no database client, answers the default picture.
web::MaybeError vemora_sistem_dosyalar_id_resim(web::Ctx& c) {
  auto id = value::ObjectId::from_hex(c.param("id"));
  if (!id || !vemora_mongo::Client) return varsayilan(c);
  std::string hata;
  auto icerik = mongo::read_file(*vemora_mongo::Client, vemora_mongo::kVeritabani, VemoraDosya::kKova, *id, hata,
                                 kEnBuyukDosya);
  if (!icerik) return varsayilan(c);
  auto boyut = parametre(c, "boyut");
  std::optional<Boyut> hedef;
  // The size is computed from the picture's own size; a JPEG may then be decoded at a smaller scale.
  auto resim = image::Picture::decode(*icerik, kEnCokPiksel, [&](int iw, int ih) -> std::optional<std::pair<int, int>> {
    if (boyut) hedef = BoyutHesapla(*boyut, iw, ih);
    if (!hedef) return std::nullopt;
    return std::pair{hedef->genislik, hedef->yukseklik};
  });
  // The raw file is released once decoded, so it is not held during the pixel work.
  icerik.reset();
  if (!resim) return varsayilan(c);

  // If the decode callback did not run, the size is computed from the decoded picture instead.
  if (boyut && !hedef) hedef = BoyutHesapla(*boyut, resim->width(), resim->height());
  if (hedef) resim->resize(hedef->genislik, hedef->yukseklik);
  // The transformations run in this fixed order whatever the query order. Thumbnail's 150x150 fill
  // follows the resize, and crop coordinates refer to the picture after resize, rotation and
  // flips.
  if (acik(c, "thumbnail")) resim->fill(150, 150);
  if (acik(c, "grayscale")) resim->grayscale();
  if (auto s = sapma(c, "blur"); s && *s > 0) resim->blur(*s);
  if (auto r = parametre(c, "rotate")) resim->rotate(TamSayi(*r));
  if (auto f = parametre(c, "flip")) {
    if (*f == "horizontal") resim->flip_horizontal();
    if (*f == "vertical") resim->flip_vertical();
  }
  if (auto p = yuzde(c, "brightness")) resim->brightness(*p);
  if (auto p = yuzde(c, "contrast")) resim->contrast(*p);
  if (auto s = sapma(c, "sharpness")) resim->sharpen(*s);
  // Sepia is built from desaturation, then contrast 30 and brightness 20. A "saturation" parameter
  // is applied after it.
  if (acik(c, "sepia")) {
    resim->saturation(-1);
    resim->contrast(30);
    resim->brightness(20);
  }
  if (auto p = yuzde(c, "saturation")) resim->saturation(*p);
  if (auto kes = parametre(c, "crop")) {
    auto p = parcala(*kes, ',');
    if (p.size() == 4) {
      long long x = TamSayi(p[0]), y = TamSayi(p[1]), w = TamSayi(p[2]), h = TamSayi(p[3]);
      // A rectangle that leaves nothing of the picture answers the default picture.
      if (w > 0 && h > 0 && !resim->crop(x, y, w, h)) return varsayilan(c);
    }
  }
  if (acik(c, "negative")) resim->negative();
  if (auto p = yuzde(c, "hue")) resim->saturation(*p);
  // A missing, non-numeric or out-of-range quality becomes 80; it is used only for JPEG.
  long long kalite = parametre(c, "quality") ? TamSayi(*parametre(c, "quality")) : 0;
  if (kalite < 1 || kalite > 100) kalite = 80;

  // PNG input stays PNG; every other format is sent as JPEG.
  bool png = resim->format() == image::Format::Png;
  c.set_header("Content-Type", png ? "image/png" : "image/jpeg");
  // An encoding exception is returned as a 500 error, after the Content-Type header has already
  // been set.
  try {
    std::string govde = png ? resim->encode_png() : resim->encode_jpeg(static_cast<int>(kalite));
    c.set_status(200);
    c.send(std::move(govde), png ? "image/png" : "image/jpeg");
  } catch (const std::exception& e) {
    return web::Error{500, e.what()};
  }
  return std::nullopt;
}

}  // namespace kok
