#include "catalog/pull.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>

#include "catalog/mirror_rows.h"
#include "catalog/queued_sales.h"
#include "catalog/stock.h"
#include "db/meta.h"
#include "db/meta_keys.h"
#include "db/row_reader.h"
#include "json/json.h"
#include "json/strict.h"
#include "local_cache/overrides.h"
#include "outbox/outbox.h"

namespace qzt {

namespace {

using IdSet = std::unordered_set<std::string, IdHash, std::equal_to<>>;

// Compares the columns of a stored row, from `first` on, with a row's values
// in order: a value of another storage class is a difference.
class StoredRow {
 public:
  StoredRow(const Statement& row, int first) : row_(row), next_(first) {}

  bool text(std::string_view value) {
    auto stored = row_.text_view(next_++);
    return stored && *stored == value;
  }
  bool optional_text(const std::optional<std::string>& value) {
    if (!value) return null();
    return text(*value);
  }
  bool integer(int64_t value) {
    auto stored = row_.integer(next_++);
    return stored && *stored == value;
  }
  bool optional_integer(const std::optional<int64_t>& value) {
    if (!value) return null();
    return integer(*value);
  }
  bool any_integer() { return row_.integer(next_++).has_value(); }

 private:
  bool null() { return sqlite3_column_type(row_.handle(), next_++) == SQLITE_NULL; }

