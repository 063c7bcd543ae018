// Building a full 80 mm receipt (30 lines, fiscal block, QR code, drawer kick
// and a 384-dot logo rasterised beforehand), and rasterising a 1024 x 1024
// RGBA PNG logo, each beside a baseline measured in the same run: the amounts
// and quantities of the receipt formatted alone, and libpng decoding the PNG
// into RGBA without the scaling and thresholding.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <png.h>

#include <cmath>
#include <string>
#include <vector>

#include "bench_args.h"
#include "money.h"
#include "print/raster.h"
#include "print/receipt.h"
#include "print/text_layout.h"

namespace {

// An RGBA PNG with some structure (a ring, a gradient and speckle), so that
// the decompression costs what a real logo does.
std::vector<std::uint8_t> logo_png(uint32_t size) {
  std::vector<std::uint8_t> pixels(std::size_t{size} * size * 4);
  for (uint32_t y = 0; y < size; ++y) {
    for (uint32_t x = 0; x < size; ++x) {
      std::uint8_t* p = &pixels[(std::size_t{y} * size + x) * 4];
      const double dx = x - size / 2.0, dy = y - size / 2.0;
      const double r = std::sqrt(dx * dx + dy * dy) / size;
      const bool ring = r > 0.25 && r < 0.4;
      p[0] = ring ? 200 : static_cast<std::uint8_t>(x * 255 / size);
      p[1] = ring ? 30 : static_cast<std::uint8_t>(y * 255 / size);
      p[2] = static_cast<std::uint8_t>((x * 31 + y * 17) % 256);
      p[3] = r < 0.1 ? 0 : 255;
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = size;
  image.height = size;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t length = 0;
  png_image_write_to_memory(&image, nullptr, &length, 0, pixels.data(), 0, nullptr);
  std::vector<std::uint8_t> out(length);
  if (!png_image_write_to_memory(&image, out.data(), &length, 0, pixels.data(), 0, nullptr)) {
    out.clear();
  }
  out.resize(length);
  return out;
}

qzt::Receipt full_receipt() {
  qzt::Receipt r;
  r.receipt_no = "FR-20931";
  r.printed_at = "31 Jan 2024, 12:00";
  r.customer_name = "Nakato Grace";
  r.currency = "UGX";
  for (int i = 0; i < 30; ++i) {
    qzt::ReceiptLine line;
    line.name = fmt::format("Item number {} with a fairly long name", i + 1);
    line.qty = i % 3 == 0 ? 1.5 : static_cast<double>(i % 5 + 1);
    if (i % 7 == 0) line.qty_label = "1.5 kg";
    line.total_minor = 1250 * (i + 1);
    r.lines.push_back(line);
    r.total_minor += line.total_minor;
  }
  r.rounding_minor = -50;
  r.fiscal = qzt::Fiscal{"3245000192837", "72931004551", "issued",
                         "https://efris.example/verify?fdn=3245000192837&code=72931004551"};
  return r;
}

void BM_ReceiptEscPos80(benchmark::State& state) {
  const auto png = logo_png(384);
  auto logo = qzt::logo_to_raster(png, 384);
  if (!logo) {
    state.SkipWithError("logo");
    return;
  }
  const qzt::Receipt receipt = full_receipt();
  const qzt::Template shop{"Duka la Mama", "Asante sana!"};
  for (auto _ : state) {
    auto bytes = qzt::receipt_escpos(receipt, shop, &*logo, qzt::Paper::mm80, true);
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(BM_ReceiptEscPos80)->Unit(benchmark::kMicrosecond);

// Baseline: only the numbers of the same receipt as text.
void BM_ReceiptAmountsOnly(benchmark::State& state) {
  const qzt::Receipt receipt = full_receipt();
  for (auto _ : state) {
    std::size_t length = 0;
    for (const auto& line : receipt.lines) {
      length += qzt::format_minor(line.total_minor, receipt.currency).size();
      length += qzt::format_qty(line.qty).size();
    }
    length += qzt::format_minor(receipt.total_minor, receipt.currency).size();
    benchmark::DoNotOptimize(length);
  }
}
BENCHMARK(BM_ReceiptAmountsOnly)->Unit(benchmark::kMicrosecond);

void BM_LogoToRaster1024(benchmark::State& state) {
  const auto png = logo_png(1024);
  for (auto _ : state) {
    auto raster = qzt::logo_to_raster(png, 384);
    benchmark::DoNotOptimize(raster);
  }
  state.counters["png_bytes"] = static_cast<double>(png.size());
}
BENCHMARK(BM_LogoToRaster1024)->Unit(benchmark::kMillisecond);

// Baseline: libpng's own decoding of the same file into RGBA.
void BM_PngDecodeOnly1024(benchmark::State& state) {
  const auto png = logo_png(1024);
  std::vector<std::uint8_t> pixels(std::size_t{1024} * 1024 * 4);
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
      state.SkipWithError("decode");
      return;
    }
    image.format = PNG_FORMAT_RGBA;
    png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(BM_PngDecodeOnly1024)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qzt::bench::take_benchmark_arguments(
      argc, argv, "qzt_print_bench",
      "usage: qzt_print_bench [--benchmark_... options]\n"
      "  times building a full 80 mm receipt and rasterising a 1024 x 1024 PNG logo,\n"
      "  each beside its baseline\n");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
