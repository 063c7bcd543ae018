// Charging sales on the encrypted store with a 5,000-product catalog, end to
// end: checks, pricing and the one transaction of each sale.
//   qzt_till_bench [sales]   (default 3000)
// The baseline is the store's own share of a sale: the same transaction
// (counter, outbox row, sales row, stock updates, statements from the
// connection's cache) with values made beforehand. Times are per sale:
// median and 99th percentile.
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
#include "db/meta.h"
#include "db/meta_keys.h"
#include "db/store.h"
#include "till/charge.h"
#include "timefmt.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Ids run from prod-00000 to prod-04999. ticket and baseline_sale take their product numbers
// modulo this count, so each one they name exists.
constexpr int kProducts = 5000;
constexpr char kBusiness[] = "biz";
constexpr char kKey[] = "1f3e5d7c9b0a2f4e6d8c0b1a3f5e7d9c2b4a6f8e0d1c3b5a7f9e2d4c6b8a0f1e";

using qzt::bench::check;
using qzt::bench::fail;

void seed(qzt::Db& db) {
  // One transaction for the whole catalog; otherwise each of the 5,000 inserts would commit by
  // itself.
  auto tx = qzt::Transaction::write(db);
  if (!tx) fail("begin");
  auto insert = db.prepare(
      "INSERT INTO products (id, business_id, name, category, price_minor, currency, sku,"
      " barcode, track_stock, available_qty, unit, unit_scale)"
      " VALUES (?1, ?2, ?3, ?4, ?5, 'UGX', ?6, ?7, ?8, 1000000000, ?9, ?10)");
  check(insert, "prepare");
  for (int i = 0; i < kProducts; ++i) {
    const bool weighed = i % 10 == 0;
    // The row number decides the variety. Product 1 costs 101, is sold by the each and has its
    // stock tracked; product 30 costs 130, is sold by the kg with a scale of 1000 and is not
    // tracked.
    check(insert->bind(1, fmt::format("prod-{:05}", i))
              .bind(2, kBusiness)
              .bind(3, fmt::format("Product {}", i))
              .bind(4, fmt::format("Category {}", i % 40))
              .bind(5, int64_t{100} + i)
              .bind(6, fmt::format("SKU-{}", i))
              .bind(7, fmt::format("6001{:08}", i))
              .bind(8, i % 3 != 0 ? 1 : 0)
              .bind(9, weighed ? "kg" : "each")
              .bind(10, weighed ? 1000 : 1)
              .run(),
          "insert");
    check(insert->reset(), "reset");
  }
  check(db.exec("INSERT INTO money_locations (id, business_id, type, label, currency, sort_order)"
                " VALUES ('cash', 'biz', 'cash', 'Cash', 'UGX', 0),"
                " ('bank', 'biz', 'bank', 'Bank', 'UGX', 1),"
                " ('momo', 'biz', 'mobile_money', 'Mobile money', 'UGX', 2)"),
        "locations");
  check(qzt::meta_set(db, qzt::meta_key::kCashRoundingMinor, "50"), "rounding");
  check(tx->commit(), "commit");
}

// A ticket of `lines` products spread over the catalog, the n-th of a series.
qzt::ChargeRequest ticket(int n, int lines) {
  // The result depends on n and lines alone, so a series can be repeated exactly. lines must be at
  // least 1, because every fifth ticket puts a note on its first line.
  qzt::ChargeRequest request;
  request.money_location_id = n % 4 == 0 ? "bank" : "cash";
  // Far above any ticket made here: 50 lines of 5 at the top price of 5,099 come to 1,274,750.
  request.tendered_minor = 100000000;
  for (int i = 0; i < lines; ++i) {
    const int product = (n * 7919 + i * 104729) % kProducts;
    request.lines.push_back(
        {fmt::format("prod-{:05}", product), 1 + (n + i) % 5, std::nullopt, std::nullopt});
  }
  if (n % 5 == 0) request.lines.front().note = "no ice";
  return request;
}

