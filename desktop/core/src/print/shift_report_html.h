// The X or Z shift report as a self-contained HTML page for an 80 mm roll:
// the rows of the printed report (print/shift_report_rows.h) in the page's
// own wording, every data value escaped.
#pragma once

#include <string>

#include "print/shift_report_records.h"

namespace qzt {

// The page as UTF-8. Never fails.
std::string shift_report_html(const ShiftReport& report);

}  // namespace qzt
