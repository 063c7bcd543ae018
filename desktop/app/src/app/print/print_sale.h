// Printing a sale stored on this till: its ESC/POS receipt on the till's
// printer, or without a printer target its receipt page in the print window.
// Both are drawn from the core's one reading of the sale (print/sale_receipt.h).
#pragma once

#include <optional>
#include <string>

#include "app/command.h"

namespace qzt {

// The command: the sale and the printer settings read under one store lock,
// released before anything is built; with a printer target the receipt goes
// to the printer (the drawer kicked when `open_drawer`, else as the settings
// say), otherwise the receipt page is shown in the print window and filed
// when the filing settings ask for printed pages. Answers null; a printer
// failure is the command's failure, never a fall-back to the window.
void print_sale(HandlerCall call, std::string client_ref, std::string printed_at,
                std::optional<bool> open_drawer);

}  // namespace qzt
