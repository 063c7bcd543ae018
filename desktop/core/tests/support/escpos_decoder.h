// Test helper: reads a document back from the ESC/POS subset that our
// builder sends and fails on anything else, so a stray byte or a malformed
// command in a document is found. Shared by the core's and the app's tests.
//
//   auto decoded = qzt::test::decode_escpos(bytes, 32);   // 32 or 48 columns
//   ASSERT_TRUE(decoded) << decoded.error();
//   decoded->transcript   one row per command or text line, each ended by \n
//   decoded->rasters      every raster image as a PBM (P4) file, in order
//
// Rows:  INIT                     ESC @ (alignment, bold and size reset)
//        ALIGN L | ALIGN C        ESC a 0 / 1
//        BOLD ON | BOLD OFF       ESC E 1 / 0
//        DOUBLE ON | DOUBLE OFF   GS ! 0x11 / 0x00
//        TEXT "..." n/c           printable ASCII up to a line feed: its width n
//                                 against the columns c in force (halved while
//                                 double size is on); " and \ escaped; a text
//                                 that no line feed ends gets " (no line feed)"
//        FEED                     a line feed with no text before it
//        QR size=n data="..."     the print function; model 2, level M, the
//                                 size and the data must have been sent before
//        RASTER WxH               GS v 0 m=0 with W dots (8 per row byte) and
//                                 H rows, its data all there
//        KICK pin2 | KICK pin5    ESC p 0 / 1 with 25 and 250
//        CUT                      GS V 66 0
// The error names the offset and the bytes that are not one of these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qzt::test {

struct EscPosDecoding {
  std::string transcript;
  std::vector<std::string> rasters;  // PBM (P4) files
};

