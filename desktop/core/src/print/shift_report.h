// The X and Z shift reports' ESC/POS layout, of the figures of a shift
// (print/shift_report_records.h).
#pragma once

#include <cstdint>
#include <vector>

#include "print/settings.h"
#include "print/shift_report_records.h"

namespace qzt {

// The report's bytes: heading, shift times, sales by tender, returns, drawer
// movements, the cash figures and the count with its variance; two feeds and
// the cut, never a drawer kick. Never fails.
std::vector<std::uint8_t> shift_report_escpos(const ShiftReport& report, Paper paper);

}  // namespace qzt
