#include "catalog/pull_writes.h"

#include <optional>
#include <string_view>
#include <utility>

#include "catalog/mirror_rows.h"

namespace qzt {

namespace {

// The deletes of a stale row: by its id, or by its rowid when its id is not
// text.
struct StaleDeletes {
  std::string_view by_id;
  std::string_view by_rowid;
};

constexpr StaleDeletes kStaleProduct{
    "DELETE FROM products WHERE id = ?1",
    "DELETE FROM products WHERE rowid = ?1 AND typeof(id) <> 'text'"};
constexpr StaleDeletes kStaleLocation{
    "DELETE FROM money_locations WHERE id = ?1",
    "DELETE FROM money_locations WHERE rowid = ?1 AND typeof(id) <> 'text'"};
constexpr StaleDeletes kStaleCustomer{
    "DELETE FROM customers WHERE id = ?1",
    "DELETE FROM customers WHERE rowid = ?1 AND typeof(id) <> 'text'"};

DbResult<> delete_stale(Db& db, const StaleDeletes& sql, const std::vector<Stale>& stale) {
  for (const Stale& row : stale) {
    auto ran = row.id ? run_bound(db, sql.by_id, *row.id) : run_bound(db, sql.by_rowid, row.rowid);
    if (!ran) return ran;
  }
  return {};
}

// Writes the pulled rows that the reading did not find as they are, and
// those of `rewritten` whatever it found.
template <class Row, class Bind>
DbResult<> write_rows(Db& db, std::string_view upsert_sql, const std::vector<Row>& rows,
                      const TableReading& reading, const IdSet& rewritten, Bind bind) {
  std::optional<Statement> upsert;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (reading.seen[i] == Seen::Same &&
        (rewritten.empty() || !rewritten.contains(rows[i].id))) {
      continue;
    }
    if (!upsert) {
      auto prepared = db.cached(upsert_sql);
      if (!prepared) return std::unexpected(prepared.error());
      upsert = std::move(*prepared);
    }
    bind(*upsert, rows[i], i);
    if (auto ran = upsert->run(); !ran) return ran;
    if (auto reset = upsert->reset(); !reset) return reset;
  }
  return {};
}

}  // namespace

DbResult<> delete_stale_rows(Db& db, const MirrorReading& reading) {
  for (const auto& [sql, stale] : {std::pair{&kStaleProduct, &reading.products.stale},
                                   std::pair{&kStaleLocation, &reading.locations.stale},
                                   std::pair{&kStaleCustomer, &reading.customers.stale}}) {
    if (auto ok = delete_stale(db, *sql, *stale); !ok) return ok;
  }
  return {};
}

DbResult<> write_pulled_rows(Db& db, const PreparedPull& pull, const MirrorReading& reading,
                             const ReplayTargets& replay, const PulledStock& stock) {
  static const int stock_parameter = inserted_position(kProductColumns, "available_qty") + 1;
  auto products = write_rows(db, product_upsert_sql(), pull.products, reading.products,
                             replay.products,
                             [&](Statement& upsert, const ProductRow& row, size_t at) {
                               bind_product_row(upsert, row);
                               if (!replay.products.contains(row.id)) {
                                 upsert.bind(stock_parameter, stock.due_at(pull, at));
                               }
                             });
  if (!products) return products;
  for (size_t at = 0; at < pull.products.size(); ++at) {
    const ProductRow& row = pull.products[at];
    if (!row.track_stock || reading.products.seen[at] != Seen::Same ||
        (!replay.products.empty() && replay.products.contains(row.id))) {
      continue;
    }
    auto held = stock.held.find(at);
    const int64_t now = held == stock.held.end() ? reading.stock[at] : held->second;
    const int64_t due = stock.due_at(pull, at);
    if (now == due) continue;
    if (auto ok = run_bound(db, "UPDATE products SET available_qty = ?1 WHERE id = ?2", due,
                            row.id);
        !ok) {
      return ok;
    }
  }
  auto locations = write_rows(
      db, location_upsert_sql(), pull.locations, reading.locations, IdSet{},
      [](Statement& upsert, const LocationRow& row, size_t) { bind_location_row(upsert, row); });
  if (!locations) return locations;
  return write_rows(
      db, customer_upsert_sql(), pull.customers, reading.customers, replay.customers,
      [](Statement& upsert, const CustomerRow& row, size_t) { bind_customer_row(upsert, row); });
}

}  // namespace qzt
