#include "print/shift_report.h"

#include <fmt/format.h>

#include <algorithm>

#include "money.h"
#include "print/escpos.h"
#include "text/unicode.h"

namespace qzt {

bool is_z_report(const ShiftReport& report) { return report.kind == "z" || report.kind == "Z"; }

std::string_view movement_label(std::string_view kind) {
  if (kind == "drop") return "Banked";
  if (kind == "payout") return "Paid out";
  return "Cash in";
}

std::vector<std::uint8_t> shift_report_escpos(const ShiftReport& report, Paper paper) {
  const bool z = is_z_report(report);
  auto money = [&](auto amount) { return format_minor(amount, report.currency); };

  EscPosBuilder b = escpos_begin(paper);
  escpos_align(b, Align::centre);
  escpos_bold(b, true);
  escpos_double(b, true);
  escpos_wrap(b, z ? "Z REPORT" : "X REPORT");
  escpos_double(b, false);
  escpos_bold(b, false);
  escpos_wrap(b, report.business_name.value_or(""));
  escpos_wrap(b, report.till_label.value_or(""));
  escpos_wrap(b, report.printed_at);
  if (!z) escpos_wrap(b, "Shift open - nothing closed yet");

  escpos_align(b, Align::left);
  escpos_rule(b);
  escpos_wrap(b, "Opened  " + report.opened_at);
  if (report.closed_at) {
    if (auto closed = trim_white_space(*report.closed_at); !closed.empty()) {
      escpos_wrap(b, fmt::format("Closed  {}", closed));
    }
  }
  escpos_rule(b);

  escpos_bold(b, true);
  escpos_two_columns(b, "SALES", fmt::format("{}", report.sales_count));
  escpos_bold(b, false);
  for (const TenderTotal& tender : report.by_tender) {
    escpos_two_columns(b, fmt::format("  {} x{}", tender.label, tender.count),
                       money(tender.amount_minor));
  }
  escpos_two_columns(b, "Gross", money(report.gross_minor));
  if (report.returned_count > 0) {
    escpos_two_columns(b, fmt::format("Returned x{}", report.returned_count),
                       money(report.returned_minor));
  }

  if (!report.cash_movements.empty()) {
    escpos_rule(b);
    escpos_bold(b, true);
    escpos_wrap(b, "DRAWER");
    escpos_bold(b, false);
    for (const CashMovement& movement : report.cash_movements) {
      // Cut by code points before folding, so a letter is never split.
      const std::string_view note =
          movement.reason ? cut_code_points(*movement.reason, 14) : std::string_view{};
      escpos_two_columns(b, fmt::format("  {}: {}", movement_label(movement.kind), note),
                         money(movement.amount_minor));
    }
  }
  escpos_rule(b);

  // Negating -2^63 leaves the 64-bit range: the totals are negated in 128 bits.
  escpos_two_columns(b, "Opening float", money(report.opening_float_minor));
  if (report.payouts_total_minor != 0) {
    escpos_two_columns(b, "Less paid out", money(-Int128{report.payouts_total_minor}));
  }
  if (report.drops_total_minor != 0) {
    escpos_two_columns(b, "Less banked", money(-Int128{report.drops_total_minor}));
  }
  if (report.cash_in_total_minor != 0) {
    escpos_two_columns(b, "Plus cash in", money(report.cash_in_total_minor));
  }
  escpos_bold(b, true);
  escpos_two_columns(b, "EXPECTED CASH", money(report.expected_cash_minor));
  escpos_bold(b, false);

  if (report.counted_cash_minor) {
    escpos_two_columns(b, "Counted", money(*report.counted_cash_minor));
    const int64_t variance = report.variance_minor.value_or(0);
    const std::string variance_text =
        variance == 0 ? "0" : (variance > 0 ? "+" : "") + money(variance);
    escpos_bold(b, true);
    escpos_two_columns(b, "VARIANCE", variance_text);
    escpos_bold(b, false);
    if (report.variance_reason) {
      if (auto reason = trim_white_space(*report.variance_reason); !reason.empty()) {
        std::string spaced(reason);
        std::replace(spaced.begin(), spaced.end(), '_', ' ');
        escpos_wrap(b, "Reason: " + spaced);
      }
    }
  }

  escpos_feed(b);
  escpos_align(b, Align::centre);
  escpos_wrap(b, z ? "End of shift" : "Continues");
  escpos_feed(b);
  escpos_feed(b);
  escpos_cut(b);
  return escpos_finish(std::move(b));
}

}  // namespace qzt
