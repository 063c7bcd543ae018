#include "print/stored_printer_settings.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "db/meta.h"
#include "db/meta_keys.h"
#include "log.h"

namespace qzt {

namespace {

// Whether `text` is a value not logged before in this process: the charge
// and every print read the settings again. The last few values are kept
// (by their hash), enough for a till whose settings change now and then.
bool first_time_unusable(std::string_view text) {
  constexpr std::size_t kKept = 32;
  static std::mutex mutex;
  static std::vector<std::size_t> seen;
  const std::size_t hash = std::hash<std::string_view>{}(text);
  std::lock_guard lock(mutex);
  if (std::find(seen.begin(), seen.end(), hash) != seen.end()) return false;
  if (seen.size() == kKept) seen.erase(seen.begin());
  seen.push_back(hash);
  return true;
}

// Why the stored text is no PrinterSettings: placed by the path of the value
// at fault (`target.port`) when the text is JSON, else by line and column.
std::string unusable_reason(std::string_view text, const json::Error& error) {
  if (auto value = json::parse_value(text)) {
    if (auto read = json::read_value<PrinterSettings>(*value); !read) return read.error().message;
  }
  return error.message;
}

}  // namespace

DbResult<std::optional<PrinterSettings>> stored_printer_settings(Db& db) {
  auto stored = meta_get(db, meta_key::kDevicePrinter);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::optional<PrinterSettings>();
  auto settings = read_printer_settings(**stored);
  if (!settings) {
    if (first_time_unusable(**stored)) {
      logger()->warn(
          "the printer settings `{}` can't be used, so receipts are shown in the print window "
          "without their header and footer: {}",
          meta_key::kDevicePrinter, unusable_reason(**stored, settings.error()));
    }
    return std::optional<PrinterSettings>();
  }
  return std::optional<PrinterSettings>(std::move(*settings));
}

}  // namespace qzt
