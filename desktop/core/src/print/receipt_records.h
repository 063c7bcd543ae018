// A till receipt as a neutral record of finished texts and amounts, as the
// interface hands it over: its lines, the tax authority's block, the shop's
// header and footer and the print job's options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "print/settings.h"

namespace qzt {

struct ReceiptLine {
  std::string name;                      // printed as it is, notes and all
  double qty = 0;                        // printed through format_qty when there is no label
  std::optional<std::string> qty_label;  // replaces "<qty>x" when not blank
  int64_t total_minor = 0;               // JSON also "total"
  bool operator==(const ReceiptLine&) const = default;
};

// The tax authority's block; every field may be absent. A receipt counts as
// fiscalised when fiscal_number is not blank.
struct Fiscal {
  std::optional<std::string> fiscal_number;
  std::optional<std::string> antifake_code;
  std::optional<std::string> status;  // only "paused" (exactly) is looked at
  std::optional<std::string> qr;
  bool operator==(const Fiscal&) const = default;
};

struct Receipt {
  std::string receipt_no;
  std::string printed_at;  // display text, printed unchanged
  std::optional<std::string> customer_name;
  std::string currency;  // decides the decimals of every amount
  std::vector<ReceiptLine> lines;
  int64_t total_minor = 0;  // before cash rounding
  std::optional<Fiscal> fiscal;
  int64_t rounding_minor = 0;  // added to the total for a cash payment
  bool operator==(const Receipt&) const = default;
};

// The shop's header and footer; blank or none prints "QZT RECEIPT" and
// "Thank you!".
struct Template {
  std::optional<std::string> header;
  std::optional<std::string> footer;
  bool operator==(const Template&) const = default;
};

struct JobOptions {
  Paper paper = Paper::mm58;
  bool kick_drawer = false;
  bool operator==(const JobOptions&) const = default;
};

constexpr auto json_record(json::of<ReceiptLine>) {
  using L = ReceiptLine;
  return json::record("ReceiptLine", json::field("name", &L::name), json::field("qty", &L::qty),
                      json::field("qty_label", &L::qty_label),
                      json::field("total_minor", &L::total_minor).alias("total"));
}

constexpr auto json_record(json::of<Fiscal>) {
  return json::record("Fiscal", json::field("fiscal_number", &Fiscal::fiscal_number),
                      json::field("antifake_code", &Fiscal::antifake_code),
                      json::field("status", &Fiscal::status), json::field("qr", &Fiscal::qr));
}

constexpr auto json_record(json::of<Receipt>) {
  using R = Receipt;
  return json::record(
      "Receipt", json::field("receipt_no", &R::receipt_no),
      json::field("printed_at", &R::printed_at), json::field("customer_name", &R::customer_name),
      json::field("currency", &R::currency), json::field("lines", &R::lines),
      json::field("total_minor", &R::total_minor), json::field("fiscal", &R::fiscal),
      json::field("rounding_minor", &R::rounding_minor, json::default_when_missing));
}

constexpr auto json_record(json::of<Template>) {
  return json::record("Template", json::field("header", &Template::header),
                      json::field("footer", &Template::footer));
}

constexpr auto json_record(json::of<JobOptions>) {
  return json::record(
      "JobOptions", json::field("paper", &JobOptions::paper, json::default_when_missing),
      json::field("kick_drawer", &JobOptions::kick_drawer, json::default_when_missing));
}

}  // namespace qzt
