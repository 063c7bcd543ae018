// The live SQL backup of a store that keeps growing: for each number of
// till sales (each with its outbox row), beside 5,000 products and 500
// customers on the encrypted store, with the mirror copy on, it prints
//   backup of <N> sales: <seconds> s, peak <MB> MB, wait p50 <ms> ms, p99 <ms> ms, max <ms> ms
// - the backup's time: the median of five whole live backups;
// - its peak memory: the backup's own allocation peak, the largest of the
//   five: the most bytes it had allocated at once beyond what was allocated
//   when it began, through operator new (counted here) and SQLite's
//   allocator (its memory high-water mark), the two peaks added (so at
//   worst a little high), in MB of 10^6 bytes;
// - the wait of a store command during continuous backups: while five
//   backups run back to back, another thread takes the store's lock for a
//   small change (a stock decrement and a count of the queued outbox rows,
//   in one transaction), one due every 1 to 5 ms; the time each spent
//   waiting for the lock from when it was due (one due while the thread
//   was still busy also counts the lock waits of the commands before it,
//   though not their own work), over every command of the run.
//   qzt_backup_bench [sales ...]   (default 10000 50000 100000)
// Built against a tree whose store has no snapshot reader, to measure the
// baseline, with QZT_BENCH_WITHOUT_SNAPSHOT_READER defined.
#include <fmt/format.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "backup/live.h"
#include "bench_args.h"
#include "bench_support.h"
#include "db/store.h"

// Every operator new of the process, counted: the bytes allocated now and
// the most allocated at once since the last reset.
std::atomic<int64_t> allocated{0};
std::atomic<int64_t> allocated_peak{0};

void* counted(void* block) {
  if (!block) throw std::bad_alloc();
  const int64_t now = allocated += static_cast<int64_t>(malloc_usable_size(block));
  int64_t peak = allocated_peak.load();
  while (now > peak && !allocated_peak.compare_exchange_weak(peak, now)) {
  }
  return block;
}

void uncounted(void* block) noexcept {
  if (!block) return;
  allocated -= static_cast<int64_t>(malloc_usable_size(block));
  std::free(block);
}

