// Safe names and document file names.
#include "filing/names.h"

#include <gtest/gtest.h>

#include <string>

#include "text/unicode.h"

namespace qzt {
namespace {

// Tables of input and expected output pin down two functions. sanitize_file_name turns arbitrary
// text into one name that fits the limits, and build_file_name adds the choice of extension and
// the fallbacks for an empty name. The helper here builds the long inputs that reach the length
// limits. Rows are independent of each other, and every failure prints its input so the row can be
// found.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(SanitizeFileName, StepsInOrder) {
  struct Case {
    std::string text, expected;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, four bytes
  // The rows fix an order of steps. Control characters become dashes before runs of white space
  // shrink to one space, so a tab gives "two-words". The length cut comes before the last trim: 79
  // letters plus ".b" are 81 characters, the cut to 80 ends in a dot, and 79 remain. Split
  // literals stop a hex escape from taking the letters after it as digits.
  const Case cases[] = {
      {"CON", "_CON"},
      {"con.txt", "_con.txt"},
      {"lpt1 .log", "_lpt1 .log"},
      {"Nul", "_Nul"},
      {"COM9.tar.gz", "_COM9.tar.gz"},
      {"COM0", "COM0"},
      {"LPT10", "LPT10"},
      {"CONSOLE", "CONSOLE"},
      {"a:b?c", "a-b-c"},
      {"q\"u*o/t<e>s\\a|b", "q-u-o-t-e-s-a-b"},
      {"two\twords", "two-words"},  // a control character before it is white space
      {"line\r\nend", "line--end"},
      {"del\x7F"
       "c1\xC2\x85"
       "x",
       "del-c1-x"},  // U+007F and U+0085
      {"  many \u00A0  spaces\u3000here  ", "many spaces here"},
      {"--.report.--", "report"},
      {"...", ""},
      {"", ""},
      {" - . ", ""},
      {"Caf\u00E9 \u65E5\u672C \u0627\u0644\u0639\u0631\u0628\u064A\u0629",
       "Caf\u00E9 \u65E5\u672C \u0627\u0644\u0639\u0631\u0628\u064A\u0629"},
      {repeat("a", 100), repeat("a", 80)},
      {repeat("a", 79) + ".b", repeat("a", 79)},   // the cut leaves a dot at the end
      {repeat("a", 79) + " bc", repeat("a", 79)},  // ... or a space
      {"bad\xFF"
       "byte",
       "bad\uFFFD"
       "byte"},
      // 80 code points of four bytes each are 320 bytes: cut to 57 of them (228 bytes).
      {repeat(emoji, 80), repeat(emoji, 57)},
      {"a" + repeat("\u00E9", 79), "a" + repeat("\u00E9", 79)},  // 159 bytes, kept whole
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.text), c.expected) << c.text;
}

TEST(SanitizeFileName, NeverLongerThanTheLimitAndAlwaysWholeCharacters) {
  // The pieces have characters of two, three and four bytes and a mix with ASCII, so a cut by
  // bytes can fall inside a character at different offsets. Eighty three-byte characters make 240
  // bytes, so there too the byte limit decides, not the count of 80.
  for (std::string_view piece : {"\u00E9", "\u65E5", "\xF0\x9F\x98\x80", "ab\u00E9"}) {
    for (int count = 1; count < 120; ++count) {
      const std::string name = sanitize_file_name(repeat(piece, count));
      EXPECT_LE(name.size(), kMaxNameBytes);
      EXPECT_TRUE(is_valid_utf8(name)) << piece << " x" << count;
    }
  }
}

TEST(BuildFileName, OwnExtensionElseTheDefault) {
  struct Case {
    std::string suggested, default_name, default_ext, expected;
  };
  // Only the part after the last slash or backslash counts. An extension is kept, in lower case,
  // when one to ten ASCII letters or digits follow the last dot: "x.abcdefghij" has ten, while
  // eleven get the default added. A default extension loses its other characters and is cut to
  // ten, and "html" replaces an empty one. An empty name falls back to the default name, then to
  // "document".
  const Case cases[] = {
      {"Receipt-P-0001.html", "d", "pdf", "Receipt-P-0001.html"},
      {"report.final version", "d", "pdf", "report.final version.pdf"},
      {"C:\\Users\\me\\Downloads\\Scan.PDF", "d", "pdf", "Scan.pdf"},
      {"/home/me/x/notes.TXT", "d", "pdf", "notes.txt"},
      {"archive.tar.gz", "d", "pdf", "archive.tar.gz"},
      {".env", "d", "txt", "env.txt"},
      {"", "receipts-2024-05-01", ".PDF", "receipts-2024-05-01.pdf"},
      {"   ", "receipts-2024-05-01", "pdf", "receipts-2024-05-01.pdf"},
      {"x", "d", "...", "x.html"},
      {"x", "d", "  ", "x.html"},
      {"x", "d", "", "x.html"},
      {"x.abcdefghijk", "d", "pdf", "x.abcdefghijk.pdf"},
      {"x.abcdefghij", "d", "pdf", "x.abcdefghij"},
      {"x", "d", "tar.gz", "x.targz"},
      {"x", "d", "abcdefghijklmno", "x.abcdefghij"},
      {"folder/", "invoices-today", "pdf", "invoices-today.pdf"},
      {"folder\\", "", "pdf", "document.pdf"},
      {"...", "...", "png", "document.png"},
      {"CON.txt", "d", "pdf", "_CON.txt"},
      {"bad:name?.png", "d", "pdf", "bad-name.png"},
      {"report.", "d", "pdf", "report.pdf"},
      {"  spaced out.PdF  ", "d", "bin", "spaced out.pdf"},
      {"r\u00E9sum\u00E9.d\u00F3c", "d", "pdf", "r\u00E9sum\u00E9.d\u00F3c.pdf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_file_name(c.suggested, c.default_name, c.default_ext), c.expected)
        << c.suggested << " | " << c.default_name << " | " << c.default_ext;
  }
}

}  // namespace
}  // namespace qzt
