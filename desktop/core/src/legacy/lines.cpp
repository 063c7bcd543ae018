/*
 * Rebuilds old JSON lines as new objects and totals them, leaving the input unchanged. Numbers
 * pass through integer_of, which gives the same empty result for an absent member and a
 * non-integer, so the caller's value_or sets the default. Calls share no state.
 */
#include "legacy/lines.h"

#include <string>

#include "json/strict.h"

namespace qzt {

namespace {

std::optional<int64_t> integer_of(const nlohmann::json* member) {
  return member ? json::strict_integer(*member) : std::nullopt;
}

}  // namespace

void add_in_range(int64_t& sum, int64_t term) {
  int64_t next = 0;
  // The builtin stores a wrapped result even on overflow, so it goes to a local and `sum` changes
  // only on success.
  if (!__builtin_add_overflow(sum, term, &next)) sum = next;
}

nlohmann::json convert_sale_line(const nlohmann::json& line) {
  const int64_t qty = integer_of(json::find_member(line, "qty")).value_or(1);
  const nlohmann::json* total_member = json::find_member(line, "total");
  if (!total_member) total_member = json::find_member(line, "total_minor");
  const int64_t total = integer_of(total_member).value_or(0);
  // Testing qty > 0 keeps out division by zero and the overflow of the smallest int64 by -1. A
  // total of 1000 with qty 3 gives 333, and 3 x 333 is 999, so line_total_minor keeps the exact
  // amount.
  return nlohmann::json{
      {"line_total_minor", total},
      {"name", json::string_member(line, "name").value_or("Item")},
      {"product_id", json::string_member(line, "product_id").value_or("")},
      {"qty", qty},
      {"unit_price_minor", qty > 0 ? total / qty : total},
  };
}

std::optional<nlohmann::json> convert_held_line(const nlohmann::json& line) {
  auto product_id = json::string_member(line, "product_id");
  if (!product_id) return std::nullopt;
  const int64_t qty = integer_of(json::find_member(line, "qty")).value_or(1);
  return nlohmann::json{{"product_id", std::move(*product_id)}, {"qty", qty}};
}

int64_t held_lines_total(const nlohmann::json& lines) {
  if (!lines.is_array()) return 0;
  int64_t sum = 0;
  for (const nlohmann::json& line : lines) {
    const int64_t price = integer_of(json::find_member(line, "unit_price_minor")).value_or(0);
    const int64_t qty = integer_of(json::find_member(line, "qty")).value_or(1);
    int64_t term = 0;
    if (__builtin_mul_overflow(price, qty, &term)) continue;
    add_in_range(sum, term);
  }
  return sum;
}

}  // namespace qzt
