// The till's printer settings as the store keeps them, under the meta key
// "device:printer". Used by the charge and by print_sale.
#pragma once

#include <optional>

#include "db/sqlite.h"
#include "print/settings.h"

namespace qzt {

// The stored "device:printer" settings: none when there is no value or it
// does not read as PrinterSettings. Such a value is logged as a warning,
// with what is wrong with it, the first time it is read in this process
// (not the value itself). A store failure is the caller's to answer or pass
// over. Runs under the caller's store lock.
DbResult<std::optional<PrinterSettings>> stored_printer_settings(Db& db);

}  // namespace qzt
