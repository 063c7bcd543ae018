/*
 * Decides what a receipt shows, in two steps. Either overload of receipt_facts gathers a composed
 * receipt or a stored sale into the same facts, and receipt_rows then turns those facts into rows
 * for paper or page. The helpers hold the differences between the layouts: how blank texts count,
 * how a line words its quantity and which fiscal texts appear. Most texts travel as views, so the
 * source records must stay alive and unchanged while the rows are in use.
 */
#include "print/receipt_rows.h"

#include <fmt/format.h>

#include <utility>

#include "print/sale_receipt.h"
#include "print/text_layout.h"
#include "print/weighed_qty.h"
#include "text/unicode.h"

namespace qzt {

namespace {

// These view string literals, so rows that fall back to them never dangle.
constexpr std::string_view kPaperHeading = "QZT RECEIPT";
constexpr std::string_view kClosing = "Thank you!";
constexpr std::string_view kWalkIn = "Walk-in";

// The trimmed text, or none when it is absent or blank.
template <class Text>
std::optional<std::string_view> non_blank(const std::optional<Text>& text) {
  if (!text) return std::nullopt;
  // The result views the characters behind `text`, so they must outlive it.
  const std::string_view trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// The text as it is, or none when it is absent or empty.
std::optional<std::string_view> non_empty(const std::optional<std::string>& text) {
  // Unlike non_blank, a text of spaces counts here and keeps its spaces.
  if (!text || text->empty()) return std::nullopt;
  return *text;
}

// Copies the viewed text. The fiscal rows need this because the facts own their Fiscal strings,
// and the rows may outlive the facts.
std::optional<std::string> owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

// What the paper prints after a sold line's name: " - " and its note (even
// an empty one), " (was {catalog price})" when the price was overridden.
std::string paper_item_suffix(const ReceiptItem& item, std::string_view currency) {
  // A note "gift" on an overridden line gives " - gift (was ...)"; an empty note still gives " -
  // ".
  std::string suffix;
  if (item.note) {
    suffix += " - ";
    suffix += *item.note;
  }
  if (item.was_minor) suffix += " (was " + format_minor(*item.was_minor, currency) + ")";
  return suffix;
}

// The fields follow ReceiptItemRow's order: text, suffix, note, quantity, amount. Paper fills the
// suffix and leaves the note out; the page does the reverse.
ReceiptItemRow item_row(const ReceiptItem& item, std::string_view currency, bool paper) {
  if (paper) {
    // A blank label counts as none, so the paper falls back to the number followed by "x".
    auto label = non_blank(item.qty_label);
    return {item.name, paper_item_suffix(item, currency), std::nullopt,
            label ? std::string(*label) : format_qty(item.qty) + "x", item.total_minor};
  }
  std::optional<std::string_view> note;
  // Trimming only tests for blankness; the note itself is passed on with its outer spaces.
  if (item.note && !trim_white_space(*item.note).empty()) note = *item.note;
  // Here a label is used whenever it is present, even an empty one. Without it, 3 units read as "3
  // × " and the unit price.
  std::string qty = item.qty_label ? *item.qty_label
                                   : fmt::format("{} \u00D7 {}", item.whole_qty,
                                                 format_minor(item.unit_price_minor, currency));
  return {item.name, {}, note, std::move(qty), item.total_minor};
}

ReceiptFiscalRows fiscal_rows(const Fiscal& fiscal, bool paper) {
  // Picks the layout's rule for a missing text: a number of only spaces is none on paper but
  // counts as a number on the page.
  const auto shown = [paper](const std::optional<std::string>& text) {
    return owned(paper ? non_blank(text) : non_empty(text));
  };
  ReceiptFiscalRows rows;
  rows.number = shown(fiscal.fiscal_number);
  if (rows.number) {
    rows.code = shown(fiscal.antifake_code);
    if (paper) rows.qr = owned(non_blank(fiscal.qr));
  } else {
    // Read only when there is no number. An absent status compares unequal to "paused", so it
    // leaves the flag false.
    rows.paused = fiscal.status == "paused";
  }
  return rows;
}

// One sold line as the receipts are told it.
ReceiptItem receipt_item(const SaleLine& line) {
  // The quantity is stored twice, as a double for the paper's format_qty and whole for the page.
  // The name and note are views into `line`, so callers must pass the sale's own line, not a copy.
  return {.name = line.name,
          .note = line.note,
          .was_minor = line.original_unit_price_minor,
          .qty = static_cast<double>(line.qty),
          .whole_qty = line.qty,
          .qty_label = weighed_qty_text(line),
          .unit_price_minor = line.unit_price_minor,
          .total_minor = line.line_total_minor};
}

}  // namespace

// Leaves the business name, account, tendered, change and both flags at their defaults, as a
// composed receipt has none of them.
ReceiptFacts receipt_facts(const Receipt& receipt, const Template& texts) {
  ReceiptFacts facts;
  facts.number = receipt.receipt_no;
  facts.printed_at = receipt.printed_at;
  facts.customer_name = receipt.customer_name;
  facts.currency = receipt.currency;
  facts.items.reserve(receipt.lines.size());
  for (const ReceiptLine& line : receipt.lines) {
    // The name is already finished text, so there is no note or catalog price to add. The whole
    // quantity and unit price stay 0; only the page layout reads them.
    facts.items.push_back({.name = line.name,
                           .note = std::nullopt,
                           .was_minor = std::nullopt,
                           .qty = line.qty,
                           .whole_qty = 0,
                           .qty_label = line.qty_label,
                           .unit_price_minor = 0,
                           .total_minor = line.total_minor});
  }
  facts.total_minor = receipt.total_minor;
  facts.rounding_minor = receipt.rounding_minor;
  facts.fiscal = receipt.fiscal;
  facts.header = texts.header;
  facts.footer = texts.footer;
  return facts;
}

ReceiptFacts receipt_facts(const Sale& sale, std::string_view printed_at,
                           std::string_view business_name, std::optional<std::string_view> header,
                           std::optional<std::string_view> footer) {
  ReceiptFacts facts;
  facts.number = receipt_number(sale);
  facts.printed_at = printed_at;
  facts.customer_name = sale.customer_name;
  facts.currency = sale.currency;
  facts.items.reserve(sale.lines.size());
  for (const SaleLine& line : sale.lines) facts.items.push_back(receipt_item(line));
  facts.total_minor = sale.total_minor;
  facts.rounding_minor = sale.rounding_minor;
  // Built afresh from the stored JSON and owned by the facts, unlike the texts around it, which
  // are views.
  facts.fiscal = sale_fiscal(sale);
  facts.header = header;
  facts.footer = footer;
  facts.business_name = business_name;
  // Set for every stored sale, so the page has a "Paid into" row even when the label is empty.
  facts.paid_into = sale.money_location_label;
  facts.tendered_minor = sale.tendered_minor;
  facts.change_minor = sale.change_minor;
  facts.returned = sale.returned_at.has_value();
  facts.on_account = is_on_account(sale);
  return facts;
}

ReceiptRows receipt_rows(const ReceiptFacts& facts, ReceiptLayout layout) {
  const bool paper = layout == ReceiptLayout::paper;
  ReceiptRows rows;
  // Returned is tested first, so a sale that is both returned and on account shows only RETURNED.
  if (!paper && facts.returned) {
    rows.banner = "RETURNED";
  } else if (!paper && facts.on_account) {
    rows.banner = "NOT PAID \u2014 ON ACCOUNT";
  }
  // A blank header counts as none in both layouts; only the fallback differs.
  rows.heading = non_blank(facts.header).value_or(paper ? kPaperHeading : facts.business_name);
  rows.number = facts.number;
  rows.printed_at = facts.printed_at;
  if (paper) {
    rows.customer = non_blank(facts.customer_name).value_or(kWalkIn);
  } else {
    // Only an absent name becomes "Walk-in" here; a blank one stays blank.
    rows.customer = facts.customer_name.value_or(kWalkIn);
  }

  rows.items.reserve(facts.items.size());
  for (const ReceiptItem& item : facts.items) {
    rows.items.push_back(item_row(item, facts.currency, paper));
  }
  rows.currency = facts.currency;
  rows.total_minor = facts.total_minor;
  // A total of 12360 with a rounding of 40 gives "+", 40 and 12400 paid; with -60 the sign is
  // empty and 12300 is paid. The total is widened to Int128 before the addition, so the sum can't
  // overflow 64 bits.
  if (facts.rounding_minor != 0) {
    rows.rounding = ReceiptRounding{facts.rounding_minor > 0 ? "+" : "", facts.rounding_minor,
                                    Int128{facts.total_minor} + facts.rounding_minor};
  }
  if (!paper) {
    if (facts.paid_into) rows.details.push_back({"Paid into", std::string(*facts.paid_into)});
    // Zero and negative amounts give no row, and the change below follows the same rule.
    if (facts.tendered_minor && *facts.tendered_minor > 0) {
      rows.details.push_back({"Tendered", format_minor(*facts.tendered_minor, facts.currency)});
    }
    if (facts.change_minor && *facts.change_minor > 0) {
      rows.details.push_back(
          {"Change", format_minor(*facts.change_minor, facts.currency), /*strong=*/true});
    }
  }
  // A fiscal block without a number still gives a row, which carries the paused flag.
  if (facts.fiscal) rows.fiscal = fiscal_rows(*facts.fiscal, paper);
  rows.closing = non_blank(facts.footer).value_or(kClosing);
  return rows;
}

}  // namespace qzt
