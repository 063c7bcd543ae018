/*
 * Percent-encodes an old id byte by byte, so that it stays one segment of a path.
 */
#include "legacy/path_segment.h"

#include "text/ascii.h"

namespace qzt {

std::optional<std::string> legacy_path_segment(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(id.size());
  for (char ch : id) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_url_unreserved(ch)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // The high four bits come first: "/" is 0x2F and becomes %2F.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  return out;
}

}  // namespace qzt
