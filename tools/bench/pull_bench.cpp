// The till during catalog pulls: a charge every 100 ms on the encrypted store
// while sync passes pull a catalog of N products back to back (as when every
// charge wakes a pass), for N = 10,000 and 100,000 by default.
//   qzt_pull_bench [products ...]   (at most three sizes, e.g. 10000 100000 1000000)
// Each size runs two ways in the same minutes: the whole rewrite (the mirror
// emptied and refilled, its rows made from the records, in one transaction
// under the store's lock) and today's pull (rows made before the lock, then
// the steps of catalog/apply_pull.h). Each way runs passes that bring the
// same catalog and passes that change 100 prices, and shows the longest and
// the median charge (its wait for the store included), the longest and the
// mean pull, and what an unchanged pull writes. A first pull into an empty
// mirror is timed once per size: it writes every row.
// Then, on a store of its own, the longest wait for the store and the
// longest charge during today's pull's three kinds of pass: the first pull
// into an empty mirror, back-to-back passes that bring an unchanged catalog,
// and back-to-back passes that each change half of the prices; and the rows
// and WAL bytes an unchanged pull writes.
// QZT_PULL_BENCH_PARTS=waits runs only that part.
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>
#include <string>
#include <thread>
#include <vector>

#include "bench_args.h"
#include "bench_support.h"
#include "catalog/apply_pull.h"
#include "catalog/mirror_rows.h"
#include "catalog/overrides_replay.h"
#include "catalog/pull.h"
#include "catalog/queued_sales.h"
#include "db/meta.h"
#include "db/meta_keys.h"
#include "db/store.h"
#include "json/strict.h"
#include "till/charge.h"
#include "till/till_error.h"
#include "timefmt.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kLocations = 20;
constexpr int kCustomers = 2000;
constexpr int kChangedPerPass = 100;
constexpr auto kChargeEvery = std::chrono::milliseconds(100);
constexpr char kBusiness[] = "biz";
constexpr char kKey[] = "9c2e6d0a1b3f5e7d9c0b2a4f6e8d0c1b3a5f7e9d2c4b6a8f0e1d3c5b7a9f2e4d";

using qzt::bench::check;
using qzt::bench::fail;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string product_id(int i) { return fmt::format("prod-{:07}", i); }

qzt::PulledCatalog make_catalog(int products) {
  qzt::PulledCatalog c;
  c.products.reserve(static_cast<size_t>(products));
  for (int i = 0; i < products; ++i) {
    c.products.push_back(
        {{"id", product_id(i)},
         {"name", fmt::format("Product {}", i)},
         {"category_label", fmt::format("Category {}", i % 40)},
         {"price_minor", 100 + i},
         {"currency", "UGX"},
         {"sku", fmt::format("SKU-{}", i)},
         {"barcode", fmt::format("6001{:08}", i)},
         {"track_stock", i % 2 == 0},
         {"location_stocks",
          {{{"qty", 1000000 + i % 50}, {"reserved_qty", 1}}, {{"qty", 3}, {"reserved_qty", 0}}}},
         {"is_active", true},
         {"unit", "each"},
         {"unit_scale", 1}});
  }
  for (int i = 0; i < kLocations; ++i) {
    c.locations.push_back({{"id", i == 0 ? std::string("cash") : fmt::format("loc-{}", i)},
                           {"type", i == 3 ? "receivable" : "cash"},
                           {"label", fmt::format("Till {}", i)},
                           {"currency", "UGX"},
                           {"balance_minor", i * 1000}});
  }
  for (int i = 0; i < kCustomers; ++i) {
    c.customers.push_back({{"id", fmt::format("cust-{:05}", i)},
                           {"name", fmt::format("Customer {}", i)},
                           {"phone", fmt::format("+2567{:08}", i)},
                           {"credit_balance_minor", i}});
  }
  return c;
}

