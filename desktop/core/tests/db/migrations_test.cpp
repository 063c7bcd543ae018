/*
 * Checks how open_db brings a store's schema up to date, using keyed files in temporary
 * directories. For an older store, make_store_at runs the first scripts of migrations() and stamps
 * user_version, a second keyed connection adds rows or tables by hand, and open_db then has to
 * upgrade the file or leave it alone. The setup connections go out of scope before open_db runs,
 * so it meets a closed file as a starting program would. The failure cases reopen the file without
 * open_db afterwards, to see what a rolled back migration left.
 */
#include "db/migrations.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "db/cipher_vfs.h"
#include "db/store.h"
#include "support/db_helpers.h"
#include "support/temp_dir.h"

namespace qzt {
namespace {

// open_db and keyed_connection must be given the same key, since they take turns on one file.
constexpr char kKey[] = "0c3f5d5a86aff3ca12020c923adc6c928d969eef6ecad3c29a3a629280e686cf";

// Names come back sorted, so expected lists have to be alphabetical. Tables that SQLite adds
// itself are included, such as sqlite_sequence, which appears once a table uses AUTOINCREMENT.
std::vector<std::string> names(Db& db, const char* type) {
  auto stmt = db.prepare("SELECT name FROM sqlite_master WHERE type = ?1 ORDER BY name");
  EXPECT_TRUE(stmt);
  stmt->bind(1, type);
  std::vector<std::string> out;
  while (stmt->step().value_or(false)) out.push_back(stmt->text(0).value());
  return out;
}

// Joins the column names in table order. An unknown table still yields one aggregate row, holding
// NULL, which becomes the empty string here.
std::string columns(Db& db, const std::string& table) {
  auto stmt = db.prepare("SELECT group_concat(name, ',') FROM pragma_table_info(?1)");
  EXPECT_TRUE(stmt);
  stmt->bind(1, table);
  EXPECT_TRUE(stmt->step().value_or(false));
  return stmt->text(0).value_or("");
}

// A keyed store file with no schema yet, opened without open_db's steps.
Db keyed_connection(const std::filesystem::path& path) {
  EXPECT_TRUE(register_cipher_vfs());
  auto db = Db::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(db);
  // The key has to be set before anything reads or writes the file's pages, so this stays the
  // first statement on the connection.
  EXPECT_EQ(test::text_of(*db, std::string("PRAGMA key = \"x'") + kKey + "'\""), "ok");
  return std::move(*db);
}

// A store built by the first `version` migrations, as an older program left
// it. Its rows are written with SQL of their own, in that version's schema,
// which today's writers do not know.
void make_store_at(const std::filesystem::path& path, int version) {
  Db db = keyed_connection(path);
  ASSERT_TRUE(db.exec("PRAGMA journal_mode = WAL"));
  // Entry n of migrations() leads from version n to n + 1, so version 2 runs entries 0 and 1, and
  // version 0 runs none.
  for (int n = 0; n < version; ++n) ASSERT_TRUE(db.exec(migrations()[n]));
  ASSERT_TRUE(db.exec(("PRAGMA user_version = " + std::to_string(version)).c_str()));
}

TEST(Migrations, ANewStoreHasTheWholeSchemaAtVersion10) {
  test::TempDir dir;
  auto db = open_db(dir / "store.db", kKey);
  ASSERT_TRUE(db) << db_error_text(db.error());
  EXPECT_EQ(test::scalar(*db, "PRAGMA user_version"), 10);
  EXPECT_EQ(names(*db, "table"),
            (std::vector<std::string>{"api_snapshots", "customers", "held_sales", "local_overrides",
                                      "meta", "money_locations", "outbox", "outbox_counts",
                                      "products", "sales", "sqlite_sequence", "sync_log"}));
  // SQLite creates the sqlite_autoindex_ entries itself for key and UNIQUE constraints, so they
  // are left out. The count of 5 together with the five names below rules out both a missing index
  // and an extra one.
  EXPECT_EQ(test::scalar(*db,
                         "SELECT count(*) FROM sqlite_master WHERE type = 'index'"
                         " AND name NOT LIKE 'sqlite_autoindex_%'"),
            5);
  for (const char* index : {"ix_outbox_status", "ix_sales_created", "ix_held_business",
                            "ix_sync_log_business", "ix_sales_business"}) {
    EXPECT_EQ(test::scalar(*db, std::string("SELECT count(*) FROM sqlite_master WHERE name = '") +
                                    index + "'"),
              1)
        << index;
  }
  // Added columns come after the created ones, in migration order.
  EXPECT_EQ(columns(*db, "sales"),
            "client_ref,business_id,provisional_no,receipt_no,transaction_id,money_location_id,"
            "money_location_label,customer_name,currency,total_minor,tendered_minor,lines_json,"
            "fiscal_json,created_at,returned_at,return_reason,rounding_minor");
  EXPECT_EQ(columns(*db, "products"),
            "id,business_id,name,category,price_minor,currency,sku,barcode,unit_label,"
            "track_stock,available_qty,image_thumb_url,is_active,raw_json,unit,unit_scale");
  EXPECT_EQ(columns(*db, "sync_log"),
            "id,business_id,at,last_at,repeats,pushed,failed,pulled,error");
}

TEST(Migrations, TheSchemaKeepsItsKeysAndDefaults) {
  test::TempDir dir;
  auto db = open_db(dir / "store.db", kKey);
  ASSERT_TRUE(db);
  // The schema's own keys, so SQL of its own rather than a writer's.
  const char* outbox_row =
      "INSERT INTO outbox (client_ref, business_id, kind, method, path, payload_json, created_at)"
      " VALUES ('dsk-1', 'b', 'pos_sale', 'POST', '/pos/sales', '{}', 'now')";
  ASSERT_TRUE(db->exec(outbox_row));
  auto again = db->exec(outbox_row);
  ASSERT_FALSE(again);
  EXPECT_EQ(db_error_text(again.error()),
            "local database: UNIQUE constraint failed: outbox.client_ref");
  EXPECT_EQ(test::text_of(*db, "SELECT status || attempts FROM outbox"), "queued0");

  ASSERT_TRUE(
      db->exec("INSERT INTO products (id, business_id, name, currency)"
               " VALUES ('p1', 'b', 'Soap', 'UGX')"));
  // The defaults run together without separators: unit "each", unit_scale 1, is_active 1 and
  // price_minor 0 give "each110".
  EXPECT_EQ(test::text_of(*db,
                          "SELECT unit || unit_scale || is_active || price_minor"
                          " FROM products"),
            "each110");

  const char* override_row =
      "INSERT INTO local_overrides VALUES ('b', 'product', 'p1', 'upsert', '{}', 'now')";
  ASSERT_TRUE(db->exec(override_row));
  // The key spans business, entity kind and entity id, so a second override for the same product
  // is refused even though every other column matches too.
  auto twice = db->exec(override_row);
  ASSERT_FALSE(twice);
  EXPECT_EQ(db_error_text(twice.error()),
            "local database: UNIQUE constraint failed: local_overrides.business_id, "
            "local_overrides.entity_kind, local_overrides.entity_id");

  // AUTOINCREMENT never hands out an id twice, also after deletes.
  ASSERT_TRUE(db->exec("DELETE FROM outbox"));
  ASSERT_TRUE(
      db->exec("INSERT INTO outbox (client_ref, business_id, kind, method, path,"
               " payload_json, created_at) VALUES ('dsk-2', 'b', 'k', 'POST', '/', '{}', 'n')"));
  // The first row had id 1 and the refused duplicate used up no number. With the table now empty,
  // a plain rowid would start again at 1, while the stored sequence gives 2.
  EXPECT_EQ(test::scalar(*db, "SELECT id FROM outbox"), 2);
}

TEST(Migrations, AVersion2StoreGetsMigrations3To10WithDefaultsForItsRows) {
  test::TempDir dir;
  const auto path = dir / "store.db";
  make_store_at(path, 2);
  {
    Db db = keyed_connection(path);
    // The held_sales insert names no columns, so its eight values must match the table as it
    // stands at version 2.
    ASSERT_TRUE(db.exec(
        "INSERT INTO sales (client_ref, business_id, provisional_no, money_location_id,"
        " money_location_label, currency, total_minor, lines_json, created_at)"
        " VALUES ('dsk-1', 'b', 'P-0001', 'm', 'Cash', 'UGX', 5000, '[]', 'now');"
        "INSERT INTO products (id, business_id, name, currency) VALUES ('p', 'b', 'Tea', 'UGX');"
        "INSERT INTO held_sales VALUES ('hold-1', 'b', 'Table 4', NULL, '[]', 10, 'UGX', 'now');"));
  }
  auto db = open_db(path, kKey);
  ASSERT_TRUE(db) << db_error_text(db.error());
  EXPECT_EQ(test::scalar(*db, "PRAGMA user_version"), 10);
  // Joining a NULL with || makes the whole text NULL, so ifnull spells it out. The old sale gets a
  // rounding of 0 and no return data.
  EXPECT_EQ(test::text_of(*db,
                          "SELECT rounding_minor || ',' || ifnull(returned_at, 'null') || ','"
                          " || ifnull(return_reason, 'null') FROM sales"),
            "0,null,null");
  EXPECT_EQ(test::text_of(*db, "SELECT unit || ',' || unit_scale FROM products"), "each,1");
  EXPECT_EQ(test::text_of(*db, "SELECT label FROM held_sales"), "Table 4");
  EXPECT_EQ(test::scalar(*db, "SELECT count(*) FROM sync_log"), 0);
}

TEST(Migrations, AVersion7StoreGetsTheIndexOfItsSalesInRecordingOrder) {
  test::TempDir dir;
  const auto path = dir / "store.db";
  make_store_at(path, 7);
  {
    Db db = keyed_connection(path);
    ASSERT_TRUE(
        db.exec("INSERT INTO sales (client_ref, business_id, provisional_no, money_location_id,"
                " money_location_label, currency, total_minor, lines_json, created_at)"
                " VALUES ('dsk-1', 'b', 'P-0001', 'm', 'Cash', 'UGX', 5000, '[]', 'now')"));
  }
  auto db = open_db(path, kKey);
  ASSERT_TRUE(db) << db_error_text(db.error());
  EXPECT_EQ(test::scalar(*db, "PRAGMA user_version"), 10);
  EXPECT_EQ(
      test::text_of(*db, "SELECT group_concat(name) FROM pragma_index_info('ix_sales_business')"),
      "business_id");
  // INDEXED BY makes the statement fail if the index cannot be used, so a silent fall back to a
  // table scan would not pass.
  EXPECT_EQ(test::text_of(*db,
                          "SELECT client_ref FROM sales INDEXED BY ix_sales_business"
                          " WHERE business_id = 'b'"),
            "dsk-1");
}

// outbox_counts holds per business and status the number of outbox rows.
TEST(Migrations, AVersion8StoreGetsItsOutboxCountedAndKeptCounted) {
  test::TempDir dir;
  const auto path = dir / "store.db";
  make_store_at(path, 8);
  {
    Db db = keyed_connection(path);
    // Rows 1 to 30 give every third one to b2, so b1 has 20 and b2 has 10. Multiples of 5 are
    // failed: 15 and 30 for b2, the other four for b1. Remainder 1 is queued: 6 and 21 for b2,
    // four for b1. The rest are synced, 12 and 6.
    ASSERT_TRUE(db.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30)"
        " INSERT INTO outbox (client_ref, business_id, kind, method, path, payload_json, status,"
        " created_at) SELECT 'r' || i, CASE WHEN i % 3 = 0 THEN 'b2' ELSE 'b1' END, 'pos_sale',"
        " 'POST', '/pos/sales', '{}', CASE i % 5 WHEN 0 THEN 'failed' WHEN 1 THEN 'queued'"
        " ELSE 'synced' END, 'now' FROM n"));
  }
  const char* recount =
      "SELECT group_concat(business_id || ':' || status || '=' || n, ' ') FROM"
      " (SELECT business_id, status, count(*) AS n FROM outbox"
      "  GROUP BY business_id, status ORDER BY 1, 2)";
  // Pairs counted down to zero are skipped, because the GROUP BY in recount cannot produce a row
  // for them.
  const char* kept =
      "SELECT group_concat(business_id || ':' || status || '=' || n, ' ') FROM"
      " (SELECT * FROM outbox_counts WHERE n > 0 ORDER BY 1, 2)";
  auto db = open_db(path, kKey);
  ASSERT_TRUE(db) << db_error_text(db.error());
  EXPECT_EQ(test::scalar(*db, "PRAGMA user_version"), 10);
  EXPECT_EQ(test::text_of(*db, kept),
            "b1:failed=4 b1:queued=4 b1:synced=12 b2:failed=2 b2:queued=2 b2:synced=6");
  EXPECT_EQ(test::text_of(*db, kept), test::text_of(*db, recount));
  // The triggers are in place from then on.
  ASSERT_TRUE(db->exec("UPDATE outbox SET status = 'synced' WHERE business_id = 'b2';"
                       "DELETE FROM outbox WHERE client_ref = 'r1'"));
  // The update moves b2's 2 failed and 2 queued rows to its 6 synced ones, making 10. Row r1 was
  // queued for b1, so deleting it takes that count from 4 to 3.
  EXPECT_EQ(test::text_of(*db, kept), "b1:failed=4 b1:queued=3 b1:synced=12 b2:synced=10");
}

