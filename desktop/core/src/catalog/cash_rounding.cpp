/*
 * Keeps the workspace's cash rounding step in the store's meta table, asking the server at most
 * once per interval. The time of the last check is stored beside the step, so the interval holds
 * across restarts. The store's lock is taken for the read and again for the writes, but not during
 * the request.
 */
#include "catalog/cash_rounding.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <string>

#include "clock.h"
#include "db/meta.h"
#include "db/meta_keys.h"
#include "json/strict.h"
#include "log.h"

namespace qzt {

namespace {

uint64_t unix_seconds_now() {
  const auto since_epoch = process_clock().now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
}

uint64_t last_check(const SharedDb& db) {
  auto stored = [&] {
    auto locked = db.lock();
    return meta_get(*locked, meta_key::kCashRoundingChecked);
  }();
  // A failed read, a missing value and unreadable text all count as never checked, so a request is
  // due.
  if (!stored || !stored->has_value()) return 0;
  return parse_unsigned_decimal(**stored).value_or(0);
}

}  // namespace

std::optional<uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Refuses a minus, a space or a second plus: "+42" gives 42, while "-1", "42x" and a number
  // beyond 64 bits give nothing.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void refresh_cash_rounding(const SharedDb& db, const api::ApiClient& client) {
  const uint64_t now = unix_seconds_now();
  const uint64_t last = last_check(db);
  // Unsigned subtraction would wrap if the clock was set back behind the last check.
  const uint64_t elapsed = last > now ? 0 : now - last;
  if (elapsed < kCashRoundingInterval) return;

  auto workspace = api::request(client, api::Method::Get, "/pos/workspace");
  // The check time stays as it was, so the next call tries again.
  if (!workspace) return;
  const int64_t step = json::integer_member(*workspace, "cash_rounding_minor").value_or(0);

  auto locked = db.lock();
  auto logged = [](std::string_view key, const DbResult<>& written) {
    if (!written) {
      logger()->warn("cash rounding: {} not stored: {}", key, db_error_text(written.error()));
    }
  };
  logged(meta_key::kCashRoundingMinor,
         meta_set(*locked, meta_key::kCashRoundingMinor, fmt::format("{}", step)));
  logged(meta_key::kCashRoundingChecked,
         meta_set(*locked, meta_key::kCashRoundingChecked, fmt::format("{}", now)));
}

}  // namespace qzt