// The whole rewrite, as the pull wrote the mirror before: every table
// emptied and refilled from the records in one transaction.
qzt::DbResult<> whole_rewrite(qzt::Db& db, const qzt::PulledCatalog& c, std::string_view at) {
  auto tx = qzt::Transaction::write(db);
  if (!tx) return std::unexpected(tx.error());
  for (const char* sql :
       {"DELETE FROM products", "DELETE FROM money_locations", "DELETE FROM customers"}) {
    if (auto emptied = db.exec(sql); !emptied) return emptied;
  }
  auto product = db.cached(qzt::product_insert_sql());
  if (!product) return std::unexpected(product.error());
  for (const auto& record : c.products) {
    auto row = qzt::product_row(record, kBusiness, qzt::CategoryKeys::LabelOrName);
    if (!row) continue;
    qzt::bind_product_row(*product, *row);
    if (auto ran = product->run(); !ran) return ran;
    if (auto reset = product->reset(); !reset) return reset;
  }
  auto location = db.cached(
      "INSERT INTO money_locations (id, business_id, type, label, currency, balance_minor,"
      " branch_id, sort_order) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!location) return std::unexpected(location.error());
  int64_t position = 0;
  for (const auto& entry : c.locations) {
    auto row = qzt::location_row(entry, kBusiness, position++);
    if (!row) continue;
    qzt::bind_location_row(*location, *row);
    if (auto ran = location->run(); !ran) return ran;
    if (auto reset = location->reset(); !reset) return reset;
  }
  auto customer = db.cached(qzt::customer_insert_sql());
  if (!customer) return std::unexpected(customer.error());
  for (const auto& record : c.customers) {
    auto row = qzt::customer_row(record, kBusiness);
    if (!row || qzt::marked_inactive(record)) continue;
    qzt::bind_customer_row(*customer, *row);
    if (auto ran = customer->run(); !ran) return ran;
    if (auto reset = customer->reset(); !reset) return reset;
  }
  for (const auto* list : {&c.products, &c.locations, &c.customers}) {
    for (const auto& record : *list) (void)qzt::json_str_field(record, "id");
  }
  if (auto ok = qzt::replay_overrides(db, kBusiness); !ok) return ok;
  if (auto ok = qzt::deduct_queued_sales(db, kBusiness); !ok) return ok;
  if (auto ok = qzt::meta_set(db, qzt::meta_key::kCatalogBusinessId, kBusiness); !ok) return ok;
  if (auto ok = qzt::meta_set(db, qzt::meta_key::kLastPullAt, at); !ok) return ok;
  return tx->commit();
}

enum class Way { WholeRewrite, Today };

// One pass's pull of `c` after its records came: answers how long it took.
double pull_once(const qzt::SharedDb& shared, Way way, const qzt::PulledCatalog& c) {
  const std::string at = qzt::now_rfc3339();
  const auto start = Clock::now();
  if (way == Way::WholeRewrite) {
    auto db = shared.lock();
    check(whole_rewrite(*db, c, at), "whole rewrite");
    return ms_since(start);
  }
  auto rows = qzt::prepare_pull(kBusiness, c);
  check(rows, "prepare_pull");
  check(qzt::apply_pull(shared, *rows, at), "apply_pull");
  return ms_since(start);
}

qzt::ChargeRequest ticket(int n, int products) {
  qzt::ChargeRequest request;
  request.money_location_id = "cash";
  request.tendered_minor = 1000000000;
  for (int i = 0; i < 3; ++i) {
    const int product = static_cast<int>((int64_t{n} * 7919 + i * 104729) % products);
    request.lines.push_back({product_id(product), 1 + (n + i) % 3, std::nullopt, std::nullopt});
  }
  return request;
}

struct Run {
  int passes = 0;
  int charges = 0;
  double charge_max = 0, charge_p50 = 0;
  double pass_max = 0, pass_mean = 0;
};

// Passes back to back for at least `seconds` and three passes, with a charge
// every 100 ms beside them.
Run run(const qzt::SharedDb& shared, Way way, qzt::PulledCatalog& c, int products, bool change,
        double seconds, int& sale_no) {
  std::atomic<bool> done = false;
  std::vector<double> charges;
  std::thread till([&] {
    auto next = Clock::now();
    while (!done) {
      const auto start = Clock::now();
      {
        auto db = shared.lock();
        auto sale = qzt::charge_ticket(*db, kBusiness, ticket(sale_no++, products),
                                       qzt::now_rfc3339());
        if (!sale) fail(qzt::till_error_text(sale.error()));
      }
      charges.push_back(ms_since(start));
      next += kChargeEvery;
      std::this_thread::sleep_until(next);
    }
  });
  Run r;
  double held = 0;
  const auto start = Clock::now();
  while (r.passes < 3 || ms_since(start) < seconds * 1000) {
    if (change) {
      for (int i = 0; i < kChangedPerPass; ++i) {
        auto& price = c.products[static_cast<size_t>((r.passes * 7 + i * 997) % products)]["price_minor"];
        price = price.get<int64_t>() + 1;
      }
    }
    const double took = pull_once(shared, way, c);
    held += took;
    r.pass_max = std::max(r.pass_max, took);
    ++r.passes;
  }
  done = true;
  till.join();
  r.pass_mean = held / r.passes;
  r.charges = static_cast<int>(charges.size());
  std::sort(charges.begin(), charges.end());
  r.charge_max = charges.back();
  r.charge_p50 = charges[charges.size() / 2];
  return r;
}

// Rows an unchanged pull writes (the store's count of changed rows).
int64_t unchanged_writes(const qzt::SharedDb& shared, Way way, const qzt::PulledCatalog& c) {
  (void)pull_once(shared, way, c);
  auto changes = [&] { return sqlite3_total_changes64(shared.lock()->handle()); };
  const int64_t before = changes();
  (void)pull_once(shared, way, c);
  return changes() - before;
}

// A charge every 100 ms while `passes` runs: the longest wait for the store
// and the longest charge, its own commit included (on a busy disk a sync
// alone can take longer than any step of the pull). A charge the till
// refuses (no catalog yet) counts as well: its wait is the store's.
struct Charges {
  double wait = 0;
  double charge = 0;
};

Charges longest_charges(const qzt::SharedDb& shared, int products, int& sale_no,
                        const std::function<void()>& passes) {
  std::atomic<bool> done = false;
  Charges longest;
  std::thread till([&] {
    auto next = Clock::now();
    while (!done) {
      const auto start = Clock::now();
      {
        auto db = shared.lock();
        longest.wait = std::max(longest.wait, ms_since(start));
        (void)qzt::charge_ticket(*db, kBusiness, ticket(sale_no++, products), qzt::now_rfc3339());
      }
      longest.charge = std::max(longest.charge, ms_since(start));
      next += kChargeEvery;
      std::this_thread::sleep_until(next);
    }
  });
  passes();
  done = true;
  till.join();
  return longest;
}

void pull_today(const qzt::SharedDb& shared, const qzt::PulledCatalog& c) {
  auto rows = qzt::prepare_pull(kBusiness, c);
  check(rows, "prepare_pull");
  check(qzt::apply_pull(shared, *rows, qzt::now_rfc3339()), "apply_pull");
}

int64_t size_of(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : static_cast<int64_t>(size);
}

std::string load();

// The charge waits of the three kinds of pass, on a fresh store.
void charge_waits(const fs::path& file, qzt::PulledCatalog& c, int products, double seconds) {
  auto opened = qzt::open_db(file, kKey);
  check(opened, "open");
  const qzt::SharedDb shared(std::move(*opened));
  int sale_no = 0;
  int passes = 0;
  auto back_to_back = [&](bool change) {
    passes = 0;
    const auto start = Clock::now();
    while (passes < 3 || ms_since(start) < seconds * 1000) {
      if (change) {
        for (int i = passes % 2; i < products; i += 2) {
          auto& price = c.products[static_cast<size_t>(i)]["price_minor"];
          price = price.get<int64_t>() + 1;
        }
      }
      pull_today(shared, c);
      ++passes;
    }
  };
  auto show = [&](const char* what, const Charges& longest, bool counted) {
    fmt::print("  {:<40} wait {:8.1f} ms, charge {:8.1f} ms   ({}load {})\n", what, longest.wait,
               longest.charge, counted ? fmt::format("{} passes, ", passes) : "", load());
    std::fflush(stdout);
  };
  show("first pull into the empty mirror:",
       longest_charges(shared, products, sale_no, [&] { pull_today(shared, c); }), false);
  show("unchanged passes back to back:",
       longest_charges(shared, products, sale_no, [&] { back_to_back(false); }), true);
  show("half the prices changed per pass:",
       longest_charges(shared, products, sale_no, [&] { back_to_back(true); }), true);
  pull_today(shared, c);
  check(shared.lock()->exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
  fs::path wal = file;
  wal += "-wal";
  const int64_t changes = sqlite3_total_changes64(shared.lock()->handle());
  pull_today(shared, c);
  fmt::print("  an unchanged pull writes {} rows and {} bytes of WAL\n",
             sqlite3_total_changes64(shared.lock()->handle()) - changes, size_of(wal));
  std::fflush(stdout);
}

std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return fmt::format("{} {} {}", one, five, fifteen);
}

}  // namespace

