/*
 * Decodes image bytes into a libvips image held in Picture::Impl and edits it in place. decode
 * checks the magic bytes and rejects anything over max_pixels. It decodes BMP itself into RGBA.
 * For JPEG, PNG, GIF and TIFF it lets libvips read the data only when the loader libvips picks
 * matches the sniffed format. Edits first bring the image to the working form of 8-bit sRGB plus
 * alpha in memory through Impl::to_rgba; per-pixel edits run through each_pixel. Almost every step
 * ends in copy_memory, so each result is computed at once and does not stay a lazy pipeline
 * feeding later edits.
 */
#include "platform/image/picture.hpp"

#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace image {
namespace {

using vips::VImage;

// If VIPS_INIT throws, std::call_once leaves the flag unset and the next call tries again. decode
// calls this outside its try, so the runtime_error reaches decode's caller.
void start_vips() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("vemora") != 0) throw std::runtime_error("libvips cannot start");
    // Several worker processes share the machine: one thread per operation and no operation cache.
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
  });
}

// Rounds half up, then clamps: 127.5 gives 128, -3 gives 0 and 300 gives 255.
std::uint8_t clamp8(double v) {
  long long r = std::llround(std::floor(v + 0.5));
  return static_cast<std::uint8_t>(std::clamp<long long>(r, 0, 255));
}

// Hue, saturation and lightness of an RGB colour in [0, 1].
void rgb_to_hsl(double r, double g, double b, double& h, double& s, double& l) {
  double max = std::max({r, g, b});
  double min = std::min({r, g, b});
  l = (max + min) / 2;
  if (max == min) {
    h = s = 0;
    return;
  }
  // Adding 6 when red is largest and g < b keeps h non-negative. For (0, 0, 1): d = 1, h = 0 + 4,
  // then /6 gives about 0.667; s = 1 / (1 + 0) = 1.
  double d = max - min;
  s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  if (max == r) h = (g - b) / d + (g < b ? 6 : 0);
  else if (max == g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  h /= 6;
}

// Inputs are h ± 1/3 with h in [0, 1], so a single wrap brings t back into range.
double hue_to_rgb(double p, double q, double t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.0 / 6) return p + (q - p) * 6 * t;
  if (t < 0.5) return q;
  if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
  return p;
}

void hsl_to_rgb(double h, double s, double l, double& r, double& g, double& b) {
  if (s == 0) {
    r = g = b = l;
    return;
  }
  // q and p are the top and bottom of the channel range for this lightness; the s == 0 case above
  // skips them because grey needs no hue.
  double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  double p = 2 * l - q;
  r = hue_to_rgb(p, q, h + 1.0 / 3);
  g = hue_to_rgb(p, q, h);
  b = hue_to_rgb(p, q, h - 1.0 / 3);
}

// Reads four little-endian bytes without a bounds check. decode_bmp only calls it inside the
// 54-byte minimum or below `offset`, which it has checked against the size.
std::uint32_t le32(std::string_view d, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(d[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 3])) << 24;
}

std::uint16_t le16(std::string_view d, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(d[at]) | static_cast<unsigned char>(d[at + 1]) << 8);
}

}  // namespace

struct Picture::Impl {
  VImage img;
  bool rgba = false;  // in the working form: 8-bit sRGB with alpha, in memory

  // Converts once and records it in `rgba`. Non-sRGB or non-8-bit input goes through sRGB and
  // uchar, three bands gain an opaque alpha, and more than four bands are cut to the first four.
  void to_rgba() {
    if (rgba) return;
    VImage out = img;
    if (out.interpretation() != VIPS_INTERPRETATION_sRGB || out.format() != VIPS_FORMAT_UCHAR)
      out = out.colourspace(VIPS_INTERPRETATION_sRGB);
    if (out.format() != VIPS_FORMAT_UCHAR) out = out.cast(VIPS_FORMAT_UCHAR);
    if (out.bands() == 3) out = out.bandjoin_const({255});
    if (out.bands() > 4) out = out.extract_band(0, VImage::option()->set("n", 4));
    // Holding the converted pixels means later edits do not rerun the conversion.
    img = out.copy_memory();
    rgba = true;
  }

