/*
 * Reduces a server product record to one stock quantity, adding and subtracting through helpers
 * that stop at the ends of the 64-bit range.
 */
#include "catalog/stock.h"

#include <limits>

#include "json/strict.h"

namespace qzt {

namespace {
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
}  // namespace

int64_t clamped_add(int64_t a, int64_t b) {
  int64_t sum = 0;
  // A sum overflows only when both operands have the same sign, so b alone tells which end was
  // passed: INT64_MAX + 1 gives kMax.
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kMax : kMin;
  return sum;
}

int64_t clamped_sub(int64_t a, int64_t b) {
  int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) return b < 0 ? kMax : kMin;
  return difference;
}

int64_t product_stock(const nlohmann::json& record) {
  const nlohmann::json* locations = json::find_member(record, "location_stocks");
  if (locations != nullptr && locations->is_array() && !locations->empty()) {
    int64_t total = 0;
    for (const auto& entry : *locations) {
      const int64_t qty = json::integer_member(entry, "qty").value_or(0);
      const int64_t reserved = json::integer_member(entry, "reserved_qty").value_or(0);
      const int64_t free = clamped_sub(qty, reserved);
      // An over-reserved location counts as 0 and takes nothing from the others: 5 - 2 and 1 - 4
      // total 3, not 0.
      if (free > 0) total = clamped_add(total, free);
    }
    return total;
  }
  if (auto available = json::integer_member(record, "available_qty")) return *available;
  if (auto stock = json::integer_member(record, "stock_qty")) return *stock;
  return 0;
}

}  // namespace qzt