namespace escpos_detail {

inline std::string hex_at(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = at; i < bytes.size() && i < at + n; ++i) {
    if (!out.empty()) out += ' ';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}

inline std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace escpos_detail

inline std::expected<EscPosDecoding, std::string> decode_escpos(std::span<const std::uint8_t> bytes,
                                                                int columns) {
  using escpos_detail::hex_at;

  EscPosDecoding out;
  bool double_size = false;
  bool qr_model = false;
  int qr_size = 0;  // 0: not sent
  bool qr_level = false;
  std::optional<std::string> qr_data;
  std::string text;
  bool in_text = false;

  auto fault = [&](std::size_t at, std::string_view what) {
    return std::unexpected("offset " + std::to_string(at) + ": " + std::string(what) + " (" +
                           hex_at(bytes, at, 8) + ")");
  };
  auto end_text = [&](bool line_feed) {
    const int c = double_size ? columns / 2 : columns;
    out.transcript += "TEXT " + escpos_detail::quote_text(text) + " " +
                      std::to_string(text.size()) + "/" + std::to_string(c) +
                      (line_feed ? "" : " (no line feed)") + "\n";
    text.clear();
    in_text = false;
  };
  auto has = [&](std::size_t at, std::initializer_list<std::uint8_t> prefix) {
    if (bytes.size() - at < prefix.size()) return false;
    std::size_t i = at;
    for (std::uint8_t b : prefix) {
      if (bytes[i++] != b) return false;
    }
    return true;
  };

  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t b = bytes[i];
    if (b >= 0x20 && b <= 0x7E) {
      text += static_cast<char>(b);
      in_text = true;
      ++i;
      continue;
    }
    if (b == 0x0A) {
      if (in_text) {
        end_text(true);
      } else {
        out.transcript += "FEED\n";
      }
      ++i;
      continue;
    }
    if (in_text) end_text(false);
    std::string row;
    std::size_t length = 0;
    if (has(i, {0x1B, 0x40})) {
      row = "INIT", length = 2;
      double_size = false;
      qr_model = false, qr_size = 0, qr_data.reset();
      qr_level = false;
    } else if (has(i, {0x1B, 0x61, 0x00})) {
      row = "ALIGN L", length = 3;
    } else if (has(i, {0x1B, 0x61, 0x01})) {
      row = "ALIGN C", length = 3;
    } else if (has(i, {0x1B, 0x45, 0x01})) {
      row = "BOLD ON", length = 3;
    } else if (has(i, {0x1B, 0x45, 0x00})) {
      row = "BOLD OFF", length = 3;
    } else if (has(i, {0x1D, 0x21, 0x11})) {
      row = "DOUBLE ON", length = 3;
      double_size = true;
    } else if (has(i, {0x1D, 0x21, 0x00})) {
      row = "DOUBLE OFF", length = 3;
      double_size = false;
    } else if (has(i, {0x1B, 0x70, 0x00, 0x19, 0xFA})) {
      row = "KICK pin2", length = 5;
    } else if (has(i, {0x1B, 0x70, 0x01, 0x19, 0xFA})) {
      row = "KICK pin5", length = 5;
    } else if (has(i, {0x1D, 0x56, 0x42, 0x00})) {
      row = "CUT", length = 4;
    } else if (has(i, {0x1D, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x41, 0x32, 0x00})) {
      qr_model = true, length = 9;
    } else if (has(i, {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x43}) && i + 7 < bytes.size()) {
      if (bytes[i + 7] < 1 || bytes[i + 7] > 16) return fault(i, "QR module size outside 1..16");
      qr_size = bytes[i + 7], length = 8;
    } else if (has(i, {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x45, 0x31})) {
      qr_level = true, length = 8;
    } else if (has(i, {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x30})) {
      if (!qr_model || qr_size == 0 || !qr_level || !qr_data) {
        return fault(i, "QR printed before its model, size, level and data were sent");
      }
      row = "QR size=" + std::to_string(qr_size) + " data=" + escpos_detail::quote_text(*qr_data),
      length = 8;
      qr_data.reset();
    } else if (has(i, {0x1D, 0x28, 0x6B}) && i + 7 < bytes.size() && bytes[i + 5] == 0x31 &&
               bytes[i + 6] == 0x50 && bytes[i + 7] == 0x30) {
      const std::size_t stored = bytes[i + 3] | (std::size_t{bytes[i + 4]} << 8);
      if (stored < 4 || stored > 7089 + 3) return fault(i, "QR data length outside 1..7089");
      const std::size_t k = stored - 3;
      if (bytes.size() - (i + 8) < k) return fault(i, "QR data shorter than its length");
      std::string data(bytes.begin() + static_cast<std::ptrdiff_t>(i + 8),
                       bytes.begin() + static_cast<std::ptrdiff_t>(i + 8 + k));
      for (char c : data) {
        if (c < 0x20 || c > 0x7E) return fault(i, "QR data that is not printable ASCII");
      }
      qr_data = std::move(data);
      length = 8 + k;
    } else if (has(i, {0x1D, 0x76, 0x30, 0x00}) && bytes.size() - i >= 8) {
      const std::size_t row_bytes = bytes[i + 4] | (std::size_t{bytes[i + 5]} << 8);
      const std::size_t rows = bytes[i + 6] | (std::size_t{bytes[i + 7]} << 8);
      if (row_bytes == 0 || rows == 0) return fault(i, "raster without dots");
      if (bytes.size() - (i + 8) < row_bytes * rows)
        return fault(i, "raster shorter than its size");
      std::string pbm = "P4\n" + std::to_string(row_bytes * 8) + " " + std::to_string(rows) + "\n";
      pbm.append(bytes.begin() + static_cast<std::ptrdiff_t>(i + 8),
                 bytes.begin() + static_cast<std::ptrdiff_t>(i + 8 + row_bytes * rows));
      out.rasters.push_back(std::move(pbm));
      row = "RASTER " + std::to_string(row_bytes * 8) + "x" + std::to_string(rows);
      length = 8 + row_bytes * rows;
    } else {
      return fault(i, "not a command of ours");
    }
    if (!row.empty()) out.transcript += row + "\n";
    i += length;
  }
  if (in_text) end_text(false);
  return out;
}

}  // namespace qzt::test
