// Importing the previous version's database into the encrypted store: an
// old file holding N queued sales (each with a receipt preview) and N other
// queued writes (customers, products, stock moves, cash movements in equal
// parts), for N = half, once and twice the given count, so that the growth
// shows.
//   qzt_legacy_bench [count]   (default 5000)
// The baseline is the store's own share: the same outbox and sales rows,
// made beforehand, inserted in one transaction. Each size is run three
// times on a fresh store; the best time is shown.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_args.h"
#include "bench_support.h"
#include "db/store.h"
#include "legacy/import.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Writes an old-format database for each size, then times its import into a new encrypted store
// and, after that, plain inserts of as many rows into another new store. Both timings go through
// fresh_store, which deletes and reopens the same store file, so no run meets rows of an earlier
// one. The old file is written once per size and read by every import run. Everything lives in one
// temporary folder, which main removes at the end.
constexpr char kKey[] = "3c5e7a9b1d2f4e6a8c0b2d4f6e8a0c1b3d5f7e9a2c4b6d8f0e1a3c5b7d9f2e4a";
// The best of several runs is the one least disturbed by other work on the machine.
constexpr int kRuns = 3;

using qzt::bench::check;
using qzt::bench::fail;

// Opens without a key, unlike the store, and creates the file if it is not there. Taking the value
// out relies on check not returning after an error.
qzt::Db open_plain(const fs::path& path) {
  auto db = qzt::Db::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  check(db, "open the old file");
  return std::move(*db);
}

void exec(qzt::Db& db, const std::string& sql) { check(db.exec(sql.c_str()), sql.c_str()); }

// Gives row i a time i seconds after the start of May: 0 is 2024-05-01T00:00:00 and 90,061 is
// 2024-05-02T01:01:01. The day wraps after 28, so the date stays valid for large counts.
std::string at(int i) {
  return fmt::format("2024-05-{:02}T{:02}:{:02}:{:02}.000Z", 1 + i / 86400 % 28, i / 3600 % 24,
                     i / 60 % 60, i % 60);
}

