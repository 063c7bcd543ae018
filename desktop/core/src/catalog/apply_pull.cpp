#include "catalog/apply_pull.h"

#include <limits>
#include <thread>
#include <utility>

#include "catalog/mirror_compare.h"
#include "catalog/overrides_replay.h"
#include "catalog/own_ids.h"
#include "catalog/pull_writes.h"
#include "catalog/pulled_stock.h"
#include "catalog/queued_sales.h"
#include "db/meta.h"
#include "db/meta_keys.h"

namespace qzt {

namespace {

// The writing step, inside the caller's transaction, after the whole mirror
// was read.
DbResult<> write_pull(Db& db, const PreparedPull& pull, const MirrorReading& reading,
                      std::string_view pulled_at) {
  const std::string_view business_id = pull.business_id;
  auto replay = replay_targets(db, business_id);
  if (!replay) return std::unexpected(std::move(replay.error()));
  auto lines = queued_stock_lines(db, business_id);
  if (!lines) return std::unexpected(std::move(lines.error()));
  const PulledStock stock = pulled_stock(pull, reading, *lines, replay->products);

  // The mirror holds one business's catalog: every other business's rows go.
  if (auto ok = delete_stale_rows(db, reading); !ok) return ok;
  if (auto ok = write_pulled_rows(db, pull, reading, *replay, stock); !ok) return ok;
  if (auto ok = map_own_provisional_ids(db, pull.provisional_ids); !ok) return ok;
  // The interface's offline edits go over the server's rows, and the queued
  // sales come off the stock of the rows they wrote.
  if (auto ok = replay_overrides(db, business_id); !ok) return ok;
  if (auto ok = deduct_lines(db, business_id, stock.replayed); !ok) return ok;
  auto holder = meta_get(db, meta_key::kCatalogBusinessId);
  if (!holder) return std::unexpected(std::move(holder.error()));
  if (*holder != business_id) {
    if (auto ok = meta_set(db, meta_key::kCatalogBusinessId, business_id); !ok) return ok;
  }
  return meta_set(db, meta_key::kLastPullAt, pulled_at);
}

}  // namespace

DbResult<> apply_pull(Db& db, const PreparedPull& pull, std::string_view pulled_at) {
  auto tx = Transaction::write(db);
  if (!tx) return std::unexpected(tx.error());
  MirrorReading reading;
  for (;;) {
    auto done = read_mirror(db, pull, reading, std::numeric_limits<int64_t>::max());
    if (!done) return std::unexpected(std::move(done.error()));
    if (*done) break;
  }
  if (auto ok = write_pull(db, pull, reading, pulled_at); !ok) return ok;
  return tx->commit();
}

DbResult<> apply_pull(const SharedDb& shared, const PreparedPull& pull, std::string_view pulled_at,
                      int64_t rows_per_step) {
  MirrorReading reading;
  for (;;) {
    auto done = read_mirror(*shared.lock(), pull, reading, rows_per_step);
    if (!done) return std::unexpected(std::move(done.error()));
    if (*done) break;
    // The store's lock is not handed over in turn: without a pause the next
    // step could take it again before a waiting sale gets it.
    std::this_thread::sleep_for(kPullPause);
  }
  auto db = shared.lock();
  auto tx = Transaction::write(*db);
  if (!tx) return std::unexpected(tx.error());
  if (auto ok = write_pull(*db, pull, reading, pulled_at); !ok) return ok;
  return tx->commit();
}

}  // namespace qzt
