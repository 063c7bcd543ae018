/*
 * Builds file names in two layers: a sanitizer for any single name, and a builder that splits a
 * suggested name into stem and extension, sanitizes only the stem and joins the two again. The
 * builder tries the suggested stem, then the default name, then a fixed word, moving on when the
 * sanitizer leaves nothing. The extension skips the sanitizer because it is already limited to
 * ASCII letters and digits.
 */
#include "filing/names.h"

#include <unicode/uchar.h>

#include <array>
#include <string_view>

#include "text/ascii.h"
#include "text/unicode.h"

namespace qzt {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool replaced_by_hyphen(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  return std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos;
}

// Narrows the caller's view in place. The end is trimmed whatever `front` says; the flag only adds
// the start.
void trim_chars(std::string_view& text, std::string_view chars, bool front) {
  if (front) {
    while (!text.empty() && chars.find(text.front()) != std::string_view::npos) {
      text.remove_prefix(1);
    }
  }
  while (!text.empty() && chars.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
}

bool reserved_device_name(std::string_view name) {
  static constexpr std::array<std::string_view, 22> kReserved = {
      "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
      "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  // Only the part before the first dot counts, so "con.txt" is reserved and "console" is not.
  // Trimming also catches "nul .txt".
  const std::string base = ascii_upper(trim_white_space(name.substr(0, name.find('.'))));
  for (std::string_view reserved : kReserved) {
    if (base == reserved) return true;
  }
  return false;
}

}  // namespace

std::string sanitize_file_name(std::string_view text) {
  // Steps 1 and 2 in one pass: forbidden characters become "-", white space
  // separates pieces joined by one space.
  std::string joined;
  joined.reserve(text.size());
  // A run of white space only sets this flag. The space is written when the next kept character
  // arrives, so a run at the end leaves nothing.
  bool gap = false;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8_char(text.substr(i));
    std::string_view bytes = c.valid ? text.substr(i, c.length) : kReplacement;
    i += c.length;
    // Tested before white space, so a tab inside the text becomes "-" and not a space: "a\tb"
    // gives "a-b".
    if (c.valid && replaced_by_hyphen(c.code_point)) {
      bytes = "-";
    } else if (c.valid && u_isUWhiteSpace(static_cast<UChar32>(c.code_point))) {
      gap = !joined.empty();
      continue;
    }
    if (gap) joined += ' ';
    gap = false;
    joined.append(bytes);
  }
  std::string_view name = joined;
  trim_chars(name, " -.", true);
  if (name.empty()) return {};
  name = cut_code_points(name, 80);
  if (name.size() > kMaxNameBytes) {
    // name[end] is the first byte cut off. While it is a UTF-8 continuation byte the cut falls
    // inside a character, so it moves back to the lead byte: 80 characters of 3 bytes are 240
    // bytes, and the cut goes from 230 to 228.
    std::size_t end = kMaxNameBytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    name = name.substr(0, end);
  }
  // The cuts above can leave a dot or space at the end that the first trim could not see.
  trim_chars(name, ". ", false);
  // Checked after trimming, which can bring out a device name: "-con-" has become "con" by now.
  if (reserved_device_name(name)) return "_" + std::string(name);
  return std::string(name);
}

std::string build_file_name(std::string_view suggested_name, std::string_view default_name,
                            std::string_view default_ext) {
  std::string_view base = suggested_name;
  if (std::size_t slash = base.find_last_of("/\\"); slash != std::string_view::npos) {
    base.remove_prefix(slash + 1);
  }
  base = trim_white_space(base);

  std::string extension;
  std::string_view given = default_ext;
  while (!given.empty() && given.front() == '.') given.remove_prefix(1);
  for (char c : given) {
    if (extension.size() == 10) break;
    if (is_ascii_alnum(c)) extension += c;
  }
  if (extension.empty()) extension = "html";

  std::string_view stem = base;
  // In "report.final draft" the text after the dot holds a space, so the whole name stays the stem
  // and the default extension is added. ".profile" has its only dot in front and is treated the
  // same way.
  if (std::size_t dot = base.rfind('.'); dot != std::string_view::npos && dot > 0) {
    std::string_view own = base.substr(dot + 1);
    bool usable = !own.empty() && own.size() <= 10;
    for (char c : own) usable = usable && is_ascii_alnum(c);
    if (usable) {
      extension = own;
      stem = base.substr(0, dot);
    }
  }
  std::string name = sanitize_file_name(stem);
  if (name.empty()) name = sanitize_file_name(default_name);
  if (name.empty()) name = "document";
  return name + "." + ascii_lower(extension);
}

}  // namespace qzt
