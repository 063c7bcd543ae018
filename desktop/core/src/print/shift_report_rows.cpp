/*
 * Goes once through the report's figures in printing order and sorts them into the row lists that
 * both layouts draw. Counts and amounts are taken as given, apart from the payouts and drops
 * totals, which change sign; nothing is added up or checked against the rest. The layout argument
 * affects texts alone. Each row owns a copy of its text, so the rows do not depend on the report
 * staying alive.
 */
#include "print/shift_report_rows.h"

#include <algorithm>

#include "text/unicode.h"

namespace qzt {

bool is_z_report(const ShiftReport& report) { return report.kind == "z" || report.kind == "Z"; }

// The views point at string literals, which last as long as the program, so a row can keep its
// label as a view.
std::string_view movement_label(std::string_view kind) {
  if (kind == "drop") return "Banked";
  if (kind == "payout") return "Paid out";
  return "Cash in";
}

namespace {

// Limits the note before folding, not its printed width: 14 euro signs become 42 characters once
// each is folded to "EUR".
constexpr std::size_t kPaperNoteCodePoints = 14;

// The closing time, when the layout shows one.
std::optional<std::string> closed_text(const std::optional<std::string>& closed_at,
                                       ShiftLayout layout) {
  if (!closed_at) return std::nullopt;
  // A view into the report's own string; the copy is made only when there is a row to fill.
  const std::string_view shown =
      layout == ShiftLayout::paper ? trim_white_space(*closed_at) : std::string_view(*closed_at);
  if (shown.empty()) return std::nullopt;
  return std::string(shown);
}

}  // namespace

ShiftReportRows shift_report_rows(const ShiftReport& report, ShiftLayout layout) {
  const bool paper = layout == ShiftLayout::paper;
  ShiftReportRows rows;
  rows.z = is_z_report(report);

  rows.times.push_back({ShiftRowKind::opened, report.opened_at});
  if (auto closed = closed_text(report.closed_at, layout)) {
    rows.times.push_back({ShiftRowKind::closed, std::move(*closed)});
  }

  rows.takings.push_back({.kind = ShiftRowKind::sales, .count = report.sales_count});
  for (const TenderTotal& tender : report.by_tender) {
    rows.takings.push_back({.kind = ShiftRowKind::tender,
                            .text = tender.label,
                            .count = tender.count,
                            .amount = tender.amount_minor});
  }
  rows.takings.push_back({.kind = ShiftRowKind::gross, .amount = report.gross_minor});
  // The count alone decides this row: at 0, returned_minor is not looked at.
  if (report.returned_count > 0) {
    rows.takings.push_back({.kind = ShiftRowKind::returned,
                            .count = report.returned_count,
                            .amount = report.returned_minor});
  }

  for (const CashMovement& movement : report.cash_movements) {
    // A movement without a reason still gets its row, with an empty text.
    const std::string_view reason =
        movement.reason ? std::string_view(*movement.reason) : std::string_view{};
    // Cut by code points before folding, so a letter is never split.
    rows.movements.push_back(
        {.kind = ShiftRowKind::movement,
         .text = std::string(paper ? cut_code_points(reason, kPaperNoteCodePoints) : reason),
         .label = movement_label(movement.kind),
         .amount = movement.amount_minor});
  }

  // Negating -2^63 leaves the 64-bit range: the totals are negated in 128 bits.
  rows.cash.push_back({.kind = ShiftRowKind::opening_float, .amount = report.opening_float_minor});
  // A payouts total of 500 gives a row of -500. The widening has to come before the minus sign.
  if (report.payouts_total_minor != 0) {
    rows.cash.push_back(
        {.kind = ShiftRowKind::less_paid_out, .amount = -Int128{report.payouts_total_minor}});
  }
  if (report.drops_total_minor != 0) {
    rows.cash.push_back(
        {.kind = ShiftRowKind::less_banked, .amount = -Int128{report.drops_total_minor}});
  }
  if (report.cash_in_total_minor != 0) {
    rows.cash.push_back({.kind = ShiftRowKind::plus_cash_in, .amount = report.cash_in_total_minor});
  }
  rows.cash.push_back({.kind = ShiftRowKind::expected_cash, .amount = report.expected_cash_minor});
  // Tests presence, not value: a drawer counted at 0 still gets its counted cash and variance
  // rows.
  if (report.counted_cash_minor) {
    rows.cash.push_back({.kind = ShiftRowKind::counted_cash, .amount = *report.counted_cash_minor});
    rows.cash.push_back(
        {.kind = ShiftRowKind::variance, .amount = report.variance_minor.value_or(0)});
    if (report.variance_reason) {
      // Blankness is tested before the underscores are replaced, so a reason of "_" still gets a
      // row, whose text is one space. The page uses the trimmed text for this test only.
      if (auto trimmed = trim_white_space(*report.variance_reason); !trimmed.empty()) {
        std::string reason(paper ? trimmed : std::string_view(*report.variance_reason));
        std::replace(reason.begin(), reason.end(), '_', ' ');
        rows.cash.push_back({.kind = ShiftRowKind::reason, .text = std::move(reason)});
      }
    }
  }
  return rows;
}

}  // namespace qzt
