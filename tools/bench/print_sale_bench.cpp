// print_sale up to the send, on the encrypted store holding 2,000 charged
// sales, by the calls the command makes: the sale and the printer settings
// read (sale_by_ref, stored_printer_settings), then the ESC/POS receipt built
// (sale_receipt_escpos, the printer's road), or the receipt page built
// (receipt_page, the print window's road). Times per print: median and 99th
// percentile.
//   qzt_print_sale_bench [prints]   (default 3000)
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/filing/receipt_page.h"
#include "bench_args.h"
#include "bench_support.h"
#include "db/meta.h"
#include "db/meta_keys.h"
#include "db/store.h"
#include "print/receipt.h"
#include "print/sale_receipt.h"
#include "print/stored_printer_settings.h"
#include "till/charge.h"
#include "till/sales.h"
#include "timefmt.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The number of sales seeded, which is also how many references the timed prints choose from.
constexpr int kSales = 2000;
constexpr char kKey[] = "2a4c6e8f0b1d3f5a7c9e2b4d6f8a0c1e3b5d7f9a2c4e6b8d0f1a3c5e7b9d2f4a";

using qzt::bench::check;
using qzt::bench::fail;

// Sales of five lines, one in ten weighed, with notes; their references.
std::vector<std::string> seed(qzt::Db& db) {
  // Stock is not tracked for these products. Rice has a unit_scale of 1000, so a quantity of 750
  // stands for 0.75 kg, or 3750 at its price of 5000.
  check(db.exec("INSERT INTO products (id, business_id, name, price_minor, currency, track_stock,"
                " available_qty, unit, unit_scale) VALUES"
                " ('tea', 'biz', 'Tea', 1500, 'UGX', 0, 0, 'each', 1),"
                " ('rice', 'biz', 'Rice', 5000, 'UGX', 0, 0, 'kg', 1000),"
                " ('bread', 'biz', 'Bread', 4000, 'UGX', 0, 0, 'each', 1),"
                " ('soda', 'biz', 'Soda', 1200, 'UGX', 0, 0, 'each', 1),"
                " ('milk', 'biz', 'Milk', 2500, 'UGX', 0, 0, 'each', 1);"
                "INSERT INTO money_locations (id, business_id, type, label, currency, sort_order)"
                " VALUES ('cash', 'biz', 'cash', 'Cash', 'UGX', 0)"),
        "seed");
  std::vector<std::string> refs;
  for (int n = 0; n < kSales; ++n) {
    qzt::ChargeRequest request;
    request.money_location_id = "cash";
    // Covers every ticket: at list prices the largest, with three milks, comes to 21850.
    request.tendered_minor = 100000;
    // Milk cycles through 1, 2 and 3 as n grows, so neighbouring sales differ in quantity and
    // total.
    request.lines = {{"tea", 2, 1200, "extra hot"},
                     {"rice", 750, std::nullopt, std::nullopt},
                     {"bread", 1, std::nullopt, std::nullopt},
                     {"soda", 3, std::nullopt, std::nullopt},
                     {"milk", 1 + n % 3, std::nullopt, std::nullopt}};
    auto sale = qzt::charge_ticket(db, "biz", request, qzt::now_rfc3339());
    // Has to end the run, since the next line dereferences the sale.
    if (!sale) fail(qzt::till_error_text(sale.error()));
    refs.push_back(sale->client_ref);
  }
  // The adjacent raw strings join into one JSON text. It has to be stored before any timing
  // starts, because read() ends the run when no settings are found.
  check(qzt::meta_set(db, qzt::meta_key::kDevicePrinter,
                      R"({"target":{"kind":"network","host":"127.0.0.1","port":9100},)"
                      R"("paper":"mm80","kick_drawer":true,"header":"Corner Shop",)"
                      R"("footer":"Thank you, come again","auto_print":true})"),
        "settings");
  return refs;
}

struct Times {
  double p50 = 0, p99 = 0;
};

