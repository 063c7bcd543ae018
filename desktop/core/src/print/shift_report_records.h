// The figures of an X or Z shift report as the interface hands them over
// (the core computes none of them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace qzt {

struct TenderTotal {
  std::string label;
  int64_t count = 0;
  int64_t amount_minor = 0;
  bool operator==(const TenderTotal&) const = default;
};

struct CashMovement {
  std::string kind;  // "drop" (banked), "payout" (paid out); anything else is cash put in
  std::optional<std::string> reason;
  int64_t amount_minor = 0;
  bool operator==(const CashMovement&) const = default;
};

struct ShiftReport {
  std::string kind;  // "z" or "Z" is a Z report, anything else an X report
  std::optional<std::string> business_name;
  std::optional<std::string> till_label;
  std::string currency;
  std::string printed_at;
  std::string opened_at;
  std::optional<std::string> closed_at;
  int64_t sales_count = 0;
  std::vector<TenderTotal> by_tender;
  int64_t gross_minor = 0;
  int64_t returned_count = 0;
  int64_t returned_minor = 0;
  std::vector<CashMovement> cash_movements;
  int64_t opening_float_minor = 0;
  int64_t payouts_total_minor = 0;  // printed negated
  int64_t drops_total_minor = 0;    // printed negated
  int64_t cash_in_total_minor = 0;
  int64_t expected_cash_minor = 0;
  std::optional<int64_t> counted_cash_minor;  // without it no count, variance or reason
  std::optional<int64_t> variance_minor;
  std::optional<std::string> variance_reason;  // underscores print as spaces
  bool operator==(const ShiftReport&) const = default;
};

constexpr auto json_record(json::of<TenderTotal>) {
  return json::record("TenderTotal", json::field("label", &TenderTotal::label),
                      json::field("count", &TenderTotal::count),
                      json::field("amount_minor", &TenderTotal::amount_minor));
}

constexpr auto json_record(json::of<CashMovement>) {
  return json::record("CashMovement", json::field("kind", &CashMovement::kind),
                      json::field("reason", &CashMovement::reason),
                      json::field("amount_minor", &CashMovement::amount_minor));
}

// Fields with a default take it only when the key is absent; null there is
// refused.
constexpr auto json_record(json::of<ShiftReport>) {
  using S = ShiftReport;
  constexpr auto dflt = json::default_when_missing;
  return json::record(
      "ShiftReport", json::field("kind", &S::kind), json::field("business_name", &S::business_name),
      json::field("till_label", &S::till_label), json::field("currency", &S::currency),
      json::field("printed_at", &S::printed_at), json::field("opened_at", &S::opened_at),
      json::field("closed_at", &S::closed_at), json::field("sales_count", &S::sales_count),
      json::field("by_tender", &S::by_tender, dflt), json::field("gross_minor", &S::gross_minor),
      json::field("returned_count", &S::returned_count, dflt),
      json::field("returned_minor", &S::returned_minor, dflt),
      json::field("cash_movements", &S::cash_movements, dflt),
      json::field("opening_float_minor", &S::opening_float_minor),
      json::field("payouts_total_minor", &S::payouts_total_minor, dflt),
      json::field("drops_total_minor", &S::drops_total_minor, dflt),
      json::field("cash_in_total_minor", &S::cash_in_total_minor, dflt),
      json::field("expected_cash_minor", &S::expected_cash_minor),
      json::field("counted_cash_minor", &S::counted_cash_minor),
      json::field("variance_minor", &S::variance_minor),
      json::field("variance_reason", &S::variance_reason));
}

}  // namespace qzt
