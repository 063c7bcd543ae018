// The catalog mirror on the encrypted store: applying a pull, reading the
// products, listing a long outbox, the interface's product list written into
// the mirror, and the remap of one provisional id over the long outbox.
//   qzt_catalog_bench [rounds]   (default 5)
// The baseline is the store's own share of a pull: the same rows emptied and
// inserted with prepared statements from values made beforehand, in one
// transaction. Each phase shows its best round.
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
#include "catalog/mirror_rows.h"
#include "catalog/pull.h"
#include "catalog/queries.h"
#include "db/store.h"
#include "json/json_text.h"
#include "local_cache/cached_answer.h"
#include "local_cache/remap.h"
#include "outbox/outbox.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Product ids are the index padded to five digits, here prod-00000 to prod-09999. Keep the count
// below 100000: main remaps to prod-99999 and needs an id that no product has.
constexpr int kProducts = 10000;
constexpr int kCustomers = 5000;
constexpr int kLocations = 20;
// The first rows of the outbox are the sales, so this must not exceed kOutboxRows.
constexpr int kQueuedSales = 500;
constexpr int kOutboxRows = 10000;
constexpr char kKey[] = "3b1d6c0e9a8f7e6d5c4b3a29181706f5e4d3c2b1a0918273645546372819a0b1";

using qzt::bench::check;
using qzt::bench::fail;

// The server's records of the catalog.
struct Records {
  // Kept as JSON, so that the apply_pull phase can time the conversion of the records as well as
  // the writing.
  std::vector<nlohmann::json> products, locations, customers;
};