  // Runs `f` over every pixel (R, G, B, A bytes) of the working form.
  template <typename F>
  void each_pixel(F f) {
    to_rgba();
    std::size_t size = 0;
    // write_to_memory returns a copy that must be released with g_free. The loop steps four bytes
    // at a time, so a trailing partial pixel is never passed to `f`.
    auto* mem = static_cast<std::uint8_t*>(img.write_to_memory(&size));
    for (std::size_t i = 0; i + 3 < size; i += 4) f(mem + i);
    int w = img.width(), h = img.height();
    // new_from_memory only borrows `mem`, so copy_memory must finish before g_free releases it.
    img = VImage::new_from_memory(mem, size, w, h, 4, VIPS_FORMAT_UCHAR)
              .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
              .copy_memory();
    g_free(mem);
  }

  // Applies a table to R, G and B; alpha stays.
  void lut(const std::uint8_t (&table)[256]) {
    // Alpha in p[3] is not read by the table.
    each_pixel([&](std::uint8_t* p) {
      p[0] = table[p[0]];
      p[1] = table[p[1]];
      p[2] = table[p[2]];
    });
  }
};

Picture::Picture(std::unique_ptr<Impl> impl, Format format) : impl_(std::move(impl)), format_(format) {}
Picture::~Picture() = default;
Picture::Picture(Picture&&) noexcept = default;
Picture& Picture::operator=(Picture&&) noexcept = default;

// substr on shorter data gives a shorter view, so input shorter than a prefix is simply Unknown.
// The TIFF prefixes have explicit lengths because they contain NUL bytes.
Format sniff(std::string_view d) {
  auto starts = [&](std::string_view p) { return d.substr(0, p.size()) == p; };
  if (starts("\xFF\xD8\xFF")) return Format::Jpeg;
  if (starts("\x89PNG\r\n\x1A\n")) return Format::Png;
  if (starts("GIF87a") || starts("GIF89a")) return Format::Gif;
  if (starts("BM")) return Format::Bmp;
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return Format::Tiff;
  return Format::Unknown;
}