TEST(Migrations, AVersion9StoreLosesTheProductIndexesAndKeepsItsProducts) {
  test::TempDir dir;
  const auto path = dir / "store.db";
  make_store_at(path, 9);
  {
    Db db = keyed_connection(path);
    ASSERT_TRUE(db.exec(
        "INSERT INTO products (id, business_id, name, currency, sku, barcode)"
        " VALUES ('p', 'b', 'Tea', 'UGX', 'T-1', '600123')"));
  }
  auto db = open_db(path, kKey);
  ASSERT_TRUE(db) << db_error_text(db.error());
  EXPECT_EQ(test::scalar(*db, "PRAGMA user_version"), 10);
  // The filter on sqlite_autoindex_ keeps any index behind the table's own key out of the count,
  // so 0 refers to the created indexes.
  EXPECT_EQ(test::scalar(*db,
                         "SELECT count(*) FROM sqlite_master WHERE type = 'index'"
                         " AND tbl_name = 'products' AND name NOT LIKE 'sqlite_autoindex_%'"),
            0);
  EXPECT_EQ(test::text_of(*db, "SELECT sku || ',' || barcode FROM products WHERE id = 'p'"),
            "T-1,600123");
}

TEST(Migrations, AStoreAtVersion10OrBeyondOrNegativeIsUsedUnchanged) {
  for (const int version : {10, 11, -1}) {
    test::TempDir dir;
    const auto path = dir / "store.db";
    // For 11 and -1 no migration script is run, so the file will hold just the table mine. If
    // open_db applied even one script, its tables would show in the list checked below.
    make_store_at(path, version == 10 ? 10 : 0);
    {
      Db db = keyed_connection(path);
      // A table of migration 7 dropped by hand: re-running it would bring it back.
      ASSERT_TRUE(db.exec(version == 10 ? "DROP TABLE sync_log" : "CREATE TABLE mine (a)"));
      ASSERT_TRUE(db.exec(("PRAGMA user_version = " + std::to_string(version)).c_str()));
    }
    auto db = open_db(path, kKey);
    ASSERT_TRUE(db) << version << ": " << db_error_text(db.error());
    EXPECT_EQ(test::scalar(*db, "PRAGMA user_version"), version);
    EXPECT_EQ(test::scalar(*db, "SELECT count(*) FROM sqlite_master WHERE name = 'sync_log'"), 0)
        << version;
    if (version != 10) {
      EXPECT_EQ(names(*db, "table"), std::vector<std::string>{"mine"}) << version;
    }
  }
}

