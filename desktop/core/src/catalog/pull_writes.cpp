/*
 * Carries out a pull's writes to the mirror in two ways. For writing in place, in_place_writes
 * chooses the rows in memory, and write_in_place then runs the deletes, upserts and stock updates,
 * one table after another. For staging, the insert functions write a range of pulled rows and
 * answer how many went in, so that the next step can go on from there, and correct_staged_stock
 * brings the stock up to date once the staged products have the table's name. Pulled rows are
 * passed around as indexes into the pull's lists, and the first database error ends the work and
 * is returned.
 */
#include "catalog/pull_writes.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "catalog/mirror_rows.h"
#include "catalog/pull_staging.h"

namespace qzt {

namespace {

// The deletes of a stale row: by its id, or by its rowid when its id is not
// text.
struct StaleDeletes {
  std::string_view by_id;
  std::string_view by_rowid;
};

// The typeof test in the second statement keeps a delete by rowid to a row whose id is still not
// text; a row with a text id at that rowid stays.
constexpr StaleDeletes kStaleProduct{
    "DELETE FROM products WHERE id = ?1",
    "DELETE FROM products WHERE rowid = ?1 AND typeof(id) <> 'text'"};
constexpr StaleDeletes kStaleLocation{
    "DELETE FROM money_locations WHERE id = ?1",
    "DELETE FROM money_locations WHERE rowid = ?1 AND typeof(id) <> 'text'"};
constexpr StaleDeletes kStaleCustomer{
    "DELETE FROM customers WHERE id = ?1",
    "DELETE FROM customers WHERE rowid = ?1 AND typeof(id) <> 'text'"};

// Chooses the statement row by row: the id when the reading has one, else the rowid. Rows deleted
// before a failure stay deleted unless the caller's transaction is rolled back.
DbResult<> delete_stale(Db& db, const StaleDeletes& sql, const std::vector<Stale>& stale) {
  for (const Stale& row : stale) {
    auto ran = row.id ? run_bound(db, sql.by_id, *row.id) : run_bound(db, sql.by_rowid, row.rowid);
    if (!ran) return ran;
  }
  return {};
}

// Whether the in-place writing upserts pulled row `at`: the reading did not
// find it as it is, or the replay writes it.
template <class List>
bool upserted(const List& rows, const TableReading& reading, const IdSet& rewritten, size_t at) {
  // The empty test comes first so that a pull with nothing to replay skips the id lookup for each
  // row. A row seen as Same still counts when the replay writes it: the upsert puts the server's
  // values back first, and the replay works on those.
  return reading.seen[at] != Seen::Same || (!rewritten.empty() && rewritten.contains(rows.id(at)));
}

// Answers indexes in rising order without repeats, as the loop visits each pulled row once.
template <class List>
std::vector<size_t> upserted_rows(const List& rows, const TableReading& reading,
                                  const IdSet& rewritten) {
  std::vector<size_t> out;
  for (size_t at = 0; at < rows.size(); ++at) {
    if (upserted(rows, reading, rewritten, at)) out.push_back(at);
  }
  return out;
}

// Runs one cached statement for each index in `which`, with `bind` setting the parameters from the
// row at that index. An empty `which` returns before any statement is asked for.
template <class List, class Bind>
DbResult<> run_rows(Db& db, const std::string& sql, const List& rows,
                    const std::vector<size_t>& which, Bind bind) {
  if (which.empty()) return {};
  auto statement = db.cached(sql);
  if (!statement) return std::unexpected(statement.error());
  typename List::Row scratch;
  for (size_t at : which) {
    bind(*statement, rows.row(at, scratch), at);
    if (auto ran = statement->run(); !ran) return ran;
    // SQLite refuses new values on a statement that has been stepped and not reset, so the reset
    // has to come before the next row is bound.
    if (auto reset = statement->reset(); !reset) return reset;
  }
  return {};
}

// Inserts rows from `from` on, at most `count` and none once `until` has
// passed (the first one always); answers how many.
template <class List, class Bind>
DbResult<size_t> insert_range(Db& db, const std::string& sql, const List& rows, size_t from,
                              size_t count, StepClock::time_point until, Bind bind) {
  auto statement = db.cached(sql);
  if (!statement) return std::unexpected(statement.error());
  typename List::Row scratch;
  size_t at = from;
  for (; at < rows.size() && at - from < count; ++at) {
    // The clock is not asked before the first row, so a call that starts late still moves on by
    // one and a caller looping on the answer cannot stall. From 200 with a count of 100, a full
    // step answers 100; if the time runs out after 40 rows it answers 40, and the next step starts
    // at 240.
    if (at > from && StepClock::now() >= until) break;
    bind(*statement, rows.row(at, scratch), at);
    if (auto ran = statement->run(); !ran) return std::unexpected(ran.error());
    if (auto reset = statement->reset(); !reset) return std::unexpected(reset.error());
  }
  return at - from;
}

// SQLite numbers its parameters from 1, hence the one added to the column's position.
const int kStockParameter = inserted_position(kProductColumns, "available_qty") + 1;

}  // namespace

// The three sets do not overlap, since in_place_writes gives no stock update to an upserted row,
// so the sum counts no row twice. With 3 upserts, 2 stock updates and 4 stale rows it answers 9.
int64_t InPlaceWrites::product_rows(const MirrorReading& reading) const {
  return std::ssize(products) + std::ssize(product_stock) + std::ssize(reading.products.stale);
}
int64_t InPlaceWrites::location_rows(const MirrorReading& reading) const {
  return std::ssize(locations) + std::ssize(reading.locations.stale);
}
int64_t InPlaceWrites::customer_rows(const MirrorReading& reading) const {
  return std::ssize(customers) + std::ssize(reading.customers.stale);
}

// Touches no database, so its answer can be used to weigh the work before any of it is done. The
// lists of a table that is not chosen stay empty.
InPlaceWrites in_place_writes(const PreparedPull& pull, const MirrorReading& reading,
                              const ReplayTargets& replay, const PulledStock& stock,
                              InPlace tables) {
  InPlaceWrites writes;
  if (tables.locations)
    writes.locations = upserted_rows(pull.locations, reading.locations, IdSet{});
  if (tables.customers) {
    writes.customers = upserted_rows(pull.customers, reading.customers, replay.customers);
  }
  if (!tables.products) return writes;
  writes.products = upserted_rows(pull.products, reading.products, replay.products);
  // A tracked product left alone holds the pulled stock unless its reading
  // or the queued sales say otherwise.
  std::vector<size_t> candidates = reading.stock_differs;
  // Queued sales can move the stock of a product whose row was read as the pull has it, so the
  // products of both maps are looked at as well.
  for (const auto* lowered : {&stock.due, &stock.held}) {
    for (const auto& [at, qty] : *lowered) candidates.push_back(at);
  }
  // One product can come from several of these sources. Sorting puts its repeats side by side,
  // which unique needs, so that it gets at most one update: 7, 2, 7 becomes 2, 7.
  std::ranges::sort(candidates);
  const auto repeated = std::ranges::unique(candidates);
  candidates.erase(repeated.begin(), repeated.end());
  for (const size_t at : candidates) {
    // Untracked products keep their stock out of this, and an upserted row gets its stock along
    // with its other columns.
    if (!pull.products.track_stock(at) ||
        upserted(pull.products, reading.products, replay.products, at)) {
      continue;
    }
    // Say the stock was read as 10, the server has 12 and a sale of 3 was queued after the read:
    // the row holds 7 by now and is due 9, so 9 is written. Had the sale been queued before a read
    // of 9, both sides would be 9 and nothing would be written.
    auto held = stock.held.find(at);
    const int64_t now = held == stock.held.end() ? reading.stock[at] : held->second;
    const int64_t due = stock.due_at(pull, at);
    if (now != due) writes.product_stock.emplace_back(at, due);
  }
  return writes;
}

// `writes` must come from in_place_writes with the same pull, reading, replay, stock and tables,
// since its indexes point into this pull's lists.
DbResult<> write_in_place(Db& db, const PreparedPull& pull, const MirrorReading& reading,
                          const InPlaceWrites& writes, const ReplayTargets& replay,
                          const PulledStock& stock, InPlace tables) {
  // The mirror holds one business's catalog: every other business's rows go.
  for (const auto& [sql, stale, chosen] :
       {std::tuple{&kStaleProduct, &reading.products.stale, tables.products},
        std::tuple{&kStaleLocation, &reading.locations.stale, tables.locations},
        std::tuple{&kStaleCustomer, &reading.customers.stale, tables.customers}}) {
    // A table that is not chosen keeps its stale rows too; when it is staged, the swap takes them
    // away with the whole old table.
    if (!chosen) continue;
    if (auto ok = delete_stale(db, *sql, *stale); !ok) return ok;
  }
  if (tables.products) {
    static const std::string upsert(product_upsert_sql());
    auto products =
        run_rows(db, upsert, pull.products, writes.products,
                 [&](Statement& statement, const ProductRow& row, size_t at) {
                   bind_product_row(statement, row);
                   // Bound after the rest of the row, so this is the value that stands in the
                   // stock's parameter.
                   statement.bind(kStockParameter, stock.written_at(pull, replay.products, at));
                 });
    if (!products) return products;
    // The reading found the other columns as the pull has them, so only the stock is set.
    for (const auto& [at, due] : writes.product_stock) {
      if (auto ok = run_bound(db, "UPDATE products SET available_qty = ?1 WHERE id = ?2", due,
                              pull.products.id(at));
          !ok) {
        return ok;
      }
    }
  }
  if (tables.locations) {
    static const std::string upsert(location_upsert_sql());
    auto locations = run_rows(db, upsert, pull.locations, writes.locations,
                              [](Statement& statement, const LocationRow& row, size_t) {
                                bind_location_row(statement, row);
                              });
    if (!locations) return locations;
  }
  if (tables.customers) {
    static const std::string upsert(customer_upsert_sql());
    auto customers = run_rows(db, upsert, pull.customers, writes.customers,
                              [](Statement& statement, const CustomerRow& row, size_t) {
                                bind_customer_row(statement, row);
                              });
    if (!customers) return customers;
  }
  return {};
}

// `stock` needs an entry for each pulled product, as it is indexed without a bounds check. The
// same values serve later as `staged` in correct_staged_stock.
DbResult<size_t> write_staged_products(Db& db, const PreparedPull& pull, size_t from, size_t count,
                                       StepClock::time_point until,
                                       const std::vector<int64_t>& stock) {
  static const std::string insert = product_insert_sql(staged_name(kProductsTable));
  return insert_range(db, insert, pull.products, from, count, until,
                      [&](Statement& statement, const ProductRow& row, size_t at) {
                        bind_product_row(statement, row);
                        statement.bind(kStockParameter, stock[at]);
                      });
}

DbResult<size_t> write_staged_locations(Db& db, const PreparedPull& pull, size_t from, size_t count,
                                        StepClock::time_point until) {
  static const std::string insert = location_insert_sql(staged_name(kLocationsTable));
  return insert_range(db, insert, pull.locations, from, count, until,
                      [](Statement& statement, const LocationRow& row, size_t) {
                        bind_location_row(statement, row);
                      });
}

DbResult<size_t> write_staged_customers(Db& db, const PreparedPull& pull, size_t from, size_t count,
                                        StepClock::time_point until) {
  static const std::string insert = customer_insert_sql(staged_name(kCustomersTable));
  return insert_range(db, insert, pull.customers, from, count, until,
                      [](Statement& statement, const CustomerRow& row, size_t) {
                        bind_customer_row(statement, row);
                      });
}

// Looks at both the state at staging and the state now, because a line that has left the queue is
// only in `staged_from` and a new sale only in `stock`; the two replay sets are joined for the
// same reason. For example, a product with 12 at the server and a queued 3 was staged with 9; if
// that sale has since left the queue, 12 is due and the row is updated.
DbResult<> correct_staged_stock(Db& db, const PreparedPull& pull,
                                const std::vector<int64_t>& staged, const PulledStock& staged_from,
                                const IdSet& staged_replay, const PulledStock& stock,
                                const IdSet& replay) {
  std::unordered_set<size_t> changed;
  for (const auto* lowered : {&staged_from.due, &stock.due}) {
    for (const auto& [at, due] : *lowered) changed.insert(at);
  }
  for (const IdSet* ids : {&staged_replay, &replay}) {
    for (const std::string& id : *ids) {
      // The replay may name a product that this pull does not have; there is no staged row to
      // correct for it.
      if (auto at = pull.products.find(id)) changed.insert(*at);
    }
  }
  for (size_t at : changed) {
    const int64_t now = stock.written_at(pull, replay, at);
    if (now == staged[at]) continue;
    // This names the products table itself, so it has to run after swap_staged.
    if (auto ok = run_bound(db, "UPDATE products SET available_qty = ?1 WHERE id = ?2", now,
                            pull.products.id(at));
        !ok) {
      return ok;
    }
  }
  return {};
}

}  // namespace qzt