// Times each call of fn on its own, passing the call's index so that fn can vary its work. Needs a
// count of at least 1, since the percentile lookup indexes the sorted times.
template <class Fn>
Times measure(int count, Fn fn) {
  std::vector<double> us;
  us.reserve(static_cast<size_t>(count));
  for (int n = 0; n < count; ++n) {
    const auto start = Clock::now();
    fn(n);
    // The clock is read before push_back runs, so storing the sample is not part of its time.
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  // The index is cut down to a whole number, without interpolation: for 3000 samples p50 is
  // element 1499 and p99 element 2969.
  auto at = [&](double q) {
    return us[static_cast<size_t>(q * static_cast<double>(us.size() - 1))];
  };
  return {at(0.50), at(0.99)};
}

struct Read {
  qzt::Sale sale;
  qzt::PrinterSettings settings;
};

// The handler's two reads.
Read read(qzt::Db& db, const std::string& ref) {
  auto sale = qzt::sale_by_ref(db, "biz", ref);
  check(sale, "sale_by_ref");
  // The outer result carries a store error, the inner optional a missing sale; both are checked
  // before the double dereference below.
  if (!*sale) fail("no sale " + ref);
  auto settings = qzt::stored_printer_settings(db);
  check(settings, "stored_printer_settings");
  if (!*settings) fail("settings");
  return {std::move(**sale), std::move(**settings)};
}

}  // namespace

// The closing 100 is the smallest count accepted. With 100 samples p99 is element 98, so one
// slower sample still lies above it.
const qzt::bench::Usage kUsage{
    "qzt_print_sale_bench",
    "usage: qzt_print_sale_bench [prints]   (default 3000, at least 100)\n"
    "  times print_sale up to the send (the printer's and the print window's road):\n"
    "  median and 99th percentile per print\n",
    100};

int main(int argc, char** argv) {
  const std::vector<int> given = qzt::bench::counts(argc, argv, kUsage);
  const int prints = given.empty() ? 3000 : given[0];
  // The process id keeps runs at the same time in separate directories.
  const fs::path dir = fs::temp_directory_path() / fmt::format("qzt-print-sale-bench-{}", getpid());
  fs::create_directories(dir);
  {
    // The enclosing block closes the store before its directory is removed.
    auto db = qzt::open_db(dir / "bench.db", kKey);
    check(db, "open");
    const std::vector<std::string> refs = seed(*db);
    // 7919 shares no factor with 2000, so the prints jump about the store (0, 1919, 1838, ...) and
    // reach every sale once before repeating.
    auto ref = [&](int n) { return refs[static_cast<size_t>(n * 7919) % refs.size()]; };
    // Takes a size from every result and is printed at the end, so the timed work can't be
    // optimised away.
    std::size_t sink = 0;

    // The reads alone, as a baseline: both measures below repeat them with the same sequence of
    // sales, so the difference is roughly the cost of building the receipt.
    const Times reads =
        measure(prints, [&](int n) { sink += read(*db, ref(n)).sale.lines.size(); });
    const Times printer = measure(prints, [&](int n) {
      Read r = read(*db, ref(n));
      sink +=
          qzt::sale_receipt_escpos(r.sale, r.settings, "31 Jan 2024 15:00", r.settings.kick_drawer)
              .size();
    });
    // The time text is fixed here as in the printer's measure, so formatting a date is not timed.
    const Times window = measure(prints, [&](int n) {
      Read r = read(*db, ref(n));
      sink += qzt::receipt_page(r.sale, "Corner Shop", "31 Jan 2024 15:00", r.settings.header,
                                r.settings.footer)
                  .html.size();
    });

    fmt::print("print_sale up to the send, encrypted store with {} sales, {} prints each:\n",
               kSales, prints);
    fmt::print("  the two reads                 p50 {:7.1f} us  p99 {:7.1f} us\n", reads.p50,
               reads.p99);
    fmt::print("  reads + ESC/POS receipt       p50 {:7.1f} us  p99 {:7.1f} us\n", printer.p50,
               printer.p99);
    fmt::print("  reads + receipt page          p50 {:7.1f} us  p99 {:7.1f} us\n", window.p50,
               window.p99);
    fmt::print("  ({} bytes made)\n", sink);
  }
  fs::remove_all(dir);
}
