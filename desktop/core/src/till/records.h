// The till's records: what the interface hands to the till's commands
// (ChargeRequest with its CartLine and PaymentLeg lists), the two line records
// stored as JSON text (SaleLine in `sales.lines_json`, CartLineOut in
// `held_sales.lines_json`), and the answers (Sale, HeldSale, PendingMoney).
//
// Keys are matched exactly. Readers check form and type only (ranges and
// rules across fields are the charge's and the hold's); a record may also be
// given as an array of its values in key order, the required ones first.
// Money is in minor units of the sale's currency; `qty` counts the product's
// smallest units (1/unit_scale of its unit for weighed products).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace qzt {

// One line of a ticket as the interface sends it.
struct CartLine {
  std::string product_id;
  int64_t qty = 0;
  std::optional<int64_t> unit_price_minor;  // the cashier's price override
  std::optional<std::string> note;
  bool operator==(const CartLine&) const = default;
};

constexpr auto json_record(json::of<CartLine>) {
  using L = CartLine;
  return json::record(
      "CartLine", json::field("product_id", &L::product_id), json::field("qty", &L::qty),
      json::field("unit_price_minor", &L::unit_price_minor), json::field("note", &L::note));
}

// One part of a split payment.
struct PaymentLeg {
  std::string money_location_id;
  int64_t amount_minor = 0;
  bool operator==(const PaymentLeg&) const = default;
};

constexpr auto json_record(json::of<PaymentLeg>) {
  return json::record("PaymentLeg",
                      json::field("money_location_id", &PaymentLeg::money_location_id),
                      json::field("amount_minor", &PaymentLeg::amount_minor));
}

// The argument `request` of `charge`. `on_account` defaults to false when
// missing; null there is refused.
struct ChargeRequest {
  std::vector<CartLine> lines;
  std::string money_location_id;  // the tender account
  std::optional<std::string> customer_id;
  std::optional<std::string> customer_name;
  std::optional<int64_t> tendered_minor;
  std::optional<std::vector<PaymentLeg>> payments;
  bool on_account = false;
  std::optional<std::string> payment_ref;  // a phone payment's reference
  bool operator==(const ChargeRequest&) const = default;
};

constexpr auto json_record(json::of<ChargeRequest>) {
  using R = ChargeRequest;
  return json::record(
      "ChargeRequest", json::field("lines", &R::lines),
      json::field("money_location_id", &R::money_location_id),
      json::field("customer_id", &R::customer_id), json::field("customer_name", &R::customer_name),
      json::field("tendered_minor", &R::tendered_minor), json::field("payments", &R::payments),
      json::field("on_account", &R::on_account, json::default_when_missing),
      json::field("payment_ref", &R::payment_ref));
}

// One sold line, as stored and answered: all nine keys, absent ones as null.
struct SaleLine {
  std::string product_id;
  std::string name;  // the product's name at the time of the sale
  int64_t qty = 0;
  int64_t unit_price_minor = 0;  // charged per unit
  int64_t line_total_minor = 0;
  std::optional<int64_t> original_unit_price_minor;  // the catalog price, when it differs
  std::optional<std::string> note;
  std::optional<std::string> unit;    // only for weighed products
  std::optional<int64_t> unit_scale;  // only when above 1
  bool operator==(const SaleLine&) const = default;
};

constexpr auto json_record(json::of<SaleLine>) {
  using L = SaleLine;
  return json::record("SaleLine", json::field("product_id", &L::product_id),
                      json::field("name", &L::name), json::field("qty", &L::qty),
                      json::field("unit_price_minor", &L::unit_price_minor),
                      json::field("line_total_minor", &L::line_total_minor),
                      json::field("original_unit_price_minor", &L::original_unit_price_minor),
                      json::field("note", &L::note), json::field("unit", &L::unit),
                      json::field("unit_scale", &L::unit_scale));
}

// One line of a held ticket: the CartLine it was made from. Written without
// the override and the note when they are absent; never with null.
struct CartLineOut {
  std::string product_id;
  int64_t qty = 0;
  std::optional<int64_t> unit_price_minor;
  std::optional<std::string> note;
  bool operator==(const CartLineOut&) const = default;
};

constexpr auto json_record(json::of<CartLineOut>) {
  using L = CartLineOut;
  return json::record("CartLineOut", json::field("product_id", &L::product_id),
                      json::field("qty", &L::qty),
                      json::field("unit_price_minor", &L::unit_price_minor, json::omit_when_absent),
                      json::field("note", &L::note, json::omit_when_absent));
}

// How the money_location_label of a sale charged on account begins (exact
// case): the charge records it, " · " and the customer's name, and the
// receipt knows such a sale by it.
inline constexpr std::string_view kOnAccountLabel = "On account";