// The old database with `sales` queued sales and `others` other writes.
void write_old(const fs::path& path, int sales, int others) {
  qzt::Db old = open_plain(path);
  // The last statement opens a transaction that stays open until the COMMIT at the end of this
  // function, which spares a disk sync for each inserted row.
  exec(old,
       "CREATE TABLE meta (key, value);"
       "CREATE TABLE money_locations (id, name);"
       "CREATE TABLE pending_sales (client_ref, payload_json, receipt_preview_json, created_at,"
       " business_id, status);"
       "CREATE TABLE pending_customers (client_ref, local_id, name, phone, created_at,"
       " business_id, status);"
       "CREATE TABLE pending_products (client_ref, payload_json, created_at, business_id, status);"
       "CREATE TABLE pending_stock_moves (client_ref, product_id, kind, payload_json, created_at,"
       " business_id, status);"
       "CREATE TABLE pending_cash_movements (client_ref, shift_id, payload_json, created_at,"
       " business_id, status);"
       "INSERT INTO meta VALUES ('me_json', '{\"active_business\":{\"id\":\"b-old\"}}');"
       "INSERT INTO money_locations VALUES ('m-old-1', 'Cash');"
       "BEGIN;");
  auto sale = old.prepare("INSERT INTO pending_sales VALUES (?1, ?2, ?3, ?4, 'b-old', 'queued')");
  check(sale, "prepare sales");
  for (int i = 0; i < sales; ++i) {
    const std::string ref = fmt::format("old-s-{}", i);
    // Doubled braces are fmt's escape for single ones. The two products of a sale always differ,
    // being 7 apart modulo 300: sale 295 has p-295 and p-2. Customers repeat every 500 sales, and
    // not each has a queued row: with enough other writes, sale 4's local-cust-4 is queued below,
    // but sale 5's local-cust-5 is not.
    const std::string payload = fmt::format(
        R"({{"customer_id":"local-cust-{}","lines":[{{"product_id":"p-{}","qty":2}},)"
        R"({{"product_id":"p-{}","qty":1}}],"money_location_id":"m-old-1","occurred_at":"{}"}})",
        i % 500, i % 300, (i + 7) % 300, at(i));
    // Names the same two products as the payload, and its line totals, 3000 and 4000, add up to
    // total_minor.
    const std::string preview = fmt::format(
        R"({{"currency":"UGX","lines":[{{"name":"Soda","product_id":"p-{}","qty":2,"total":3000}},)"
        R"({{"name":"Bread","product_id":"p-{}","qty":1,"total":4000}}],"total_minor":7000}})",
        i % 300, (i + 7) % 300);
    check(sale->bind(1, ref).bind(2, payload).bind(3, preview).bind(4, at(i)).run(), "sale");
    // SQLite refuses new bindings on a statement that has run until it is reset.
    check(sale->reset(), "reset");
  }
  // The time is ?3 in all four statements, even where ?2 does not occur, so that the loop below
  // can bind it the same way for each table.
  const char* inserts[] = {
      "INSERT INTO pending_customers VALUES (?1, ?2, 'Customer', '+256700000000', ?3, 'b-old',"
      " 'queued')",
      "INSERT INTO pending_products VALUES (?1, '{\"name\":\"Juice\",\"price_minor\":2500}', ?3,"
      " 'b-old', 'queued')",
      "INSERT INTO pending_stock_moves VALUES (?1, ?2, 'receipt', '{\"qty\":-4}', ?3, 'b-old',"
      " 'queued')",
      "INSERT INTO pending_cash_movements VALUES (?1, 'shift-9', '{\"amount_minor\":5000}', ?3,"
      " 'b-old', 'queued')",
  };
  // Deals the numbers out in turn, so the four tables share exactly `others` rows and no ref
  // occurs twice. With 10 writes, customers get 0, 4 and 8, products 1, 5 and 9, stock moves 2 and
  // 6, cash movements 3 and 7.
  for (int t = 0; t < 4; ++t) {
    auto insert = old.prepare(inserts[t]);
    check(insert, "prepare other");
    for (int i = t; i < others; i += 4) {
      insert->bind(1, fmt::format("old-w-{}", i));
      if (t == 0) insert->bind(2, fmt::format("local-cust-{}", i));
      if (t == 2) insert->bind(2, fmt::format("p-{}", i % 300));
      check(insert->bind(3, at(i)).run(), "other");
      check(insert->reset(), "reset");
    }
  }
  exec(old, "COMMIT");
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

qzt::Db fresh_store(const fs::path& path) {
  std::error_code ignored;
  // The write-ahead log and shared-memory file go too, since a log left behind belongs to the
  // deleted database. A file that does not exist yet is no error here.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix, ignored);
  auto store = qzt::open_db(path, kKey);
  check(store, "open the store");
  return std::move(*store);
}

double time_import(const fs::path& dir, const fs::path& old_path, int sales, int others) {
  // Starts above any real time in seconds, so the first run replaces it.
  double best = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    // Opened before the clock starts, so creating the store is not counted.
    qzt::Db store = fresh_store(dir / "store.db");
    const auto start = Clock::now();
    auto result =
        qzt::import_legacy(old_path, store, "b-caller", "2024-06-01T10:00:00.000Z", false);
    best = std::min(best, seconds_since(start));
    if (!result) fail("import: " + result.error());
    // An import that left rows out would look fast, so a run counts only if both numbers match
    // what write_old put in.
    if (result->sales != sales || result->other_writes != others) {
      fail(fmt::format("imported {} sales and {} writes", result->sales, result->other_writes));
    }
  }
  return best;
}

