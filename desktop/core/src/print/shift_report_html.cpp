/*
 * Turns the figures of one shift into a complete HTML string. shift_report_rows first decides the
 * rows for the page layout; a drawing step then gives each row its wording by kind, and a table
 * step wraps each section. The heading comes first, then times, takings, drawer movements and
 * cash. Text copied from the report is escaped here, before it goes into a row, so a new kind of
 * row has to do the same.
 */
#include "print/shift_report_html.h"

#include <fmt/format.h>

#include "money.h"
#include "print/html.h"
#include "print/shift_report_rows.h"

namespace qzt {

namespace {

// Built on the first call and kept for the life of the process; C++ runs this initialisation once
// even when several threads arrive together.
const std::string& shift_report_style() {
  static const std::string style =
      html_page_style({.body_max_width_px = 340, .title_font_size = "16px"});
  return style;
}

}  // namespace

std::string shift_report_html(const ShiftReport& report) {
  const ShiftReportRows rows = shift_report_rows(report, ShiftLayout::page);
  // Takes 128 bits because the rows for payouts and drops carry negated 64-bit totals. The result
  // is already escaped and goes into a cell as it is.
  auto m = [&](Int128 amount) { return html_escape(format_minor(amount, report.currency)); };
  const std::string printed = html_escape(report.printed_at);

  // Each row as the page words it.
  auto draw = [&](const ShiftRow& row) -> std::string {
    // With no default case, a compiler that warns about unhandled enumerators can point out a new
    // kind without wording. At run time such a row would add nothing to its table.
    switch (row.kind) {
      case ShiftRowKind::opened:
        return html_row("Opened", html_escape(row.text));
      case ShiftRowKind::closed:
        return html_row("Closed", html_escape(row.text));
      case ShiftRowKind::sales:
        return html_row("Sales", fmt::format("{}", row.count), "strong");
      case ShiftRowKind::tender:
        return html_row(fmt::format("{} \u00D7 {}", html_escape(row.text), row.count),
                        m(row.amount));
      case ShiftRowKind::gross:
        return html_row(fmt::format("Gross ({})", html_escape(report.currency)), m(row.amount));
      case ShiftRowKind::returned:
        return html_row(fmt::format("Returned \u00D7 {}", row.count), m(row.amount));
      case ShiftRowKind::movement:
        // The label goes in unescaped, which holds only while movement_label returns its own fixed
        // words. The note is free text from the report.
        return html_row(fmt::format("{}: {}", row.label, html_escape(row.text)), m(row.amount));
      case ShiftRowKind::opening_float:
        return html_row("Opening float", m(row.amount));
      case ShiftRowKind::less_paid_out:
        return html_row("Less paid out", m(row.amount));
      case ShiftRowKind::less_banked:
        return html_row("Less banked", m(row.amount));
      case ShiftRowKind::plus_cash_in:
        return html_row("Plus cash in", m(row.amount));
      case ShiftRowKind::expected_cash:
        return html_row("EXPECTED CASH", m(row.amount), "strong");
      case ShiftRowKind::counted_cash:
        return html_row("Counted cash", m(row.amount));
      // Only an amount above 0 gets a sign here: 250 is led by "+", while 0 and amounts below it
      // stay as format_minor writes them.
      case ShiftRowKind::variance:
        // No variance is the money text of 0, with the currency's decimals.
        return html_row("VARIANCE", (row.amount > 0 ? "+" : "") + m(row.amount), "strong");
      case ShiftRowKind::reason:
        return fmt::format("<tr><td colspan=\"2\" class=\"small muted\">Reason: {}</td></tr>\n",
                           html_escape(row.text));
    }
    return {};
  };
  // first_row is finished markup and is inserted without escaping, so it must not carry report
  // data.
  auto table = [&](const std::vector<ShiftRow>& section, std::string_view first_row = {}) {
    std::string out = "<div class=\"rule\"></div>\n<table>\n";
    out += first_row;
    for (const ShiftRow& row : section) out += draw(row);
    return out + "</table>\n";
  };

  std::string out;
  out.reserve(4096);
  out += html_page_begin(fmt::format("{} \u00B7 {}", rows.z ? "Z Report" : "X Report", printed),
                         shift_report_style());
  out += "<div class=\"center\">\n";
  out += fmt::format("<div class=\"title\">{}</div>\n", rows.z ? "Z REPORT" : "X REPORT");
  // A missing business name or till label leaves an empty div rather than removing the line.
  out += fmt::format("<div>{}</div>\n", html_escape(report.business_name.value_or("")));
  out += fmt::format("<div class=\"small muted\">{}</div>\n",
                     html_escape(report.till_label.value_or("")));
  out += fmt::format("<div class=\"small muted\">Printed {}</div>\n", printed);
  if (!rows.z) out += "<div class=\"small muted\">Shift open \u2014 nothing closed yet</div>\n";
  out += "</div>\n";
  out += table(rows.times);
  out += table(rows.takings);
  // Without this test a shift with no movements would show the heading over an empty table.
  if (!rows.movements.empty()) {
    out += table(rows.movements,
                 "<tr class=\"strong\"><td colspan=\"2\">Drawer movements</td></tr>\n");
  }
  out += table(rows.cash);
  out += fmt::format("<div class=\"center small muted\" style=\"margin-top:12px\">{}</div>\n",
                     rows.z ? "End of shift" : "Continues");
  out += html_page_end();
  return out;
}

}  // namespace qzt