// A recorded sale as the till's commands answer it.
struct Sale {
  std::string client_ref;
  std::string provisional_no;
  std::optional<std::string> receipt_no;
  std::string status;  // of the sale's outbox row
  std::optional<std::string> error;
  std::string money_location_id;
  std::string money_location_label;
  std::optional<std::string> customer_name;
  std::string currency;
  int64_t total_minor = 0;  // before cash rounding
  std::optional<int64_t> tendered_minor;
  std::optional<int64_t> change_minor;
  std::vector<SaleLine> lines;
  std::optional<nlohmann::json> fiscal;  // written with its keys in byte order
  std::string created_at;
  std::optional<std::string> transaction_id;
  std::optional<std::string> returned_at;
  std::optional<std::string> return_reason;
  int64_t rounding_minor = 0;
  bool operator==(const Sale&) const = default;
};

constexpr auto json_record(json::of<Sale>) {
  using S = Sale;
  return json::record(
      "Sale", json::field("client_ref", &S::client_ref),
      json::field("provisional_no", &S::provisional_no), json::field("receipt_no", &S::receipt_no),
      json::field("status", &S::status), json::field("error", &S::error),
      json::field("money_location_id", &S::money_location_id),
      json::field("money_location_label", &S::money_location_label),
      json::field("customer_name", &S::customer_name), json::field("currency", &S::currency),
      json::field("total_minor", &S::total_minor),
      json::field("tendered_minor", &S::tendered_minor),
      json::field("change_minor", &S::change_minor), json::field("lines", &S::lines),
      json::field("fiscal", &S::fiscal), json::field("created_at", &S::created_at),
      json::field("transaction_id", &S::transaction_id),
      json::field("returned_at", &S::returned_at), json::field("return_reason", &S::return_reason),
      json::field("rounding_minor", &S::rounding_minor));
}

// A held ticket as the hold commands answer it.
struct HeldSale {
  std::string id;
  std::string label;
  std::optional<std::string> customer_name;
  std::vector<CartLineOut> lines;
  int64_t total_minor = 0;
  std::string currency;
  std::string created_at;
  bool operator==(const HeldSale&) const = default;
};

constexpr auto json_record(json::of<HeldSale>) {
  using H = HeldSale;
  return json::record("HeldSale", json::field("id", &H::id), json::field("label", &H::label),
                      json::field("customer_name", &H::customer_name),
                      json::field("lines", &H::lines), json::field("total_minor", &H::total_minor),
                      json::field("currency", &H::currency),
                      json::field("created_at", &H::created_at));
}

// One line of a PendingMoney entry, taken from the sale's stored lines.
struct PendingMoneyLine {
  std::string product_id;
  int64_t qty = 0;
  bool operator==(const PendingMoneyLine&) const = default;
};

constexpr auto json_record(json::of<PendingMoneyLine>) {
  return json::record("PendingMoneyLine", json::field("product_id", &PendingMoneyLine::product_id),
                      json::field("qty", &PendingMoneyLine::qty));
}

// Money taken at the till whose sale has not reached the server yet.
struct PendingMoney {
  std::string id;
  std::string client_ref;
  int64_t amount_minor = 0;
  std::string currency;
  std::string money_location_id;
  std::string note;
  std::optional<std::string> customer_name;
  std::string created_at;
  std::string status;  // of the sale's outbox row
  std::vector<PendingMoneyLine> lines;
  bool operator==(const PendingMoney&) const = default;
};

constexpr auto json_record(json::of<PendingMoney>) {
  using P = PendingMoney;
  return json::record(
      "PendingMoney", json::field("id", &P::id), json::field("client_ref", &P::client_ref),
      json::field("amount_minor", &P::amount_minor), json::field("currency", &P::currency),
      json::field("money_location_id", &P::money_location_id), json::field("note", &P::note),
      json::field("customer_name", &P::customer_name), json::field("created_at", &P::created_at),
      json::field("status", &P::status), json::field("lines", &P::lines));
}

// Stored line lists. A `lines_json` text is one JSON array (white space
// around it allowed, nothing else); the readers answer the list in stored
// order, or the reader's error for the whole list.
json::Result<std::vector<SaleLine>> read_sale_lines(std::string_view lines_json);
json::Result<std::vector<CartLineOut>> read_cart_lines_out(std::string_view lines_json);

// The same for the readers of stored rows, which go on with no lines when
// the list cannot be read (a damaged row still shows its sale).
std::vector<SaleLine> stored_sale_lines(std::string_view lines_json);
std::vector<CartLineOut> stored_cart_lines_out(std::string_view lines_json);

// The `lines_json` text of a list: compact, keys in the record's order.
std::string sale_lines_json(const std::vector<SaleLine>& lines);
std::string cart_lines_out_json(const std::vector<CartLineOut>& lines);

}  // namespace qzt
