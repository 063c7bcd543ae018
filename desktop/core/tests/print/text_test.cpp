/*
 * Compares, byte for byte, what the receipt builder sends to an ESC/POS printer, and the text that
 * goes into it. `printable_ascii` comes first because the layout operations measure folded text: a
 * euro sign takes three columns and an accented letter one. The line width comes from the builder,
 * set by the paper and halved while double size is on. The layout tests go through `appended`,
 * which returns just the bytes one operation added. Quantities are formatted without a builder and
 * tested last.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "print/escpos.h"
#include "print/text_layout.h"

namespace qzt {
namespace {

// A std::string keeps the zero bytes that many commands contain, so the whole buffer can be
// compared with a literal of given length.
std::string bytes_of(const EscPosBuilder& b) {
  return std::string(b.buffer.begin(), b.buffer.end());
}

// What one layout operation appends to a fresh builder (after its ESC @).
template <class Op>
std::string appended(Paper paper, Op op, bool double_size = false) {
  EscPosBuilder b = escpos_begin(paper);
  // Has to come before the length is taken: its three bytes then stay out of the result, while the
  // operation already sees the halved column count.
  if (double_size) escpos_double(b, true);
  const std::size_t before = b.buffer.size();
  op(b);
  return std::string(b.buffer.begin() + static_cast<std::ptrdiff_t>(before), b.buffer.end());
}

TEST(EscPosBuilder, CommandsAndColumns) {
  EscPosBuilder b = escpos_begin(Paper::mm58);
  // Only a lower bound, as a vector may reserve more than it was asked for.
  EXPECT_GE(b.buffer.capacity(), 1024u);
  EXPECT_EQ(escpos_columns(b), 32u);
  escpos_double(b, true);
  EXPECT_EQ(escpos_columns(b), 16u);
  escpos_double(b, false);
  EXPECT_EQ(escpos_columns(b), 32u);
  escpos_align(b, Align::centre);
  escpos_align(b, Align::left);
  escpos_bold(b, true);
  escpos_bold(b, false);
  escpos_feed(b);
  escpos_kick(b);
  escpos_cut(b);
  // The length is given because the literal holds zero bytes and would otherwise end after seven.
  // The 35 bytes are 2 to initialise, 6 for double size on and off, 6 for the two alignments, 6
  // for bold on and off, 1 line feed, 10 for the kick, which sends ESC p twice, with 0 and with 1,
  // and 4 for the cut.
  EXPECT_EQ(bytes_of(b),
            std::string("\x1B\x40\x1D\x21\x11\x1D\x21\x00\x1B\x61\x01\x1B\x61\x00\x1B\x45\x01"
                        "\x1B\x45\x00\x0A\x1B\x70\x00\x19\xFA\x1B\x70\x01\x19\xFA\x1D\x56\x42\x00",
                        35));
  EscPosBuilder wide = escpos_begin(Paper::mm80);
  EXPECT_EQ(escpos_columns(wide), 48u);
  escpos_double(wide, true);
  EXPECT_EQ(escpos_columns(wide), 24u);
  // Finishing takes the builder over and adds nothing, neither a feed nor a cut: just the
  // initialising and the double size command are there.
  EXPECT_EQ(escpos_finish(std::move(wide)),
            (std::vector<std::uint8_t>{0x1B, 0x40, 0x1D, 0x21, 0x11}));
}

TEST(PrintableAscii, FoldsEachCodePoint) {
  const std::pair<std::string, std::string> cases[] = {
      // The sample: Café – £5 … “ok”
      {"Caf\xC3\xA9 \xE2\x80\x93 \xC2\xA3"
       "5 \xE2\x80\xA6 \xE2\x80\x9Cok\xE2\x80\x9D",
       "Cafe - GBP5 ... \"ok\""},
      {"a\tb", "a b"},
      {"one\r\ntwo words\n", "onetwo words"},  // line breaks vanish, even between words
      {std::string("\x00\x01\x1F\x7F", 4), ""},
      {"\xC2\x80\xC2\x9F", ""},  // C1 controls
      {"\xC2\xA0|\xE2\x80\x89|\xE2\x80\xAF", " | | "},
      {"\xC2\xB4\xE2\x80\x98\xE2\x80\x99", "'''"},
      {"\xC2\xB7\xE2\x80\xA2", "**"},
      {"\xE2\x80\x94\xE2\x88\x92", "--"},
      {"\xE2\x82\xAC"
       "5",
       "EUR5"},
      {"\xC3\x85\xC3\x86", "A?"},              // U+00C5 is A, U+00C6 is not mapped
      {"\xC3\x96\xC3\x97\xC3\x98", "Ox?"},     // U+00D6, D7 (multiplication sign), D8
      {"\xC3\xB8\xC3\x86", "??"},              // ø and Æ
      {"\xF0\x9F\x98\x80\xE4\xB8\xAD", "??"},  // an emoji, a CJK character
      {"e\xCC\x81", "e?"},                     // a combining mark is one "?"
      {"\xC2\xAD", "?"},                       // soft hyphen
      {"\xC4\x80", "?"},                       // U+0100
      {"\xEF\xBF\xBD", "?"},                   // U+FFFD itself
      // Ill-formed input: one "?" per ill-formed part, as the decoder gives it.
      {"a\xFF"
       "b",
       "a?b"},
      {"\xE2\x82"
       "a",
       "?a"},                        // a cut-off euro sign
      {"\xC0\xAF", "??"},            // an overlong slash
      {"\xED\xA0\x80", "???"},       // a surrogate
      {"\xF4\x90\x80\x80", "????"},  // above U+10FFFF
      {"", ""},
  };
  for (const auto& [text, folded] : cases) {
    EXPECT_EQ(printable_ascii(text), folded) << text;
  }
  // The edges of every Latin-1 range, U+00A0 to U+00FF in order.
  std::string latin1;
  // Code points from U+0080 to U+07FF take two bytes in UTF-8: the upper bits go into the lead
  // byte, the lower six into the second. For U+00E9 that is 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
  for (int cp = 0xA0; cp <= 0xFF; ++cp) {
    latin1 += static_cast<char>(0xC0 | (cp >> 6));
    latin1 += static_cast<char>(0x80 | (cp & 0x3F));
  }
  // The 96 code points give 99 characters, because the pound sign becomes three and the sharp s
  // two.
  EXPECT_EQ(printable_ascii(latin1), " " + std::string(2, '?') + "GBP" + std::string(16, '?') +
                                         "'" + std::string(2, '?') + "*" + std::string(8, '?') +
                                         "AAAAAA?CEEEEIIII?NOOOOOx?UUUU??ss"
                                         "aaaaaa?ceeeeiiii?nooooo??uuuu???");
  std::string ascii;
  // Stops before 0x7F, which is a control character and is dropped.
  for (int c = 0x20; c < 0x7F; ++c) ascii += static_cast<char>(c);
  EXPECT_EQ(printable_ascii(ascii), ascii);
}

// Text that fits the line is written untouched, with its spaces; only longer text is split into
// words and joined again by single spaces. A word longer than a line starts on a new one and is
// cut there, and its rest shares a line with what follows: 70 letters give 32, 32 and 6, and "
// end" joins the 6. Even empty text writes its newline.
TEST(EscPosWrap, FitsOrReflowsAtSpaces) {
  const std::string x70(70, 'x');
  std::string e_acute_32;  // 64 bytes, 32 letters
  for (int i = 0; i < 32; ++i) e_acute_32 += "\xC3\xA9";
  const struct {
    const char* what;
    std::string text;
    bool double_size;
    // The header case lands on the limit: without its line break, "DukaKampala Road" is exactly 16
    // characters and stays on one double-size line.
    std::string written;
  } cases[] = {
      {"exactly the columns", std::string(32, 'a'), false, std::string(32, 'a') + "\n"},
      {"one more", std::string(29, 'a') + " bcd", false, std::string(29, 'a') + "\nbcd\n"},
      {"fits with its spaces", "  two   words  ", false, "  two   words  \n"},
      {"spaces vanish when re-flowed", "  alpha   beta  gamma delta epsilon zeta eta theta  ",
       false, "alpha beta gamma delta epsilon\nzeta eta theta\n"},
      {"a long word cut into whole lines", x70 + " end", false,
       std::string(32, 'x') + "\n" + std::string(32, 'x') + "\nxxxxxx end\n"},
      {"a long word after others", "ab " + std::string(33, 'y'), false,
       "ab\n" + std::string(32, 'y') + "\ny\n"},
      {"a word of exactly the columns", "a " + std::string(32, 'z') + " b", false,
       "a\n" + std::string(32, 'z') + "\nb\n"},
      {"empty", "", false, "\n"},
      {"only spaces, longer than a line", std::string(40, ' '), false, "\n"},
      {"counted after folding", e_acute_32, false, std::string(32, 'e') + "\n"},
      {"an ellipsis counts three", std::string(30, 'a') + "\xE2\x80\xA6", false,
       std::string(30, 'a') + "..\n.\n"},
      {"double size wraps at 16", "QZT RECEIPT TWENTY", true, "QZT RECEIPT\nTWENTY\n"},
      {"line breaks in a header", "Duka\nKampala Road", true, "DukaKampala Road\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appended(
                  Paper::mm58, [&](EscPosBuilder& b) { escpos_wrap(b, c.text); }, c.double_size),
              c.written)
        << c.what;
  }
  EXPECT_EQ(appended(Paper::mm80, [](EscPosBuilder& b) { escpos_wrap(b, std::string(48, 'w')); }),
            std::string(48, 'w') + "\n");
}

// The right text has priority, and the left is cut to what remains after one space. With 10
// characters on the right, 32 - 10 - 1 leaves 21 of the 40 on the left; with 30, a single letter
// is left. Nothing moves to a second line. Both sides are folded before they are measured.
TEST(EscPosTwoColumns, TheAmountEndsInTheLastColumn) {
  const struct {
    std::string left;
    std::string right;
    bool double_size;
    std::string line;
  } cases[] = {
      {"TOTAL UGX", "12,000", false, "TOTAL UGX" + std::string(17, ' ') + "12,000\n"},
      {std::string(40, 'L'), std::string(10, 'R'), false,
       std::string(21, 'L') + " " + std::string(10, 'R') + "\n"},
      {"left", std::string(32, 'R'), false, " " + std::string(32, 'R') + "\n"},
      {"left", std::string(40, 'R'), false, " " + std::string(32, 'R') + "\n"},
      {"left", std::string(31, 'R'), false, " " + std::string(31, 'R') + "\n"},
      {"left", std::string(30, 'R'), false, "l " + std::string(30, 'R') + "\n"},
      {"", "", false, std::string(32, ' ') + "\n"},
      {"Cr\xC3\xA8me\nbr\xC3\xBBl\xC3\xA9"
       "e",
       "\xE2\x82\xAC"
       "5",
       false, "Cremebrulee" + std::string(17, ' ') + "EUR5\n"},
      {"2x Sugar", "3,000", true, "2x Sugar   3,000\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appended(
                  Paper::mm58, [&](EscPosBuilder& b) { escpos_two_columns(b, c.left, c.right); },
                  c.double_size),
              c.line)
        << c.left << " | " << c.right;
  }
  // `escpos_fit` keeps the first characters up to the limit and doesn't pad a shorter text.
  EXPECT_EQ(escpos_fit("abc", 2), "ab");
  EXPECT_EQ(escpos_fit("abc", 3), "abc");
  EXPECT_EQ(escpos_fit("abc", 9), "abc");
  EXPECT_EQ(escpos_fit("abc", 0), "");
  EXPECT_EQ(appended(Paper::mm80, [](EscPosBuilder& b) { escpos_two_columns(b, "If", "OK"); }),
            "If" + std::string(44, ' ') + "OK\n");
}

TEST(EscPosRule, IsTheColumnCountOfHyphens) {
  EXPECT_EQ(appended(Paper::mm58, [](EscPosBuilder& b) { escpos_rule(b); }),
            std::string(32, '-') + "\n");
  EXPECT_EQ(appended(Paper::mm80, [](EscPosBuilder& b) { escpos_rule(b); }),
            std::string(48, '-') + "\n");
  // In double size each hyphen is twice as wide, so 16 fill the line that takes 32 at normal size.
  EXPECT_EQ(appended(
                Paper::mm58, [](EscPosBuilder& b) { escpos_rule(b); }, true),
            std::string(16, '-') + "\n");
}

// Builds the expected bytes of one QR code as five GS ( k commands: model, module size, error
// correction, storing the data, printing. The data must be stored before the print command, which
// prints what the printer holds.
std::string qr_bytes(std::string_view folded, std::uint8_t module) {
  // The length field also counts the three bytes 31 50 30 between it and the data, so "ab" is
  // announced as 5.
  const std::size_t stored = folded.size() + 3;
  std::string out("\x1D\x28\x6B\x04\x00\x31\x41\x32\x00", 9);
  out += std::string("\x1D\x28\x6B\x03\x00\x31\x43", 7) + static_cast<char>(module);
  out += std::string("\x1D\x28\x6B\x03\x00\x31\x45\x31", 8);
  out += std::string("\x1D\x28\x6B", 3) + static_cast<char>(stored & 0xFF) +
         static_cast<char>(stored >> 8) + std::string("\x31\x50\x30", 3);
  out += folded;
  out += std::string("\x1D\x28\x6B\x03\x00\x31\x51\x30", 8);
  return out;
}

// Data over 7089 characters is not cut but leaves the builder unchanged, as does data that folds
// to nothing. The limit applies after folding: 7087 letters and a euro sign make 7090 and are
// refused. The module size is brought into 1 to 16 instead, so 0 prints as 1 and 200 as 16.
TEST(EscPosQr, FoldsFirstAndHoldsTheLimits) {
  const std::string max(7089, 'q');
  const struct {
    const char* what;
    std::string data;
    std::uint8_t size;
    std::string written;
  } cases[] = {
      {"small", "ab", 5, qr_bytes("ab", 5)},
      {"7089 bytes print", max, 5, qr_bytes(max, 5)},
      {"7090 bytes do not", max + "q", 5, ""},
      {"7089 after folding a longer text", max.substr(1) + "\n\xC3\xA9", 5,
       qr_bytes(max.substr(1) + "e", 5)},
      {"7090 after folding", max.substr(2) + "\xE2\x82\xAC", 5, ""},
      {"empty", "", 5, ""},
      {"empty after folding", "\r\n", 5, ""},
      {"size 0 is 1", "ab", 0, qr_bytes("ab", 1)},
      {"size 15", "ab", 15, qr_bytes("ab", 15)},
      {"size 16", "ab", 16, qr_bytes("ab", 16)},
      {"size 200 is 16", "ab", 200, qr_bytes("ab", 16)},
      {"the euro counts three",
       "\xE2\x82\xAC"
       "1",
       5, qr_bytes("EUR1", 5)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appended(Paper::mm58, [&](EscPosBuilder& b) { escpos_qr(b, c.data, c.size); }),
              c.written)
        << c.what;
  }
  // The stored length is k + 3, low byte first: 7092 = 0x1BB4.
  const std::string big = appended(Paper::mm58, [&](EscPosBuilder& b) { escpos_qr(b, max, 5); });
  // The first three commands take 9 + 8 + 8 = 25 bytes, so the store command starts at offset 25.
  EXPECT_EQ(big.substr(25, 8), std::string("\x1D\x28\x6B\xB4\x1B\x31\x50\x30", 8));
}

TEST(EscPosRaster, WritesTheImageOrNothing) {
  // Ten pixels need two bytes a row, so two rows take four. The header gives the width in bytes
  // and the height in rows, each low byte first.
  RasterImage image{{0xFF, 0xC0, 0x80, 0x00}, 10, 2};
  EXPECT_EQ(appended(Paper::mm58, [&](EscPosBuilder& b) { escpos_raster(b, image); }),
            std::string("\x1D\x76\x30\x00\x02\x00\x02\x00\xFF\xC0\x80\x00", 12));
  // Both sizes need checking past one row or byte: 384 pixels are 48 = 0x30 bytes, and 300 rows
  // are 0x012C, sent as 2C 01.
  RasterImage wide{std::vector<std::uint8_t>(48 * 300, 0x55), 384, 300};
  EXPECT_EQ(appended(Paper::mm58, [&](EscPosBuilder& b) { escpos_raster(b, wide); }).substr(0, 8),
            std::string("\x1D\x76\x30\x00\x30\x00\x2C\x01", 8));
  // A size that the data does not match would make the printer read image
  // bytes as commands (or wait for more): nothing is written.
  const RasterImage broken[] = {
      {{0xFF, 0xC0, 0x80}, 10, 2},
      {{0xFF}, 0, 1},
      {{}, 8, 0},
      {std::vector<std::uint8_t>(8 * 70000, 0), 8, 70000},
  };
  for (const RasterImage& b : broken) {
    EXPECT_EQ(appended(Paper::mm58, [&](EscPosBuilder& builder) { escpos_raster(builder, b); }), "")
        << b.width << "x" << b.height;
  }
}

// Rounding works on the exact binary value, and trailing zeros go together with a bare point:
// 1.0004 becomes 1.000 and then "1". In a tie the even digit wins, so 0.0625 gives 0.062 but
// 0.1875 gives 0.188. Negative zero is a whole number and loses its sign, while -0.0004 is rounded
// and keeps it.
TEST(FormatQty, WholeNumbersPlainOthersToThreeDecimals) {
  const std::pair<double, const char*> cases[] = {
      {3.0, "3"},
      {-3.0, "-3"},
      {0.0, "0"},
      {-0.0, "0"},
      {0.5, "0.5"},
      {2.25, "2.25"},
      {0.125, "0.125"},
      {2.5, "2.5"},
      {0.0625, "0.062"},  // an exact tie goes to the even digit
      {0.1875, "0.188"},
      {1.0004, "1"},
      {1.0005, "1"},      // just below the tie in binary
      {0.0015, "0.002"},  // just above it
      {-0.0004, "-0"},
      {123.4567, "123.457"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1000000000000000"},
      {-1e15, "-1000000000000000"},
      {1e16, "10000000000000000"},
      {1e15 + 0.5 * 0.25, "1000000000000000.125"},
      {std::numeric_limits<double>::infinity(), "inf"},
  };
  for (const auto& [qty, text] : cases) {
    EXPECT_EQ(format_qty(qty), text) << qty;
  }
  // The largest double is written out in all its 309 digits, with no exponent.
  EXPECT_EQ(format_qty(std::numeric_limits<double>::max()).size(), 309u);
  // How NaN is spelled is left open; it just may not contain a decimal point.
  EXPECT_EQ(format_qty(std::nan("")).find('.'), std::string::npos);
}

}  // namespace
}  // namespace qzt
