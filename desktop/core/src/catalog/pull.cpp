#include "catalog/pull.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "catalog/mirror_rows.h"
#include "catalog/queued_sales.h"
#include "catalog/stock.h"
#include "db/meta.h"
#include "db/meta_keys.h"
#include "db/row_reader.h"
#include "json/json.h"
#include "json/strict.h"
#include "local_cache/overrides.h"
#include "outbox/provisional_id.h"

namespace qzt {

namespace {

using IdSet = std::unordered_set<std::string, PreparedPull::Index::Hash, std::equal_to<>>;

// A repeated id among a list's rows, refused as the store refuses a repeated
// key.
DbError repeated_id(std::string_view table) {
  return DbError::sqlite(SQLITE_CONSTRAINT_PRIMARYKEY,
                         fmt::format("UNIQUE constraint failed: {}.id", table));
}

template <class Row>
DbResult<> index_rows(const std::vector<Row>& rows, PreparedPull::Index& index,
                      std::string_view table) {
  index.at.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!index.at.emplace(rows[i].id, i).second) return std::unexpected(repeated_id(table));
  }
  return {};
}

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

 private:
  bool null() { return sqlite3_column_type(row_.handle(), next_++) == SQLITE_NULL; }

  const Statement& row_;
  int next_;
};

bool same_product(const Statement& stored, const ProductRow& row, int64_t stock) {
  StoredRow read(stored, 2);
  return read.text(row.business_id) && read.text(row.name) && read.optional_text(row.category) &&
         read.integer(row.price_minor) && read.text(row.currency) && read.optional_text(row.sku) &&
         read.optional_text(row.barcode) && read.optional_text(row.unit_label) &&
         read.integer(row.track_stock ? 1 : 0) && read.integer(stock) &&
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

// One mirror table as the pull compares and writes it.
struct MirrorTable {
  std::string_view select;  // rowid, then every column in the rows' order
  std::string_view remove;  // by rowid as ?1
};

constexpr MirrorTable kProducts{
    "SELECT rowid, id, business_id, name, category, price_minor, currency, sku, barcode,"
    " unit_label, track_stock, available_qty, image_thumb_url, is_active, raw_json, unit,"
    " unit_scale FROM products",
    "DELETE FROM products WHERE rowid = ?1"};
constexpr MirrorTable kLocations{
    "SELECT rowid, id, business_id, type, label, currency, balance_minor, branch_id, sort_order"
    " FROM money_locations",
    "DELETE FROM money_locations WHERE rowid = ?1"};
constexpr MirrorTable kCustomers{
    "SELECT rowid, id, business_id, name, phone, credit_balance_minor, credit_limit_minor"
    " FROM customers",
    "DELETE FROM customers WHERE rowid = ?1"};

// Makes `table` hold exactly `rows`: a stored row whose id the rows lack is
// deleted, one that `same` finds as the row has it is left alone, and every
// other row is written (`bind` fills the upsert). Ids in `rewritten` are
// written whatever the stored row holds.
template <class Row, class Same, class Bind>
DbResult<> mirror_table(Db& db, const MirrorTable& table, std::string_view upsert_sql,
                        const std::vector<Row>& rows, const PreparedPull::Index& index,
                        const IdSet& rewritten, Same same, Bind bind) {
  std::vector<bool> kept(rows.size(), false);
  std::vector<int64_t> stale;
  {
    auto select = db.cached(table.select);
    if (!select) return std::unexpected(select.error());
    for (;;) {
      auto step = select->step();
      if (!step) return std::unexpected(step.error());
      if (!*step) break;
      auto rowid = select->integer(0);
      if (!rowid) return std::unexpected(rowid.error());
      auto id = select->text_view(1);
      std::optional<size_t> at = id ? index.find(*id) : std::nullopt;
      if (!at) {
        stale.push_back(*rowid);
      } else if (!rewritten.contains(*id) && same(*select, rows[*at], *at)) {
        kept[*at] = true;
      }
    }
  }
  if (!stale.empty()) {
    auto remove = db.cached(table.remove);
    if (!remove) return std::unexpected(remove.error());
    for (int64_t rowid : stale) {
      if (auto ran = remove->bind(1, rowid).run(); !ran) return ran;
      if (auto reset = remove->reset(); !reset) return reset;
    }
  }
  if (std::find(kept.begin(), kept.end(), false) == kept.end()) return {};
  auto upsert = db.cached(upsert_sql);
  if (!upsert) return std::unexpected(upsert.error());
  for (size_t i = 0; i < rows.size(); ++i) {
    if (kept[i]) continue;
    bind(*upsert, rows[i], i);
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

// The stock each pulled product gets: the server's, with the queued lines
// of a tracked product taken off one by one. Lines of products the replay
// writes go to `replayed`: they come off after the replay.
std::unordered_map<size_t, int64_t> lowered_stock(const PreparedPull& pull,
                                                  const std::vector<QueuedLine>& lines,
                                                  const IdSet& replay,
                                                  std::vector<QueuedLine>& replayed) {
  std::unordered_map<size_t, int64_t> stock;
  for (const QueuedLine& line : lines) {
    if (replay.contains(line.product_id)) {
      replayed.push_back(line);
      continue;
    }
    auto at = pull.product_ids.find(line.product_id);
    if (!at || !pull.products[*at].track_stock) continue;
    auto [entry, fresh] = stock.try_emplace(*at, pull.products[*at].available_qty);
    entry->second = clamped_sub(entry->second, line.qty);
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

DbResult<PreparedPull> prepare_pull(std::string_view business_id, const PulledCatalog& catalog) {
  PreparedPull pull;
  pull.business_id = std::string(business_id);
  pull.products.reserve(catalog.products.size());
  for (const auto& record : catalog.products) {
    if (auto row = product_row(record, business_id, CategoryKeys::LabelOrName)) {
      pull.products.push_back(std::move(*row));
    }
  }
  int64_t position = 0;
  for (const auto& entry : catalog.locations) {
    if (auto row = location_row(entry, business_id, position)) {
      pull.locations.push_back(std::move(*row));
    }
    ++position;
  }
  for (const auto& record : catalog.customers) {
    auto row = customer_row(record, business_id);
    if (row && !marked_inactive(record)) pull.customers.push_back(std::move(*row));
  }
  if (auto ok = index_rows(pull.products, pull.product_ids, "products"); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = index_rows(pull.locations, pull.location_ids, "money_locations"); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = index_rows(pull.customers, pull.customer_ids, "customers"); !ok) {
    return std::unexpected(ok.error());
  }
  for (const auto* list : {&catalog.products, &catalog.locations, &catalog.customers}) {
    for (const auto& record : *list) {
      auto id = json_str_field(record, "id");
      if (id && is_provisional_token(*id)) pull.provisional_ids.push_back(std::move(*id));
    }
  }
  return pull;
}

api::ApiResult<PulledCatalog> pull_catalog(const api::ApiClient& client) {
  PulledCatalog catalog;
  auto products = api::request_list(client, api::Method::Get, "/products");
  if (!products) return std::unexpected(std::move(products.error()));
  catalog.products = std::move(*products);

  auto balances = api::request(client, api::Method::Get, "/businesses/balances");
  if (!balances) return std::unexpected(std::move(balances.error()));
  if (const nlohmann::json* locations = json::find_member(*balances, "locations");
      locations != nullptr && locations->is_array()) {
    catalog.locations.assign(locations->begin(), locations->end());
  }

  // Customers are a convenience at the till: without them it still sells.
  if (auto customers = api::request_list(client, api::Method::Get, "/customers")) {
    catalog.customers = std::move(*customers);
  }
  return catalog;
}

DbResult<> apply_pull(Db& db, const PreparedPull& pull, std::string_view pulled_at) {
  const std::string_view business_id = pull.business_id;
  auto tx = Transaction::write(db);
  if (!tx) return std::unexpected(tx.error());
  auto replay = replay_targets(db, business_id);
  if (!replay) return std::unexpected(std::move(replay.error()));
  auto lines = queued_stock_lines(db, business_id);
  if (!lines) return std::unexpected(std::move(lines.error()));
  std::vector<QueuedLine> replayed_lines;
  const auto stock = lowered_stock(pull, *lines, replay->products, replayed_lines);
  auto stock_of = [&](size_t at) {
    auto lowered = stock.find(at);
    return lowered == stock.end() ? pull.products[at].available_qty : lowered->second;
  };

  // The mirror holds one business's catalog: every other business's rows go.
  auto products = mirror_table(
      db, kProducts, product_upsert_sql(), pull.products, pull.product_ids, replay->products,
      [&](const Statement& stored, const ProductRow& row, size_t at) {
        return same_product(stored, row, stock_of(at));
      },
      [&](Statement& upsert, const ProductRow& row, size_t at) {
        bind_product_row(upsert, row);
        // A row the replay writes gets the server's stock: the queued lines
        // come off after the replay.
        if (!replay->products.contains(row.id)) upsert.bind(11, stock_of(at));
      });
  if (!products) return products;
  auto locations = mirror_table(
      db, kLocations, location_upsert_sql(), pull.locations, pull.location_ids, IdSet{},
      [](const Statement& stored, const LocationRow& row, size_t) {
        return same_location(stored, row);
      },
      [](Statement& upsert, const LocationRow& row, size_t) { bind_location_row(upsert, row); });
  if (!locations) return locations;
  auto customers = mirror_table(
      db, kCustomers, customer_upsert_sql(), pull.customers, pull.customer_ids,
      replay->customers,
      [](const Statement& stored, const CustomerRow& row, size_t) {
        return same_customer(stored, row);
      },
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
  if (auto ok = meta_set(db, meta_key::kLastPullAt, pulled_at); !ok) return ok;
  return tx->commit();
}

DbResult<> apply_pull(Db& db, std::string_view business_id, const PulledCatalog& catalog,
                      std::string_view pulled_at) {
  auto pull = prepare_pull(business_id, catalog);
  if (!pull) return std::unexpected(std::move(pull.error()));
  return apply_pull(db, *pull, pulled_at);
}

}  // namespace qzt
