/*
 * Parses printer settings text through the PrinterSettings JSON record description.
 */
#include "print/settings.h"

namespace qzt {

json::Result<PrinterSettings> read_printer_settings(std::string_view text) {
  return json::read<PrinterSettings>(text);
}

}  // namespace qzt
