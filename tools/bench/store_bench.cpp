// The cost of the encryption layer: one workload on plain SQLite (the unix
// VFS) and on the encrypted store, with the same pragmas on both, in one run.
//   qzt_store_bench [rounds]   (default 5)
// Each round runs both sides on fresh files, alternating; every phase shows
// its best round (wall clock and process CPU time), the figures least
// disturbed by other load on the machine.
#include <fmt/format.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_args.h"
#include "bench_support.h"
#include "db/sqlite.h"
#include "db/store.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Rows 1 to 100,000 are made here. Each multiple of kLargeEvery gets the long body, so 5,000 rows
// carry 9,216 bytes each and the other 95,000 carry 80 to 143.
constexpr int kBulkRows = 100000;
constexpr int kLargeEvery = 20;  // every 20th row of the bulk insert carries ~9 KB
constexpr int kSmallTransactions = 2000;
constexpr int kScans = 5;
constexpr char kKey[] = "3b1d6c0e9a8f7e6d5c4b3a29181706f5e4d3c2b1a0918273645546372819a0b1";

// open_plain applies this list. It has to match what open_db sets, or the ratio would measure
// settings instead of encryption. With WAL and synchronous FULL, each commit syncs the log, so the
// one-row transactions lean mostly on the disk.
constexpr const char* kPragmas =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = FULL;"
    "PRAGMA foreign_keys = ON;"
    "PRAGMA busy_timeout = 5000;"
    "PRAGMA temp_store = MEMORY;";

using qzt::bench::check;
using qzt::bench::fail;

// Text that neither side can shortcut: printable pseudo-random bytes.
std::string filler(std::mt19937_64& gen, size_t size) {
  std::string text(size, ' ');
  for (auto& c : text) c = static_cast<char>('a' + gen() % 26);
  return text;
}

struct Span {
  double wall = 0;
  double cpu = 0;
};

struct Timings {
  Span bulk;
  Span small;
  Span scans;
};

// Counts the CPU time of the whole process, all threads together, so time spent waiting for the
// disk is left out. 2 s and 500,000,000 ns give 2.5.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Starts when it is constructed, through the member initializers. elapsed() does not stop it, and
// assigning a new Stopwatch restarts it.
struct Stopwatch {
  Clock::time_point wall = Clock::now();
  double cpu = cpu_seconds();
  Span elapsed() const {
    return {std::chrono::duration<double>(Clock::now() - wall).count(), cpu_seconds() - cpu};
  }
};

// Needs an empty database, since the CREATE TABLE fails if the table is there. The phases build on
// each other: the scans read the rows of both insert phases, 102,000 in all.
Timings run_workload(qzt::Db& db) {
  check(db.exec("CREATE TABLE bench (id INTEGER PRIMARY KEY, name TEXT NOT NULL,"
                " qty INTEGER NOT NULL, body TEXT NOT NULL)"),
        "create");
  // The fixed seed gives both sides and every round the same text. All bodies are made before the
  // first stopwatch starts, so making them costs no phase anything.
  std::mt19937_64 gen(42);
  std::vector<std::string> bodies;
  for (int i = 0; i < 64; ++i) bodies.push_back(filler(gen, 80 + i));
  const std::string large = filler(gen, 9 * 1024);
  Timings t;

  auto insert_row = [&](qzt::Statement& stmt, int64_t id, const std::string& body) {
    // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset
    // comes first. On a statement that has not run yet it changes nothing.
    check(stmt.reset(), "reset");
    check(
        stmt.bind(1, id).bind(2, "item " + std::to_string(id)).bind(3, id % 97).bind(4, body).run(),
        "insert");
  };

  Stopwatch watch;
  {
    // Prepared once for all the bulk rows, unlike the next phase. The block ends before elapsed()
    // is read, so the cleanup of the statement and the transaction counts as bulk time.
    auto stmt = db.prepare("INSERT INTO bench (id, name, qty, body) VALUES (?1, ?2, ?3, ?4)");
    if (!stmt) fail("prepare");
    auto tx = qzt::Transaction::write(db);
    if (!tx) fail("begin");
    for (int i = 1; i <= kBulkRows; ++i) {
      // Row 40 takes the long body, row 41 takes bodies[41] and row 65 wraps round to bodies[1].
      insert_row(*stmt, i, i % kLargeEvery == 0 ? large : bodies[static_cast<size_t>(i) % 64]);
    }
    check(tx->commit(), "commit");
  }
  t.bulk = watch.elapsed();

  watch = Stopwatch();
  for (int i = 1; i <= kSmallTransactions; ++i) {
    // Prepared again for each transaction, so this phase also carries the cost of preparing 2,000
    // statements.
    auto stmt = db.prepare("INSERT INTO bench (id, name, qty, body) VALUES (?1, ?2, ?3, ?4)");
    if (!stmt) fail("prepare");
    auto tx = qzt::Transaction::write(db);
    if (!tx) fail("begin");
    // The ids go on from 100,001, because reusing a bulk id would break the primary key.
    insert_row(*stmt, kBulkRows + i, bodies[static_cast<size_t>(i) % 64]);
    check(tx->commit(), "commit");
  }
  t.small = watch.elapsed();

  watch = Stopwatch();
  int64_t checksum = 0;
  for (int i = 0; i < kScans; ++i) {
    // length() of a TEXT value counts characters, so SQLite has to load each whole body, the long
    // ones included. Without it a scan could skip most of the data.
    auto stmt = db.prepare("SELECT count(*), sum(length(body)), sum(qty) FROM bench");
    // An error and a missing row both end the run here. An aggregate without GROUP BY yields one
    // row even on an empty table.
    if (!stmt || !stmt->step().value_or(false)) fail("scan");
    checksum += stmt->integer(0).value_or(0) + stmt->integer(1).value_or(0);
  }
  t.scans = watch.elapsed();
  if (checksum <= 0) fail("scan read nothing");
  return t;
}

