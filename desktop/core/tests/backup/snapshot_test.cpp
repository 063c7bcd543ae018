// The export read from a snapshot: the store's read-only second connection,
// the export on it byte for byte the same as under the store's lock, a
// charge committed while an export reads, the text streamed in pieces, and
// a live backup whose streamed write fails part-way.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backup/export.h"
#include "backup/live.h"
#include "backup/store_rows.h"
#include "db/cipher_vfs.h"
#include "db/meta.h"
#include "db/store.h"
#include "json/json.h"
#include "support/db_helpers.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"
#include "support/till_catalog.h"
#include "till/charge.h"

namespace qzt {
namespace {

namespace fs = std::filesystem;
using test::add_rows;
using test::exec_ok;
using test::fixed_info;
using test::TempDir;

// Sixty-four hex digits, the form open_db and open_snapshot_reader take. The refusal cases below
// depend on that length: 63 digits give BadKey, while 64 other digits are well formed and give
// WrongKey.
constexpr char kKey[] = "5d1f3a7b9c0e2d4f6a8b1c3e5f7a9b0d2c4e6f8a1b3d5c7e9f0a2b4c6d8e1f3a";
// 262,144 bytes, the most a streamed piece should hold apart from a small overrun. It has to
// follow the exporter's own piece size, because the piece-size check and the file size limit in
// the last test are both worked out from it.
constexpr std::size_t kPiece = 256 * 1024;

// Binary mode keeps the bytes as they are on disk, which the byte-for-byte comparisons need. A
// file that can't be opened reads as an empty string, so it shows up as a failed comparison and
// not as an error here.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 3,000 more sales of biz-1, so that the text runs to several pieces.
void add_bulk_sales(Db& db) {
  // One transaction for all the rows, so that they are committed once and not 3,000 times. An
  // ASSERT that fails here only leaves this helper; the caller goes on.
  auto tx = Transaction::write(db);
  ASSERT_TRUE(tx.has_value());
  for (int i = 1; i <= 3000; ++i) {
    // The note is padded to 200 digits, so the rows carry at least 3,000 x 200 = 600,000 bytes,
    // more than two full pieces. Row 1 becomes dsk-bulk-00001, P-0011, total 100, dated
    // 2024-05-02; i % 28 keeps the day between 01 and 28.
    test::insert_sale(
        db, {.client_ref = fmt::format("dsk-bulk-{:05}", i),
             .business_id = "biz-1",
             .provisional_no = fmt::format("P-{:04}", i + 10),
             .money_location_id = "loc-b",
             .money_location_label = "Till",
             .total_minor = i * 100,
             .lines_json = fmt::format(R"([{{"product_id":"p-2","qty":1,"note":"{:0200}"}}])", i),
             .created_at = fmt::format("2024-05-{:02}T10:00:00.000Z", 1 + i % 28)});
  }
  ASSERT_TRUE(tx->commit().has_value());
}

// Gives each test its own store file with two shops' rows in it, held as a SharedDb of a writing
// connection and a snapshot reader. The bulk sales belong to biz-1 alone, so an export of B1 stays
// short.
class SnapshotStore : public ::testing::Test {
 protected:
  SnapshotStore() {
    auto db = open_db(path(), kKey);
    EXPECT_TRUE(db.has_value());
    add_rows(*db);
    test::seed_till_shop(*db);
    add_bulk_sales(*db);
    // Opened after the writer, since the reader makes no file of its own and refuses a store that
    // is not in WAL mode.
    auto reader = open_snapshot_reader(path(), kKey);
    EXPECT_TRUE(reader.has_value()) << (reader ? "" : db_error_text(reader.error()));
    store_ = SharedDb(std::move(*db), std::move(*reader));
  }

  fs::path path() const { return dir_.path() / "store.db"; }
  fs::path backup_dir() const { return dir_.path() / "sql_backups"; }

  // The reference text: the lock is held for the whole export, so no other user of the lock can
  // commit in the middle. A failed export returns a marker text, which makes the caller's
  // comparison fail too.
  std::string locked_export(const BackupInfo& info) {
    auto db = store_.lock();
    auto text = export_sql(*db, info);
    EXPECT_TRUE(text.has_value());
    return text.value_or("export failed");
  }

