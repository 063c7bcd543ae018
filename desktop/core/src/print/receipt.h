// A till receipt's ESC/POS document, of a composed receipt
// (print/receipt_records.h) or of rows already decided for paper.
#pragma once

#include <cstdint>
#include <vector>

#include "print/raster.h"
#include "print/receipt_records.h"
#include "print/settings.h"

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

}  // namespace qzt
