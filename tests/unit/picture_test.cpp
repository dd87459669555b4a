/*
 * Tests the size and query-number helpers of the kok namespace and the pixel operations of
 * image::Picture. Each picture comes from bmp_row, a hand-built one-row 24-bit BMP. It is decoded
 * with a generous pixel bound, so each channel value can be traced through a single operation.
 */
#include <gtest/gtest.h>

#include "platform/image/picture.hpp"
#include "sistem/kok/resim.hpp"

namespace {
// A width by 1 BMP (24-bit) whose pixels are the given RGB triples.
std::string bmp_row(const std::vector<std::array<std::uint8_t, 3>>& pixels) {
  int w = static_cast<int>(pixels.size());
  // Each BMP row is padded to a multiple of 4 bytes, so two pixels take 6 bytes and are stored as
  // 8.
  int row = (w * 3 + 3) / 4 * 4;
  // There are 54 header bytes, a 14-byte file header then a 40-byte info header, followed by the
  // single row.
  std::string d(54 + row, '\0');
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<char>(v >> (8 * i));
  };
  d[0] = 'B';
  d[1] = 'M';
  put32(2, static_cast<std::uint32_t>(d.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(w));
  put32(22, 1);
  d[26] = 1;
  d[28] = 24;
  for (int x = 0; x < w; ++x) {
    // BMP stores each pixel as blue, green, red.
    d[54 + x * 3] = static_cast<char>(pixels[x][2]);
    d[54 + x * 3 + 1] = static_cast<char>(pixels[x][1]);
    d[54 + x * 3 + 2] = static_cast<char>(pixels[x][0]);
  }
  return d;
}
}  // namespace

TEST(Boyut, SizeTableOnA1000By500Picture) {
  using kok::Boyut;
  struct Case {
    const char* in;
    std::optional<Boyut> out;
  } cases[] = {{"300x200", Boyut{300, 200}}, {"300x?", Boyut{300, 150}},  {"?x100", Boyut{200, 100}},
               {"-1x100", Boyut{200, 100}},  {"300x-1", Boyut{300, 150}}, {"250", Boyut{250, 250}},
               {"?100", Boyut{200, 100}},    {"5000x5000", Boyut{2048, 2048}}, {"?x4000", Boyut{2048, 2048}},
               {"300x", std::nullopt},       {"x300", std::nullopt},       {"0x300", std::nullopt},
               {"1x2x3", std::nullopt},      {"300X200", std::nullopt},    {"12px", std::nullopt},
               {"99999999999999999999x5", Boyut{2048, 5}}};
  // On a 1000x500 source, a ? or -1 side follows the 2:1 proportion, so 300x? becomes 300x150, and
  // a single number gives a square. Each side is capped at 2048 on its own, so 5000x5000 is not
  // scaled proportionally, and an overflowing number also ends at the cap.
  for (const auto& c : cases) EXPECT_EQ(kok::BoyutHesapla(c.in, 1000, 500), c.out) << c.in;
  // A side computed from an extreme proportion is bounded as well.
  EXPECT_EQ(kok::BoyutHesapla("2000x?", 10, 100000), (Boyut{2000, 2048}));
}

TEST(QueryNumbers, WholeTextOrZero) {
  // Only a whole signed integer counts. Decimals, trailing units and leading spaces give 0, and a
  // value too large saturates at the long long maximum.
  EXPECT_EQ(kok::TamSayi("42"), 42);
  EXPECT_EQ(kok::TamSayi("+7"), 7);
  EXPECT_EQ(kok::TamSayi("-90"), -90);
  EXPECT_EQ(kok::TamSayi("45.5"), 0);
  EXPECT_EQ(kok::TamSayi("12px"), 0);
  EXPECT_EQ(kok::TamSayi(" 1"), 0);
  EXPECT_EQ(kok::TamSayi("99999999999999999999"), std::numeric_limits<long long>::max());
  EXPECT_EQ(kok::OndalikSayi("2.5"), 2.5);
  EXPECT_EQ(kok::OndalikSayi("1e3"), 1000);
  EXPECT_EQ(kok::OndalikSayi("3 "), 0);
  EXPECT_EQ(kok::OndalikSayi("abc"), 0);
}

TEST(Picture, PixelFormulasAndTurningDirection) {
  auto decode = [](const std::string& bytes) { return image::Picture::decode(bytes, 1000000); };
  auto red_blue = bmp_row({{255, 0, 0}, {0, 0, 255}});
  auto pic = decode(red_blue);
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->format(), image::Format::Bmp);
  pic->rotate(90);  // counter-clockwise: the right end (blue) goes up
  ASSERT_EQ(pic->width(), 1);
  ASSERT_EQ(pic->height(), 2);
  EXPECT_EQ(pic->pixel(0, 0), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_EQ(pic->pixel(0, 1), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));

  auto grey = decode(bmp_row({{200, 40, 40}}));
  grey->grayscale();  // luma 0.299/0.587/0.114, rounded
  // 0.299*200 + 0.587*40 + 0.114*40 = 87.84, which rounds to 88.
  EXPECT_EQ(grey->pixel(0, 0), (std::array<std::uint8_t, 4>{88, 88, 88, 255}));
  auto bright = decode(bmp_row({{200, 40, 250}}));
  bright->brightness(10);  // + 25.5, clamped
  // 200+25.5 = 225.5 rounds to 226, 40 goes to 66, and 250 goes to 275.5, which is clamped to 255;
  // alpha stays 255.
  EXPECT_EQ(bright->pixel(0, 0), (std::array<std::uint8_t, 4>{226, 66, 255, 255}));
  auto flat = decode(bmp_row({{0, 255, 30}}));
  flat->contrast(-100);
  EXPECT_EQ(flat->pixel(0, 0), (std::array<std::uint8_t, 4>{128, 128, 128, 255}));
  auto unsaturated = decode(bmp_row({{200, 40, 40}}));
  unsaturated->saturation(-100);
  auto p = unsaturated->pixel(0, 0);
  EXPECT_EQ(p[0], p[1]);
  EXPECT_EQ(p[1], p[2]);
  auto inverted = decode(bmp_row({{200, 40, 0}}));
  inverted->negative();
  // Each channel becomes 255 minus itself: 55, 215, 255.
  EXPECT_EQ(inverted->pixel(0, 0), (std::array<std::uint8_t, 4>{55, 215, 255, 255}));
  EXPECT_FALSE(image::Picture::decode(red_blue, 1));  // over the pixel bound: undecodable
  EXPECT_FALSE(image::Picture::decode("not a picture", 100));
  EXPECT_FALSE(image::Picture::decode("BM broken", 100));
}
