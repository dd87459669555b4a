#pragma once
// Pictures in memory: decoding of JPEG, PNG, GIF (first frame), BMP and TIFF recognised by their
// content, the transformations of the picture route, and PNG/JPEG encoding. Built on libvips; this
// header keeps libvips out of its users.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace image {

enum class Format { Jpeg, Png, Gif, Bmp, Tiff, Unknown };

// The format a file's first bytes announce.
Format sniff(std::string_view data);

class Picture {
 public:
  ~Picture();
  Picture(Picture&&) noexcept;
  Picture& operator=(Picture&&) noexcept;

  // Nothing when the bytes are not a readable picture of the accepted formats, or decode to more than
  // `max_pixels` pixels.
  static std::optional<Picture> decode(std::string_view data, std::uint64_t max_pixels);
  // The same, for a picture that will first be resampled to `target(width, height)` (nothing: not
  // resampled): a JPEG is then decoded at a reduced scale that still leaves at least twice the target size,
  // and width()/height() report the original size until the picture is resampled.
  static std::optional<Picture> decode(std::string_view data, std::uint64_t max_pixels,
                                       const std::function<std::optional<std::pair<int, int>>(int, int)>& target);

  Format format() const { return format_; }
  int width() const;
  int height() const;

  // Resamples to exactly w by h pixels with a Lanczos-3 filter; a side of 0 keeps the proportions.
  void resize(int w, int h);
  // Scales to cover w by h and keeps the centred w by h part.
  void fill(int w, int h);
  void grayscale();
  void blur(double sigma);
  // Counter-clockwise; multiples of 90 exactly, others bilinear on a grown, transparent canvas.
  void rotate(long long degrees);
  void flip_horizontal();
  void flip_vertical();
  void brightness(double percent);
  void contrast(double percent);
  void sharpen(double sigma);
  void saturation(double percent);
  // Keeps the part of (x, y, w, h) that lies inside the picture; false when nothing would remain.
  bool crop(long long x, long long y, long long w, long long h);
  void negative();

  // R, G, B, A of one pixel of the working form.
  std::array<std::uint8_t, 4> pixel(int x, int y) const;

  // PNG with the default compression, or baseline JPEG (4:2:0) at `quality` with transparency flattened
  // onto black; metadata is not written. Throws on encoder failure.
  std::string encode_png() const;
  std::string encode_jpeg(int quality) const;

 private:
  struct Impl;
  explicit Picture(std::unique_ptr<Impl> impl, Format format);
  std::unique_ptr<Impl> impl_;
  Format format_;
  int original_width_ = 0;   // before a reduced-scale decode
  int original_height_ = 0;
};

// Decodes an uncompressed BMP (8-bit palette, 24 or 32 bits); nothing for anything else.
struct RawImage {
  int width = 0;
  int height = 0;
  std::string rgba;  // width * height * 4 bytes, rows from the top
};
std::optional<RawImage> decode_bmp(std::string_view data, std::uint64_t max_pixels);

}  // namespace image
