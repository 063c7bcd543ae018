// The one builder of every ESC/POS document. It knows the roll width and
// whether double size is on, and offers the few printer commands that the
// documents send; every text goes through printable_ascii on its way in, so
// the bytes are printable ASCII, line feeds and these commands only:
//   ESC @ | ESC a 0/1 | ESC E 0/1 | GS ! 0x00/0x11 | LF | GS ( k (QR: model 2,
//   module size, level M, store, print) | GS v 0 (raster) | ESC p 0/1 25 250 |
//   GS V 66 0
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "print/raster.h"
#include "print/settings.h"

namespace qzt {

struct EscPosBuilder {
  std::vector<std::uint8_t> buffer;
  Paper paper = Paper::mm58;
  bool double_size = false;  // set by escpos_double only; halves the column count
};

enum class Align { left, centre };

// QR data longer than this many folded bytes prints no code.
inline constexpr std::size_t kQrMaxData = 7089;

// A new document: 1024 bytes reserved, ESC @ (reset) written.
EscPosBuilder escpos_begin(Paper paper);
// The document's bytes.
std::vector<std::uint8_t> escpos_finish(EscPosBuilder&& builder);

// 32 or 48 columns; 16 or 24 while double size is on.
std::size_t escpos_columns(const EscPosBuilder& builder);

void escpos_align(EscPosBuilder& builder, Align align);  // ESC a 0 / 1
void escpos_bold(EscPosBuilder& builder, bool on);       // ESC E 1 / 0
void escpos_double(EscPosBuilder& builder, bool on);     // GS ! 0x11 / 0x00
void escpos_feed(EscPosBuilder& builder);                // LF

// The folded text word-wrapped to the columns, each line ended by LF. A text
// that fits is written as it is, spaces and all (an empty one as a bare LF);
// a longer one is re-flowed at spaces, runs of spaces becoming one, and a
// word longer than a line is cut into whole lines.
void escpos_wrap(EscPosBuilder& builder, std::string_view text);

// One line: the left text, at least one space, and the right text ending in
// the last column. The right text is cut only when longer than the line (a
// right text of exactly the columns makes a line one longer); the left gives
// way to it.
void escpos_two_columns(EscPosBuilder& builder, std::string_view left, std::string_view right);

// A line of hyphens as long as the column count.
void escpos_rule(EscPosBuilder& builder);

// A QR code (model 2, error correction M) of the folded data, module size
// held to 1..16. Empty data or more than 7089 folded bytes write nothing.
// No line feed; alignment is the caller's.
void escpos_qr(EscPosBuilder& builder, std::string_view data, std::uint8_t size);

// GS v 0 with the image's rows. An image whose data does not match its size,
// or too large for the command's 16-bit fields, writes nothing.
void escpos_raster(EscPosBuilder& builder, const RasterImage& image);

// The drawer pulse on pin 2 and then on pin 5 (25 x 2 ms on, 250 x 2 ms off).
void escpos_kick(EscPosBuilder& builder);

// GS V 66 0: feed to the cutter and cut partially.
void escpos_cut(EscPosBuilder& builder);

// The closing tail of every document: two line feeds, the drawer kick when
// asked, the cut; then the document's bytes.
std::vector<std::uint8_t> escpos_end(EscPosBuilder&& builder, bool kick_drawer);

}  // namespace qzt
