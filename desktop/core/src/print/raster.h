// A receipt logo: a PNG file turned into the 1-bit raster that the printer's
// raster command takes.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace qzt {

// `height` rows of ceil(width / 8) bytes, top row first; in a row the most
// significant bit is the leftmost dot and a set bit is black; the padding
// bits at the end of a row are 0.
struct RasterImage {
  std::vector<std::uint8_t> data;
  uint32_t width = 0;   // dots
  uint32_t height = 0;  // rows, 1 to 1200
  bool operator==(const RasterImage&) const = default;
};

struct RasterError {
  enum class Kind {
    Message,   // the PNG decoder's message, or "empty image"
    TooLarge,  // more than 4096 pixels wide or high
  };
  Kind kind = Kind::Message;
  std::string message;  // Message
  uint32_t width = 0;   // TooLarge: the image's size in pixels
  uint32_t height = 0;
};

// "the logo can't be read: " + the message, or "the logo is too large:
// W x H pixels (at most 4096 x 4096)".
std::string raster_error_text(const RasterError& error);

inline constexpr uint32_t kRasterMinWidth = 8;
inline constexpr uint32_t kRasterMaxSource = 4096;
inline constexpr uint32_t kRasterMaxHeight = 1200;

// Decodes a PNG (every colour type and depth, interlaced or not; samples
// normalised to 8 bits, transparency as alpha) and scales it by nearest
// neighbour to `width` dots (at least 8), keeping the aspect ratio up to 1200
// rows and squeezing taller results to 1200. A dot is black when its alpha
// is at least 128 and its luma (0.299 R + 0.587 G + 0.114 B in single
// precision) is below 170. The size is checked before any pixel is decoded.
std::expected<RasterImage, RasterError> logo_to_raster(std::span<const std::uint8_t> png,
                                                       uint32_t width);

}  // namespace qzt
