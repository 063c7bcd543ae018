// The rows of a till receipt, decided once for both layouts: which rows a
// receipt has, in which order, and with which texts and figures. The paper
// layout (receipt_escpos) and the page (receipt_html) only word and draw
// them. What the two do differently, side by side:
//
//   row            paper                                page
//   banner         none (on account: in the footer)     RETURNED, else NOT PAID — ON ACCOUNT
//   heading        header trimmed, else "QZT RECEIPT"   header trimmed, else the business name
//   customer       trimmed; blank or none: "Walk-in"    as stored; none: "Walk-in"
//   line text      name, " - " note (even empty),       name; the note beside it when not
//                  " (was {catalog price})"             blank (untrimmed)
//   line quantity  the label trimmed, else "{qty}x"     the weighed quantity, else
//                                                       "{qty} × {unit price}"
//   details        none                                 "Paid into" the account; "Tendered"
//                                                       and "Change" (strong) when above 0
//   fiscal         texts trimmed, blank is none;        texts as stored, empty is none;
//                  the QR code                          no QR code
//
// Alike in both: the number and the time, the total, the cash rounding with
// what was paid in cash (when the rounding is not 0), the closing line (the
// footer trimmed, else "Thank you!").
//
// The facts and the rows view the texts of what they are made from (the
// Receipt and Template, or the Sale and the texts handed in beside it) and
// own only what they work out (amounts and quantities as text) and the
// fiscal block, so what they are made from must outlive them: the texts of
// the lines, the heading and the rest are not copied on the way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "money.h"
#include "print/receipt_records.h"
#include "till/records.h"

namespace qzt {

enum class ReceiptLayout { paper, page };

// One sold line, as a receipt is told it.
struct ReceiptItem {
  std::string_view name;                 // a composed receipt's finished text
  std::optional<std::string_view> note;  // a stored sale's only
  std::optional<int64_t> was_minor;      // the catalog price, when the price was overridden
  double qty = 0;                        // as the paper prints it
  int64_t whole_qty = 0;                 // as the page prints it
  std::optional<std::string> qty_label;  // a weighed quantity, or a composed label
  int64_t unit_price_minor = 0;
  int64_t total_minor = 0;
};

// What a receipt says, before a layout decides its rows: a stored sale's
// (receipt_facts of print/sale_receipt.h) or a composed Receipt's, which has
// no account, tendered amount, change or banner.
struct ReceiptFacts {
  std::string_view number;
  std::string_view printed_at;
  std::optional<std::string_view> customer_name;
  std::string_view currency;
  std::vector<ReceiptItem> items;
  int64_t total_minor = 0;  // before cash rounding
  int64_t rounding_minor = 0;
  std::optional<Fiscal> fiscal;  // a stored sale's is read out of its JSON
  std::optional<std::string_view> header;
  std::optional<std::string_view> footer;
  std::string_view business_name;
  std::optional<std::string_view> paid_into;
  std::optional<int64_t> tendered_minor;
  std::optional<int64_t> change_minor;
  bool returned = false;
  bool on_account = false;
};

// The facts of a composed receipt and its header and footer.
ReceiptFacts receipt_facts(const Receipt& receipt, const Template& texts);
ReceiptFacts receipt_facts(const Receipt&& receipt, const Template& texts) = delete;
ReceiptFacts receipt_facts(const Receipt& receipt, const Template&& texts) = delete;

// The facts of a stored sale: its number (receipt_number), the time text as
// given, its customer, lines, totals and fiscal block (sale_fiscal), the
// header and footer, the business name, the account paid into, tendered
// and change, and whether it is returned or on account (is_on_account).
ReceiptFacts receipt_facts(const Sale& sale, std::string_view printed_at,
                           std::string_view business_name, std::optional<std::string_view> header,
                           std::optional<std::string_view> footer);
ReceiptFacts receipt_facts(const Sale&& sale, std::string_view printed_at,
                           std::string_view business_name, std::optional<std::string_view> header,
                           std::optional<std::string_view> footer) = delete;

// The paper prints the text and its suffix as one; the page the text and
// the note beside it.
struct ReceiptItemRow {
  std::string_view text;                 // the line's name
  std::string suffix;                    // paper: paper_item_suffix; page: empty
  std::optional<std::string_view> note;  // page only
  std::string qty;
  int64_t amount_minor = 0;
};

struct ReceiptRounding {
  std::string sign;  // "+" above 0, else empty (the amount brings its "-")
  int64_t amount_minor = 0;
  Int128 paid_minor = 0;  // total plus rounding, exact where both are near the 64-bit edge
};

// A label and its finished value (an amount already formatted); a strong
// row is set in bold.
struct ReceiptDetailRow {
  std::string_view label;
  std::string value;
  bool strong = false;
};

struct ReceiptFiscalRows {
  std::optional<std::string> number;  // none: not fiscalised, and `paused` tells why
  std::optional<std::string> code;    // only with a number
  std::optional<std::string> qr;      // only with a number, only on paper
  bool paused = false;                // no number and the status is exactly "paused"
};

// Its texts view what the facts view (or are this file's own words), never
// the facts themselves, so the rows may outlive the facts they are made of.
struct ReceiptRows {
  std::optional<std::string_view> banner;
  std::string_view heading;
  std::string_view number;
  std::string_view printed_at;
  std::string_view customer;
  std::vector<ReceiptItemRow> items;
  std::string_view currency;
  int64_t total_minor = 0;
  std::optional<ReceiptRounding> rounding;
  std::vector<ReceiptDetailRow> details;  // after the totals
  std::optional<ReceiptFiscalRows> fiscal;
  std::string_view closing;
};

ReceiptRows receipt_rows(const ReceiptFacts& facts, ReceiptLayout layout);

}  // namespace qzt