const qzt::bench::Usage kUsage{
    "qzt_pull_bench",
    "usage: qzt_pull_bench [products ...]   (default 10000 100000; up to three sizes, each at\n"
    "                                        least 1000)\n"
    "  a charge every 100 ms on the encrypted store while passes pull N products back to\n"
    "  back: the longest and the median charge, the longest and the mean pull, and the\n"
    "  rows an unchanged pull writes, for the whole rewrite and today's pull; then the\n"
    "  longest wait for the store and the longest charge during a first pull, unchanged\n"
    "  and half-changed passes, and what an unchanged pull writes\n"
    "  (QZT_PULL_BENCH_PARTS=waits: only those)\n",
    1000, 3};

int main(int argc, char** argv) {
  std::vector<int> sizes = qzt::bench::counts(argc, argv, kUsage);
  if (sizes.empty()) sizes = {10000, 100000};
  const fs::path dir = fs::temp_directory_path() / fmt::format("qzt-pull-bench-{}", getpid());
  fs::create_directories(dir);
  fmt::print("load average at the start: {}\n", load());
  const char* parts = std::getenv("QZT_PULL_BENCH_PARTS");
  const bool only_waits = parts != nullptr && std::string_view(parts) == "waits";
  for (const int products : sizes) {
    const double seconds = std::max(3.0, products / 20000.0);
    if (only_waits) {
      qzt::PulledCatalog c = make_catalog(products);
      fmt::print("{} products:\n", products);
      charge_waits(dir / fmt::format("waits-{}.db", products), c, products, seconds);
      continue;
    }
    const fs::path file = dir / fmt::format("bench-{}.db", products);
    auto opened = qzt::open_db(file, kKey);
    check(opened, "open");
    const qzt::SharedDb shared(std::move(*opened));
    qzt::PulledCatalog c = make_catalog(products);
    {
      auto rows = qzt::prepare_pull(kBusiness, c);
      check(rows, "prepare_pull");
      const auto start = Clock::now();
      check(qzt::apply_pull(shared, *rows, qzt::now_rfc3339()), "first pull");
      fmt::print("{} products: a first pull into the empty mirror (every row written) {:.0f} ms\n",
                 products, ms_since(start));
    }
    int sale_no = 0;
    fmt::print("  {:<14} {:<10} {:>6} {:>8} {:>12} {:>11} {:>11} {:>10}\n", "way", "passes",
               "count", "charges", "charge max", "charge p50", "pull max", "pull mean");
    for (const bool change : {false, true}) {
      for (const Way way : {Way::WholeRewrite, Way::Today}) {
        const Run r = run(shared, way, c, products, change, seconds, sale_no);
        fmt::print("  {:<14} {:<10} {:>6} {:>8} {:>9.1f} ms {:>8.1f} ms {:>8.1f} ms {:>7.1f} ms\n",
                   way == Way::WholeRewrite ? "whole rewrite" : "today",
                   change ? "100 prices" : "unchanged", r.passes, r.charges, r.charge_max,
                   r.charge_p50, r.pass_max, r.pass_mean);
        std::fflush(stdout);  // a long size shows its rows as they come
      }
    }
    for (const Way way : {Way::WholeRewrite, Way::Today}) {
      fmt::print("  rows an unchanged pull writes, {}: {}\n",
                 way == Way::WholeRewrite ? "whole rewrite" : "today",
                 unchanged_writes(shared, way, c));
    }
    charge_waits(dir / fmt::format("waits-{}.db", products), c, products, seconds);
    fmt::print("  load average: {}\n", load());
  }
  fs::remove_all(dir);
  return 0;
}
