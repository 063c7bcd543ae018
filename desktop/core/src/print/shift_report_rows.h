// The rows of an X or Z report, decided once for both layouts: which rows a
// report has (a Z report's or an X report's), in which order and with which
// figures and names. The paper layout (shift_report_escpos) and the page
// (shift_report_html) only word and draw them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "money.h"
#include "print/shift_report_records.h"

namespace qzt {

enum class ShiftRowKind {
  opened,         // text: opened_at
  closed,         // text: closed_at
  sales,          // count: sales_count
  tender,         // text: the tender's label; count; amount
  gross,          // amount
  returned,       // count: returned_count (above 0); amount: returned_minor
  movement,       // text: the movement's note; label: its kind's name; amount
  opening_float,  // amount
  less_paid_out,  // amount: the payouts total negated
  less_banked,    // amount: the drops total negated
  plus_cash_in,   // amount
  expected_cash,  // amount
  counted_cash,   // amount
  variance,       // amount: variance_minor, 0 when there is none
  reason,         // text: the variance reason, underscores as spaces
};

struct ShiftRow {
  ShiftRowKind kind{};
  std::string text{};
  std::string_view label{};
  int64_t count = 0;
  Int128 amount = 0;
};

// Where the rows are drawn. The two differ in three texts only: on paper
// the closing time and the variance reason are trimmed (a blank closing time
// is no row) and a movement's note is cut to 14 code points; the page shows
// all three as given (a closing time of spaces is a row, an empty one none).
enum class ShiftLayout { paper, page };

struct ShiftReportRows {
  bool z = false;                   // a Z report (is_z_report)
  std::vector<ShiftRow> times;      // opened, then closed when there is one
  std::vector<ShiftRow> takings;    // sales, the tenders, gross, returned
  std::vector<ShiftRow> movements;  // empty: the report has no drawer block
  // Opening float, the non-zero totals, expected cash; with a count the
  // counted cash, the variance and (when not blank) its reason.
  std::vector<ShiftRow> cash;
};

// True for a Z report: `kind` is the one character z or Z.
bool is_z_report(const ShiftReport& report);

// The printed name of a drawer movement's kind: "Banked" for "drop", "Paid
// out" for "payout", "Cash in" for anything else; the HTML page writes it
// unescaped.
std::string_view movement_label(std::string_view kind);

ShiftReportRows shift_report_rows(const ShiftReport& report, ShiftLayout layout);

}  // namespace qzt