// The store's share: the same number of outbox and sales rows, their texts
// made beforehand, inserted in one transaction.
double time_baseline(const fs::path& dir, int sales, int others) {
  // Formatted ahead of the clock, one for each outbox row.
  std::vector<std::string> payloads;
  for (int i = 0; i < sales + others; ++i) {
    payloads.push_back(fmt::format(R"({{"client_ref":"r-{}","lines":[],"n":{}}})", i, i));
  }
  double best = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    qzt::Db store = fresh_store(dir / "store.db");
    // The clock covers the begin, both prepares, the inserts and the commit.
    const auto start = Clock::now();
    auto tx = qzt::Transaction::write(store);
    check(tx, "begin");
    // OR IGNORE passes over a row that breaks a uniqueness rule without an error, so the refs and
    // provisional numbers made below must differ from row to row.
    auto outbox = store.prepare(
        "INSERT OR IGNORE INTO outbox (client_ref, business_id, kind, method, path,"
        " payload_json, created_at) VALUES (?1, 'b-old', 'pos_sale', 'POST', '/pos/sales', ?2,"
        " ?3)");
    auto sale = store.prepare(
        "INSERT OR IGNORE INTO sales (client_ref, business_id, provisional_no, money_location_id,"
        " money_location_label, currency, total_minor, lines_json, created_at) VALUES (?1,"
        " 'b-old', ?2, 'm-old-1', 'From the old till', 'UGX', 7000, '[]', ?3)");
    check(outbox, "prepare");
    check(sale, "prepare");
    // Each row goes to the outbox, and the first `sales` of them to the sales table too, under the
    // same ref. For 5,000 and 5,000 that makes 10,000 outbox rows and 5,000 sales.
    for (int i = 0; i < sales + others; ++i) {
      const std::string ref = fmt::format("r-{}", i);
      check(outbox->bind(1, ref).bind(2, payloads[i]).bind(3, at(i)).run(), "outbox");
      check(outbox->reset(), "reset");
      if (i < sales) {
        check(sale->bind(1, ref).bind(2, fmt::format("V037-{:03}", i + 1)).bind(3, at(i)).run(),
              "sale");
        check(sale->reset(), "reset");
      }
    }
    check(tx->commit(), "commit");
    // Read after the commit, so that the cost of making the rows durable is included.
    best = std::min(best, seconds_since(start));
  }
  return best;
}

}  // namespace

// The 4 is the least count the text promises. It gives sizes of 2, 4 and 8, so the time per row in
// main is not divided by zero.
const qzt::bench::Usage kUsage{
    "qzt_legacy_bench",
    "usage: qzt_legacy_bench [count]   (default 5000, at least 4)\n"
    "  times importing the previous version's database holding half, once and twice\n"
    "  `count` queued sales and as many other writes, beside the store's own share\n",
    4};

int main(int argc, char** argv) {
  const std::vector<int> given = qzt::bench::counts(argc, argv, kUsage);
  const int count = given.empty() ? 5000 : given[0];
  // mkdtemp overwrites the six X characters in place, so it needs a writable string, and dir may
  // be taken from it only afterwards.
  std::string pattern = (fs::temp_directory_path() / "qzt-legacy-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) fail("mkdtemp");
  const fs::path dir = pattern;

  fmt::print("{:>8} {:>8} {:>12} {:>12} {:>14}\n", "sales", "others", "import s", "baseline s",
             "import us/row");
  // Halving is in whole numbers: the default gives 2,500, 5,000 and 10,000, a count of 5 gives 2,
  // 5 and 10.
  for (const int n : {count / 2, count, count * 2}) {
    const fs::path old_path = dir / fmt::format("qzt-{}.db", n);
    write_old(old_path, n, n);
    const double imported = time_import(dir, old_path, n, n);
    const double baseline = time_baseline(dir, n, n);
    // The last column divides by both kinds of row: 1.2 s for n = 5,000 is 120 µs for each of
    // 10,000 rows. If it stays level down the table, the import grows in step with the count.
    fmt::print("{:>8} {:>8} {:>12.3f} {:>12.3f} {:>14.1f}\n", n, n, imported, baseline,
               imported * 1e6 / (2.0 * n));
  }
  std::error_code ignored;
  // The results are already printed, so a failed removal does not change the outcome.
  fs::remove_all(dir, ignored);
  return 0;
}
