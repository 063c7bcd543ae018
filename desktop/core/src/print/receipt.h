// A till receipt's ESC/POS document, of a composed receipt
// (print/receipt_records.h), of rows already decided for paper, or of a
// stored sale as print_sale sends it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "print/raster.h"
#include "print/receipt_records.h"
#include "print/settings.h"
#include "till/records.h"

namespace qzt {

// The receipt's bytes: logo (when given), the header large and bold, number
// and time, customer, one line per item with its amount flush right (a long
// name is cut, never wrapped), the total, the cash rounding and the amount
// paid in cash when there is rounding, the fiscal block when there is one,
// the footer, two feeds, the drawer kick when asked, the cut. Never fails.
std::vector<std::uint8_t> receipt_escpos(const Receipt& receipt, const Template& template_texts,
                                         const RasterImage* logo, Paper paper, bool kick_drawer);

// The same document of rows already decided for paper (print/receipt_rows.h):
// a stored sale's are made from the sale itself.
struct ReceiptRows;
std::vector<std::uint8_t> receipt_escpos(const ReceiptRows& rows, const RasterImage* logo,
                                         Paper paper, bool kick_drawer);

// A stored sale's document on the settings' paper: its facts (receipt_facts,
// `printed_at` as given, no business name) with the header and footer of
// receipt_template_for_sale, decided for paper, no logo, the drawer kicked
// when `kick_drawer`.
std::vector<std::uint8_t> sale_receipt_escpos(const Sale& sale, const PrinterSettings& settings,
                                              std::string_view printed_at, bool kick_drawer);

}  // namespace qzt
