#include "print/raster.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <string>

#include "support/golden.h"
#include "support/png_writer.h"

namespace qzt {
namespace {

using test::encode_png;
using test::PngImage;
using test::rgba_png;
using test::uniform_png;
using Rgba = std::array<std::uint8_t, 4>;

std::string failure(const std::expected<RasterImage, RasterError>& r) {
  if (r) return "ok";
  return r.error().kind == RasterError::Kind::TooLarge
             ? "too large " + std::to_string(r.error().width) + "x" +
                   std::to_string(r.error().height)
             : "message " + r.error().message;
}

// Every dot of the raster, row by row, as '#' (black) and '.'.
std::string dots(const RasterImage& image) {
  std::string out;
  const std::size_t row = (image.width + 7) / 8;
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      out += (image.data[y * row + x / 8] & (0x80 >> (x % 8))) ? '#' : '.';
    }
    out += '\n';
  }
  return out;
}

// The dot of each source pixel of a one-row image: each pixel is scaled to
// eight dots, and the first of them is read.
std::string pixel_dots(const std::vector<std::uint8_t>& png, std::size_t pixels) {
  auto r = logo_to_raster(png, static_cast<uint32_t>(pixels * 8));
  EXPECT_TRUE(r) << failure(r);
  if (!r) return "";
  const std::string all = dots(*r);
  std::string out;
  for (std::size_t i = 0; i < pixels; ++i) out += all[i * 8];
  return out;
}

// One pixel per colour, in a row.
std::string row_of(const std::vector<Rgba>& pixels) {
  auto png = rgba_png(static_cast<uint32_t>(pixels.size()), 1,
                      [&](uint32_t x, uint32_t) { return pixels[x]; });
  return pixel_dots(png, pixels.size());
}

TEST(LogoToRaster, SizesFollowTheRequestAndTheAspect) {
  const struct {
    uint32_t w, h, request;
    uint32_t width, height;
  } cases[] = {
      {384, 100, 384, 384, 100},  // 48 bytes a row, 4800 bytes
      {16, 16, 5, 8, 8},          // a request below 8 is 8
      {16, 16, 0, 8, 8},
      {1, 1, 384, 384, 384},
      {1000, 1, 384, 384, 1},  // q = (384 + 500) / 1000 = 0, so 1 row
      {1000, 2, 384, 384, 1},  // q = (768 + 500) / 1000 = 1
      {1000, 3, 384, 384, 1},  // q = 1652 / 1000 = 1
      {3, 2, 8, 8, 5},         // q = (16 + 1) / 3 = 5: halves round up
      {300, 3000, 384, 384, 1200},
      {100, 1000, 384, 384, 1200},
      {384, 1200, 384, 384, 1200},
      {384, 1201, 384, 384, 1200},
      {10, 1, 10, 10, 1},
  };
  for (const auto& c : cases) {
    auto png = uniform_png(c.w, c.h, PNG_COLOR_TYPE_GRAY, 8, 0);
    auto r = logo_to_raster(png, c.request);
    ASSERT_TRUE(r) << failure(r);
    EXPECT_EQ(r->width, c.width) << c.w << "x" << c.h;
    EXPECT_EQ(r->height, c.height) << c.w << "x" << c.h;
    const std::size_t row = (c.width + 7) / 8;
    EXPECT_EQ(r->data.size(), row * c.height);
    // Black everywhere, padding bits white.
    std::vector<std::uint8_t> expected(row * c.height, 0xFF);
    if (c.width % 8 != 0) {
      for (std::size_t y = 0; y < c.height; ++y) {
        expected[y * row + row - 1] = static_cast<std::uint8_t>(0xFF << (8 - c.width % 8));
      }
    }
    EXPECT_EQ(r->data, expected) << c.w << "x" << c.h;
  }
  auto white = logo_to_raster(uniform_png(1, 1, PNG_COLOR_TYPE_GRAY, 8, 255), 384);
  ASSERT_TRUE(white);
  EXPECT_EQ(white->data, std::vector<std::uint8_t>(48 * 384, 0));
}

