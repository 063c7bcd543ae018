#include "backup/slug.h"

#include <string_view>

#include "filing/names.h"
#include "text/ascii.h"
#include "text/unicode.h"

namespace qzt {

namespace {

constexpr std::string_view kFallback = "workspace";
constexpr std::size_t kMaxSlug = 48;

}  // namespace

std::string backup_slug(const BackupInfo& info) {
  std::string_view source = kFallback;
  if (info.business_name && !trim_white_space(*info.business_name).empty()) {
    source = *info.business_name;
  } else if (info.business_id) {
    source = *info.business_id;
  }
  const std::string safe = ascii_lower(sanitize_file_name(source));
  // Each character that is not an ASCII letter or digit (every byte of a
  // non-ASCII one included) separates pieces; pieces are joined by one "-".
  std::string slug;
  bool gap = false;
  for (char c : safe) {
    if (!is_ascii_alnum(c)) {
      gap = !slug.empty();
      continue;
    }
    if (gap) slug.push_back('-');
    gap = false;
    slug.push_back(c);
  }
  if (slug.empty()) return std::string(kFallback);
  // Only ASCII is left, so 48 bytes are 48 characters.
  if (slug.size() > kMaxSlug) slug.resize(kMaxSlug);
  return slug;
}

}  // namespace qzt
