/*
 * Appends printer commands and folded text to one growing byte buffer. escpos_begin opens it with
 * the reset, the other calls add to it in the order they are made, and escpos_end adds the tail
 * and moves the buffer out, after which the builder is spent. The printer holds alignment, bold
 * and size until a later command changes them; the builder remembers just the paper and double
 * size, from which escpos_columns gives the layout calls their line width.
 */
#include "print/escpos.h"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "print/text_layout.h"

namespace qzt {

namespace {

void put(EscPosBuilder& b, std::initializer_list<std::uint8_t> bytes) {
  b.buffer.insert(b.buffer.end(), bytes);
}

// Copies the bytes as given, so callers fold the text first: a raw 0x1B in it would reach the
// printer as the start of a command.
void put_text(EscPosBuilder& b, std::string_view text) {
  b.buffer.insert(b.buffer.end(), text.begin(), text.end());
}

void put_line(EscPosBuilder& b, std::string_view text) {
  put_text(b, text);
  b.buffer.push_back(0x0A);
}

}  // namespace

EscPosBuilder escpos_begin(Paper paper) {
  EscPosBuilder b;
  b.buffer.reserve(1024);
  b.paper = paper;
  // The reset clears bold, alignment and size left by an earlier document, which matches
  // double_size starting as false.
  put(b, {0x1B, 0x40});
  return b;
}

std::vector<std::uint8_t> escpos_finish(EscPosBuilder&& builder) {
  return std::move(builder.buffer);
}

std::size_t escpos_columns(const EscPosBuilder& builder) {
  const auto columns = static_cast<std::size_t>(paper_columns(builder.paper));
  return builder.double_size ? columns / 2 : columns;
}

void escpos_align(EscPosBuilder& builder, Align align) {
  put(builder, {0x1B, 0x61, static_cast<std::uint8_t>(align == Align::centre ? 1 : 0)});
}

void escpos_bold(EscPosBuilder& builder, bool on) {
  put(builder, {0x1B, 0x45, static_cast<std::uint8_t>(on ? 1 : 0)});
}

void escpos_double(EscPosBuilder& builder, bool on) {
  put(builder, {0x1D, 0x21, static_cast<std::uint8_t>(on ? 0x11 : 0x00)});
  // Changes together with the command; otherwise later lines would be wrapped for the wrong
  // character width.
  builder.double_size = on;
}

void escpos_feed(EscPosBuilder& builder) { builder.buffer.push_back(0x0A); }

void escpos_wrap(EscPosBuilder& builder, std::string_view text) {
  const std::string folded = printable_ascii(text);
  const std::size_t c = escpos_columns(builder);
  // Measured on the folded text, where one byte takes one column.
  if (folded.size() <= c) {
    put_line(builder, folded);
    return;
  }
  std::string line;
  line.reserve(c);
  bool finished_any = false;
  auto finish = [&](std::string_view done) {
    put_line(builder, done);
    finished_any = true;
  };
  std::string_view rest = folded;
  while (!rest.empty()) {
    const std::size_t space = rest.find(' ');
    std::string_view word = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
    // Runs of spaces give empty words, as do leading spaces, so a re-flowed text loses its indent.
    if (word.empty()) continue;
    if (word.size() > c) {
      // The pending line goes out first to keep the text in order; a word longer than a line
      // starts on a line of its own.
      if (!line.empty()) {
        finish(line);
        line.clear();
      }
      // Stops with 1 to c bytes left, which later words may join: with c = 16, a word of 40 gives
      // two full lines and leaves 8.
      while (word.size() > c) {
        finish(word.substr(0, c));
        word.remove_prefix(c);
      }
      line.assign(word);
    } else if (line.empty()) {
      line.assign(word);
    } else if (line.size() + 1 + word.size() <= c) {
      line += ' ';
      line.append(word);
    } else {
      finish(line);
      line.assign(word);
    }
  }
  // A text of spaces alone that is longer than the line holds no word, yet still prints one empty
  // line.
  if (!line.empty() || !finished_any) finish(line);
}

void escpos_two_columns(EscPosBuilder& builder, std::string_view left, std::string_view right) {
  const std::size_t c = escpos_columns(builder);
  const std::string right_folded = printable_ascii(right);
  const std::string_view r = escpos_fit(right_folded, c);
  // No unsigned wrap-around when the right text takes the whole line.
  const std::size_t room = r.size() + 1 > c ? 0 : c - r.size() - 1;
  const std::string left_folded = printable_ascii(left);
  const std::string_view l = escpos_fit(left_folded, room);
  // With c = 32, a left text of 6 and a right text of 5 leave a gap of 21, so the right one ends
  // in column 32.
  const std::size_t gap = l.size() + r.size() >= c ? 1 : c - l.size() - r.size();
  put_text(builder, l);
  builder.buffer.insert(builder.buffer.end(), gap, ' ');
  put_line(builder, r);
}

void escpos_rule(EscPosBuilder& builder) {
  // Exactly as many hyphens as columns, so the wrap writes them as one line.
  escpos_wrap(builder, std::string(escpos_columns(builder), '-'));
}

void escpos_qr(EscPosBuilder& builder, std::string_view data, std::uint8_t size) {
  const std::string folded = printable_ascii(data);
  const std::size_t k = folded.size();
  if (k == 0 || k > kQrMaxData) return;
  const auto module = static_cast<std::uint8_t>(std::clamp<int>(size, 1, 16));
  // The length field also counts the three bytes 0x31 0x50 0x30 before the data and goes low byte
  // first: 300 folded bytes give 303, sent as 0x2F 0x01.
  const std::size_t stored = k + 3;
  put(builder, {0x1D, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x41, 0x32, 0x00});  // model 2
  put(builder, {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x43, module});      // module size
  put(builder, {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x45, 0x31});        // level M
  put(builder, {0x1D, 0x28, 0x6B, static_cast<std::uint8_t>(stored & 0xFF),
                static_cast<std::uint8_t>(stored >> 8), 0x31, 0x50, 0x30});  // store
  put_text(builder, folded);
  // Prints what the store command left in the printer's symbol memory, so it has to follow it.
  put(builder, {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x30});  // print
}

void escpos_raster(EscPosBuilder& builder, const RasterImage& image) {
  // Each row is padded to whole bytes: a width of 100 takes 13.
  const std::size_t row_length = (std::size_t{image.width} + 7) / 8;
  // The printer reads row_length * height bytes after the header. With fewer it would take the
  // next commands for pixels, and with more it would print the surplus as text.
  if (image.width == 0 || image.height == 0 || row_length > 0xFFFF || image.height > 0xFFFF ||
      image.data.size() != row_length * image.height) {
    return;
  }
  put(builder,
      {0x1D, 0x76, 0x30, 0x00, static_cast<std::uint8_t>(row_length & 0xFF),
       static_cast<std::uint8_t>(row_length >> 8), static_cast<std::uint8_t>(image.height & 0xFF),
       static_cast<std::uint8_t>(image.height >> 8)});
  builder.buffer.insert(builder.buffer.end(), image.data.begin(), image.data.end());
}

void escpos_kick(EscPosBuilder& builder) {
  put(builder, {0x1B, 0x70, 0x00, 0x19, 0xFA, 0x1B, 0x70, 0x01, 0x19, 0xFA});
}

void escpos_cut(EscPosBuilder& builder) { put(builder, {0x1D, 0x56, 0x42, 0x00}); }

std::vector<std::uint8_t> escpos_end(EscPosBuilder&& builder, bool kick_drawer) {
  escpos_feed(builder);
  escpos_feed(builder);
  if (kick_drawer) escpos_kick(builder);
  escpos_cut(builder);
  return escpos_finish(std::move(builder));
}

}  // namespace qzt
