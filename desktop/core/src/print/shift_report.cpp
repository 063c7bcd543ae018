/*
 * Prints a till shift report as ESC/POS bytes. shift_report_rows decides the rows for paper, and
 * this code words them and adds them to one builder in print order: centred heading, times,
 * takings, drawer movements, cash, closing line. Alignment, bold and double size are modes that
 * stay on until changed, so each switch must be undone before text that should not have it.
 */
#include "print/shift_report.h"

#include <fmt/format.h>

#include "money.h"
#include "print/escpos.h"
#include "print/shift_report_rows.h"

namespace qzt {

std::vector<std::uint8_t> shift_report_escpos(const ShiftReport& report, Paper paper) {
  const ShiftReportRows rows = shift_report_rows(report, ShiftLayout::paper);
  // Every amount is formatted in the report's currency, and Int128 lets wide sums through
  // unshortened.
  auto money = [&](Int128 amount) { return format_minor(amount, report.currency); };

  EscPosBuilder b = escpos_begin(paper);
  escpos_align(b, Align::centre);
  escpos_bold(b, true);
  escpos_double(b, true);
  escpos_wrap(b, rows.z ? "Z REPORT" : "X REPORT");
  escpos_double(b, false);
  escpos_bold(b, false);
  escpos_wrap(b, report.business_name.value_or(""));
  escpos_wrap(b, report.till_label.value_or(""));
  escpos_wrap(b, report.printed_at);
  // Only a report that is not a Z carries this line, matching the "Continues" at its end.
  if (!rows.z) escpos_wrap(b, "Shift open - nothing closed yet");

  // Each row as the paper words it; bold rows are set bold around their line.
  auto draw = [&](const ShiftRow& row) {
    switch (row.kind) {
      case ShiftRowKind::opened:
        return escpos_wrap(b, "Opened  " + row.text);
      case ShiftRowKind::closed:
        return escpos_wrap(b, "Closed  " + row.text);
      case ShiftRowKind::sales:
        escpos_bold(b, true);
        escpos_two_columns(b, "SALES", fmt::format("{}", row.count));
        return escpos_bold(b, false);
      case ShiftRowKind::tender:
        // The indent sets a tender under the SALES line: a text "Cash" with a count of 12 reads "
        // Cash x12".
        return escpos_two_columns(b, fmt::format("  {} x{}", row.text, row.count),
                                  money(row.amount));
      case ShiftRowKind::gross:
        return escpos_two_columns(b, "Gross", money(row.amount));
      case ShiftRowKind::returned:
        return escpos_two_columns(b, fmt::format("Returned x{}", row.count), money(row.amount));
      case ShiftRowKind::movement:
        return escpos_two_columns(b, fmt::format("  {}: {}", row.label, row.text),
                                  money(row.amount));
      case ShiftRowKind::opening_float:
        return escpos_two_columns(b, "Opening float", money(row.amount));
      case ShiftRowKind::less_paid_out:
        return escpos_two_columns(b, "Less paid out", money(row.amount));
      case ShiftRowKind::less_banked:
        return escpos_two_columns(b, "Less banked", money(row.amount));
      case ShiftRowKind::plus_cash_in:
        return escpos_two_columns(b, "Plus cash in", money(row.amount));
      case ShiftRowKind::expected_cash:
        escpos_bold(b, true);
        escpos_two_columns(b, "EXPECTED CASH", money(row.amount));
        return escpos_bold(b, false);
      case ShiftRowKind::counted_cash:
        return escpos_two_columns(b, "Counted", money(row.amount));
      case ShiftRowKind::variance:
        // No variance is the one character 0, not a money text.
        escpos_bold(b, true);
        // A surplus of 500 gets a "+" in front of its money text, while a shortage brings its own
        // minus.
        escpos_two_columns(b, "VARIANCE",
                           row.amount == 0 ? "0" : (row.amount > 0 ? "+" : "") + money(row.amount));
        return escpos_bold(b, false);
      case ShiftRowKind::reason:
        return escpos_wrap(b, "Reason: " + row.text);
    }
  };
  auto draw_all = [&](const std::vector<ShiftRow>& section) {
    for (const ShiftRow& row : section) draw(row);
  };

  // Ends the heading's centring, so the rows start at the left edge.
  escpos_align(b, Align::left);
  escpos_rule(b);
  draw_all(rows.times);
  escpos_rule(b);
  draw_all(rows.takings);
  // Without movements the whole section is left out, its rule and title included.
  if (!rows.movements.empty()) {
    escpos_rule(b);
    escpos_bold(b, true);
    escpos_wrap(b, "DRAWER");
    escpos_bold(b, false);
    draw_all(rows.movements);
  }
  escpos_rule(b);
  draw_all(rows.cash);

  escpos_feed(b);
  escpos_align(b, Align::centre);
  escpos_wrap(b, rows.z ? "End of shift" : "Continues");
  // The builder is moved from here, so nothing may be added to it after this call.
  return escpos_end(std::move(b), false);
}

}  // namespace qzt