void* operator new(std::size_t size) { return counted(std::malloc(size)); }
void* operator new[](std::size_t size) { return counted(std::malloc(size)); }
void* operator new(std::size_t size, std::align_val_t align) {
  return counted(std::aligned_alloc(static_cast<std::size_t>(align), size));
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return counted(std::aligned_alloc(static_cast<std::size_t>(align), size));
}
void operator delete(void* block) noexcept { uncounted(block); }
void operator delete[](void* block) noexcept { uncounted(block); }
void operator delete(void* block, std::size_t) noexcept { uncounted(block); }
void operator delete[](void* block, std::size_t) noexcept { uncounted(block); }
void operator delete(void* block, std::align_val_t) noexcept { uncounted(block); }
void operator delete[](void* block, std::align_val_t) noexcept { uncounted(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { uncounted(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  uncounted(block);
}

namespace {

// Starts a new allocation peak; answers the bytes allocated now.
int64_t reset_allocation_peak() {
  sqlite3_int64 current = 0, highwater = 0;
  sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &highwater, 1);
  const int64_t now = allocated.load();
  allocated_peak = now;
  return now + current;
}

// The most bytes allocated at once since the reset.
int64_t allocation_peak() {
  sqlite3_int64 current = 0, highwater = 0;
  sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &highwater, 0);
  return allocated_peak.load() + highwater;
}

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kProducts = 5000;
constexpr int kCustomers = 500;
constexpr int kTimedBackups = 5;
constexpr int kContinuousBackups = 5;
constexpr char kKey[] = "3b1d6c0e9a8f7e6d5c4b3a29181706f5e4d3c2b1a0918273645546372819a0b1";

using qzt::bench::check;
using qzt::bench::fail;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void fill(qzt::Db& db, int sales) {
  auto tx = qzt::Transaction::write(db);
  if (!tx) fail("begin");
  auto product = db.prepare(
      "INSERT INTO products (id, business_id, name, category, price_minor, currency, sku, "
      "barcode, track_stock, available_qty, raw_json) VALUES (?1, 'biz', ?2, ?3, ?4, 'UGX', ?5, "
      "?6, 1, ?7, ?8)");
  check(product, "prepare");
  for (int i = 0; i < kProducts; ++i) {
    const std::string id = fmt::format("prod-{:05}", i);
    check(product->bind(1, id)
              .bind(2, fmt::format("Product {} with a longer name", i))
              .bind(3, fmt::format("Category {}", i % 40))
              .bind(4, int64_t{100 + i})
              .bind(5, fmt::format("SKU-{}", i))
              .bind(6, fmt::format("6001{:08}", i))
              .bind(7, int64_t{i % 50})
              .bind(8, fmt::format(R"({{"id":"{}","name":"Product {}","price_minor":{},)"
                                   R"("location_stocks":[{{"qty":{},"reserved_qty":1}}]}})",
                                   id, i, 100 + i, i % 50))
              .run(),
          "product");
    check(product->reset(), "reset");
  }
  auto customer =
      db.prepare("INSERT INTO customers (id, business_id, name, phone) VALUES (?1, 'biz', ?2, ?3)");
  check(customer, "prepare");
  for (int i = 0; i < kCustomers; ++i) {
    check(customer->bind(1, fmt::format("cust-{}", i))
              .bind(2, fmt::format("Customer {}", i))
              .bind(3, fmt::format("+2567{:08}", i))
              .run(),
          "customer");
    check(customer->reset(), "reset");
  }
  auto sale = db.prepare(
      "INSERT INTO sales (client_ref, business_id, provisional_no, money_location_id, "
      "money_location_label, currency, total_minor, tendered_minor, lines_json, created_at) "
      "VALUES (?1, 'biz', ?2, 'loc-1', 'Till', 'UGX', ?3, ?3, ?4, ?5)");
  auto outbox = db.prepare(
      "INSERT INTO outbox (client_ref, business_id, kind, method, path, payload_json, status, "
      "created_at) VALUES (?1, 'biz', 'pos_sale', 'POST', '/pos/sales', ?2, ?3, ?4)");
  check(sale, "prepare");
  check(outbox, "prepare");
  for (int i = 0; i < sales; ++i) {
    const std::string ref = fmt::format("dsk-{:08x}-0000-4000-8000-{:012x}", i, i * 7919);
    // In the order they were rung up, a few hundred a day.
    const int day = i / 300;
    const std::string at =
        fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}.000Z", 2025 + day / 336, 1 + day / 28 % 12,
                    1 + day % 28, 8 + i % 300 / 30, i % 30 * 2, i % 60);
    const std::string lines = fmt::format(
        R"([{{"product_id":"prod-{:05}","name":"Product {}","qty":1,"unit_price_minor":{},)"
        R"("line_total_minor":{}}},{{"product_id":"prod-{:05}","name":"Product {}","qty":2,)"
        R"("unit_price_minor":500,"line_total_minor":1000}}])",
        i % kProducts, i % kProducts, 100 + i, 100 + i, (i * 7) % kProducts, (i * 7) % kProducts);
    check(sale->bind(1, ref)
              .bind(2, fmt::format("P-{:04}", i + 1))
              .bind(3, int64_t{1100 + i})
              .bind(4, lines)
              .bind(5, at)
              .run(),
          "sale");
    check(sale->reset(), "reset");
    check(outbox->bind(1, ref)
              .bind(2, fmt::format(R"({{"client_ref":"{}","lines":{},"money_location_id":"loc-1",)"
                                   R"("tendered_minor":{}}})",
                                   ref, lines, 1100 + i))
              .bind(3, i % 10 == 0 ? "queued" : "synced")
              .bind(4, at)
              .run(),
          "outbox");
    check(outbox->reset(), "reset");
  }
  check(tx->commit(), "commit");
}

qzt::SharedDb open_store(const fs::path& path) {
  auto opened = qzt::open_db(path, kKey);
  check(opened, "open");
  return qzt::SharedDb(std::move(*opened));
}

qzt::SharedDb reopen_for_backups(const fs::path& path) {
  auto opened = qzt::open_db(path, kKey);
  check(opened, "open");
#ifdef QZT_BENCH_WITHOUT_SNAPSHOT_READER
  return qzt::SharedDb(std::move(*opened));
#else
  auto reader = qzt::open_snapshot_reader(path, kKey);
  check(reader, "open the reader");
  return qzt::SharedDb(std::move(*opened), std::move(*reader));
#endif
}

qzt::BackupInfo info_now() {
  return qzt::BackupInfo{
      "2.0.6", "2026-01-31T12:00:00.000Z", "user-1", "a@example.com", "biz", "Corner Shop", "UGX"};
}

double percentile(const std::vector<double>& sorted, int pct) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, sorted.size() * static_cast<std::size_t>(pct) / 100)];
}

