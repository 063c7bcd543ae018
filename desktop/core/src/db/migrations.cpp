#include "db/migrations.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace qzt {

namespace {

constexpr const char* kMigration1 = R"sql(
CREATE TABLE meta (
  key TEXT PRIMARY KEY,
  value TEXT
);
CREATE TABLE products (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL,
  name TEXT NOT NULL,
  category TEXT,
  price_minor INTEGER NOT NULL DEFAULT 0,
  currency TEXT NOT NULL,
  sku TEXT,
  barcode TEXT,
  unit_label TEXT,
  track_stock INTEGER NOT NULL DEFAULT 0,
  available_qty INTEGER NOT NULL DEFAULT 0,
  image_thumb_url TEXT,
  is_active INTEGER NOT NULL DEFAULT 1,
  raw_json TEXT
);
CREATE INDEX ix_products_barcode ON products(barcode);
CREATE INDEX ix_products_sku ON products(sku);
CREATE TABLE money_locations (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL,
  type TEXT NOT NULL,
  label TEXT NOT NULL,
  currency TEXT NOT NULL,
  balance_minor INTEGER NOT NULL DEFAULT 0,
  branch_id TEXT,
  sort_order INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE customers (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL,
  name TEXT NOT NULL,
  phone TEXT,
  credit_balance_minor INTEGER NOT NULL DEFAULT 0,
  credit_limit_minor INTEGER
);
CREATE TABLE outbox (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  client_ref TEXT NOT NULL UNIQUE,
  business_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  method TEXT NOT NULL,
  path TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'queued',
  attempts INTEGER NOT NULL DEFAULT 0,
  error TEXT,
  result_json TEXT,
  created_at TEXT NOT NULL,
  synced_at TEXT
);
CREATE INDEX ix_outbox_status ON outbox(business_id, status, id);
CREATE TABLE sales (
  client_ref TEXT PRIMARY KEY,
  business_id TEXT NOT NULL,
  provisional_no TEXT NOT NULL,
  receipt_no TEXT,
  transaction_id TEXT,
  money_location_id TEXT NOT NULL,
  money_location_label TEXT NOT NULL,
  customer_name TEXT,
  currency TEXT NOT NULL,
  total_minor INTEGER NOT NULL,
  tendered_minor INTEGER,
  lines_json TEXT NOT NULL,
  fiscal_json TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX ix_sales_created ON sales(business_id, created_at);
)sql";

constexpr const char* kMigration2 = R"sql(
CREATE TABLE held_sales (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL,
  label TEXT NOT NULL,
  customer_name TEXT,
  lines_json TEXT NOT NULL,
  total_minor INTEGER NOT NULL,
  currency TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX ix_held_business ON held_sales(business_id, created_at);
)sql";

constexpr const char* kMigration3 =
    "ALTER TABLE sales ADD COLUMN returned_at TEXT;\n"
    "ALTER TABLE sales ADD COLUMN return_reason TEXT;\n";

constexpr const char* kMigration4 =
    "ALTER TABLE sales ADD COLUMN rounding_minor INTEGER NOT NULL DEFAULT 0;\n";

constexpr const char* kMigration5 =
    "ALTER TABLE products ADD COLUMN unit TEXT NOT NULL DEFAULT 'each';\n"
    "ALTER TABLE products ADD COLUMN unit_scale INTEGER NOT NULL DEFAULT 1;\n";

constexpr const char* kMigration6 = R"sql(
CREATE TABLE local_overrides (
  business_id TEXT NOT NULL,
  entity_kind TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  op TEXT NOT NULL,
  data_json TEXT,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (business_id, entity_kind, entity_id)
);
CREATE TABLE api_snapshots (
  business_id TEXT NOT NULL,
  path TEXT NOT NULL,
  data_json TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (business_id, path)
);
)sql";

constexpr const char* kMigration7 = R"sql(
CREATE TABLE sync_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  business_id TEXT NOT NULL,
  at TEXT NOT NULL,
  last_at TEXT NOT NULL,
  repeats INTEGER NOT NULL DEFAULT 1,
  pushed INTEGER NOT NULL DEFAULT 0,
  failed INTEGER NOT NULL DEFAULT 0,
  pulled INTEGER NOT NULL DEFAULT 0,
  error TEXT
);
CREATE INDEX ix_sync_log_business ON sync_log(business_id, id);
)sql";

