// The rows a pull writes, inside the caller's transaction, after the whole
// mirror was read (mirror_compare.h): in place, where readers look, or into
// a table's staged table (pull_staging.h).
//
// In place: the stale rows are deleted (every other business's among them),
// then each pulled row that the reading did not find as the pull has it, and
// each row the replay of the offline edits writes, is upserted, the rest
// left alone; a tracked product found as it is only has its stock set, when
// that differs from what it holds by now. Staged: every pulled row is
// inserted. Either way a product is written with its stock as pulled_stock.h
// has it (PulledStock::written_at).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "catalog/mirror_compare.h"
#include "catalog/overrides_replay.h"
#include "catalog/pull.h"
#include "catalog/pulled_stock.h"
#include "db/sqlite.h"

namespace qzt {

// Which of the mirror's tables a step writes in place.
struct InPlace {
  bool products = true;
  bool locations = true;
  bool customers = true;
};

// What the in-place writing writes, by pulled row.
struct InPlaceWrites {
  std::vector<size_t> products, locations, customers;     // rows upserted
  std::vector<std::pair<size_t, int64_t>> product_stock;  // stock set of rows left alone

  // The rows each table's writing changes, its stale deletes included.
  int64_t product_rows(const MirrorReading& reading) const;
  int64_t location_rows(const MirrorReading& reading) const;
  int64_t customer_rows(const MirrorReading& reading) const;
};

// What the writing of the tables named in `tables` writes.
InPlaceWrites in_place_writes(const PreparedPull& pull, const MirrorReading& reading,
                              const ReplayTargets& replay, const PulledStock& stock,
                              InPlace tables = {});

// The stale deletes and the writes of the tables named in `tables`.
DbResult<> write_in_place(Db& db, const PreparedPull& pull, const MirrorReading& reading,
                          const InPlaceWrites& writes, const ReplayTargets& replay,
                          const PulledStock& stock, InPlace tables = {});

using StepClock = std::chrono::steady_clock;

// Inserts pulled rows of one list into its staged table from `from` on, at
// most `count` and no more once `until` has passed (the first always), and
// answers how many; a product with `stock` (by pulled product).
DbResult<size_t> write_staged_products(Db& db, const PreparedPull& pull, size_t from, size_t count,
                                       StepClock::time_point until,
                                       const std::vector<int64_t>& stock);
DbResult<size_t> write_staged_locations(Db& db, const PreparedPull& pull, size_t from, size_t count,
                                        StepClock::time_point until);
DbResult<size_t> write_staged_customers(Db& db, const PreparedPull& pull, size_t from, size_t count,
                                        StepClock::time_point until);

// After the staged products took the table's place: sets the stock of each
// product whose stock as written by now (`stock`, `replay`) is not the one it
// was staged with (`staged`, worked out from `staged_from` and
// `staged_replay` at staging). Only products whose queued lines or replay
// changed can differ.
DbResult<> correct_staged_stock(Db& db, const PreparedPull& pull,
                                const std::vector<int64_t>& staged, const PulledStock& staged_from,
                                const IdSet& staged_replay, const PulledStock& stock,
                                const IdSet& replay);

}  // namespace qzt