void measure(int sales, const fs::path& dir) {
  const fs::path db_path = dir / "bench.db";
  const fs::path backups = dir / "sql_backups";
  const fs::path mirror = dir / "Quorvel" / "Corner Shop" / "SQL Backups";
  {
    qzt::SharedDb filling = open_store(db_path);
    fill(*filling.lock(), sales);
  }
  const qzt::SharedDb store = reopen_for_backups(db_path);
  const qzt::BackupInfo info = info_now();
  auto backup = [&] {
    if (auto status = qzt::write_live_backup(store, backups, mirror, info); !status) {
      fail(status.error());
    }
  };
  backup();  // warms the page caches, makes the folders

  std::vector<double> times;
  int64_t peak = 0;
  for (int i = 0; i < kTimedBackups; ++i) {
    const int64_t before = reset_allocation_peak();
    const auto start = Clock::now();
    backup();
    times.push_back(ms_since(start) / 1000);
    peak = std::max(peak, allocation_peak() - before);
  }
  std::sort(times.begin(), times.end());

  std::atomic<bool> done{false};
  std::vector<double> waits;
  std::thread commands([&] {
    std::mt19937 random(42);
    std::uniform_int_distribution<int> gap_us(1000, 5000);
    std::uniform_int_distribution<int> product(0, kProducts - 1);
    // Commands are due on a schedule of their own, as a cashier's keys
    // are, so a long hold of the lock is met by every command that falls
    // due in it: a command due while the thread was still busy counts, as
    // its wait, all the time the thread spent waiting for the lock since
    // the command was due (not the commands' own work, nor the scheduler's
    // delays in between).
    std::deque<std::pair<Clock::time_point, Clock::time_point>> lock_waits;  // (asked, had)
    auto due = Clock::now();
    auto last_done = due;
    while (!done.load()) {
      due += std::chrono::microseconds(gap_us(random));
      if (last_done <= due) {
        std::this_thread::sleep_until(due);
        lock_waits.clear();
      }
      const auto asked = Clock::now();
      auto db = store.lock();
      lock_waits.emplace_back(asked, Clock::now());
      Clock::duration waited{};
      for (const auto& [start, end] : lock_waits) {
        if (end > due) waited += end - std::max(start, due);
      }
      waits.push_back(std::chrono::duration<double, std::milli>(waited).count());
      // Only the waits that can still overlap a later command's.
      while (lock_waits.size() > 1 && lock_waits.front().second <= due) lock_waits.pop_front();
      auto tx = qzt::Transaction::write(*db);
      if (!tx) fail("begin");
      auto stock = db->prepare(
          "UPDATE products SET available_qty = available_qty - 1 "
          "WHERE id = ?1 AND business_id = 'biz' AND track_stock = 1");
      check(stock, "prepare");
      check(stock->bind(1, fmt::format("prod-{:05}", product(random))).run(), "stock");
      auto count = db->prepare(
          "SELECT count(*) FROM outbox WHERE business_id = 'biz' AND status = 'queued'");
      check(count, "prepare");
      check(count->step(), "count");
      check(tx->commit(), "commit");
      last_done = Clock::now();
    }
  });
  for (int i = 0; i < kContinuousBackups; ++i) backup();
  done = true;
  commands.join();
  std::sort(waits.begin(), waits.end());

  fmt::print("backup of {} sales: {:.2f} s, peak {:.1f} MB, wait p50 {:.2f} ms, p99 {:.2f} ms, "
             "max {:.2f} ms\n",
             sales, times[times.size() / 2], static_cast<double>(peak) / 1e6,
             percentile(waits, 50), percentile(waits, 99), waits.empty() ? 0.0 : waits.back());
  std::fflush(stdout);
}

}  // namespace

const qzt::bench::Usage kUsage{
    "qzt_backup_bench",
    "usage: qzt_backup_bench [sales...]   (default 10000 50000 100000)\n"
    "  times the live SQL backup of a store holding each number of till sales, and the\n"
    "  wait of a store command meanwhile; a count is a whole number of at least 1\n",
    1, 16};

int main(int argc, char** argv) {
  std::vector<int> sizes = qzt::bench::counts(argc, argv, kUsage);
  if (sizes.empty()) sizes = {10000, 50000, 100000};
  for (int sales : sizes) {
    const fs::path dir =
        fs::temp_directory_path() / fmt::format("qzt-backup-bench-{}-{}", getpid(), sales);
    fs::remove_all(dir);
    fs::create_directories(dir);
    measure(sales, dir);
    fs::remove_all(dir);
  }
  return 0;
}