struct Times {
  double p50 = 0, p99 = 0;
};

// Takes its own copy to sort. The list must not be empty, since size() - 1 would wrap round.
Times percentiles(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  auto at = [&](double q) {
    // The rank is cut down to a whole index, with no interpolation. For 3,000 samples p50 is index
    // 1499 and p99 index 2969; for 100 samples p99 is index 98, the second slowest.
    return us[static_cast<size_t>(q * static_cast<double>(us.size() - 1))];
  };
  return {at(0.50), at(0.99)};
}

template <class Fn>
Times measure(int count, Fn fn) {
  std::vector<double> us;
  us.reserve(static_cast<size_t>(count));
  for (int n = 0; n < count; ++n) {
    // Each call is timed by itself, and the clock is read again before push_back stores the
    // figure, so the bookkeeping stays outside the sample.
    const auto start = Clock::now();
    fn(n);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return percentiles(std::move(us));
}

// The store's share of a sale of five lines, with everything made beforehand.
void baseline_sale(qzt::Db& db, int n, const std::string& payload, const std::string& lines_json) {
  auto tx = qzt::Transaction::write(db);
  if (!tx) fail("begin");
  // n starts at 0 and the counter at 1. Each sale overwrites the same key.
  check(qzt::meta_set(db, qzt::meta_key::provisional_seq("base"), fmt::format("{}", n + 1)),
        "counter");
  // Unique as long as n does not repeat within one database, which holds because main measures the
  // baseline once. The business 'base' keeps these rows apart from the charged sales.
  const std::string ref = fmt::format("base-{}", n);
  auto outbox = db.cached(
      "INSERT INTO outbox (client_ref, business_id, kind, method, path, payload_json, created_at)"
      " VALUES (?1, 'base', 'pos_sale', 'POST', '/pos/sales', ?2, ?3)");
  check(outbox, "prepare");
  check(outbox->bind(1, ref).bind(2, payload).bind(3, "2026-01-01T00:00:00.000Z").run(), "outbox");
  auto sale = db.cached(
      "INSERT INTO sales (client_ref, business_id, provisional_no, money_location_id,"
      " money_location_label, customer_name, currency, total_minor, tendered_minor, lines_json,"
      " created_at, rounding_minor) VALUES (?1, 'base', 'P-0001', 'cash', 'Cash', NULL, 'UGX',"
      " 1000, NULL, ?2, '2026-01-01T00:00:00.000Z', 0)");
  check(sale, "prepare");
  check(sale->bind(1, ref).bind(2, lines_json).run(), "sale");
  // The stock belongs to 'biz', the business seed filled. A product that is not tracked matches no
  // row, which SQLite does not treat as an error.
  auto lower = db.cached(
      "UPDATE products SET available_qty = available_qty - ?1"
      " WHERE id = ?2 AND business_id = 'biz' AND track_stock = 1");
  check(lower, "prepare");
  for (int i = 0; i < 5; ++i) {
    // The same formula as in ticket, so baseline sale n touches the same five products as the
    // five-line ticket n. The quantity here stays at 1.
    check(lower->bind(1, 1)
              .bind(2, fmt::format("prod-{:05}", (n * 7919 + i * 104729) % kProducts))
              .run(),
          "stock");
    check(lower->reset(), "reset");
  }
  check(tx->commit(), "commit");
}

}  // namespace

// The last value, 100, repeats the minimum named in the text; change both together.
const qzt::bench::Usage kUsage{
    "qzt_till_bench",
    "usage: qzt_till_bench [sales]   (default 3000, at least 100)\n"
    "  times charging sales on the encrypted store with 5,000 products, beside the\n"
    "  store's own share of a sale: median and 99th percentile per sale\n",
    100};

