// Printing a sale stored on this till: its ESC/POS receipt on the till's
// printer, or without a printer target its receipt page in the print window.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.h"
#include "print/receipt.h"
#include "print/settings.h"
#include "till/records.h"

namespace qzt {

// One printed line per sold line: the name, then " - " and the note when
// there is one (even empty), then " (was {catalog price})" when the price
// was overridden; qty as it stands; the weighed quantity as its label.
std::vector<ReceiptLine> receipt_lines_for_sale(const std::vector<SaleLine>& lines,
                                                std::string_view currency);

// The paper receipt of a stored sale: its receipt number (else the
// provisional one), `printed_at` unchanged, its lines, totals and rounding,
// and its fiscal block's string keys (a fiscal value that is no object gives
// an empty block; no fiscal value, none).
Receipt receipt_for_sale(const Sale& sale, std::string printed_at);

// The settings' header and footer; an "On account" sale's footer is
// "NOT PAID - ON ACCOUNT. " followed by the settings' footer.
Template receipt_template_for_sale(const Sale& sale, const PrinterSettings& settings);

// The command: the sale and the printer settings read under one store lock,
// released before anything is built; with a printer target the receipt goes
// to the printer (the drawer kicked when `open_drawer`, else as the settings
// say), otherwise the receipt page is shown in the print window and filed
// when the filing settings ask for printed pages. Answers null; a printer
// failure is the command's failure, never a fall-back to the window.
void print_sale(HandlerCall call, std::string client_ref, std::string printed_at,
                std::optional<bool> open_drawer);

}  // namespace qzt
