// Test helper: PNG files of any colour type, depth and interlacing, made with
// libpng, for the logo tests.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace qzt::test {

// Turns a description of an image into the bytes of a PNG file in memory, using libpng's write
// calls. encode_png checks the size of the packed rows, points at each one and hands them to
// encode, and libpng passes its output to write_data, which appends it to the caller's vector. An
// error inside libpng goes through on_error back into encode, and encode_png reports it as a test
// failure. rgba_png and uniform_png fill in the rows themselves and end in encode_png.
struct PngImage {
  uint32_t width = 1;
  uint32_t height = 1;
  int bit_depth = 8;
  int color_type = PNG_COLOR_TYPE_RGBA;
  bool interlaced = false;
  std::vector<std::uint8_t> rows;           // the rows as PNG stores them, packed, big-endian
  std::vector<png_color> palette;           // PLTE
  std::vector<std::uint8_t> palette_alpha;  // tRNS of a palette image
  std::optional<png_color_16> transparent;  // tRNS of a gray or RGB image
};

namespace png_detail {

// Serves libpng as both its I/O pointer and its error pointer. The vector belongs to the caller;
// the message is a plain array, so a longjmp skips no destructor.
struct Sink {
  std::vector<std::uint8_t>* out;
  char message[200];
};

inline void write_data(png_structp png, png_bytep data, std::size_t n) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  sink->out->insert(sink->out->end(), data, data + n);
}
inline void flush_data(png_structp) {}
// libpng requires that an error handler never returns, hence the jump. A message over 199
// characters is cut short.
[[noreturn]] inline void on_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", message);
  png_longjmp(png, 1);
}

// No object with a destructor here: libpng leaves by longjmp on a fault.
inline bool encode(const PngImage& image, Sink& sink, png_bytep* rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, &on_error, nullptr);
  png_infop info = png_create_info_struct(png);
  // Zero on the first pass; on_error comes back here with 1, from any libpng call below.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, &write_data, &flush_data);
  png_set_IHDR(png, info, image.width, image.height, image.bit_depth, image.color_type,
               image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!image.palette.empty()) {
    png_set_PLTE(png, info, image.palette.data(), static_cast<int>(image.palette.size()));
  }
  if (!image.palette_alpha.empty()) {
    png_set_tRNS(png, info, image.palette_alpha.data(), static_cast<int>(image.palette_alpha.size()),
                 nullptr);
  }
  if (image.transparent) png_set_tRNS(png, info, nullptr, 0, &*image.transparent);
  png_write_info(png, info);
  // Runs all seven Adam7 passes itself when interlaced, so the rows are full-width in both cases.
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

inline int channels_of(int color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_RGBA:
      return 4;
    default:
      return 1;  // gray, palette
  }
}

}  // namespace png_detail

inline std::size_t png_row_bytes(const PngImage& image) {
  // Rounds up to whole bytes: 10 gray pixels of 1 bit give (10 + 7) / 8 = 2.
  return (std::size_t{image.width} * png_detail::channels_of(image.color_type) * image.bit_depth + 7) /
         8;
}

inline std::vector<std::uint8_t> encode_png(const PngImage& image) {
  std::vector<std::uint8_t> out;
  png_detail::Sink sink{&out, {}};
  const std::size_t row_bytes = png_row_bytes(image);
  EXPECT_EQ(image.rows.size(), row_bytes * image.height) << "rows of the wrong size";
  // EXPECT_EQ lets the test go on, so this return keeps the row pointers from reaching past the
  // data.
  if (image.rows.size() != row_bytes * image.height) return out;
  std::vector<png_bytep> rows(image.height);
  for (uint32_t y = 0; y < image.height; ++y) {
    rows[y] = const_cast<png_bytep>(image.rows.data()) + y * row_bytes;
  }
  // After a failure, out still holds whatever libpng had written by then.
  if (!png_detail::encode(image, sink, rows.data())) ADD_FAILURE() << "libpng: " << sink.message;
  return out;
}

// An 8-bit RGBA image, each pixel from `pixel(x, y)`.
inline std::vector<std::uint8_t> rgba_png(
    uint32_t width, uint32_t height,
    const std::function<std::array<std::uint8_t, 4>(uint32_t, uint32_t)>& pixel,
    bool interlaced = false) {
  PngImage image{width, height, 8, PNG_COLOR_TYPE_RGBA, interlaced, {}, {}, {}, {}};
  image.rows.reserve(std::size_t{width} * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const auto p = pixel(x, y);
      image.rows.insert(image.rows.end(), p.begin(), p.end());
    }
  }
  return encode_png(image);
}

// An image of one colour type and depth whose every sample is `sample`.
inline std::vector<std::uint8_t> uniform_png(uint32_t width, uint32_t height, int color_type,
                                             int bit_depth, std::uint8_t byte) {
  PngImage image{width, height, bit_depth, color_type, false, {}, {}, {}, {}};
  // The byte fills the packed rows whatever the depth: 0x33 gives samples of 3 at 4 bits and
  // 0x3333 at 16.
  image.rows.assign(png_row_bytes(image) * height, byte);
  return encode_png(image);
}

}  // namespace qzt::test
