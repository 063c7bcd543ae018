// Built with -ffp-contract=off (see the core's CMakeLists.txt): the luma sum
// must be rounded step by step in single precision, never fused, or pixels at
// the threshold change colour.
#include "print/raster.h"

#include <fmt/format.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace qzt {

namespace {

// Everything the decoder touches lives here, in the caller's frame, so that
// a longjmp out of libpng skips no destructor.
struct DecodeState {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t offset = 0;
  char message[256] = {};  // copied by the error callback; libpng's own text may not outlive it
  bool empty = false;
  bool too_large = false;
  uint32_t width = 0;
  uint32_t height = 0;
  std::size_t row_bytes = 0;
  int channels = 0;
  std::vector<std::uint8_t> pixels;
  std::vector<png_bytep> rows;
};

void read_memory(png_structp png, png_bytep out, std::size_t length) {
  auto* state = static_cast<DecodeState*>(png_get_io_ptr(png));
  if (length > state->size - state->offset) png_error(png, "unexpected end of the PNG data");
  std::memcpy(out, state->data + state->offset, length);
  state->offset += length;
}

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<DecodeState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message ? message : "PNG error");
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// The frame's buffer, sized from the row length libpng gives after its
// transformations. Allocation failure is reported, not thrown through libpng.
bool allocate_rows(DecodeState& state) noexcept {
  try {
    state.pixels.assign(state.row_bytes * state.height, 0);
    state.rows.resize(state.height);
  } catch (...) {
    return false;
  }
  for (uint32_t y = 0; y < state.height; ++y) {
    state.rows[y] = state.pixels.data() + std::size_t{y} * state.row_bytes;
  }
  return true;
}

// Decodes the first frame into state.pixels. No object with a destructor may
// live in this function: libpng leaves it by longjmp on every fault.
bool decode_png(DecodeState& state) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, &on_error, &on_warning);
  if (png == nullptr) {
    std::snprintf(state.message, sizeof state.message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    std::snprintf(state.message, sizeof state.message, "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &state, &read_memory);
  png_read_info(png, info);

  state.width = png_get_image_width(png, info);
  state.height = png_get_image_height(png, info);
  if (state.width == 0 || state.height == 0) {
    state.empty = true;
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  if (state.width > kRasterMaxSource || state.height > kRasterMaxSource) {
    state.too_large = true;
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }

  png_set_expand(png);              // palette to RGB(A), gray to 8 bits, tRNS to alpha
  png_set_strip_16(png);            // the high byte of each 16-bit sample
  png_set_interlace_handling(png);  // all passes into whole rows
  png_read_update_info(png, info);
  // Only now does the row length describe the expanded pixels.
  state.row_bytes = png_get_rowbytes(png, info);
  state.channels = png_get_channels(png, info);
  if (!allocate_rows(state)) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::snprintf(state.message, sizeof state.message, "out of memory");
    return false;
  }
  png_read_image(png, state.rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

std::string raster_error_text(const RasterError& error) {
  if (error.kind == RasterError::Kind::TooLarge) {
    return fmt::format("the logo is too large: {} x {} pixels (at most {} x {})", error.width,
                       error.height, kRasterMaxSource, kRasterMaxSource);
  }
  return "the logo can't be read: " + error.message;
}

std::expected<RasterImage, RasterError> logo_to_raster(std::span<const std::uint8_t> png,
                                                       uint32_t width) {
  DecodeState state;
  state.data = png.data();
  state.size = png.size();
  if (!decode_png(state)) {
    if (state.empty) return std::unexpected(RasterError{RasterError::Kind::Message, "empty image"});
    if (state.too_large) {
      return std::unexpected(
          RasterError{RasterError::Kind::TooLarge, {}, state.width, state.height});
    }
    return std::unexpected(RasterError{RasterError::Kind::Message, state.message});
  }

  const uint64_t w = state.width;
  const uint64_t h = state.height;
  const uint32_t out_width = std::max(width, kRasterMinWidth);
  const uint64_t scaled = (h * out_width + w / 2) / w;
  const auto out_height =
      static_cast<uint32_t>(scaled == 0 ? 1 : std::min<uint64_t>(scaled, kRasterMaxHeight));
  const std::size_t row_length = (std::size_t{out_width} + 7) / 8;

  RasterImage image;
  image.width = out_width;
  image.height = out_height;
  image.data.assign(row_length * out_height, 0);

  // The source byte offset of every output column, computed once.
  const auto channels = static_cast<std::size_t>(state.channels);
  std::vector<std::size_t> column(out_width);
  for (uint32_t x = 0; x < out_width; ++x) {
    column[x] = static_cast<std::size_t>(std::min<uint64_t>(x * w / out_width, w - 1)) * channels;
  }
  for (uint32_t y = 0; y < out_height; ++y) {
    const uint64_t sy = std::min<uint64_t>(y * h / out_height, h - 1);
    const std::uint8_t* source = state.pixels.data() + sy * state.row_bytes;
    std::uint8_t* out = image.data.data() + std::size_t{y} * row_length;
    for (uint32_t x = 0; x < out_width; ++x) {
      const std::uint8_t* p = source + column[x];
      bool black;
      if (channels <= 2) {
        const unsigned alpha = channels == 2 ? p[1] : 255;
        black = alpha >= 128 && p[0] < 170;
      } else {
        const unsigned alpha = channels == 4 ? p[3] : 255;
        const float luma = (0.587f * static_cast<float>(p[1]) + 0.299f * static_cast<float>(p[0])) +
                           0.114f * static_cast<float>(p[2]);
        black = alpha >= 128 && luma < 170.0f;
      }
      if (black) out[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
    }
  }
  return image;
}

}  // namespace qzt
