// The row counts of a store's backed-up data, per table, as the backup
// status and the import report carry them. Both functions run with the
// caller's store lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "db/sqlite.h"
#include "json/json.h"

namespace qzt {

struct BackupCounts {
  uint64_t products = 0;  // active products (is_active = 1)
  uint64_t customers = 0;
  uint64_t money_locations = 0;
  uint64_t sales = 0;
  uint64_t held_sales = 0;
  uint64_t queued_outbox = 0;  // outbox rows not yet synced (queued and failed)
  uint64_t local_overrides = 0;
  uint64_t snapshots = 0;  // rows of api_snapshots
  bool operator==(const BackupCounts&) const = default;
};

constexpr auto json_record(json::of<BackupCounts>) {
  using C = BackupCounts;
  return json::record(
      "BackupCounts", json::field("products", &C::products),
      json::field("customers", &C::customers), json::field("money_locations", &C::money_locations),
      json::field("sales", &C::sales), json::field("held_sales", &C::held_sales),
      json::field("queued_outbox", &C::queued_outbox),
      json::field("local_overrides", &C::local_overrides), json::field("snapshots", &C::snapshots));
}

// The eight counts, limited to the business's rows when a non-empty id is
// given, over every business otherwise. The first table that fails ends the
// call with its error.
DbResult<BackupCounts> count_rows(Db& db, std::optional<std::string_view> business_id);

// "SELECT count(*) FROM {table}" with "business_id = ?1" (when a non-empty
// id is given) and the condition joined by AND. The table and the condition
// are put into the query as text: only the program's own fixed words may be
// passed, never outside input.
DbResult<uint64_t> count_table(Db& db, std::optional<std::string_view> business_id,
                               std::string_view table, std::optional<std::string_view> condition);

}  // namespace qzt