  const Statement& row_;
  int next_;
};

// Whether the mirror holds a pulled row as the pull has it, as far as its
// reading saw.
enum class Seen : uint8_t { Not, Differs, Same };

// A stored row the pull does not bring.
struct Stale {
  int64_t rowid = 0;
  std::optional<std::string> id;  // none when the stored id is not text
};

struct TableReading {
  int64_t after = 0;  // the last rowid read
  bool done = false;
  std::vector<Seen> seen;  // by pulled row
  std::vector<Stale> stale;
};

// What the pull read of the mirror before it writes. A tracked product's
// stock is not compared while reading: the till lowers it with each sale it
// queues, so the writing step works out what it is by then from the stock
// read and the sales queued after that read.
struct MirrorReading {
  TableReading products, locations, customers;
  std::vector<int64_t> stock;         // by pulled product: the stored stock when read
  std::vector<int64_t> outbox_after;  // by pulled product: the newest outbox id then
};

bool same_product(const Statement& stored, const ProductRow& row) {
  StoredRow read(stored, 2);
  return read.text(row.business_id) && read.text(row.name) && read.optional_text(row.category) &&
         read.integer(row.price_minor) && read.text(row.currency) && read.optional_text(row.sku) &&
         read.optional_text(row.barcode) && read.optional_text(row.unit_label) &&
         read.integer(row.track_stock ? 1 : 0) &&
         (row.track_stock ? read.any_integer() : read.integer(row.available_qty)) &&
         read.optional_text(row.image_thumb_url) && read.integer(row.is_active ? 1 : 0) &&
         read.text(row.raw_json) && read.text(row.unit) && read.integer(row.unit_scale);
}

bool same_location(const Statement& stored, const LocationRow& row) {
  StoredRow read(stored, 2);
  return read.text(row.business_id) && read.text(row.type) && read.text(row.label) &&
         read.text(row.currency) && read.integer(row.balance_minor) &&
         read.optional_text(row.branch_id) && read.integer(row.sort_order);
}

bool same_customer(const Statement& stored, const CustomerRow& row) {
  StoredRow read(stored, 2);
  return read.text(row.business_id) && read.text(row.name) && read.optional_text(row.phone) &&
         read.integer(row.credit_balance_minor) && read.optional_integer(row.credit_limit_minor);
}

constexpr std::string_view kProductColumns =
    "rowid, id, business_id, name, category, price_minor, currency, sku, barcode, unit_label,"
    " track_stock, available_qty, image_thumb_url, is_active, raw_json, unit, unit_scale";

// Reads up to `budget` stored rows of `table` after the last one read, in
// rowid order, comparing each with the pulled row of its id.
template <class List, class Same, class Note>
DbResult<> read_rows(Db& db, std::string_view table, std::string_view columns, const List& rows,
                     TableReading& reading, int64_t budget, Same same, Note note) {
  if (reading.seen.empty()) reading.seen.assign(rows.size(), Seen::Not);
  auto select = db.cached(fmt::format("SELECT {} FROM {} WHERE rowid > ?1 ORDER BY rowid LIMIT ?2",
                                      columns, table));
  if (!select) return std::unexpected(select.error());
  select->bind(1, reading.after).bind(2, budget);
  int64_t read = 0;
  typename List::Row scratch;
  for (;; ++read) {
    auto step = select->step();
    if (!step) return std::unexpected(step.error());
    if (!*step) break;
    auto rowid = select->integer(0);
    if (!rowid) return std::unexpected(rowid.error());
    reading.after = *rowid;
    auto id = select->text_view(1);
    std::optional<size_t> at = id ? rows.find(*id) : std::nullopt;
    if (!at) {
      reading.stale.push_back({*rowid, id ? std::optional<std::string>(*id) : std::nullopt});
      continue;
    }
    const bool kept = same(*select, rows.row(*at, scratch));
    reading.seen[*at] = kept ? Seen::Same : Seen::Differs;
    if (kept) note(*select, *at);
  }
  if (read < budget) reading.done = true;
  return {};
}

// One step of reading the mirror: up to `budget` rows of the first table not
// yet read to its end. Answers whether every table is read.
DbResult<bool> read_mirror(Db& db, const PreparedPull& pull, MirrorReading& reading,
                           int64_t budget) {
  auto newest = newest_outbox_id(db);
  if (!newest) return std::unexpected(newest.error());
  if (reading.stock.empty()) {
    reading.stock.assign(pull.products.size(), 0);
    reading.outbox_after.assign(pull.products.size(), 0);
  }
  auto none = [](const Statement&, size_t) {};
  DbResult<> read;
  if (!reading.products.done) {
    read = read_rows(db, "products", kProductColumns, pull.products, reading.products, budget,
                     same_product,
                     [&](const Statement& stored, size_t at) {
                       reading.stock[at] = stored.integer(11).value_or(0);
                       reading.outbox_after[at] = *newest;
                     });
  } else if (!reading.locations.done) {
    read = read_rows(db, "money_locations",
                     "rowid, id, business_id, type, label, currency, balance_minor, branch_id,"
                     " sort_order",
                     pull.locations, reading.locations, budget, same_location, none);
  } else if (!reading.customers.done) {
    read = read_rows(db, "customers",
                     "rowid, id, business_id, name, phone, credit_balance_minor,"
                     " credit_limit_minor",
                     pull.customers, reading.customers, budget, same_customer, none);
  }
  if (!read) return std::unexpected(read.error());
  return reading.products.done && reading.locations.done && reading.customers.done;
}

DbResult<> delete_stale(Db& db, std::string_view table, const std::vector<Stale>& stale) {
  for (const Stale& row : stale) {
    auto ran = row.id ? run_bound(db, fmt::format("DELETE FROM {} WHERE id = ?1", table), *row.id)
                      : run_bound(db,
                                  fmt::format("DELETE FROM {} WHERE rowid = ?1 AND"
                                              " typeof(id) <> 'text'",
                                              table),
                                  row.rowid);
    if (!ran) return ran;
  }
  return {};
}

// Writes the pulled rows that the reading did not find as they are, and
// those of `rewritten` whatever it found.
template <class List, class Bind>
DbResult<> write_rows(Db& db, std::string_view upsert_sql, const List& rows,
                      const TableReading& reading, const IdSet& rewritten, Bind bind) {
  std::optional<Statement> upsert;
  typename List::Row scratch;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (reading.seen[i] == Seen::Same &&
        (rewritten.empty() || !rewritten.contains(rows.id(i)))) {
      continue;
    }
    if (!upsert) {
      auto prepared = db.cached(upsert_sql);
      if (!prepared) return std::unexpected(prepared.error());
      upsert = std::move(*prepared);
    }
    bind(*upsert, rows.row(i, scratch), i);
    if (auto ran = upsert->run(); !ran) return ran;
    if (auto reset = upsert->reset(); !reset) return reset;
  }
  return {};
}

// The ids of products and customers that the replay of the business's
// offline edits may write: each edit's entity id and its record's own "id".
struct ReplayTargets {
  IdSet products;
  IdSet customers;
};

struct OverrideIds {
  std::string entity_kind;
  std::string entity_id;
  std::optional<std::string> data_json;
};

DbResult<ReplayTargets> replay_targets(Db& db, std::string_view business_id) {
  auto rows = select_rows<OverrideIds>(
      db, "SELECT entity_kind, entity_id, data_json FROM local_overrides WHERE business_id = ?1",
      business_id, [](const Statement& row) {
        RowReader read(row);
        OverrideIds ids;
        ids.entity_kind = read.text();
        ids.entity_id = read.text();
        ids.data_json = read.optional_text();
        return read.finish(std::move(ids));
      });
  if (!rows) return std::unexpected(std::move(rows.error()));
  ReplayTargets targets;
  for (OverrideIds& row : *rows) {
    IdSet* ids = row.entity_kind == "product"    ? &targets.products
                 : row.entity_kind == "customer" ? &targets.customers
                                                 : nullptr;
    if (ids == nullptr) continue;
    if (row.data_json) {
      if (auto record = json::parse_value(*row.data_json)) {
        if (auto id = json_str_field(*record, "id")) ids->insert(std::move(*id));
      }
    }
    ids->insert(std::move(row.entity_id));
  }
  return targets;
}

// The stock of the pulled products outside the replay's reach: what each
// gets (the server's, with the queued lines of a tracked product taken off
// one by one) and, for a tracked product read as it is, what it holds now
// (the stock read, less the lines of sales queued after that read, as the
// till lowered it). Lines of products the replay writes go to `replayed`:
// they come off after the replay.
struct PulledStock {
  std::unordered_map<size_t, int64_t> due;
  std::unordered_map<size_t, int64_t> held;
};

PulledStock pulled_stock(const PreparedPull& pull, const MirrorReading& reading,
                         const std::vector<QueuedLine>& lines, const IdSet& replay,
                         std::vector<QueuedLine>& replayed) {
  PulledStock stock;
  for (const QueuedLine& line : lines) {
    if (replay.contains(line.product_id)) {
      replayed.push_back(line);
      continue;
    }
    auto at = pull.products.find(line.product_id);
    if (!at || !pull.products.track_stock(*at)) continue;
    auto [due, fresh] = stock.due.try_emplace(*at, pull.products.available_qty(*at));
    due->second = clamped_sub(due->second, line.qty);
    if (reading.products.seen[*at] == Seen::Same && line.outbox_id > reading.outbox_after[*at]) {
      auto [held, first] = stock.held.try_emplace(*at, reading.stock[*at]);
      held->second = clamped_sub(held->second, line.qty);
    }
  }
  return stock;
}

// An id of the server's own catalog that begins "local-" is the server's id:
// no remap will ever give it another, so it maps to itself and the push
// sends rows that name it. A mapping the remap wrote stays.
DbResult<> map_own_provisional_ids(Db& db, const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    const std::string key = meta_key::id_map(id);
    auto mapped = meta_get(db, key);
    if (!mapped) return std::unexpected(std::move(mapped.error()));
    if (*mapped) continue;
    if (auto ok = meta_set(db, key, id); !ok) return ok;
  }
  return {};
}

}  // namespace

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
  std::vector<QueuedLine> replayed_lines;
  const PulledStock stock = pulled_stock(pull, reading, *lines, replay->products, replayed_lines);
  auto due = [&](size_t at) {
    auto lowered = stock.due.find(at);
    return lowered == stock.due.end() ? pull.products.available_qty(at) : lowered->second;
  };

  // The mirror holds one business's catalog: every other business's rows go.
  for (const auto& [table, stale] :
       {std::pair{"products", &reading.products.stale},
        std::pair{"money_locations", &reading.locations.stale},
        std::pair{"customers", &reading.customers.stale}}) {
    if (auto ok = delete_stale(db, table, *stale); !ok) return ok;
  }
  auto products = write_rows(db, product_upsert_sql(), pull.products, reading.products,
                             replay->products,
                             [&](Statement& upsert, const ProductRow& row, size_t at) {
                               bind_product_row(upsert, row);
                               // A row the replay writes keeps the server's
                               // stock: its queued lines come off afterwards.
                               if (!replay->products.contains(row.id)) upsert.bind(11, due(at));
                             });
  if (!products) return products;
  for (size_t at = 0; at < pull.products.size(); ++at) {
    const std::string_view id = pull.products.id(at);
    if (!pull.products.track_stock(at) || reading.products.seen[at] != Seen::Same ||
        (!replay->products.empty() && replay->products.contains(id))) {
      continue;
    }
    auto held = stock.held.find(at);
    const int64_t now = held == stock.held.end() ? reading.stock[at] : held->second;
    if (now == due(at)) continue;
    if (auto ok = run_bound(db, "UPDATE products SET available_qty = ?1 WHERE id = ?2", due(at),
                            id);
        !ok) {
      return ok;
    }
  }
  auto locations = write_rows(
      db, location_upsert_sql(), pull.locations, reading.locations, IdSet{},
      [](Statement& upsert, const LocationRow& row, size_t) { bind_location_row(upsert, row); });
  if (!locations) return locations;
  auto customers = write_rows(
      db, customer_upsert_sql(), pull.customers, reading.customers, replay->customers,
      [](Statement& upsert, const CustomerRow& row, size_t) { bind_customer_row(upsert, row); });
  if (!customers) return customers;
  if (auto ok = map_own_provisional_ids(db, pull.provisional_ids); !ok) return ok;
  // The interface's offline edits go over the server's rows, and the queued
  // sales come off the stock of the rows they wrote.
  if (auto ok = replay_overrides(db, business_id); !ok) return ok;
  if (auto ok = deduct_lines(db, replayed_lines); !ok) return ok;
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

DbResult<> apply_pull(Db& db, std::string_view business_id, const PulledCatalog& catalog,
                      std::string_view pulled_at) {
  auto pull = prepare_pull(business_id, catalog);
  if (!pull) return std::unexpected(std::move(pull.error()));
  return apply_pull(db, *pull, pulled_at);
}

}  // namespace qzt
