/*
 * Renders a stored sale as one HTML string. The sale and the texts beside it become facts, the
 * facts become rows in the page layout, and the rows are appended from top to bottom between the
 * page's begin and end. Which rows exist is settled before drawing starts, so the code here mostly
 * tests whether an optional row is present, then words and escapes it. Values from data go through
 * html_escape on their way into the markup, while fixed words go in as they are.
 */
#include "print/receipt_html.h"

#include <fmt/format.h>

#include "money.h"
#include "print/html.h"
#include "print/receipt_rows.h"

namespace qzt {

namespace {

// The style text is built on the first call and kept for the life of the program, so the returned
// reference stays valid.
const std::string& receipt_style() {
  static const std::string style = html_page_style(
      {.body_max_width_px = 320,
       .title_font_size = "15px",
       .after_muted = ".sub { font-size: 10.5px; color: #555; }\n",
       .after_rule = ".banner { border: 2px solid #111; padding: 4px 6px; margin-bottom: 8px; "
                     "text-align: center; font-weight: 700; letter-spacing: 0.08em; }\n"});
  return style;
}

// The page's fiscal block: the FDN block for a fiscal number, else the
// paused or the not-yet note.
std::string fiscal_block(const std::optional<ReceiptFiscalRows>& fiscal) {
  // A sale without a fiscal value gets no block at all, not even the rule above it.
  if (!fiscal) return {};
  // The page layout has already turned an empty number into none, so a number that is present has
  // text to show.
  if (fiscal->number) {
    std::string out = "<div class=\"rule\"></div>\n<div class=\"center small\">\n";
    out += fmt::format("<div>FDN <b>{}</b></div>\n", html_escape(*fiscal->number));
    if (fiscal->code) out += fmt::format("<div>Code <b>{}</b></div>\n", html_escape(*fiscal->code));
    out += "<div>Fiscalised by URA EFRIS</div>\n</div>\n";
    return out;
  }
  return fmt::format("<div class=\"rule\"></div>\n<div class=\"center small muted\">{}</div>\n",
                     fiscal->paused ? "URA filing is paused" : "Not yet fiscalised with URA");
}

std::string line_row(const ReceiptItemRow& item, std::string_view currency) {
  std::string first = html_escape(item.text);
  if (item.note) {
    first += fmt::format(" <span class=\"muted\">\u00B7 {}</span>", html_escape(*item.note));
  }
  // The first cell is finished markup, the name and note with the quantity in its own div, so its
  // parts are escaped before they are joined.
  return html_row(fmt::format("{}<div class=\"sub\">{}</div>", first, html_escape(item.qty)),
                  html_escape(format_minor(item.amount_minor, currency)));
}

}  // namespace

std::string receipt_html(const Sale& sale, std::string_view business_name,
                         std::string_view printed_at, const std::optional<std::string>& header,
                         const std::optional<std::string>& footer) {
  // The facts are a temporary that dies with this statement. The rows stay usable because they
  // view the sale and the arguments, not the facts.
  const ReceiptRows rows =
      receipt_rows(receipt_facts(sale, printed_at, business_name, header, footer),
                   ReceiptLayout::page);
  const std::string_view currency = rows.currency;
  // Takes Int128 because the paid amount is that wide; the 64-bit amounts widen without loss.
  auto m = [&](Int128 amount) { return html_escape(format_minor(amount, currency)); };
  const std::string number = html_escape(rows.number);

  std::string out;
  // Only a size estimate to spare reallocations: 10 items reserve 4096 + 1600 = 5696 bytes, and a
  // longer page still grows.
  out.reserve(4096 + rows.items.size() * 160);
  out += html_page_begin("Receipt " + number, receipt_style());
  // Not escaped, since the banner is one of two fixed texts chosen in receipt_rows.
  if (rows.banner) out += fmt::format("<div class=\"banner\">{}</div>\n", *rows.banner);

  out += "<div class=\"center\">\n";
  out += fmt::format("<div class=\"title\">{}</div>\n", html_escape(rows.heading));
  out += fmt::format("<div class=\"small muted\">Receipt #{}</div>\n", number);
  out += fmt::format("<div class=\"small muted\">{}</div>\n", html_escape(rows.printed_at));
  out += fmt::format("<div class=\"small\">{}</div>\n", html_escape(rows.customer));
  out += "</div>\n";

  out += "<div class=\"rule\"></div>\n<table>\n";
  for (const ReceiptItemRow& item : rows.items) out += line_row(item, currency);
  out += "</table>\n";

  out += "<div class=\"rule\"></div>\n<table>\n";
  out += html_row(fmt::format("TOTAL ({})", html_escape(currency)), m(rows.total_minor), "strong");
  if (rows.rounding) {
    // The sign is "+" or empty, as a negative amount brings its own minus. A total of 10050 with a
    // rounding of -50 shows the minus here and 10000 as paid in cash.
    out += html_row("Cash rounding", rows.rounding->sign + m(rows.rounding->amount_minor));
    out += html_row("Paid in cash", m(rows.rounding->paid_minor), "strong");
  }
  for (const ReceiptDetailRow& detail : rows.details) {
    // Labels are fixed words from receipt_rows, but a value may be the account's name from the
    // sale, so only the value is escaped.
    out += html_row(detail.label, html_escape(detail.value), detail.strong ? "strong" : "");
  }
  out += "</table>\n";
  out += fiscal_block(rows.fiscal);
  out += fmt::format("<div class=\"center small\" style=\"margin-top:12px\">{}</div>\n",
                     html_escape(rows.closing));
  out += html_page_end();
  return out;
}

}  // namespace qzt