int main(int argc, char** argv) {
  const std::vector<int> given = qzt::bench::counts(argc, argv, kUsage);
  const int sales = given.empty() ? 3000 : given[0];
  const fs::path dir = fs::temp_directory_path() / fmt::format("qzt-till-bench-{}", getpid());
  fs::create_directories(dir);
  {
    // Everything that uses the store sits in this block, so db is gone before the directory is
    // removed.
    auto db = qzt::open_db(dir / "bench.db", kKey);
    check(db, "open");
    seed(*db);

    // Builds the ticket inside the call, so the runs of 1 and 50 lines include that small cost in
    // their times.
    auto charge = [&](int n, int lines) {
      auto sale = qzt::charge_ticket(*db, kBusiness, ticket(n, lines), qzt::now_rfc3339());
      if (!sale) fail(qzt::till_error_text(sale.error()));
    };
    // Warm the caches and give the outbox a history.
    for (int n = 0; n < 300; ++n) charge(n, 5);

    // Built ahead of the clock, because this run is the one compared with the baseline, whose
    // payloads are ready-made too.
    std::vector<qzt::ChargeRequest> five;
    for (int n = 0; n < sales; ++n) five.push_back(ticket(n, 5));
    const Times five_lines = measure(sales, [&](int n) {
      auto sale =
          qzt::charge_ticket(*db, kBusiness, five[static_cast<size_t>(n)], qzt::now_rfc3339());
      if (!sale) fail(qzt::till_error_text(sale.error()));
    });
    const Times one_line = measure(sales, [&](int n) { charge(n, 1); });
    // Long tickets run a sixth as often, 500 times for 3,000 sales, but at least 100 times so that
    // p99 still has samples to stand on.
    const Times fifty_lines = measure(std::max(100, sales / 6), [&](int n) { charge(n, 50); });
    // The checks and the pricing alone, which only read the store.
    auto price = [&](int n, int lines) {
      if (!qzt::price_ticket(*db, kBusiness, ticket(n, lines))) fail("price_ticket");
    };
    const Times price_five = measure(sales, [&](int n) { price(n, 5); });
    const Times price_fifty = measure(std::max(100, sales / 6), [&](int n) { price(n, 50); });

    const std::string payload =
        R"({"client_ref":"x","lines":[{"product_id":"prod-00001","qty":1}]})";
    const std::string lines_json =
        R"([{"product_id":"prod-00001","name":"Product 1","qty":1,"unit_price_minor":101,)"
        R"("line_total_minor":101,"original_unit_price_minor":null,"note":null,"unit":null,)"
        R"("unit_scale":null}])";
    // Runs last, on a store that by default already holds 300 + 3,000 + 3,000 + 500 = 6,800
    // charged sales. Moving it earlier would measure it against smaller tables.
    const Times baseline =
        measure(sales, [&](int n) { baseline_sale(*db, n, payload, lines_json); });

    fmt::print("charge on the encrypted store, {} products, {} sales each:\n", kProducts, sales);
    fmt::print("  baseline (store only, 5 lines)  p50 {:7.1f} us  p99 {:7.1f} us\n", baseline.p50,
               baseline.p99);
    fmt::print("  charge, 1 line                  p50 {:7.1f} us  p99 {:7.1f} us\n", one_line.p50,
               one_line.p99);
    // The factor compares medians: 300 us against a baseline of 200 us prints 1.50x.
    fmt::print("  charge, 5 lines                 p50 {:7.1f} us  p99 {:7.1f} us  ({:.2f}x)\n",
               five_lines.p50, five_lines.p99, five_lines.p50 / baseline.p50);
    fmt::print("  charge, 50 lines                p50 {:7.1f} us  p99 {:7.1f} us\n",
               fifty_lines.p50, fifty_lines.p99);
    fmt::print("  checks and pricing, 5 lines     p50 {:7.1f} us  p99 {:7.1f} us\n", price_five.p50,
               price_five.p99);
    fmt::print("  checks and pricing, 50 lines    p50 {:7.1f} us  p99 {:7.1f} us\n",
               price_fifty.p50, price_fifty.p99);
  }
  fs::remove_all(dir);
  return 0;
}