// Every value comes from the index, so each run measures the same data.
Records make_catalog() {
  Records c;
  for (int i = 0; i < kProducts; ++i) {
    // The list of name and value pairs becomes a JSON object, and location_stocks an array of two
    // such objects. Product 107, for example, costs 207, is in Category 27, has no tracked stock
    // and holds 7 at its first location and 3 at its second. Where the index divides by 50, the
    // first location has 0 with 1 reserved.
    c.products.push_back(
        {{"id", fmt::format("prod-{:05}", i)},
         {"name", fmt::format("Product {}", i)},
         {"category_label", fmt::format("Category {}", i % 40)},
         {"price_minor", 100 + i},
         {"currency", "UGX"},
         {"sku", fmt::format("SKU-{}", i)},
         {"barcode", fmt::format("6001{:08}", i)},
         {"track_stock", i % 2 == 0},
         {"location_stocks",
          {{{"qty", i % 50}, {"reserved_qty", 1}}, {{"qty", 3}, {"reserved_qty", 0}}}},
         {"is_active", true},
         {"unit", "each"},
         {"unit_scale", 1}});
  }
  for (int i = 0; i < kLocations; ++i) {
    c.locations.push_back({{"id", fmt::format("loc-{}", i)},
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

// Fills the outbox in one transaction, so the set-up pays for one commit and not for one per row.
void queue_rows(qzt::Db& db) {
  auto tx = qzt::Transaction::write(db);
  if (!tx) fail("begin");
  auto insert = db.prepare(
      "INSERT INTO outbox (client_ref, business_id, kind, method, path, payload_json, status,"
      " created_at) VALUES (?1, 'biz', ?2, 'POST', '/pos/sales', ?3, ?4, "
      "'2026-01-01T00:00:00.000Z')");
  check(insert, "prepare");
  // Rows 0 to 499 are sales and the rest cash movements, all with the same shape of payload. Every
  // third row, from row 0, is failed: 3334 failed and 6666 queued.
  for (int i = 0; i < kOutboxRows; ++i) {
    const bool sale = i < kQueuedSales;
    // Row 1500 names prod-01500, then prod-00500 (10500 modulo 10000), then prod-00000. The last
    // line is the same in every row, so a remap of prod-00000 concerns the whole outbox.
    nlohmann::json payload = {
        {"lines",
         {{{"product_id", fmt::format("prod-{:05}", i % kProducts)}, {"qty", 1}},
          {{"product_id", fmt::format("prod-{:05}", (i * 7) % kProducts)}, {"qty", 2}},
          {{"product_id", "prod-00000"}, {"qty", 3}}}}};
    // Binding and running stay in one expression, so the temporary strings live until the row is
    // inserted.
    check(insert->bind(1, fmt::format("dsk-{}", i))
              .bind(2, sale ? "pos_sale" : "cash_movement")
              .bind(3, qzt::json_text(payload))
              .bind(4, i % 3 == 0 ? "failed" : "queued")
              .run(),
          "insert");
    // SQLite takes new bindings on a statement that has run only after a reset.
    check(insert->reset(), "reset");
  }
  check(tx->commit(), "commit");
}

// The store's share of a pull: rows made beforehand, then emptied and inserted.
void baseline_pull(qzt::Db& db, const std::vector<qzt::ProductRow>& products,
                   const std::vector<qzt::CustomerRow>& customers) {
  // Deletes and inserts share one commit, and each round empties what the last one left, so it can
  // be repeated. Preparing the statements is part of the time.
  auto tx = qzt::Transaction::write(db);
  if (!tx) fail("begin");
  check(db.exec("DELETE FROM products; DELETE FROM money_locations; DELETE FROM customers"),
        "delete");
  auto insert = db.prepare(qzt::product_insert_sql());
  check(insert, "prepare");
  for (const auto& row : products) {
    qzt::bind_product_row(*insert, row);
    check(insert->run(), "insert");
    check(insert->reset(), "reset");
  }
  auto customer = db.prepare(qzt::customer_insert_sql());
  check(customer, "prepare");
  for (const auto& row : customers) {
    qzt::bind_customer_row(*customer, row);
    check(customer->run(), "insert");
    check(customer->reset(), "reset");
  }
  check(tx->commit(), "commit");
}

// Runs fn once per round and keeps the shortest time in ms, since other work on the machine only
// adds to a round: 12.0, 10.5 and 11.2 give 10.5. Anything fn does counts, its checks included.
template <class Fn>
double best_of(int rounds, Fn fn) {
  // Larger than any real round, so the first one replaces it. With no rounds it would be returned
  // as it is, which the smallest count of 1 in kUsage rules out.
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

// The number at the end is the smallest count taken. The most stays at its default of 1, so a
// second argument is refused.
const qzt::bench::Usage kUsage{
    "qzt_catalog_bench",
    "usage: qzt_catalog_bench [rounds]   (default 5, at least 1)\n"
    "  times the catalog mirror's pull, reads, outbox listing and id remap on the\n"
    "  encrypted store, each phase beside its baseline, best of the rounds\n",
    1};

int main(int argc, char** argv) {
  // Exits by itself on --help or a bad argument, before any folder is made.
  const std::vector<int> given = qzt::bench::counts(argc, argv, kUsage);
  const int rounds = given.empty() ? 5 : given[0];
  // The process id keeps two runs at the same time apart.
  const fs::path dir = fs::temp_directory_path() / fmt::format("qzt-catalog-bench-{}", getpid());
  fs::create_directories(dir);
  {
    // The inner block destroys db before the folder is removed below.
    auto db = qzt::open_db(dir / "bench.db", kKey);
    check(db, "open");
    queue_rows(*db);
    const Records catalog = make_catalog();
    std::vector<qzt::ProductRow> products;
    for (const auto& p : catalog.products) {
      // The row is taken without a test, so make_catalog must keep to records that product_row can
      // convert.
      products.push_back(*qzt::product_row(p, "biz", qzt::CategoryKeys::LabelOrName));
    }
    std::vector<qzt::CustomerRow> customers;
    for (const auto& c : catalog.customers) customers.push_back(*qzt::customer_row(c, "biz"));

    const double baseline = best_of(rounds, [&] { baseline_pull(*db, products, customers); });
    // Starts from the tables as the baseline left them. The records are converted inside the timed
    // call, while the baseline got finished rows, so the ratio printed below includes that work.
    const double pull = best_of(rounds, [&] {
      check(qzt::apply_pull(*db, "biz",
                            qzt::pulled_from_records(catalog.products, catalog.locations,
                                                     catalog.customers),
                            "2026-01-01T00:00:00.000Z"),
            "apply_pull");
    });
    size_t listed = 0;
    const double list = best_of(rounds, [&] {
      auto all = qzt::list_products(*db, "biz");
      check(all, "list_products");
      listed = all->size();
    });
    const double pending = best_of(rounds, [&] { check(qzt::list_pending(*db, "biz"), "list"); });
    // Built once, outside the timing. The parentheses matter: braces would wrap the list in a
    // second array.
    const nlohmann::json product_list(catalog.products);
    const double cached = best_of(rounds, [&] {
      check(qzt::store_cached_answer(*db, "biz", "/products", product_list,
                                     "2026-01-01T00:00:00.000Z"),
            "store_cached_answer");
    });
    // The second call undoes the first, so each round starts with prod-00000 in the outbox again.
    // The figure therefore covers two remaps.
    const double remap = best_of(rounds, [&] {
      check(qzt::remap_local_id(*db, "biz", "prod-00000", "prod-99999", std::nullopt,
                                "2026-01-01T00:00:00.000Z"),
            "remap");
      check(qzt::remap_local_id(*db, "biz", "prod-99999", "prod-00000", std::nullopt,
                                "2026-01-01T00:00:00.000Z"),
            "remap back");
    });
    fmt::print("apply_pull of {} products, {} locations, {} customers, {} queued sales:\n",
               kProducts, kLocations, kCustomers, kQueuedSales);
    // A baseline of 100 ms and a pull of 150 ms print as 1.50x.
    fmt::print(
        "  baseline (store only) {:8.1f} ms\n  apply_pull            {:8.1f} ms  ({:.2f}x)\n",
        baseline, pull, pull / baseline);
    fmt::print("list_products of {}     {:8.1f} ms\n", listed, list);
    fmt::print("list_pending, {} rows   {:8.2f} ms\n", kOutboxRows, pending);
    fmt::print("the interface's list of {} products  {:8.1f} ms\n", kProducts, cached);
    fmt::print("two remaps over {} outbox rows     {:8.1f} ms\n", kOutboxRows, remap);
  }
  fs::remove_all(dir);
  return 0;
}
