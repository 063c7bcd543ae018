#include "print/shift_report_html.h"

#include <fmt/format.h>

#include <algorithm>

#include "money.h"
#include "print/html.h"
#include "text/unicode.h"

namespace qzt {

namespace {

constexpr std::string_view kStyle =
    "@page { size: 80mm auto; margin: 4mm; }\n"
    "* { box-sizing: border-box; }\n"
    "body { margin: 0 auto; padding: 14px 10px 28px; max-width: 340px; font: 12px/1.45 "
    "ui-monospace, \"SFMono-Regular\", Menlo, Consolas, monospace; color: #111; background: "
    "#fff; }\n"
    "@media print { body { padding: 0; max-width: none; } }\n"
    ".center { text-align: center; }\n"
    ".title { font-size: 16px; font-weight: 700; }\n"
    ".small { font-size: 10.5px; }\n"
    ".muted { color: #555; }\n"
    ".rule { border-top: 1px dashed #111; margin: 8px 0; }\n"
    "table { width: 100%; border-collapse: collapse; }\n"
    "td { padding: 2px 0; vertical-align: top; }\n"
    ".num { text-align: right; white-space: nowrap; padding-left: 8px; font-variant-numeric: "
    "tabular-nums; }\n"
    ".strong td { font-weight: 700; font-size: 13.5px; padding-top: 4px; }\n";

// One row of a label cell and an amount cell; the label is written as given.
std::string row(std::string_view label, std::string_view amount, std::string_view cls = {}) {
  return fmt::format("<tr{}><td>{}</td><td class=\"num\">{}</td></tr>\n",
                     cls.empty() ? std::string() : fmt::format(" class=\"{}\"", cls), label,
                     amount);
}

}  // namespace

std::string shift_report_html(const ShiftReport& report) {
  const bool z = is_z_report(report);
  // Negated totals and the like can leave the 64-bit range: any amount goes
  // through the 128-bit form.
  auto m = [&](Int128 amount) { return html_escape(format_minor(amount, report.currency)); };
  const std::string printed = html_escape(report.printed_at);

  std::string out;
  out.reserve(4096);
  out += "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += fmt::format("<title>{} \u00B7 {}</title>\n", z ? "Z Report" : "X Report", printed);
  out += "<style>\n";
  out += kStyle;
  out += "</style>\n</head>\n<body>\n";

  out += "<div class=\"center\">\n";
  out += fmt::format("<div class=\"title\">{}</div>\n", z ? "Z REPORT" : "X REPORT");
  out += fmt::format("<div>{}</div>\n", html_escape(report.business_name.value_or("")));
  out += fmt::format("<div class=\"small muted\">{}</div>\n",
                     html_escape(report.till_label.value_or("")));
  out += fmt::format("<div class=\"small muted\">Printed {}</div>\n", printed);
  if (!z) out += "<div class=\"small muted\">Shift open \u2014 nothing closed yet</div>\n";
  out += "</div>\n";

  out += "<div class=\"rule\"></div>\n<table>\n";
  out += row("Opened", html_escape(report.opened_at));
  if (report.closed_at && !report.closed_at->empty()) {
    out += row("Closed", html_escape(*report.closed_at));
  }
  out += "</table>\n";

  out += "<div class=\"rule\"></div>\n<table>\n";
  out += row("Sales", fmt::format("{}", report.sales_count), "strong");
  for (const TenderTotal& tender : report.by_tender) {
    out += row(fmt::format("{} \u00D7 {}", html_escape(tender.label), tender.count),
               m(tender.amount_minor));
  }
  out += row(fmt::format("Gross ({})", html_escape(report.currency)), m(report.gross_minor));
  if (report.returned_count > 0) {
    out += row(fmt::format("Returned \u00D7 {}", report.returned_count), m(report.returned_minor));
  }
  out += "</table>\n";

  if (!report.cash_movements.empty()) {
    out += "<div class=\"rule\"></div>\n<table>\n";
    out += "<tr class=\"strong\"><td colspan=\"2\">Drawer movements</td></tr>\n";
    for (const CashMovement& movement : report.cash_movements) {
      out += row(fmt::format("{}: {}", movement_label(movement.kind),
                             html_escape(movement.reason.value_or(""))),
                 m(movement.amount_minor));
    }
    out += "</table>\n";
  }

  out += "<div class=\"rule\"></div>\n<table>\n";
  out += row("Opening float", m(report.opening_float_minor));
  if (report.payouts_total_minor != 0) {
    out += row("Less paid out", m(-Int128{report.payouts_total_minor}));
  }
  if (report.drops_total_minor != 0) {
    out += row("Less banked", m(-Int128{report.drops_total_minor}));
  }
  if (report.cash_in_total_minor != 0) out += row("Plus cash in", m(report.cash_in_total_minor));
  out += row("EXPECTED CASH", m(report.expected_cash_minor), "strong");
  if (report.counted_cash_minor) {
    out += row("Counted cash", m(*report.counted_cash_minor));
    const int64_t variance = report.variance_minor.value_or(0);
    out += row("VARIANCE", (variance > 0 ? "+" : "") + m(variance), "strong");
    if (report.variance_reason && !trim_white_space(*report.variance_reason).empty()) {
      std::string reason = *report.variance_reason;
      std::replace(reason.begin(), reason.end(), '_', ' ');
      out += fmt::format("<tr><td colspan=\"2\" class=\"small muted\">Reason: {}</td></tr>\n",
                         html_escape(reason));
    }
  }
  out += "</table>\n";

  out += fmt::format("<div class=\"center small muted\" style=\"margin-top:12px\">{}</div>\n",
                     z ? "End of shift" : "Continues");
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace qzt
