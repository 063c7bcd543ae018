// Applying a prepared pull (pull.h) to the mirror: readers see either the
// old mirror or the new one, and a pull that fails leaves the old one.
//
//   auto db = shared.lock();
//   apply_pull(*db, rows, run_started_at);   // the store held throughout
//   apply_pull(shared, rows, run_started_at); // the till sells in between
//
// Either way the mirror ends holding exactly the business's pulled rows: a
// row of `products`, `money_locations` or `customers` that the pull does
// not bring (another business's among them) is deleted, one it brings is
// written when it differs from the stored row, and one already as the pull
// has it is not written at all. Then the business's offline edits are laid
// over the rows (replay_overrides), the queued till sales come off the
// stock (as deduct_queued_sales would), and the meta keys are set:
// `catalog_business_id` to the business (written only when it changes) and
// `last_pull_at` to `pulled_at`. Rows that an offline edit names are written
// from the pull and replayed every time, as the edit's replay needs them.
// An id of any of the three lists that is wholly a provisional token is the
// server's own (own_ids.h). So a pull that brings what the mirror holds
// writes only `last_pull_at`.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "catalog/pull.h"
#include "db/sqlite.h"

namespace qzt {

// Rows of the mirror read under one taking of the store's lock, and the
// pause between two such steps, in which a waiting sale takes the lock.
inline constexpr int64_t kPullRowsPerStep = 1000;
inline constexpr std::chrono::milliseconds kPullPause{2};

// In one transaction under the caller's hold of the store. Any failure rolls
// all of it back.
DbResult<> apply_pull(Db& db, const PreparedPull& pull, std::string_view pulled_at);

// The same with the store shared: the mirror is read in steps of at most
// `rows_per_step` rows, each under the store's lock taken for it alone and
// followed by a pause of kPullPause, so that a sale is not kept waiting for
// the whole reading; then the rows are written as above in one transaction
// under the lock. Rows that changed between their reading and the writing: a
// tracked product's stock lowered by the till's sales queued meanwhile is
// accounted for; the offline edits and queued sales are read by the writing
// step itself; a row that another writer rewrote or added meanwhile (an
// online edit, an id remap, an import) keeps what that writer gave it until
// the next pull compares it again.
DbResult<> apply_pull(const SharedDb& db, const PreparedPull& pull, std::string_view pulled_at,
                      int64_t rows_per_step = kPullRowsPerStep);

}  // namespace qzt
