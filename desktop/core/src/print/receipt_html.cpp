#include "print/receipt_html.h"

#include <fmt/format.h>

#include "money.h"
#include "print/html.h"
#include "print/weighed_qty.h"
#include "text/unicode.h"

namespace qzt {

namespace {

constexpr std::string_view kStyle =
    "@page { size: 80mm auto; margin: 4mm; }\n"
    "* { box-sizing: border-box; }\n"
    "body { margin: 0 auto; padding: 14px 10px 28px; max-width: 320px; font: 12px/1.45 "
    "ui-monospace, \"SFMono-Regular\", Menlo, Consolas, monospace; color: #111; background: "
    "#fff; }\n"
    "@media print { body { padding: 0; max-width: none; } }\n"
    ".center { text-align: center; }\n"
    ".title { font-size: 15px; font-weight: 700; }\n"
    ".small { font-size: 10.5px; }\n"
    ".muted { color: #555; }\n"
    ".sub { font-size: 10.5px; color: #555; }\n"
    ".rule { border-top: 1px dashed #111; margin: 8px 0; }\n"
    ".banner { border: 2px solid #111; padding: 4px 6px; margin-bottom: 8px; text-align: center; "
    "font-weight: 700; letter-spacing: 0.08em; }\n"
    "table { width: 100%; border-collapse: collapse; }\n"
    "td { padding: 2px 0; vertical-align: top; }\n"
    ".num { text-align: right; white-space: nowrap; padding-left: 8px; font-variant-numeric: "
    "tabular-nums; }\n"
    ".strong td { font-weight: 700; font-size: 13.5px; padding-top: 4px; }\n";

// A row of a label cell (written as given) and an amount cell.
std::string row(std::string_view label, std::string_view amount, std::string_view cls = {}) {
  return fmt::format("<tr{}><td>{}</td><td class=\"num\">{}</td></tr>\n",
                     cls.empty() ? std::string() : fmt::format(" class=\"{}\"", cls), label,
                     amount);
}

// A key of the fiscal object when it holds a JSON string; untrimmed.
std::optional<std::string> fiscal_text(const nlohmann::json& fiscal, const char* key) {
  if (!fiscal.is_object()) return std::nullopt;
  const auto it = fiscal.find(key);
  if (it == fiscal.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string fiscal_block(const std::optional<nlohmann::json>& fiscal) {
  if (!fiscal) return {};
  const auto number = fiscal_text(*fiscal, "fiscal_number");
  if (number && !number->empty()) {
    std::string out = "<div class=\"rule\"></div>\n<div class=\"center small\">\n";
    out += fmt::format("<div>FDN <b>{}</b></div>\n", html_escape(*number));
    const auto code = fiscal_text(*fiscal, "antifake_code");
    if (code && !code->empty())
      out += fmt::format("<div>Code <b>{}</b></div>\n", html_escape(*code));
    out += "<div>Fiscalised by URA EFRIS</div>\n</div>\n";
    return out;
  }
  const bool paused = fiscal_text(*fiscal, "status") == "paused";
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
  return fmt::format("<tr><td>{}<div class=\"sub\">{}</div></td><td class=\"num\">{}</td></tr>\n",
                     first, html_escape(qty),
                     html_escape(format_minor(line.line_total_minor, currency)));
}

}  // namespace

std::string receipt_html(const Sale& sale, std::string_view business_name,
                         std::string_view printed_at, const std::optional<std::string>& header,
                         const std::optional<std::string>& footer) {
  const std::string& currency = sale.currency;
  auto m = [&](Int128 amount) { return html_escape(format_minor(amount, currency)); };
  const std::string number = html_escape(sale.receipt_no.value_or(sale.provisional_no));
  std::string_view heading = header ? trim_white_space(*header) : std::string_view{};
  if (heading.empty()) heading = business_name;
  std::string_view closing = footer ? trim_white_space(*footer) : std::string_view{};
  if (closing.empty()) closing = "Thank you!";
  const bool on_account = sale.money_location_label.starts_with("On account");

  std::string out;
  out.reserve(4096 + sale.lines.size() * 160);
  out += "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += fmt::format("<title>Receipt {}</title>\n<style>\n", number);
  out += kStyle;
  out += "</style>\n</head>\n<body>\n";
  if (sale.returned_at) {
    out += "<div class=\"banner\">RETURNED</div>\n";
  } else if (on_account) {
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
  out += row(fmt::format("TOTAL ({})", html_escape(currency)), m(sale.total_minor), "strong");
  if (sale.rounding_minor != 0) {
    out += row("Cash rounding", (sale.rounding_minor > 0 ? "+" : "") + m(sale.rounding_minor));
    // A stored total and rounding can sum past the 64-bit range.
    out += row("Paid in cash", m(Int128{sale.total_minor} + sale.rounding_minor), "strong");
  }
  out += row("Paid into", html_escape(sale.money_location_label));
  if (sale.tendered_minor && *sale.tendered_minor > 0) {
    out += row("Tendered", m(*sale.tendered_minor));
  }
  if (sale.change_minor && *sale.change_minor > 0) {
    out += row("Change", m(*sale.change_minor), "strong");
  }
  out += "</table>\n";
  out += fiscal_block(sale.fiscal);
  out += fmt::format("<div class=\"center small\" style=\"margin-top:12px\">{}</div>\n",
                     html_escape(closing));
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace qzt
