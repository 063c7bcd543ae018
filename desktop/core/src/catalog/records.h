// The mirrored catalog as the interface and the till read it: one record per
// row of `products`, `customers` and `money_locations`. Written with every key
// in this order, an absent value as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.h"

namespace qzt {

struct Product {
  std::string id;
  std::string name;
  std::optional<std::string> category;
  int64_t price_minor = 0;
  std::string currency;
  std::optional<std::string> sku;
  std::optional<std::string> barcode;
  std::optional<std::string> unit_label;
  bool track_stock = false;
  int64_t available_qty = 0;  // negative when more was sold than counted
  std::optional<std::string> image_thumb_url;
  std::string unit;        // "each" unless the server says otherwise
  int64_t unit_scale = 1;  // parts per unit for quantities; at least 1
  bool operator==(const Product&) const = default;
};

constexpr auto json_record(json::of<Product>) {
  using P = Product;
  return json::record(
      "Product", json::field("id", &P::id), json::field("name", &P::name),
      json::field("category", &P::category), json::field("price_minor", &P::price_minor),
      json::field("currency", &P::currency), json::field("sku", &P::sku),
      json::field("barcode", &P::barcode), json::field("unit_label", &P::unit_label),
      json::field("track_stock", &P::track_stock), json::field("available_qty", &P::available_qty),
      json::field("image_thumb_url", &P::image_thumb_url), json::field("unit", &P::unit),
      json::field("unit_scale", &P::unit_scale));
}

struct Customer {
  std::string id;
  std::string name;
  std::optional<std::string> phone;
  int64_t credit_balance_minor = 0;
  bool operator==(const Customer&) const = default;
};

constexpr auto json_record(json::of<Customer>) {
  return json::record("Customer", json::field("id", &Customer::id),
                      json::field("name", &Customer::name), json::field("phone", &Customer::phone),
                      json::field("credit_balance_minor", &Customer::credit_balance_minor));
}

// An account the till can take money into (cash drawer, bank, mobile money).
struct MoneyLocation {
  std::string id;
  std::string type;
  std::string label;
  std::string currency;
  int64_t balance_minor = 0;
  bool operator==(const MoneyLocation&) const = default;
};

constexpr auto json_record(json::of<MoneyLocation>) {
  using M = MoneyLocation;
  return json::record("MoneyLocation", json::field("id", &M::id), json::field("type", &M::type),
                      json::field("label", &M::label), json::field("currency", &M::currency),
                      json::field("balance_minor", &M::balance_minor));
}

}  // namespace qzt
