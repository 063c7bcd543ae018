#include "catalog/mirror_compare.h"

#include <fmt/format.h>

#include <string_view>

#include "outbox/outbox.h"

namespace qzt {

namespace {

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
template <class Row, class Same, class Note>
DbResult<> read_rows(Db& db, std::string_view table, std::string_view columns,
                     const std::vector<Row>& rows, const PreparedPull::Index& index,
                     TableReading& reading, int64_t budget, Same same, Note note) {
  if (reading.seen.empty()) reading.seen.assign(rows.size(), Seen::Not);
  auto select = db.cached(fmt::format("SELECT {} FROM {} WHERE rowid > ?1 ORDER BY rowid LIMIT ?2",
                                      columns, table));
  if (!select) return std::unexpected(select.error());
  select->bind(1, reading.after).bind(2, budget);
  int64_t read = 0;
  for (;; ++read) {
    auto step = select->step();
    if (!step) return std::unexpected(step.error());
    if (!*step) break;
    auto rowid = select->integer(0);
    if (!rowid) return std::unexpected(rowid.error());
    reading.after = *rowid;
    auto id = select->text_view(1);
    std::optional<size_t> at = id ? index.find(*id) : std::nullopt;
    if (!at) {
      reading.stale.push_back({*rowid, id ? std::optional<std::string>(*id) : std::nullopt});
      continue;
    }
    const bool kept = same(*select, rows[*at]);
    reading.seen[*at] = kept ? Seen::Same : Seen::Differs;
    if (kept) note(*select, *at);
  }
  if (read < budget) reading.done = true;
  return {};
}

}  // namespace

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
    read = read_rows(db, "products", kProductColumns, pull.products, pull.product_ids,
                     reading.products, budget, same_product,
                     [&](const Statement& stored, size_t at) {
                       reading.stock[at] = stored.integer(11).value_or(0);
                       reading.outbox_after[at] = *newest;
                     });
  } else if (!reading.locations.done) {
    read = read_rows(db, "money_locations",
                     "rowid, id, business_id, type, label, currency, balance_minor, branch_id,"
                     " sort_order",
                     pull.locations, pull.location_ids, reading.locations, budget, same_location,
                     none);
  } else if (!reading.customers.done) {
    read = read_rows(db, "customers",
                     "rowid, id, business_id, name, phone, credit_balance_minor,"
                     " credit_limit_minor",
                     pull.customers, pull.customer_ids, reading.customers, budget, same_customer,
                     none);
  }
  if (!read) return std::unexpected(read.error());
  return reading.products.done && reading.locations.done && reading.customers.done;
}

}  // namespace qzt