std::optional<RawImage> decode_bmp(std::string_view d, std::uint64_t max_pixels) {
  // 54 bytes cover every header field read below, whose highest offset is 46 + 4.
  if (d.size() < 54 || d.substr(0, 2) != "BM") return std::nullopt;
  std::uint32_t offset = le32(d, 10);
  std::uint32_t header = le32(d, 14);
  if (header < 40) return std::nullopt;
  auto width = static_cast<std::int32_t>(le32(d, 18));
  auto height = static_cast<std::int32_t>(le32(d, 22));
  std::uint16_t bits = le16(d, 28);
  std::uint32_t compression = le32(d, 30);
  // A negative height marks rows stored top to bottom; h is made positive either way.
  bool top_down = height < 0;
  long long w = width, h = top_down ? -static_cast<long long>(height) : height;
  // w * h is computed in long long, so two full int32 sizes cannot overflow before the limit
  // check.
  if (w <= 0 || h <= 0 || static_cast<std::uint64_t>(w * h) > max_pixels) return std::nullopt;
  if (!(compression == 0 || (compression == 3 && bits == 32))) return std::nullopt;
  if (bits != 8 && bits != 24 && bits != 32) return std::nullopt;
  // Rows are padded to whole 32-bit words: w = 3 at 24 bits gives (72 + 31) / 32 * 4 = 12 bytes.
  std::size_t row = static_cast<std::size_t>((w * bits + 31) / 32 * 4);
  // Checking size - offset, not offset + rows, avoids overflowing the sum.
  if (offset > d.size() || d.size() - offset < row * static_cast<std::size_t>(h)) return std::nullopt;
  std::vector<std::uint32_t> palette;
  if (bits == 8) {
    // A count of 0 means 256. The palette starts after the 14-byte file header plus the info
    // header, and every entry must end at or before `offset`.
    std::uint32_t colours = le32(d, 46);
    if (colours == 0) colours = 256;
    std::size_t at = 14 + header;
    if (colours > 256 || at + colours * 4 > offset) return std::nullopt;
    for (std::uint32_t i = 0; i < colours; ++i) palette.push_back(le32(d, at + i * 4));
  }
  RawImage out;
  out.width = static_cast<int>(w);
  out.height = static_cast<int>(h);
  out.rgba.resize(static_cast<std::size_t>(w * h * 4));
  for (long long y = 0; y < h; ++y) {
    // Bottom-up files store the last row first: with h = 4, output row 0 reads stored row 3.
    std::size_t src = offset + row * static_cast<std::size_t>(top_down ? y : h - 1 - y);
    auto* dst = reinterpret_cast<std::uint8_t*>(out.rgba.data()) + y * w * 4;
    for (long long x = 0; x < w; ++x, dst += 4) {
      std::uint32_t bgr;
      if (bits == 8) {
        auto index = static_cast<unsigned char>(d[src + static_cast<std::size_t>(x)]);
        // An index beyond a short palette rejects the whole image.
        if (index >= palette.size()) return std::nullopt;
        bgr = palette[index];
      } else {
        // Bytes are stored as B, G, R. At 32 bits the fourth byte is skipped, and alpha is always
        // set to 255.
        std::size_t at = src + static_cast<std::size_t>(x) * (bits / 8);
        bgr = static_cast<unsigned char>(d[at]) | static_cast<unsigned char>(d[at + 1]) << 8 |
              static_cast<unsigned char>(d[at + 2]) << 16;
      }
      // Blue is the low byte of bgr, so shifting by 16 gives red.
      dst[0] = static_cast<std::uint8_t>(bgr >> 16);
      dst[1] = static_cast<std::uint8_t>(bgr >> 8);
      dst[2] = static_cast<std::uint8_t>(bgr);
      dst[3] = 255;
    }
  }
  return out;
}

std::optional<Picture> Picture::decode(std::string_view data, std::uint64_t max_pixels) {
  return decode(data, max_pixels, nullptr);
}