// One case of a migration that cannot finish, because a table it creates is already there.
struct Blocked {
  // Also becomes the suffix of the test's name, so it must be unique and made of characters that
  // GoogleTest allows there.
  const char* name;
  int version;            // store version before the open
  const char* hand_made;  // a table that the next migration also creates
  const char* error;      // the open's failure text
  const char* absent;     // a table of the failed migration that must not exist
};

// GoogleTest finds this overload by the argument's type and prints the case name in place of the
// struct's raw bytes.
void PrintTo(const Blocked& c, std::ostream* os) { *os << c.name; }

class MigrationsBlocked : public ::testing::TestWithParam<Blocked> {};

TEST_P(MigrationsBlocked, AFailingMigrationIsRolledBackAndTheVersionStays) {
  test::TempDir dir;
  const auto path = dir / "store.db";
  const Blocked& c = GetParam();
  make_store_at(path, c.version);
  {
    Db db = keyed_connection(path);
    ASSERT_TRUE(db.exec(c.hand_made));
  }
  // The same error text both times shows that the first failure left the store in a state where
  // the second stops at the same table.
  for (int attempt = 0; attempt < 2; ++attempt) {  // the next open tries again
    auto db = open_db(path, kKey);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind, DbError::Kind::Sqlite);
    EXPECT_EQ(db_error_text(db.error()), c.error);
  }
  // Opened without open_db, which would try the migration again, so the checks see the file as the
  // failed opens left it.
  Db db = keyed_connection(path);
  EXPECT_EQ(test::scalar(db, "PRAGMA user_version"), c.version);
  EXPECT_EQ(test::scalar(db, std::string("SELECT count(*) FROM sqlite_master WHERE name = '") +
                                 c.absent + "'"),
            0);
}

// Version 0 makes the first migration fail on meta, and version 5 makes the sixth fail on
// api_snapshots. The last field names another table of the same migration, whose absence shows
// that the whole step was undone.
INSTANTIATE_TEST_SUITE_P(
    Cases, MigrationsBlocked,
    ::testing::Values(Blocked{"MetaMadeByHand", 0, "CREATE TABLE meta (key TEXT, value TEXT)",
                              "local database: table meta already exists", "products"},
                      Blocked{"SnapshotsMadeByHand", 5, "CREATE TABLE api_snapshots (x)",
                              "local database: table api_snapshots already exists",
                              "local_overrides"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace qzt