qzt::Db open_plain(const fs::path& path) {
  sqlite3* handle = nullptr;
  // Naming the VFS keeps this side on the stock one, whatever the process has as its default.
  if (sqlite3_open_v2(path.string().c_str(), &handle, 0x8046, "unix") != SQLITE_OK) {
    fail("open plain");
  }
  qzt::Db db(handle);
  sqlite3_busy_timeout(handle, 5000);
  check(db.exec(kPragmas), "pragmas");
  return db;
}

qzt::Db open_encrypted(const fs::path& path) {
  auto db = qzt::open_db(path, kKey);  // sets the same pragmas
  if (!db) fail("open encrypted: " + qzt::db_error_text(db.error()));
  return std::move(*db);
}

// The values must not be empty, as the result of min_element is dereferenced unchecked.
double best(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

}  // namespace

const qzt::bench::Usage kUsage{
    "qzt_store_bench",
    "usage: qzt_store_bench [rounds]   (default 5, at least 1)\n"
    "  runs one workload on plain SQLite and on the encrypted store and prints each\n"
    "  phase's best round and the encrypted/plain ratios against their goal\n",
    1};

int main(int argc, char** argv) {
  const std::vector<int> given = qzt::bench::counts(argc, argv, kUsage);
  const int rounds = given.empty() ? 5 : given[0];
  // mkdtemp writes the final name over the X's in place, so it needs a writable buffer, and dir is
  // taken from it afterwards.
  std::string pattern = (fs::temp_directory_path() / "qzt-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) fail("mkdtemp");
  const fs::path dir = pattern;

  std::vector<Timings> plain;
  std::vector<Timings> encrypted;
  for (int r = 0; r < rounds; ++r) {
    for (bool enc : {false, true}) {
      const fs::path path = dir / fmt::format("{}-{}.db", enc ? "encrypted" : "plain", r);
      {
        // The block ends the life of db before its files are deleted below.
        qzt::Db db = enc ? open_encrypted(path) : open_plain(path);
        (enc ? encrypted : plain).push_back(run_workload(db));
      }
      std::error_code ignored;
      for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix, ignored);
    }
  }
  fs::remove_all(dir);

  // Two member pointers choose the figure: field the phase, part the clock, as in t.bulk.wall.
  // Each figure takes its own minimum, so the best wall time and the best CPU time may come from
  // different rounds. 1.3 s over 1.0 s prints 1.30x.
  auto phase = [&](const char* name, Span Timings::*field, double goal) {
    auto pick = [&](const std::vector<Timings>& side, double Span::*part) {
      std::vector<double> values;
      for (const auto& t : side) values.push_back(t.*field.*part);
      return best(values);
    };
    const double wall_ratio = pick(encrypted, &Span::wall) / pick(plain, &Span::wall);
    const double cpu_ratio = pick(encrypted, &Span::cpu) / pick(plain, &Span::cpu);
    fmt::print("{:<28} {:7.3f} / {:6.3f}   {:7.3f} / {:6.3f}   {:5.2f}x / {:5.2f}x   {:.2f}x{}\n",
               name, pick(plain, &Span::wall), pick(plain, &Span::cpu),
               pick(encrypted, &Span::wall), pick(encrypted, &Span::cpu), wall_ratio, cpu_ratio,
               goal, wall_ratio <= goal ? "" : "  (wall over goal)");
  };
  fmt::print("store_bench: best of {} round(s); seconds of wall clock / CPU\n", rounds);
  fmt::print("{:<28} {:>16}   {:>16}   {:>16}   {}\n", "", "plain", "encrypted", "ratio", "goal");
  // The counts in these labels are plain text and have to follow kBulkRows, kSmallTransactions and
  // kScans by hand.
  phase("100,000-row insert, one tx", &Timings::bulk, 1.30);
  phase("2,000 one-row transactions", &Timings::small, 1.25);
  phase("5 full-table scans", &Timings::scans, 3.00);
  fmt::print(
      "ratio: encrypted over plain, wall clock / CPU; goal: the wall-clock ratio the\n"
      "encryption layer aims to stay within. \"(wall over goal)\" marks a phase above it: on a\n"
      "busy machine or a slow disk the syncs and other load weigh in, which the CPU ratio\n"
      "leaves out. It is a finding, not a failure: the exit status stays 0.\n");
  return 0;
}