// `target` receives the original size and returns the wanted size; it is used only to pick a JPEG
// shrink-on-load factor.
std::optional<Picture> Picture::decode(std::string_view data, std::uint64_t max_pixels,
                                       const std::function<std::optional<std::pair<int, int>>(int, int)>& target) {
  start_vips();
  Format format = sniff(data);
  if (format == Format::Unknown) return std::nullopt;
  auto impl = std::make_unique<Impl>();
  try {
    if (format == Format::Bmp) {
      auto raw = decode_bmp(data, max_pixels);
      if (!raw) return std::nullopt;
      // new_from_memory borrows raw->rgba, which is freed when `raw` goes out of scope, so
      // copy_memory takes an owned copy first.
      impl->img = VImage::new_from_memory(raw->rgba.data(), raw->rgba.size(), raw->width, raw->height, 4,
                                          VIPS_FORMAT_UCHAR)
                      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
                      .copy_memory();
      impl->rgba = true;
      return Picture(std::move(impl), format);
    }
    // Opening the buffer reads the header; pixels are decoded only at copy_memory below.
    VImage header = VImage::new_from_buffer(data.data(), data.size(), "",
                                            VImage::option()->set("access", VIPS_ACCESS_RANDOM));
    // Only the loader of the format the content announced may read it.
    const char* loader = header.get_string("vips-loader");
    static const std::pair<Format, const char*> loaders[] = {
        {Format::Jpeg, "jpegload_buffer"}, {Format::Png, "pngload_buffer"},
        {Format::Gif, "gifload_buffer"},   {Format::Tiff, "tiffload_buffer"}};
    bool expected = false;
    // BMP is handled above, so only these four pairs are accepted. For example, data with PNG
    // magic that libvips hands to any loader other than pngload_buffer is refused.
    for (const auto& [f, name] : loaders) expected = expected || (f == format && std::strcmp(loader, name) == 0);
    if (!expected) return std::nullopt;
    // The product is taken in uint64, so large dimensions cannot overflow int.
    if (static_cast<std::uint64_t>(header.width()) * static_cast<std::uint64_t>(header.height()) > max_pixels)
      return std::nullopt;
    int original_width = header.width(), original_height = header.height();
    if (format == Format::Jpeg && target) {
      if (auto size = target(original_width, original_height); size && size->first > 0 && size->second > 0) {
        // The DCT can decode at 1/2, 1/4 or 1/8 scale; keep at least twice the target for the resampler.
        double room = std::min(static_cast<double>(original_width) / size->first,
                               static_cast<double>(original_height) / size->second);
        // For 4000x3000 to 400x300, room is 10, so shrink is 4. The decode is then 1000x750, still
        // at least twice the target.
        int shrink = room >= 16 ? 8 : room >= 8 ? 4 : room >= 4 ? 2 : 1;
        if (shrink > 1)
          header = VImage::new_from_buffer(data.data(), data.size(), "",
                                           VImage::option()->set("access", VIPS_ACCESS_RANDOM)->set("shrink", shrink));
      }
    }
    VImage decoded = header.copy_memory();  // decodes now, so a broken file fails here
    decoded = decoded.copy();
    decoded.remove("orientation");  // never turned by an orientation tag
    impl->img = decoded;
    Picture picture(std::move(impl), format);
    // The full size is kept, so width() and height() report it even when a shrunk JPEG was
    // decoded; resize uses it for the aspect ratio.
    picture.original_width_ = original_width;
    picture.original_height_ = original_height;
    return picture;
  } catch (const vips::VError&) {
    return std::nullopt;
  }
}

// 0 means no original size is stored, so the decoded size is used instead; resize clears the
// stored size.
int Picture::width() const { return original_width_ ? original_width_ : impl_->img.width(); }
int Picture::height() const { return original_height_ ? original_height_ : impl_->img.height(); }

void Picture::resize(int w, int h) {
  impl_->to_rgba();
  // The aspect ratio comes from the reported size before it is cleared. Returning early when both
  // sides are 0 or less still clears it.
  double iw = width(), ih = height();
  original_width_ = original_height_ = 0;
  double dw = impl_->img.width(), dh = impl_->img.height();  // the decoded size, maybe reduced
  if (w <= 0 && h <= 0) return;
  // A missing side follows the aspect: iw 4000, ih 3000, w 400 gives h 300. The scale is taken
  // against the decoded size, so a 1000-wide decode scales by 0.4.
  if (w <= 0) w = std::max(1, static_cast<int>(std::lround(iw * h / ih)));
  if (h <= 0) h = std::max(1, static_cast<int>(std::lround(ih * w / iw)));
  impl_->img = impl_->img
                   .resize(w / dw, VImage::option()->set("vscale", h / dh)->set("kernel", VIPS_KERNEL_LANCZOS3))
                   .copy_memory();
  // Rounding inside the resampler may leave a pixel more or less: make the size exact.
  if (width() != w || height() != h) {
    // embed trims an extra pixel or fills a missing one by repeating the edge.
    impl_->img = impl_->img.embed(0, 0, w, h, VImage::option()->set("extend", VIPS_EXTEND_COPY)).copy_memory();
  }
}

void Picture::fill(int w, int h) {
  impl_->to_rgba();
  // Covers the box, then crops the centre. For 400x300 into 100x100, the scale is 1/3, giving
  // 134x100, and the crop starts at x = 17.
  double scale = std::max(static_cast<double>(w) / width(), static_cast<double>(h) / height());
  int sw = std::max(w, static_cast<int>(std::ceil(width() * scale)));
  int sh = std::max(h, static_cast<int>(std::ceil(height() * scale)));
  resize(sw, sh);
  impl_->img = impl_->img.extract_area((sw - w) / 2, (sh - h) / 2, w, h).copy_memory();
}

