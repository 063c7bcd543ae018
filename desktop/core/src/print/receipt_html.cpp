#include "print/receipt_html.h"

#include <fmt/format.h>

#include "money.h"
#include "print/html.h"
#include "print/sale_receipt.h"
#include "print/weighed_qty.h"
#include "text/unicode.h"

namespace qzt {

namespace {

const std::string& receipt_style() {
  static const std::string style = html_page_style(
      {.body_max_width_px = 320,
       .title_font_size = "15px",
       .after_muted = ".sub { font-size: 10.5px; color: #555; }\n",
       .after_rule = ".banner { border: 2px solid #111; padding: 4px 6px; margin-bottom: 8px; "
                     "text-align: center; font-weight: 700; letter-spacing: 0.08em; }\n"});
  return style;
}

// The page's fiscal block: the FDN block for a fiscal number that is not
// empty (not trimmed), else the paused or the not-yet note.
std::string fiscal_block(const std::optional<Fiscal>& fiscal) {
  if (!fiscal) return {};
  const auto& number = fiscal->fiscal_number;
  if (number && !number->empty()) {
    std::string out = "<div class=\"rule\"></div>\n<div class=\"center small\">\n";
    out += fmt::format("<div>FDN <b>{}</b></div>\n", html_escape(*number));
    const auto& code = fiscal->antifake_code;
    if (code && !code->empty()) {
      out += fmt::format("<div>Code <b>{}</b></div>\n", html_escape(*code));
    }
    out += "<div>Fiscalised by URA EFRIS</div>\n</div>\n";
    return out;
  }
  const bool paused = fiscal->status == "paused";
  return fmt::format("<div class=\"rule\"></div>\n<div class=\"center small muted\">{}</div>\n",
                     paused ? "URA filing is paused" : "Not yet fiscalised with URA");
}

std::string line_row(const SaleLine& line, std::string_view currency) {
  std::string first = html_escape(line.name);
  if (line.note && !trim_white_space(*line.note).empty()) {
    first += fmt::format(" <span class=\"muted\">\u00B7 {}</span>", html_escape(*line.note));
  }
  std::string qty;
  if (auto weighed = weighed_qty_text(line)) {
    qty = std::move(*weighed);
  } else {
    qty = fmt::format("{} \u00D7 {}", line.qty, format_minor(line.unit_price_minor, currency));
  }
  return html_row(fmt::format("{}<div class=\"sub\">{}</div>", first, html_escape(qty)),
                  html_escape(format_minor(line.line_total_minor, currency)));
}

}  // namespace

std::string receipt_html(const Sale& sale, std::string_view business_name,
                         std::string_view printed_at, const std::optional<std::string>& header,
                         const std::optional<std::string>& footer) {
  const std::string& currency = sale.currency;
  auto m = [&](Int128 amount) { return html_escape(format_minor(amount, currency)); };
  const std::string number = html_escape(receipt_number(sale));
  std::string_view heading = header ? trim_white_space(*header) : std::string_view{};
  if (heading.empty()) heading = business_name;
  std::string_view closing = footer ? trim_white_space(*footer) : std::string_view{};
  if (closing.empty()) closing = "Thank you!";

  std::string out;
  out.reserve(4096 + sale.lines.size() * 160);
  out += html_page_begin("Receipt " + number, receipt_style());
  if (sale.returned_at) {
    out += "<div class=\"banner\">RETURNED</div>\n";
  } else if (is_on_account(sale)) {
    out += "<div class=\"banner\">NOT PAID \u2014 ON ACCOUNT</div>\n";
  }

  out += "<div class=\"center\">\n";
  out += fmt::format("<div class=\"title\">{}</div>\n", html_escape(heading));
  out += fmt::format("<div class=\"small muted\">Receipt #{}</div>\n", number);
  out += fmt::format("<div class=\"small muted\">{}</div>\n", html_escape(printed_at));
  out += fmt::format("<div class=\"small\">{}</div>\n",
                     html_escape(sale.customer_name.value_or("Walk-in")));
  out += "</div>\n";

  out += "<div class=\"rule\"></div>\n<table>\n";
  for (const SaleLine& line : sale.lines) out += line_row(line, currency);
  out += "</table>\n";

  out += "<div class=\"rule\"></div>\n<table>\n";
  out += html_row(fmt::format("TOTAL ({})", html_escape(currency)), m(sale.total_minor), "strong");
  if (sale.rounding_minor != 0) {
    out += html_row("Cash rounding", (sale.rounding_minor > 0 ? "+" : "") + m(sale.rounding_minor));
    // A stored total and rounding can sum past the 64-bit range.
    out += html_row("Paid in cash", m(Int128{sale.total_minor} + sale.rounding_minor), "strong");
  }
  out += html_row("Paid into", html_escape(sale.money_location_label));
  if (sale.tendered_minor && *sale.tendered_minor > 0) {
    out += html_row("Tendered", m(*sale.tendered_minor));
  }
  if (sale.change_minor && *sale.change_minor > 0) {
    out += html_row("Change", m(*sale.change_minor), "strong");
  }
  out += "</table>\n";
  out += fiscal_block(sale_fiscal(sale));
  out += fmt::format("<div class=\"center small\" style=\"margin-top:12px\">{}</div>\n",
                     html_escape(closing));
  out += html_page_end();
  return out;
}

}  // namespace qzt
