#include "catalog/apply_pull.h"

#include <algorithm>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "catalog/mirror_compare.h"
#include "catalog/mirror_rows.h"
#include "catalog/overrides_replay.h"
#include "catalog/own_ids.h"
#include "catalog/pull_staging.h"
#include "catalog/pull_writes.h"
#include "catalog/pulled_stock.h"
#include "catalog/queued_sales.h"
#include "db/meta.h"
#include "db/meta_keys.h"
#include "log.h"

namespace qzt {

namespace {

// The mirror's tables, in the order of the reading.
struct MirrorTable {
  std::string_view name;
  bool InPlace::*in_place;
};

constexpr MirrorTable kTables[] = {
    {kProductsTable, &InPlace::products},
    {kLocationsTable, &InPlace::locations},
    {kCustomersTable, &InPlace::customers},
};

// What the reading of the mirror and the store's queued sales and offline
// edits at that time make of the pull: which tables go through staging, and
// the stock the staged products are written with.
struct Staging {
  InPlace in_place;  // the tables written in place by the last step
  ReplayTargets replay;
  PulledStock stock;
  std::vector<int64_t> product_stock;  // by pulled product, once products are staged

  bool any() const {
    return std::ranges::any_of(kTables,
                               [&](const MirrorTable& t) { return !(in_place.*t.in_place); });
  }
};

// Decides which tables go through staging: while the last step would write
// more than `limit` rows in place, the table of the most.
DbResult<Staging> plan(Db& db, const PreparedPull& pull, const MirrorReading& reading,
                       int64_t limit) {
  Staging staging;
  auto replay = replay_targets(db, pull.business_id);
  if (!replay) return std::unexpected(std::move(replay.error()));
  auto lines = queued_stock_lines(db, pull.business_id);
  if (!lines) return std::unexpected(std::move(lines.error()));
  staging.replay = std::move(*replay);
  staging.stock = pulled_stock(pull, reading, *lines, staging.replay.products);
  const InPlaceWrites writes = in_place_writes(pull, reading, staging.replay, staging.stock);
  int64_t rows[] = {writes.product_rows(reading), writes.location_rows(reading),
                    writes.customer_rows(reading)};
  int64_t in_place = rows[0] + rows[1] + rows[2];
  while (in_place > std::max<int64_t>(limit, 0)) {
    const auto most = std::ranges::max_element(rows) - std::begin(rows);
    if (rows[most] <= 0) break;
    staging.in_place.*kTables[most].in_place = false;
    in_place -= std::exchange(rows[most], -1);
  }
  return staging;
}

// The last step, inside the caller's transaction, after the whole mirror
// was read and the staged tables (if any) were filled.
DbResult<> last_step(Db& db, const PreparedPull& pull, const MirrorReading& reading,
                     const Staging* staging, std::string_view pulled_at) {
  const std::string_view business_id = pull.business_id;
  auto replay = replay_targets(db, business_id);
  if (!replay) return std::unexpected(std::move(replay.error()));
  auto lines = queued_stock_lines(db, business_id);
  if (!lines) return std::unexpected(std::move(lines.error()));
  const PulledStock stock = pulled_stock(pull, reading, *lines, replay->products);
  const InPlace in_place = staging ? staging->in_place : InPlace{};

  for (const MirrorTable& table : kTables) {
    if (in_place.*table.in_place) continue;
    if (auto ok = swap_staged(db, table.name); !ok) return ok;
  }
  const InPlaceWrites writes = in_place_writes(pull, reading, *replay, stock, in_place);
  if (auto ok = write_in_place(db, pull, reading, writes, *replay, stock, in_place); !ok) return ok;
  if (!in_place.products) {
    // The till sold from the old table while the new one was staged.
    if (auto ok = correct_staged_stock(db, pull, staging->product_stock, staging->stock,
                                       staging->replay.products, stock, replay->products);
        !ok) {
      return ok;
    }
  }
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

// The steps of a pull on a shared store, each under the store's lock taken
// for it alone.
class Steps {
 public:
  Steps(const SharedDb& shared, const PullPacing& pacing) : shared_(shared), pacing_(pacing) {}

  template <class Step>
  auto run(Step step) {
    auto db = shared_.lock();
    return step(*db);
  }

  // A step in a write transaction of its own.
  template <class Step>
  auto write(Step step) -> decltype(step(std::declval<Db&>())) {
    auto db = shared_.lock();
    return in_transaction(*db, step);
  }

  // A step of staging in a write transaction of its own whose commit is not
  // synced (synchronous NORMAL for it alone), so the store's lock is not
  // held through a sync of rows nobody reads: the next synced commit (a
  // sale's, the pull's last step) syncs them with its own, and a power cut
  // before it loses only staging, which the next pull clears.
  template <class Step>
  auto stage(Step step) -> decltype(step(std::declval<Db&>())) {
    auto db = shared_.lock();
    if (auto ok = db->exec("PRAGMA synchronous = NORMAL"); !ok) return std::unexpected(ok.error());
    struct Restore {
      Db& db;
      ~Restore() {
        if (auto ok = db.exec("PRAGMA synchronous = FULL"); !ok) {
          logger()->error("catalog pull: the store's syncs not restored: {}",
                          db_error_text(ok.error()));
        }
      }
    } restore{*db};
    return in_transaction(*db, step);
  }

  // After a step: the store's lock is not handed over in turn, so without a
  // pause the next step could take it again before a waiting sale gets it.
  DbResult<> between() const {
    std::this_thread::sleep_for(pacing_.pause);
    return pacing_.between_steps ? pacing_.between_steps() : DbResult<>{};
  }

  // Clears what staging left of every table. After a failure (`finishing`
  // false) it goes on whatever happens between its steps.
  DbResult<> clear_staging(bool finishing) {
    for (const MirrorTable& table : kTables) {
      for (;;) {
        auto left = run([&](Db& db) { return staging_left(db, table.name); });
        if (!left) return std::unexpected(std::move(left.error()));
        if (!*left) break;
        if (auto ok = stage([&](Db& db) { return clear_staging_step(db, table.name, rows()); });
            !ok) {
          return ok;
        }
        if (auto ok = between(); !ok && finishing) return ok;
      }
    }
    return {};
  }

  int64_t rows() const { return pacing_.rows_per_step; }
  std::chrono::milliseconds staging_step_time() const { return pacing_.staging_step_time; }

 private:
  template <class Step>
  static auto in_transaction(Db& db, Step& step) -> decltype(step(db)) {
    auto tx = Transaction::write(db);
    if (!tx) return std::unexpected(tx.error());
    auto done = step(db);
    if (!done) return done;
    if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    return done;
  }

  const SharedDb& shared_;
  const PullPacing& pacing_;
};

// Staging, its filling and the last step; the caller clears what a failure
// leaves.
DbResult<> apply_staged(Steps& steps, const PreparedPull& pull, const MirrorReading& reading,
                        Staging& staging, std::string_view pulled_at) {
  for (const MirrorTable& table : kTables) {
    if (staging.in_place.*table.in_place) continue;
    auto begun = steps.write([&](Db& db) { return begin_staging(db, table.name); });
    if (!begun) return std::unexpected(std::move(begun.error()));
    if (!*begun) staging.in_place.*table.in_place = true;  // written in place after all
    if (auto ok = steps.between(); !ok) return ok;
  }
  if (!staging.in_place.products) {
    staging.product_stock.resize(pull.products.size());
    for (size_t at = 0; at < pull.products.size(); ++at) {
      staging.product_stock[at] = staging.stock.written_at(pull, staging.replay.products, at);
    }
  }
  const auto step = static_cast<size_t>(std::max<int64_t>(steps.rows(), 1));
  auto fill = [&](bool in_place, size_t size, auto write_rows) -> DbResult<> {
    if (in_place) return {};
    for (size_t from = 0; from < size;) {
      auto written = steps.stage([&](Db& db) {
        return write_rows(db, from, step, StepClock::now() + steps.staging_step_time());
      });
      if (!written) return std::unexpected(std::move(written.error()));
      from += *written;
      if (auto ok = steps.between(); !ok) return ok;
    }
    return {};
  };
  if (auto ok = fill(staging.in_place.products, pull.products.size(),
                     [&](Db& db, size_t from, size_t count, StepClock::time_point until) {
                       return write_staged_products(db, pull, from, count, until,
                                                    staging.product_stock);
                     });
      !ok) {
    return ok;
  }
  if (auto ok = fill(staging.in_place.locations, pull.locations.size(),
                     [&](Db& db, size_t from, size_t count, StepClock::time_point until) {
                       return write_staged_locations(db, pull, from, count, until);
                     });
      !ok) {
    return ok;
  }
  if (auto ok = fill(staging.in_place.customers, pull.customers.size(),
                     [&](Db& db, size_t from, size_t count, StepClock::time_point until) {
                       return write_staged_customers(db, pull, from, count, until);
                     });
      !ok) {
    return ok;
  }
  return steps.write([&](Db& db) {
    return last_step(db, pull, reading, staging.any() ? &staging : nullptr, pulled_at);
  });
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
  if (auto ok = last_step(db, pull, reading, nullptr, pulled_at); !ok) return ok;
  return tx->commit();
}

DbResult<> apply_pull(const SharedDb& shared, const PreparedPull& pull, std::string_view pulled_at,
                      const PullPacing& pacing) {
  Steps steps(shared, pacing);
  if (auto ok = steps.clear_staging(true); !ok) return ok;
  MirrorReading reading;
  for (;;) {
    auto done = steps.run([&](Db& db) { return read_mirror(db, pull, reading, steps.rows()); });
    if (!done) return std::unexpected(std::move(done.error()));
    if (auto ok = steps.between(); !ok) return ok;
    if (*done) break;
  }
  auto staging =
      steps.run([&](Db& db) { return plan(db, pull, reading, pacing.rows_written_in_place); });
  if (!staging) return std::unexpected(std::move(staging.error()));
  if (!staging->any()) {
    return steps.write([&](Db& db) { return last_step(db, pull, reading, nullptr, pulled_at); });
  }
  if (auto ok = steps.between(); !ok) return ok;
  if (auto applied = apply_staged(steps, pull, reading, *staging, pulled_at); !applied) {
    if (auto cleared = steps.clear_staging(false); !cleared) {
      logger()->warn("catalog pull: staging left for the next pull: {}",
                     db_error_text(cleared.error()));
    }
    return applied;
  }
  // The pull is in: the tables it replaced go.
  if (auto ok = steps.between(); !ok) return {};
  if (auto cleared = steps.clear_staging(true); !cleared) {
    logger()->warn("catalog pull: the replaced tables are left for the next pull: {}",
                   db_error_text(cleared.error()));
  }
  return {};
}

}  // namespace qzt
