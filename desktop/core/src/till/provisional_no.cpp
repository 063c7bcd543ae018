/*
 * Draws and formats the till's own sale numbers. The counter is read, raised and stored in
 * separate steps, so only the caller's write transaction keeps two draws from getting the same
 * number.
 */
#include "till/provisional_no.h"

#include <fmt/format.h>

#include <limits>

#include "db/meta.h"
#include "db/meta_keys.h"
#include "money.h"

namespace qzt {

std::string provisional_no_text(int64_t number) {
  if (number < 0) {
    // Negating as unsigned also works for the lowest 64-bit value, whose magnitude has no signed
    // counterpart.
    return fmt::format("P--{:04}", 0 - static_cast<uint64_t>(number));
  }
  return fmt::format("P-{:04}", number);
}

DbResult<std::string> next_provisional_no(Db& db, std::string_view business_id) {
  const std::string key = meta_key::provisional_seq(business_id);
  auto stored = meta_get(db, key);
  if (!stored) return std::unexpected(stored.error());
  int64_t number = 1;
  if (stored->has_value()) {
    auto last = parse_signed_decimal(**stored);
    // At the maximum, +1 has no 64-bit value: counted like an unreadable counter.
    if (last && *last < std::numeric_limits<int64_t>::max()) number = *last + 1;
  }
  if (auto written = meta_set(db, key, fmt::format("{}", number)); !written) {
    return std::unexpected(written.error());
  }
  return provisional_no_text(number);
}

}  // namespace qzt
