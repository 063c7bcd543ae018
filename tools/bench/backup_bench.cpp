// The live SQL backup of a busy store: 10,000 till sales with their outbox
// rows and 5,000 products on the encrypted store, the mirror copy on. It
// times the export's read (what a store command issued meanwhile should wait
// for at most), the whole backup, and the wait of a store command issued at
// random moments while backups run: with only the export under the store's
// lock (the goal), with the files written outside it (the program's way),
// and with everything under it.
//   qzt_backup_bench [rounds]   (default 5)
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "backup/export.h"
#include "backup/file_writes.h"
#include "backup/live.h"
#include "backup/slug.h"
#include "db/meta.h"
#include "db/store.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kSales = 10000;
constexpr int kProducts = 5000;
constexpr int kCustomers = 500;
constexpr char kKey[] = "3b1d6c0e9a8f7e6d5c4b3a29181706f5e4d3c2b1a0918273645546372819a0b1";

[[noreturn]] void fail(const std::string& what) {
  fmt::print(stderr, "backup_bench: {}\n", what);
  std::exit(1);
}

template <class T>
void check(const qzt::DbResult<T>& result, const char* what) {
  if (!result) fail(fmt::format("{}: {}", what, qzt::db_error_text(result.error())));
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void fill(qzt::Db& db) {
  auto tx = qzt::Transaction::begin(db);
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
  for (int i = 0; i < kSales; ++i) {
    const std::string ref = fmt::format("dsk-{:08x}-0000-4000-8000-{:012x}", i, i * 7919);
    const std::string at =
        fmt::format("2026-01-{:02}T{:02}:{:02}:00.000Z", 1 + i % 28, (i / 60) % 24, i % 60);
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

qzt::BackupInfo info_now() {
  return qzt::BackupInfo{
      "2.0.6", "2026-01-31T12:00:00.000Z", "user-1", "a@example.com", "biz", "Corner Shop", "UGX"};
}

// The old way: export, the three writes, the pruning, the time and the
// status, all under one hold of the store's lock.
void backup_under_one_lock(const qzt::SharedDb& store, const fs::path& dir, const fs::path& mirror,
                           const qzt::BackupInfo& info) {
  auto db = store.lock();
  auto text = qzt::export_sql(*db, info);
  check(text, "export");
  const std::string slug = qzt::backup_slug(info);
  (void)qzt::write_file_atomic(dir / fmt::format("qzt-{}-live.sql", slug), *text);
  (void)qzt::write_file_atomic(dir / fmt::format("qzt-{}-2026-01-31.sql", slug), *text);
  qzt::prune_dated_copies(dir, slug);
  (void)qzt::write_file_atomic(mirror / fmt::format("qzt-{}-live.sql", slug), *text);
  (void)qzt::meta_set(*db, "last_sql_backup_at", info.exported_at);
  if (!qzt::backup_status_of(*db, dir, mirror, info)) fail("status");
}

struct Waits {
  double max = 0, p99 = 0, median = 0;
  std::size_t count = 0;
};

// Runs `backup` `rounds` times while another thread issues a
// short store command at random moments, and gives the commands' waits for
// the store's lock.
template <class Backup>
Waits command_waits(const qzt::SharedDb& store, int rounds, Backup backup) {
  std::atomic<bool> done{false};
  std::vector<double> waits;
  std::thread commands([&] {
    std::mt19937 random(42);
    std::uniform_int_distribution<int> gap_us(200, 5000);
    while (!done.load()) {
      std::this_thread::sleep_for(std::chrono::microseconds(gap_us(random)));
      const auto asked = Clock::now();
      auto db = store.lock();
      waits.push_back(ms_since(asked));
      auto count = db->prepare(
          "SELECT count(*) FROM outbox WHERE business_id = 'biz' AND status = 'queued'");
      check(count, "prepare");
      check(count->step(), "count");
    }
  });
  // Spaced like the backup thread's pause, so each command meets at most
  // one backup's hold of the lock.
  for (int i = 0; i < rounds; ++i) {
    backup();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  done = true;
  commands.join();
  std::sort(waits.begin(), waits.end());
  Waits out;
  out.count = waits.size();
  if (!waits.empty()) {
    out.max = waits.back();
    out.p99 = waits[waits.size() * 99 / 100];
    out.median = waits[waits.size() / 2];
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path dir = fs::temp_directory_path() / fmt::format("qzt-backup-bench-{}", getpid());
  const fs::path backups = dir / "sql_backups";
  const fs::path mirror = dir / "Quorvel" / "Corner Shop" / "SQL Backups";
  fs::create_directories(dir);
  {
    auto opened = qzt::open_db(dir / "bench.db", kKey);
    check(opened, "open");
    fill(*opened);
    const qzt::SharedDb store(std::move(*opened));
    const qzt::BackupInfo info = info_now();

    double read_best = 1e30;
    std::size_t bytes = 0;
    for (int i = 0; i < rounds; ++i) {
      auto db = store.lock();
      const auto start = Clock::now();
      auto text = qzt::export_sql(*db, info);
      read_best = std::min(read_best, ms_since(start));
      check(text, "export");
      bytes = text->size();
    }
    double whole_best = 1e30;
    for (int i = 0; i < rounds; ++i) {
      const auto start = Clock::now();
      auto status = qzt::write_live_backup(store, backups, mirror, info);
      if (!status) fail(status.error());
      whole_best = std::min(whole_best, ms_since(start));
    }
    double locked_best = 1e30;
    for (int i = 0; i < rounds; ++i) {
      const auto start = Clock::now();
      backup_under_one_lock(store, backups, mirror, info);
      locked_best = std::min(locked_best, ms_since(start));
    }
    const Waits apart = command_waits(store, rounds * 4, [&] {
      if (!qzt::write_live_backup(store, backups, mirror, info)) fail("backup");
    });
    // The goal: no longer than a command waits for the export's read alone.
    const Waits read_only = command_waits(store, rounds * 4, [&] {
      auto db = store.lock();
      check(qzt::export_sql(*db, info), "export");
    });
    const Waits together = command_waits(
        store, rounds * 4, [&] { backup_under_one_lock(store, backups, mirror, info); });

    fmt::print("live backup of {} sales with outbox rows, {} products ({:.1f} MB, written 3x):\n",
               kSales, kProducts, static_cast<double>(bytes) / 1e6);
    fmt::print("  export read (store locked)      {:8.1f} ms\n", read_best);
    fmt::print("  whole backup, files unlocked    {:8.1f} ms\n", whole_best);
    fmt::print("  whole backup, all under lock    {:8.1f} ms\n", locked_best);
    fmt::print("a store command issued during backups waits (ms):\n");
    fmt::print("  export alone:   median {:6.1f}  p99 {:6.1f}  max {:6.1f}  ({} commands)\n",
               read_only.median, read_only.p99, read_only.max, read_only.count);
    fmt::print("  files unlocked: median {:6.1f}  p99 {:6.1f}  max {:6.1f}  ({} commands)\n",
               apart.median, apart.p99, apart.max, apart.count);
    fmt::print("  all under lock: median {:6.1f}  p99 {:6.1f}  max {:6.1f}  ({} commands)\n",
               together.median, together.p99, together.max, together.count);
  }
  fs::remove_all(dir);
  return 0;
}