TEST(LogoToRaster, NearestNeighbourFromTheTopLeftCorner) {
  // 3 x 2 pixels at 8 dots: columns 0-2, 3-5, 6-7 and rows 0-2, 3-4 of the source.
  const Rgba b{0, 0, 0, 255}, w{255, 255, 255, 255};
  auto png = rgba_png(3, 2, [&](uint32_t x, uint32_t y) { return (x + y) % 2 == 0 ? b : w; });
  auto r = logo_to_raster(png, 8);
  ASSERT_TRUE(r) << failure(r);
  EXPECT_EQ(dots(*r),
            "###...##\n"
            "###...##\n"
            "###...##\n"
            "...###..\n"
            "...###..\n");
  // A tall image is squeezed: every source row band is sampled, the last included.
  auto stripes = rgba_png(1, 2400, [&](uint32_t, uint32_t y) { return y >= 2398 ? b : w; });
  auto tall = logo_to_raster(stripes, 8);
  ASSERT_TRUE(tall) << failure(tall);
  ASSERT_EQ(tall->height, 1200u);
  EXPECT_EQ(tall->data[1199], 0xFF);
  EXPECT_EQ(tall->data[1198], 0x00);
}

TEST(LogoToRaster, ThresholdsOnLumaAndAlpha) {
  const std::pair<Rgba, char> cases[] = {
      {{169, 169, 169, 255}, '#'}, {{170, 170, 170, 255}, '.'}, {{255, 0, 0, 255}, '#'},
      {{0, 255, 0, 255}, '#'},     {{0, 0, 255, 255}, '#'},     {{255, 255, 0, 255}, '.'},
      {{0, 0, 0, 0}, '.'},         {{0, 0, 0, 127}, '.'},       {{0, 0, 0, 128}, '#'},
      {{255, 255, 255, 255}, '.'},
  };
  std::vector<Rgba> pixels;
  std::string expected;
  for (const auto& [pixel, dot] : cases) {
    pixels.push_back(pixel);
    expected += dot;
  }
  EXPECT_EQ(row_of(pixels), expected);

  // Gray: the byte itself; gray with alpha.
  PngImage gray{2, 1, 8, PNG_COLOR_TYPE_GRAY, false, {169, 170}, {}, {}, {}};
  EXPECT_EQ(pixel_dots(encode_png(gray), 2), "#.");
  PngImage gray_alpha{3,  1,  8, PNG_COLOR_TYPE_GRAY_ALPHA, false, {0, 127, 0, 128, 200, 255},
                     {}, {}, {}};
  EXPECT_EQ(pixel_dots(encode_png(gray_alpha), 3), ".#.");
}

// The luma is a float sum in the documented order; in double precision, or
// with a fused multiply-add, some colours just at 170 fall the other way.
TEST(LogoToRaster, LumaIsSummedInSinglePrecisionInOrder) {
  auto single = [](int r, int g, int b) {
    volatile float green = 0.587f * static_cast<float>(g);
    volatile float red = 0.299f * static_cast<float>(r);
    volatile float blue = 0.114f * static_cast<float>(b);
    volatile float sum = green + red;
    return sum + blue < 170.0f;
  };
  auto wide = [](int r, int g, int b) { return 0.299 * r + 0.587 * g + 0.114 * b < 170.0; };
  auto fused = [](int r, int g, int b) {
    const float sum = std::fmaf(0.299f, static_cast<float>(r), 0.587f * static_cast<float>(g));
    return std::fmaf(0.114f, static_cast<float>(b), sum) < 170.0f;
  };
  int flipped_by_double = 0;
  std::vector<Rgba> pixels;
  std::string expected;
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      for (int b = 0; b < 256; ++b) {
        const bool by_double = single(r, g, b) != wide(r, g, b);
        flipped_by_double += by_double;
        if (by_double || single(r, g, b) != fused(r, g, b)) {
          pixels.push_back({static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                            static_cast<std::uint8_t>(b), 255});
          expected += single(r, g, b) ? '#' : '.';
        }
      }
    }
  }
  ASSERT_EQ(flipped_by_double, 24) << "colours where the precision decides";
  ASSERT_GT(pixels.size(), 24u) << "and more where fusing does";
  EXPECT_EQ(row_of(pixels), expected);
}

