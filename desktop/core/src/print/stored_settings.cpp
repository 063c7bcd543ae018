/*
 * Fetches the stored printer settings and parses them: a failed store read is passed on as an
 * error, while an absent or unparsable value gives an empty optional.
 */
#include "print/stored_settings.h"

#include "db/meta.h"
#include "db/meta_keys.h"

namespace qzt {

DbResult<std::optional<PrinterSettings>> stored_printer_settings(Db& db) {
  auto stored = meta_get(db, meta_key::kDevicePrinter);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::optional<PrinterSettings>();
  auto settings = read_printer_settings(**stored);
  if (!settings) return std::optional<PrinterSettings>();
  return std::optional<PrinterSettings>(std::move(*settings));
}

}  // namespace qzt