// The till lists a business's sales in the order they were recorded (their
// rowid), which ix_sales_created does not give: this index walks them so.
constexpr const char* kMigration8 = "CREATE INDEX ix_sales_business ON sales(business_id);\n";

// outbox_counts: the store's own derived table (not a backup table), the
// number of outbox rows per business and status, kept by the triggers below
// so the session's queue counts read two rows instead of every queued one.
// It is filled from the rows already there. A row that INSERT OR REPLACE
// deletes (the backup's import) is taken off by the delete trigger, as
// Db::open turns recursive_triggers on.
constexpr const char* kMigration9 = R"sql(
CREATE TABLE outbox_counts (
  business_id TEXT NOT NULL,
  status TEXT NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY (business_id, status)
);
INSERT INTO outbox_counts (business_id, status, n)
  SELECT business_id, status, count(*) FROM outbox GROUP BY business_id, status;
CREATE TRIGGER outbox_counts_insert AFTER INSERT ON outbox BEGIN
  INSERT INTO outbox_counts (business_id, status, n) VALUES (NEW.business_id, NEW.status, 1)
    ON CONFLICT (business_id, status) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER outbox_counts_delete AFTER DELETE ON outbox BEGIN
  UPDATE outbox_counts SET n = n - 1
    WHERE business_id = OLD.business_id AND status = OLD.status;
END;
CREATE TRIGGER outbox_counts_update AFTER UPDATE OF business_id, status ON outbox
  WHEN OLD.business_id IS NOT NEW.business_id OR OLD.status IS NOT NEW.status
BEGIN
  UPDATE outbox_counts SET n = n - 1
    WHERE business_id = OLD.business_id AND status = OLD.status;
  INSERT INTO outbox_counts (business_id, status, n) VALUES (NEW.business_id, NEW.status, 1)
    ON CONFLICT (business_id, status) DO UPDATE SET n = n + 1;
END;
)sql";

// No statement looks products up by barcode or sku, and a pull that rewrites
// most of the catalog stages the table and renames it into place
// (catalog/pull_staging.h): SQLite cannot rename an index, so a secondary
// index would have to be dropped from the live table and built again on a
// whole catalog, under the store's lock, at every such pull.
constexpr const char* kMigration10 = R"sql(
DROP INDEX ix_products_barcode;
DROP INDEX ix_products_sku;
)sql";

constexpr std::array<const char*, 10> kMigrations = {
    kMigration1, kMigration2, kMigration3, kMigration4, kMigration5,
    kMigration6, kMigration7, kMigration8, kMigration9, kMigration10,
};

DbResult<int64_t> user_version(Db& db) {
  auto stmt = db.prepare("PRAGMA user_version");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row)
    return std::unexpected(DbError::sqlite(SQLITE_ERROR, "PRAGMA user_version gave no row"));
  return stmt->integer(0);
}

}  // namespace

std::span<const char* const> migrations() { return kMigrations; }

DbResult<> migrate(Db& db) {
  auto version = user_version(db);
  if (!version) return std::unexpected(version.error());
  // A negative version reads as a huge count: such a store is used as it is.
  const auto applied = static_cast<uint64_t>(*version);
  for (uint64_t n = applied; n < kMigrations.size(); ++n) {
    auto tx = Transaction::write(db);
    if (!tx) return std::unexpected(tx.error());
    if (auto ok = db.exec(kMigrations[n]); !ok) return ok;  // the guard rolls back
    const std::string set_version = fmt::format("PRAGMA user_version = {}", n + 1);
    if (auto ok = db.exec(set_version.c_str()); !ok) return ok;
    if (auto ok = tx->commit(); !ok) return ok;
  }
  return {};
}

}  // namespace qzt