void Picture::grayscale() {
  impl_->each_pixel([](std::uint8_t* p) {
    // Uses the 0.299, 0.587, 0.114 luma weights; alpha is kept.
    std::uint8_t y = clamp8(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
    p[0] = p[1] = p[2] = y;
  });
}

void Picture::blur(double sigma) {
  impl_->to_rgba();
  // A kernel reaching three standard deviations out.
  impl_->img = impl_->img.gaussblur(sigma, VImage::option()->set("min_ampl", 0.011)).cast(VIPS_FORMAT_UCHAR).copy_memory();
}

void Picture::rotate(long long degrees) {
  // Normalises into 0..359, so -90 becomes 270 and 450 becomes 90.
  long long d = ((degrees % 360) + 360) % 360;
  if (d == 0) return;
  impl_->to_rgba();
  if (d % 90 == 0) {
    // libvips turns clockwise: a quarter turn counter-clockwise is three quarters clockwise.
    VipsAngle angle = d == 90 ? VIPS_ANGLE_D270 : d == 180 ? VIPS_ANGLE_D180 : VIPS_ANGLE_D90;
    impl_->img = impl_->img.rot(angle).copy_memory();
    return;
  }
  // Other angles are passed negated, for the same direction. Uncovered corners are filled with
  // transparent black.
  impl_->img = impl_->img
                   .rotate(-static_cast<double>(d), VImage::option()
                                                        ->set("interpolate", vips::VInterpolate::new_from_name("bilinear"))
                                                        ->set("background", std::vector<double>{0, 0, 0, 0}))
                   .cast(VIPS_FORMAT_UCHAR)
                   .copy_memory();
}

void Picture::flip_horizontal() {
  impl_->to_rgba();
  impl_->img = impl_->img.flip(VIPS_DIRECTION_HORIZONTAL).copy_memory();
}

void Picture::flip_vertical() {
  impl_->to_rgba();
  impl_->img = impl_->img.flip(VIPS_DIRECTION_VERTICAL).copy_memory();
}

void Picture::brightness(double percent) {
  percent = std::clamp(percent, -100.0, 100.0);
  std::uint8_t table[256];
  // Adds a fixed offset to every level: +20 adds 51, clamped to 0..255.
  for (int i = 0; i < 256; ++i) table[i] = clamp8(i + 255 * percent / 100);
  impl_->lut(table);
}

void Picture::contrast(double percent) {
  percent = std::clamp(percent, -100.0, 100.0);
  // v ranges from 0 to 2. At percent 50, v is 1.5 and each distance from mid-grey doubles; at 100
  // the table thresholds at 128.
  double v = (100 + percent) / 100;
  std::uint8_t table[256];
  for (int i = 0; i < 256; ++i) {
    double x = i / 255.0 - 0.5;
    if (v <= 1) table[i] = clamp8((0.5 + x * v) * 255);  // flatten towards mid-grey (v = 0: all mid-grey)
    else if (v < 2) table[i] = clamp8((0.5 + x / (2 - v)) * 255);
    else table[i] = i < 128 ? 0 : 255;
  }
  impl_->lut(table);
}

void Picture::sharpen(double sigma) {
  // The negated test also rejects NaN.
  if (!(sigma > 0)) return;
  impl_->to_rgba();
  // The colour bands are worked in float, so colour * 2 - blurred may leave 0..255 before the
  // final cast; alpha is rejoined as it was.
  VImage colour = impl_->img.extract_band(0, VImage::option()->set("n", 3)).cast(VIPS_FORMAT_FLOAT);
  VImage alpha = impl_->img.extract_band(3);
  VImage blurred = colour.gaussblur(sigma, VImage::option()->set("min_ampl", 0.011));
  VImage sharpened = (colour * 2 - blurred).cast(VIPS_FORMAT_UCHAR);  // the cast clips to 0..255
  impl_->img = sharpened.bandjoin(alpha)
                   .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
                   .copy_memory();
}

void Picture::saturation(double percent) {
  percent = std::clamp(percent, -100.0, 100.0);
  // factor runs from 0 to 2, and s is capped at 1. At -100 every pixel turns grey.
  double factor = 1 + percent / 100;
  impl_->each_pixel([factor](std::uint8_t* p) {
    double h, s, l, r, g, b;
    rgb_to_hsl(p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, h, s, l);
    s = std::min(1.0, s * factor);
    hsl_to_rgb(h, s, l, r, g, b);
    p[0] = clamp8(r * 255);
    p[1] = clamp8(g * 255);
    p[2] = clamp8(b * 255);
  });
}

bool Picture::crop(long long x, long long y, long long w, long long h) {
  // The rectangle is clipped to the reported size: x = -10 with w = 50 gives columns 0 to 40. No
  // overlap returns false and leaves the image unchanged.
  long long x0 = std::max(0LL, x), y0 = std::max(0LL, y);
  long long x1 = std::min<long long>(width(), x + w), y1 = std::min<long long>(height(), y + h);
  if (x1 <= x0 || y1 <= y0) return false;
  impl_->to_rgba();
  impl_->img = impl_->img
                   .extract_area(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                                 static_cast<int>(y1 - y0))
                   .copy_memory();
  return true;
}

void Picture::negative() {
  impl_->each_pixel([](std::uint8_t* p) {
    p[0] = static_cast<std::uint8_t>(255 - p[0]);
    p[1] = static_cast<std::uint8_t>(255 - p[1]);
    p[2] = static_cast<std::uint8_t>(255 - p[2]);
  });
}

std::array<std::uint8_t, 4> Picture::pixel(int x, int y) const {
  // This is const, yet it converts the image: impl_ is a pointer, so the Impl it points to can
  // change.
  impl_->to_rgba();
  std::vector<double> v = impl_->img.getpoint(x, y);
  std::array<std::uint8_t, 4> out{0, 0, 0, 255};
  // Missing bands keep the defaults of black with full alpha.
  for (std::size_t i = 0; i < 4 && i < v.size(); ++i) out[i] = static_cast<std::uint8_t>(v[i]);
  return out;
}

std::string Picture::encode_png() const {
  void* buf = nullptr;
  std::size_t size = 0;
  // "strip" leaves metadata out. The image is written in its current form, which is the decoded
  // form if nothing was edited.
  impl_->img.write_to_buffer(".png", &buf, &size, VImage::option()->set("strip", true));
  std::string out(static_cast<const char*>(buf), size);
  g_free(buf);
  return out;
}

std::string Picture::encode_jpeg(int quality) const {
  VImage out = impl_->img;
  // JPEG takes only 8-bit sRGB or B_W without alpha. Alpha is flattened onto black before writing.
  if (out.interpretation() != VIPS_INTERPRETATION_sRGB && out.interpretation() != VIPS_INTERPRETATION_B_W)
    out = out.colourspace(VIPS_INTERPRETATION_sRGB);
  if (out.has_alpha()) out = out.flatten(VImage::option()->set("background", std::vector<double>{0, 0, 0}));
  if (out.format() != VIPS_FORMAT_UCHAR) out = out.colourspace(VIPS_INTERPRETATION_sRGB).cast(VIPS_FORMAT_UCHAR);
  void* buf = nullptr;
  std::size_t size = 0;
  // Writes baseline, not progressive, with chroma subsampling always on.
  out.write_to_buffer(".jpg", &buf, &size,
                      VImage::option()
                          ->set("Q", quality)
                          ->set("strip", true)
                          ->set("interlace", false)
                          ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON));
  std::string result(static_cast<const char*>(buf), size);
  g_free(buf);
  return result;
}

}  // namespace image