  // The streamed export from the reader, with the pieces it came in.
  std::string snapshot_export(const BackupInfo& info, std::vector<std::size_t>* pieces = nullptr,
                              const BetweenReads& between = {}) {
    // Checked first because the text alone would not tell which connection it was read from.
    EXPECT_TRUE(store_.has_reader());
    std::string text;
    auto done = export_store_to(
        store_, info,
        [&](std::string_view piece) -> std::expected<void, std::string> {
          // The size is noted before the piece is joined to the text, so the vector shows how the
          // export was cut up. Returning an empty expected tells the export to go on.
          if (pieces) pieces->push_back(piece.size());
          text += piece;
          return {};
        },
        between);
    EXPECT_TRUE(done.has_value()) << (done ? "" : done.error());
    return text;
  }

  // Declared before store_ on purpose: members are destroyed in reverse order, so both connections
  // close before the directory goes.
  TempDir dir_;
  SharedDb store_;
};

TEST_F(SnapshotStore, TheReaderSeesTheStoresCommitsAndWritesNothing) {
  {
    // The inner block gives the lock back before the reader is used, so the reader sees a commit
    // that is finished.
    auto db = store_.lock();
    ASSERT_TRUE(meta_set(*db, "note", "from the till").has_value());
  }
  auto reader = store_.lock_reader();
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(meta_get(**reader, "note").value(), "from the till");
  auto refused = (*reader)->exec("INSERT INTO meta (key, value) VALUES ('x', 'y')");
  ASSERT_FALSE(refused.has_value());
  auto db = store_.lock();
  // The value() call shows that the lookup itself worked, and nullopt that the refused INSERT left
  // no row.
  EXPECT_EQ(meta_get(*db, "x").value(), std::nullopt);
}

TEST(SnapshotReader, RefusesWhatTheStoreRefusesAndMakesNoFile) {
  TempDir dir;
  const fs::path store = dir.path() / "store.db";
  // The temporary connection closes at the end of this statement and leaves a valid store on disk
  // for the key cases.
  ASSERT_TRUE(open_db(store, kKey).has_value());
  const fs::path rollback = dir.path() / "rollback.db";
  {
    auto db = open_db(rollback, kKey);
    ASSERT_TRUE(db.has_value());
    // Takes the file out of WAL mode while its key stays right, so the journal mode is the one
    // thing the reader can object to.
    exec_ok(*db, "PRAGMA journal_mode = DELETE");
  }
  const fs::path plain = dir.path() / "plain.db";
  {
    auto db = Db::open(plain.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(db.has_value());
    // No key is ever set on this connection, so the pages are written as ordinary SQLite pages and
    // even the right key can't read them.
    exec_ok(*db, "CREATE TABLE t (x); INSERT INTO t VALUES (1);");
  }
  const std::string other_key(64, 'a');
  struct Case {
    const char* name;
    fs::path path;
    std::string key;
    DbError::Kind kind;
    const char* message;  // the start of a Sqlite error's text
  } cases[] = {
      {"another key", store, other_key, DbError::Kind::WrongKey, ""},
      {"a key of 63 digits", store, std::string(63, 'a'), DbError::Kind::BadKey, ""},
      {"a plain SQLite file", plain, kKey, DbError::Kind::WrongKey, ""},
      {"no file", dir.path() / "missing.db", kKey, DbError::Kind::Sqlite, "unable to open"},
      {"a store in rollback-journal mode", rollback, kKey, DbError::Kind::Sqlite,
       "the store is not in WAL mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = open_snapshot_reader(c.path, c.key);
    ASSERT_FALSE(reader.has_value());
    EXPECT_EQ(reader.error().kind, c.kind);
    // Every string starts with the empty one, so for the key cases only the kind is really
    // checked.
    EXPECT_TRUE(reader.error().message.starts_with(c.message)) << reader.error().message;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "missing.db"));
}

TEST(SnapshotReader, LeavesTheSchemaAsItFindsIt) {
  TempDir dir;
  const fs::path path = dir.path() / "bare.db";
  {
    // A keyed WAL file that no migration has run on (the layer registered
    // first, as open_db does, or the key would be ignored).
    ASSERT_TRUE(register_cipher_vfs());
    auto db = Db::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(db.has_value());
    // The key must be given before anything reads or writes a page, so this comes ahead of the
    // journal mode and the table.
    ASSERT_EQ(test::text_of(*db, fmt::format("PRAGMA key = \"x'{}'\"", kKey)), "ok");
    exec_ok(*db, "PRAGMA journal_mode = WAL");
    exec_ok(*db, "CREATE TABLE t (x)");
  }
  auto reader = open_snapshot_reader(path, kKey);
  ASSERT_TRUE(reader.has_value()) << db_error_text(reader.error());
  // Version 0 and the single table t show that opening the reader ran no migration.
  EXPECT_EQ(test::scalar(*reader, "PRAGMA user_version"), 0);
  EXPECT_EQ(test::scalar(*reader, "SELECT count(*) FROM sqlite_master"), 1);
}

TEST_F(SnapshotStore, TheSnapshotExportIsTheLockedExportByteForByte) {
  BackupInfo all = fixed_info();
  // With no business set, the export covers every business, the third form compared below.
  all.business_id.reset();
  all.business_name.reset();
  all.base_currency.reset();
  for (const BackupInfo& info : {fixed_info(), fixed_info("B1"), all}) {
    SCOPED_TRACE(info.business_id.value_or("every business"));
    std::vector<std::size_t> pieces;
    const std::string snapshot = snapshot_export(info, &pieces);
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print two texts of over half a
    // megabyte.
    EXPECT_TRUE(snapshot == locked_export(info));
    if (info.business_id != "B1") {
      // Streamed: several pieces, none much more than a piece's size.
      EXPECT_GT(pieces.size(), 2u);
      for (std::size_t size : pieces) EXPECT_LE(size, kPiece + 4096);
    }
  }
}

TEST_F(SnapshotStore, AChargeCommittedDuringAnExportIsInTheNextBackupNotHalfInThisOne) {
  const BackupInfo info = fixed_info(test::kTillBusiness);
  const std::string before = locked_export(info);
  auto request = json::read<ChargeRequest>(
      R"({"lines":[{"product_id":"SODA","qty":2}],"money_location_id":"CASH"})");
  ASSERT_TRUE(request.has_value());
  std::optional<Sale> sale;
  // After `meta` and `products` are read, before `sales` and `outbox`: the
  // charge's counter and stock are behind the export, its rows ahead of it.
  auto charge_before_sales = [&](std::string_view table) {
    // The hook is called with table names as the export goes on; testing sale as well makes sure
    // that only one charge is made.
    if (table != "sales" || sale) return;
    // Taking the lock here works only because the export reads through the reader and doesn't hold
    // the store's lock meanwhile.
    auto db = store_.lock();
    auto charged = charge_ticket(*db, test::kTillBusiness, *request, test::kTillNow);
    ASSERT_TRUE(charged.has_value());
    sale = std::move(*charged);
  };
  ASSERT_TRUE(write_live_backup(store_, backup_dir(), std::nullopt, info, charge_before_sales)
                  .has_value());
  // An ASSERT inside the lambda returns from the lambda only, so the test checks here that the
  // charge really took place.
  ASSERT_TRUE(sale.has_value());
  const fs::path live = backup_dir() / "qzt-corner-shop-live.sql";
  const std::string during = read_file(live);
  // The snapshot was fixed before the charge, so even the tables read after it must show the old
  // state.
  EXPECT_TRUE(during == before);
  EXPECT_EQ(during.find(sale->client_ref), std::string::npos);

  const std::string after = locked_export(info);
  ASSERT_TRUE(write_live_backup(store_, backup_dir(), std::nullopt, info).has_value());
  const std::string next = read_file(live);
  EXPECT_TRUE(next == after);
  const std::string sale_line = "INSERT OR REPLACE INTO sales (client_ref, business_id, "
                                "provisional_no, receipt_no, transaction_id, money_location_id, "
                                "money_location_label, customer_name, currency, total_minor, "
                                "tendered_minor, lines_json, fiscal_json, created_at, returned_at, "
                                "return_reason, rounding_minor) VALUES ('" +
                                sale->client_ref + "', 'B1', 'P-0001'";
  const std::string outbox_line = "INSERT OR REPLACE INTO outbox (client_ref, business_id, kind, "
                                  "method, path, payload_json, status, attempts, error, "
                                  "result_json, created_at, synced_at) VALUES ('" +
                                  sale->client_ref + "', 'B1', 'pos_sale'";
  // The four traces of one charge: its sale row, its outbox row, the counter at 1 and the stock at
  // 8 after two were sold. Finding them all shows that the next backup has the charge whole.
  for (const std::string& part :
       {sale_line, outbox_line, std::string("('provisional_seq:B1', '1');"),
        std::string("'SODA', 'B1', 'Soda', NULL, 1500, 'UGX', NULL, NULL, NULL, 1, 8,")}) {
    EXPECT_NE(next.find(part), std::string::npos) << part;
  }
}

TEST_F(SnapshotStore, AWriterThatFailsStopsTheExportAtThatPiece) {
  int calls = 0;
  auto done = export_store_to(store_, fixed_info(),
                              [&](std::string_view) -> std::expected<void, std::string> {
                                // Fails on the second piece, so that one piece has already been
                                // accepted. A count that stays at 2 proves the writer isn't called
                                // again after its error.
                                if (++calls == 2) return std::unexpected(std::string("disk full"));
                                return {};
                              });
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), "disk full");
  EXPECT_EQ(calls, 2);
  // The read transaction was ended: the store's writer is not held up.
  auto db = store_.lock();
  EXPECT_TRUE(meta_set(*db, "after", "ok").has_value());
  // The first column of the checkpoint's result is its busy flag. A read transaction left open on
  // the reader would keep the log from being truncated and make it 1.
  EXPECT_EQ(test::scalar(*db, "PRAGMA wal_checkpoint(TRUNCATE)"), 0) << "no reader in the way";
}

TEST_F(SnapshotStore, ALiveFileThatFailsPartWayLeavesEveryOldFileAndNoTemporaryFile) {
  fs::create_directories(backup_dir());
  const fs::path live = backup_dir() / "qzt-corner-shop-live.sql";
  const fs::path dated = backup_dir() / "qzt-corner-shop-2024-05-31.sql";
  std::ofstream(live) << "the last live backup";
  std::ofstream(dated) << "the morning's copy";
  std::expected<BackupStatus, std::string> status;
  {
    // One and a half pieces, 393,216 bytes, against a text of at least 600,000: the first piece
    // fits and a later write fails. The block ends the limit before the checks below use the store
    // again.
    test::FileSizeLimit limit(kPiece + kPiece / 2);  // the text is larger
    status = write_live_backup(store_, backup_dir(), std::nullopt, fixed_info());
  }
  ASSERT_FALSE(status.has_value());
  // The temporary file's name has digits that change from run to run, so only the text before and
  // after them is compared.
  EXPECT_TRUE(test::with_temp_digits(
      status.error(), "Couldn't write " + (backup_dir() / "qzt-corner-shop-live.").string(),
      ".sql.tmp: File too large (os error 27)"))
      << status.error();
  EXPECT_EQ(read_file(live), "the last live backup");
  EXPECT_EQ(read_file(dated), "the morning's copy");
  // The full listing is compared, so a temporary file left behind would fail the test as surely as
  // a missing old one.
  EXPECT_EQ(test::file_names(backup_dir()),
            (std::vector<std::string>{"qzt-corner-shop-2024-05-31.sql", "qzt-corner-shop-live.sql"}));
  auto db = store_.lock();
  // The time of the last backup must stay unset, or a failed backup would count as one that was
  // made.
  EXPECT_EQ(meta_get(*db, "last_sql_backup_at").value(), std::nullopt);
}

}  // namespace
}  // namespace qzt