TEST(LogoToRaster, EveryPngFormIsNormalisedFirst) {
  const Rgba b{0, 0, 0, 255}, w{255, 255, 255, 255};
  // The reference: 37 x 5 pixels of a pattern, as plain RGBA.
  auto colour = [&](uint32_t x, uint32_t y) { return (x * 7 + y * 3) % 5 < 2 ? b : w; };
  auto reference = logo_to_raster(rgba_png(37, 5, colour), 37);
  ASSERT_TRUE(reference) << failure(reference);

  // The same picture as interlaced RGBA, and as a 1-bit palette image.
  auto interlaced = logo_to_raster(rgba_png(37, 5, colour, true), 37);
  ASSERT_TRUE(interlaced) << failure(interlaced);
  EXPECT_EQ(interlaced->data, reference->data);

  PngImage palette{37, 5, 1, PNG_COLOR_TYPE_PALETTE, false, {}, {{0, 0, 0}, {255, 255, 255}},
                  {}, {}};
  palette.rows.assign(test::png_row_bytes(palette) * 5, 0);
  for (uint32_t y = 0; y < 5; ++y) {
    for (uint32_t x = 0; x < 37; ++x) {
      if (colour(x, y) == w)
        palette.rows[y * 5 + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
  }
  auto packed = logo_to_raster(encode_png(palette), 37);
  ASSERT_TRUE(packed) << failure(packed);
  EXPECT_EQ(packed->data, reference->data);
  palette.interlaced = true;
  auto packed_interlaced = logo_to_raster(encode_png(palette), 37);
  ASSERT_TRUE(packed_interlaced) << failure(packed_interlaced);
  EXPECT_EQ(packed_interlaced->data, reference->data);

  // A palette entry that is fully transparent is white, whatever its colour.
  PngImage transparent{3,
                      1,
                      8,
                      PNG_COLOR_TYPE_PALETTE,
                      false,
                      {0, 1, 2},
                      {{0, 0, 0}, {0, 0, 0}, {10, 10, 10}},
                      {255, 0, 127},
                      {}};
  EXPECT_EQ(pixel_dots(encode_png(transparent), 3), "#..");

  // A transparency key on gray and on RGB is an alpha channel.
  PngImage keyed_gray{2,      1,  8,  PNG_COLOR_TYPE_GRAY,        false,
                     {0, 1}, {}, {}, png_color_16{0, 0, 0, 0, 1}};
  EXPECT_EQ(pixel_dots(encode_png(keyed_gray), 2), "#.");
  PngImage keyed_rgb{
      2, 1, 8, PNG_COLOR_TYPE_RGB, false, {0, 0, 0, 0, 0, 9}, {}, {}, png_color_16{0, 0, 0, 9, 0}};
  EXPECT_EQ(pixel_dots(encode_png(keyed_rgb), 2), "#.");

  // 2-bit gray expands to the full range: 1 is 85 (black), 2 is 170 (white).
  PngImage two_bit{4, 1, 2, PNG_COLOR_TYPE_GRAY, false, {0b00011011}, {}, {}, {}};
  EXPECT_EQ(pixel_dots(encode_png(two_bit), 4), "##..");

  // 16-bit samples: the high byte decides (169.255 black, 170.0 white).
  PngImage sixteen{
      2,  1,  16, PNG_COLOR_TYPE_RGB, false, {169, 255, 169, 255, 169, 255, 170, 0, 170, 0, 170, 0},
      {}, {}, {}};
  EXPECT_EQ(pixel_dots(encode_png(sixteen), 2), "#.");
  PngImage sixteen_alpha{
      2, 1, 16, PNG_COLOR_TYPE_GRAY_ALPHA, false, {0, 0, 128, 0, 0, 0, 127, 255}, {}, {}, {}};
  EXPECT_EQ(pixel_dots(encode_png(sixteen_alpha), 2), "#.");
}

// A 1 x 1 PNG whose header says width x height, with the header's CRC mended.
std::vector<std::uint8_t> with_size(uint32_t width, uint32_t height) {
  auto png = uniform_png(1, 1, PNG_COLOR_TYPE_GRAY, 8, 0);
  auto put32 = [&](std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  put32(16, width);
  put32(20, height);
  put32(29, static_cast<uint32_t>(crc32(0, png.data() + 12, 17)));
  return png;
}

TEST(LogoToRaster, RefusesWhatItCannotRead) {
  auto valid = rgba_png(20, 20, [](uint32_t x, uint32_t) {
    return Rgba{0, 0, static_cast<std::uint8_t>(x), 255};
  });
  const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',
                                          'I',  'F',  0x00, 0x01, 0x01, 0x00, 0x00, 0x01};
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* outcome;
  } cases[] = {
      {"a JPEG", jpeg, "message Not a PNG file"},
      {"nothing", {}, "message unexpected end of the PNG data"},
      {"the signature alone", std::vector<std::uint8_t>(valid.begin(), valid.begin() + 8),
       "message unexpected end of the PNG data"},
      {"cut in the pixel data", std::vector<std::uint8_t>(valid.begin(), valid.end() - 30),
       "message unexpected end of the PNG data"},
      {"a width of 0", with_size(0, 1), "message Invalid IHDR data"},
      // The size is checked from the header, before any pixel is read (the
      // pixel data is that of a 1 x 1 image).
      {"4097 wide", with_size(4097, 10), "too large 4097x10"},
      {"4097 high", with_size(10, 4097), "too large 10x4097"},
      {"far too large", with_size(100000, 100000), "too large 100000x100000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(logo_to_raster(c.bytes, 384)), c.outcome) << c.what;
  }
  // The largest size passes (1-bit gray keeps the file small).
  auto largest = logo_to_raster(uniform_png(4096, 4096, PNG_COLOR_TYPE_GRAY, 1, 0), 384);
  ASSERT_TRUE(largest) << failure(largest);
  EXPECT_EQ(largest->height, 384u);
  EXPECT_EQ(raster_error_text(RasterError{RasterError::Kind::TooLarge, {}, 4097, 10}),
            "the logo is too large: 4097 x 10 pixels (at most 4096 x 4096)");
  EXPECT_EQ(raster_error_text(RasterError{RasterError::Kind::Message, "Not a PNG file", 0, 0}),
            "the logo can't be read: Not a PNG file");
}

TEST(LogoToRaster, GoldenLogo) {
  // A ring with a transparent hole and a shaded bar, 120 x 60 pixels, at 384 dots.
  auto png = rgba_png(120, 60, [](uint32_t x, uint32_t y) -> Rgba {
    const int dx = static_cast<int>(x) - 30, dy = static_cast<int>(y) - 30;
    const int d2 = dx * dx + dy * dy;
    if (d2 < 100) return {0, 0, 0, 0};
    if (d2 < 784) return {200, 30, 30, 255};
    if (x >= 64 && x < 116 && y >= 20 && y < 40) {
      const auto v = static_cast<std::uint8_t>((x - 64) * 5);
      return {v, v, v, 255};
    }
    return {255, 255, 255, 255};
  });
  auto r = logo_to_raster(png, 384);
  ASSERT_TRUE(r) << failure(r);
  EXPECT_EQ(r->height, 192u);
  std::string pbm = "P4\n384 192\n";
  pbm.append(r->data.begin(), r->data.end());
  test::expect_golden_file(std::filesystem::path(QZT_TEST_SOURCE_DIR) / "golden/logo-384.pbm",
                           pbm);
}

}  // namespace
}  // namespace qzt
