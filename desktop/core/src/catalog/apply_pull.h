// Applying a prepared pull (pull.h) to the mirror: the till and the interface
// see the whole old mirror or the whole new one, never a mix, and a pull that
// fails at any step leaves the old one.
//
//   apply_pull(*shared.lock(), rows, run_started_at);  // the store held throughout
//   apply_pull(shared, rows, run_started_at);          // the till sells in between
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
#include <functional>
#include <string_view>

#include "catalog/pull.h"
#include "db/sqlite.h"

namespace qzt {

// Rows read or written under one taking of the store's lock, the time after
// which a step of staging writes no more rows, the pause after a step, in
// which a waiting sale takes the lock, and the most rows the last step
// writes where readers look.
inline constexpr int64_t kPullRowsPerStep = 1000;
inline constexpr std::chrono::milliseconds kPullStagingStepTime{20};
inline constexpr std::chrono::milliseconds kPullPause{2};
inline constexpr int64_t kPullRowsWrittenInPlace = 1000;

struct PullPacing {
  int64_t rows_per_step = kPullRowsPerStep;
  std::chrono::milliseconds staging_step_time = kPullStagingStepTime;
  std::chrono::milliseconds pause = kPullPause;
  int64_t rows_written_in_place = kPullRowsWrittenInPlace;
  // Called after each step's pause, the lock not held: a caller's look at
  // the store between two steps. Its failure ends the pull as a failing
  // step would.
  std::function<DbResult<>()> between_steps;
};

// In one transaction under the caller's hold of the store, every row
// written in place. Any failure rolls all of it back.
DbResult<> apply_pull(Db& db, const PreparedPull& pull, std::string_view pulled_at);

// The same with the store shared, in steps, each under the store's lock
// taken for it alone (and, where it writes, a transaction of its own) and
// followed by a pause, so that a sale waits for one step at most:
//   1. what staging left behind (pull_staging.h: a failed pull, a program
//      ended mid-pull) is cleared, and the retired tables of the last pull;
//   2. the mirror is read and compared with the pull, `rows_per_step` rows a
//      step (mirror_compare.h);
//   3. while the last step would write more than `rows_written_in_place`
//      rows where readers look, the table of the most goes through staging:
//      its rows are written into its staged table, `rows_per_step` a step
//      or fewer once the step has taken `staging_step_time`;
//   4. one last step: each staged table takes its table's place, the other
//      tables' differing rows are written in place, the stock of the sales
//      queued since the staging is set, the offline edits are laid over and
//      the meta keys set;
//   5. the tables the staged ones replaced are emptied and dropped.
// A failure in 1 to 4 leaves the mirror as it was and clears what staging
// made; one in 5 is left to the next pull's step 1. Rows another writer
// changed between their reading and the last step: a tracked product's
// stock lowered by the till's sales queued meanwhile is accounted for, and
// the offline edits and queued sales are read by the last step itself; a
// row another writer rewrote or added meanwhile (an online edit, an id
// remap, an import) keeps what that writer gave it until the next pull in
// a table written in place, and has the pull's row in a staged one.
DbResult<> apply_pull(const SharedDb& db, const PreparedPull& pull, std::string_view pulled_at,
                      const PullPacing& pacing = {});

}  // namespace qzt
