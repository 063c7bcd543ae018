// The till during catalog pulls: a charge every 100 ms on the encrypted store
// while sync passes pull a catalog of N products back to back (as when every
// charge wakes a pass), for N = 10,000 and 100,000 by default.
//   qzt_pull_bench [products ...]   (at most three sizes, e.g. 10000 100000 1000000)
// Each size runs two ways in the same minutes: the whole rewrite (the mirror
// emptied and refilled, its rows made from the records, in one transaction
// under the store's lock) and today's pull (rows made before the lock, only
// the mirror read in steps, only the differing rows written). Each way runs
// passes that bring the same catalog and passes that change 100 prices, and
// shows the longest and the median charge (its wait for the store
// included), the longest and the mean pull, and what an unchanged pull
// writes. A first pull into an
// empty mirror is timed once per size: it writes every row. Then the till
// beside today's pull alone, as --till shows it.
//   qzt_pull_bench --till [products ...]   (default 100000; e.g. 100000 1000000)
// On a store of its own, a charge every 100 ms through the till's charge path
// on another thread during a first pull into an empty mirror, back-to-back
// unchanged passes and back-to-back passes that each change half the prices:
// each pass's pull time, and the charges' wait for the store and whole time,
// longest and 99th percentile, with the load beside them.
//   qzt_pull_bench --memory [products|cap ...]
// Whole pulls over HTTP, each in a process of its own: the peak growth of
// the process against the answers' bodies and the pull's time, for a first
// pull into an empty mirror, an unchanged catalog and one half changed.
#include <fmt/format.h>
#include <malloc.h>
#include <signal.h>
#include <sqlite3.h>
#include <time.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_args.h"
#include "api/client.h"
#include "bench_support.h"
#include "catalog/apply_pull.h"
#include "catalog/mirror_rows.h"
#include "catalog/overrides_replay.h"
#include "catalog/pull.h"
#include "catalog/queued_sales.h"
#include "db/meta.h"
#include "db/meta_keys.h"
#include "db/store.h"
#include "fake_cloud.h"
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

// The server's records of the catalog, each list in its order.
struct Records {
  std::vector<nlohmann::json> products, locations, customers;
};

Records make_catalog(int products) {
  Records c;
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
qzt::DbResult<> whole_rewrite(qzt::Db& db, const Records& c, std::string_view at) {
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
double pull_once(const qzt::SharedDb& shared, Way way, const Records& c) {
  const std::string at = qzt::now_rfc3339();
  const auto start = Clock::now();
  if (way == Way::WholeRewrite) {
    auto db = shared.lock();
    check(whole_rewrite(*db, c, at), "whole rewrite");
    return ms_since(start);
  }
  auto rows = qzt::prepare_pull(kBusiness, qzt::pulled_from_records(c.products, c.locations, c.customers));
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
Run run(const qzt::SharedDb& shared, Way way, Records& c, int products, bool change,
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
int64_t unchanged_writes(const qzt::SharedDb& shared, Way way, const Records& c) {
  (void)pull_once(shared, way, c);
  auto changes = [&] { return sqlite3_total_changes64(shared.lock()->handle()); };
  const int64_t before = changes();
  (void)pull_once(shared, way, c);
  return changes() - before;
}

// --- The till beside today's pull -----------------------------------------------
//
// On a store of its own, a charge every 100 ms through the till's charge path
// on another thread while today's pull runs three kinds of pass: the first
// into an empty mirror, back-to-back passes that bring an unchanged catalog,
// and back-to-back passes that each change half of the prices. For each: the
// pull's time (its apply, the rows already made; on the clock and the mean
// in processor time) and the charges' wait for the store and whole time
// (their own commit included), longest and 99th percentile.

// The prepared rows of the records, made outside the timed part.
qzt::PreparedPull prepared(const Records& c) {
  auto rows = qzt::prepare_pull(kBusiness,
                                qzt::pulled_from_records(c.products, c.locations, c.customers));
  check(rows, "prepare_pull");
  return std::move(*rows);
}

// The processor time of the calling thread, in milliseconds: the pull's own
// work, whatever else the machine runs.
double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Timed {
  double wall = 0, cpu = 0;
};

// Answers how long the apply of `rows` took, on the clock and in processor time.
Timed apply_timed(const qzt::SharedDb& shared, const qzt::PreparedPull& rows) {
  const auto start = Clock::now();
  const double cpu = thread_cpu_ms();
  check(qzt::apply_pull(shared, rows, qzt::now_rfc3339()), "apply_pull");
  return {ms_since(start), thread_cpu_ms() - cpu};
}

struct Spread {
  double max = 0, p99 = 0, mean = 0;
  size_t count = 0;
};

Spread spread(std::vector<double> values) {
  Spread s;
  s.count = values.size();
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  s.max = values.back();
  s.p99 = values[std::min(values.size() - 1, values.size() * 99 / 100)];
  double sum = 0;
  for (const double v : values) sum += v;
  s.mean = sum / static_cast<double>(values.size());
  return s;
}

struct TillBeside {
  std::vector<double> waits, charges;
};

// A charge every 100 ms while `passes` runs. A charge the till refuses (no
// catalog yet) counts as well: its wait is the store's.
TillBeside till_beside(const qzt::SharedDb& shared, int products, int& sale_no,
                       const std::function<void()>& passes) {
  std::atomic<bool> done = false;
  TillBeside seen;
  std::thread till([&] {
    auto next = Clock::now();
    while (!done) {
      const auto start = Clock::now();
      {
        auto db = shared.lock();
        seen.waits.push_back(ms_since(start));
        (void)qzt::charge_ticket(*db, kBusiness, ticket(sale_no++, products), qzt::now_rfc3339());
      }
      seen.charges.push_back(ms_since(start));
      next += kChargeEvery;
      std::this_thread::sleep_until(next);
    }
  });
  passes();
  done = true;
  till.join();
  return seen;
}

std::string load();

void till_during_pulls(const fs::path& file, Records& c, int products, double seconds) {
  auto opened = qzt::open_db(file, kKey);
  check(opened, "open");
  const qzt::SharedDb shared(std::move(*opened));
  int sale_no = 0;
  fmt::print("  {:<10} {:>6} {:>10} {:>10} {:>10} {:>8} {:>10} {:>10} {:>10} {:>10}  load\n",
             "pass", "passes", "pull mean", "pull max", "pull cpu", "charges", "wait max",
             "wait p99", "charge max", "charge p99");
  auto show = [&](const char* what, const std::vector<Timed>& timed, const TillBeside& till) {
    std::vector<double> walls, cpus;
    for (const Timed& t : timed) {
      walls.push_back(t.wall);
      cpus.push_back(t.cpu);
    }
    const Spread pull = spread(walls), cpu = spread(cpus), wait = spread(till.waits),
                 charge = spread(till.charges);
    fmt::print("  {:<10} {:>6} {:>7.0f} ms {:>7.0f} ms {:>7.0f} ms {:>8} {:>7.1f} ms {:>7.1f} ms"
               " {:>7.1f} ms {:>7.1f} ms  {}\n",
               what, pull.count, pull.mean, pull.max, cpu.mean, charge.count, wait.max, wait.p99,
               charge.max, charge.p99, load());
    std::fflush(stdout);
  };
  std::vector<Timed> pulls;
  {
    const qzt::PreparedPull rows = prepared(c);
    const TillBeside till =
        till_beside(shared, products, sale_no, [&] { pulls.push_back(apply_timed(shared, rows)); });
    show("first", pulls, till);
  }
  auto back_to_back = [&](const char* what, bool change) {
    pulls.clear();
    const qzt::PreparedPull same = prepared(c);
    const auto start = Clock::now();
    const TillBeside till = till_beside(shared, products, sale_no, [&] {
      for (int pass = 0; pass < 3 || ms_since(start) < seconds * 1000; ++pass) {
        if (!change) {
          pulls.push_back(apply_timed(shared, same));
          continue;
        }
        for (int i = pass % 2; i < products; i += 2) {
          auto& price = c.products[static_cast<size_t>(i)]["price_minor"];
          price = price.get<int64_t>() + 1;
        }
        const qzt::PreparedPull rows = prepared(c);
        pulls.push_back(apply_timed(shared, rows));
      }
    });
    show(what, pulls, till);
  };
  back_to_back("unchanged", false);
  back_to_back("half", true);
}

std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return fmt::format("{} {} {}", one, five, fifteen);
}


// --- The memory and time of whole pulls over HTTP -------------------------------
//
// Each pull runs in a child process of its own, against servers in child
// processes of their own that answer the three lists as fixed texts, so
// that the process measured holds nothing but the pull: its peak growth
// (VmHWM, reset through /proc/self/clear_refs, over VmRSS just before) is
// what the pull itself takes.

// The three answers as a server sends them.
struct Answers {
  std::string products, balances, customers;
  uint64_t bytes() const { return products.size() + balances.size() + customers.size(); }
};

Answers answers_of(const Records& c) {
  return {nlohmann::json(c.products).dump(), nlohmann::json{{"locations", c.locations}}.dump(),
          nlohmann::json(c.customers).dump()};
}

// A catalog of which every second product has another price.
Records half_changed(Records c) {
  for (size_t i = 0; i < c.products.size(); i += 2) {
    auto& price = c.products[i]["price_minor"];
    price = price.get<int64_t>() + 7;
  }
  return c;
}

// Gives malloc's free memory back, so that what a pull takes shows as growth.
void trim_heap() { malloc_trim(0); }

uint64_t status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10);
  }
  fail(fmt::format("no {} in /proc/self/status", field));
}

// Resets the peak of the resident set to what is resident now.
void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.close();
  if (!clear) fail("cannot reset the peak through /proc/self/clear_refs");
}

// A server of `answers` in a child process; answers its address.
struct Server {
  pid_t pid = 0;
  std::string base_url;
};

Server serve(const Answers& answers) {
  int ends[2];
  if (pipe(ends) != 0) fail("pipe");
  const pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(ends[0]);
    qzt::fake::FakeCloud cloud;
    cloud.answer("GET", "/products", qzt::fake::Reply::text(200, answers.products, "application/json"));
    cloud.answer("GET", "/businesses/balances",
                 qzt::fake::Reply::text(200, answers.balances, "application/json"));
    cloud.answer("GET", "/customers",
                 qzt::fake::Reply::text(200, answers.customers, "application/json"));
    const std::string url = cloud.base_url() + "\n";
    if (write(ends[1], url.data(), url.size()) != static_cast<ssize_t>(url.size())) _exit(1);
    close(ends[1]);
    for (;;) pause();
  }
  close(ends[1]);
  std::string url;
  char c = 0;
  while (read(ends[0], &c, 1) == 1 && c != '\n') url += c;
  close(ends[0]);
  if (url.empty()) fail("the server did not start");
  return {pid, url};
}

void stop(const Server& server) {
  kill(server.pid, SIGTERM);
  waitpid(server.pid, nullptr, 0);
}

enum class Case { First, Unchanged, HalfChanged };

const char* case_name(Case c) {
  switch (c) {
    case Case::First:
      return "first pull";
    case Case::Unchanged:
      return "unchanged";
    case Case::HalfChanged:
      return "half changed";
  }
  return "";
}

struct PullFigures {
  double growth_mib = 0;  // the peak growth of the process during the pull
  double fetch_ms = 0;    // pull_catalog and prepare_pull
  double whole_ms = 0;    // and apply_pull
  double fetch_cpu_ms = 0, whole_cpu_ms = 0;  // the same in the process's processor time
};

// The processor time of this process so far, user and system.
double cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// One whole pull from `server`, as the sync run does it.
PullFigures whole_pull(const qzt::SharedDb& shared, const Server& server, uint64_t cap) {
  const auto client = qzt::api::new_api_client(server.base_url, std::string("token"),
                                               {std::chrono::seconds(8), std::chrono::minutes(5)},
                                               cap);
  const std::string at = qzt::now_rfc3339();
  const auto start = Clock::now();
  const double cpu_start = cpu_ms();
  auto pulled = qzt::pull_catalog(client);
  if (!pulled) fail("pull_catalog: " + qzt::api::api_error_text(pulled.error()));
  auto rows = qzt::prepare_pull(kBusiness, std::move(*pulled));
  check(rows, "prepare_pull");
  PullFigures figures;
  figures.fetch_ms = ms_since(start);
  figures.fetch_cpu_ms = cpu_ms() - cpu_start;
  check(qzt::apply_pull(shared, *rows, at), "apply_pull");
  figures.whole_ms = ms_since(start);
  figures.whole_cpu_ms = cpu_ms() - cpu_start;
  return figures;
}

// In a child process: the store made ready for the case, then one pull
// measured from `measured`.
PullFigures measured_pull(const fs::path& file, Case c, const Server& base, const Server& changed,
                          uint64_t cap) {
  int ends[2];
  if (pipe(ends) != 0) fail("pipe");
  const pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    close(ends[0]);
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix, ignored);
    auto opened = qzt::open_db(file, kKey);
    check(opened, "open");
    const qzt::SharedDb shared(std::move(*opened));
    if (c != Case::First) (void)whole_pull(shared, base, cap);
    trim_heap();
    reset_peak();
    const uint64_t before = status_kib("VmRSS:");
    PullFigures figures = whole_pull(shared, c == Case::HalfChanged ? changed : base, cap);
    figures.growth_mib = static_cast<double>(status_kib("VmHWM:") - before) / 1024.0;
    if (write(ends[1], &figures, sizeof figures) != static_cast<ssize_t>(sizeof figures)) _exit(1);
    _exit(0);
  }
  close(ends[1]);
  PullFigures figures;
  const bool got = read(ends[0], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
  close(ends[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("a measured pull failed");
  return figures;
}

// The size that stands for as many products as make an answer just under
// the answer cap.
constexpr int kAtTheCap = 0;

// The catalog of `products`, or for kAtTheCap the one whose products'
// answer is 99 to 100 % of the cap.
Records catalog_of(int products) {
  if (products != kAtTheCap) return make_catalog(products);
  const uint64_t goal = qzt::api::kMaxAnswerBytes / 100 * 99;
  Records c = make_catalog(static_cast<int>(goal / answers_of(make_catalog(1000)).products.size() * 1000));
  for (uint64_t bytes = 0; (bytes = answers_of(c).products.size()) > qzt::api::kMaxAnswerBytes;) {
    c.products.resize(static_cast<size_t>(static_cast<double>(c.products.size()) * goal / bytes));
  }
  return c;
}

void memory_and_time(const std::vector<int>& sizes, int rounds) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("qzt-pull-memory-{}", getpid());
  fs::create_directories(dir);
  fmt::print("load average at the start: {}\n", load());
  fmt::print("  {:>9} {:<13} {:>9} {:>11} {:>7} {:>15} {:>15}  {}\n", "products", "case",
             "body MiB", "growth MiB", "x body", "fetch ms (cpu)", "pull ms (cpu)", "load");
  for (const int size : sizes) {
    Server base, changed;
    uint64_t body = 0;
    size_t products = 0;
    {
      // The servers are started once the records are gone: a child process
      // keeps what it was given of its parent's memory.
      Answers first, second;
      {
        Records c = catalog_of(size);
        products = c.products.size();
        first = answers_of(c);
        second = answers_of(half_changed(std::move(c)));
      }
      trim_heap();
      body = first.bytes();
      base = serve(first);
      changed = serve(second);
    }
    trim_heap();
    // A catalog whose answer is over the cap is pulled with a cap that takes it.
    const uint64_t cap = std::max<uint64_t>(qzt::api::kMaxAnswerBytes, body + 1);
    for (int round = 0; round < rounds; ++round) {
      for (const Case c : {Case::First, Case::Unchanged, Case::HalfChanged}) {
        const PullFigures f = measured_pull(dir / "memory.db", c, base, changed, cap);
        const double body_mib = static_cast<double>(body) / (1 << 20);
        fmt::print("  {:>9} {:<13} {:>9.1f} {:>11.1f} {:>7.2f} {:>7.0f} ({:>5.0f}) {:>7.0f} ({:>5.0f})"
                   "  {}{}\n",
                   products, case_name(c), body_mib, f.growth_mib, f.growth_mib / body_mib,
                   f.fetch_ms, f.fetch_cpu_ms, f.whole_ms, f.whole_cpu_ms, load(),
                   cap > qzt::api::kMaxAnswerBytes ? "  (cap raised)" : "");
        std::fflush(stdout);
      }
    }
    stop(base);
    stop(changed);
  }
  fs::remove_all(dir);
}
}  // namespace

const qzt::bench::Usage kUsage{
    "qzt_pull_bench",
    "usage: qzt_pull_bench [products ...]   (default 10000 100000; up to three sizes, each at\n"
    "                                        least 1000)\n"
    "  a charge every 100 ms on the encrypted store while passes pull N products back to\n"
    "  back: the longest and the median charge, the longest and the mean pull, and the\n"
    "  rows an unchanged pull writes, for the whole rewrite and today's pull; then what\n"
    "  --till shows\n"
    "usage: qzt_pull_bench --till [products ...]   (default 100000; e.g. 100000 1000000)\n"
    "  a charge every 100 ms on another thread during a first pull into an empty mirror,\n"
    "  unchanged passes and passes that each change half the prices: the pull's time and\n"
    "  the charges' longest and 99th-percentile wait for the store and whole time\n"
    "usage: qzt_pull_bench --memory [products|cap ...]   (default 100000 1000000 cap)\n"
    "  whole pulls over HTTP from a server in another process, each pull in a child\n"
    "  process of its own: the first into an empty mirror, one that brings what the\n"
    "  mirror holds, and one that changes every second price; for each the peak growth\n"
    "  of the process against the answers' bodies, the time (wall and the process's\n"
    "  processor time) of the fetch and its rows (pull_catalog and prepare_pull) and of\n"
    "  the whole pull. \"cap\" is the number of products whose answer comes just under\n"
    "  the answer cap; an answer over the cap is pulled with a cap that takes it, and its\n"
    "  line says so\n",
    1000, 3};

// The sizes of the --memory run: whole numbers of at least 1000, or "cap".
std::vector<int> memory_sizes(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) {
    if (std::string_view(argv[i]) == "cap") {
      sizes.push_back(kAtTheCap);
      continue;
    }
    const std::optional<int> value = qzt::bench::whole_number(argv[i]);
    if (!value || *value < kUsage.smallest) {
      qzt::bench::refuse(kUsage, fmt::format("a size is \"cap\" or a whole number of at least {},"
                                             " not \"{}\"", kUsage.smallest, argv[i]));
    }
    sizes.push_back(*value);
  }
  if (sizes.empty()) sizes = {100000, 1000000, kAtTheCap};
  return sizes;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--memory") {
    memory_and_time(memory_sizes(argc, argv), 1);
    return 0;
  }
  const bool till_only = argc > 1 && std::string_view(argv[1]) == "--till";
  std::vector<int> sizes = qzt::bench::counts(argc - (till_only ? 1 : 0),
                                              argv + (till_only ? 1 : 0), kUsage);
  if (sizes.empty()) sizes = till_only ? std::vector<int>{100000} : std::vector<int>{10000, 100000};
  const fs::path dir = fs::temp_directory_path() / fmt::format("qzt-pull-bench-{}", getpid());
  fs::create_directories(dir);
  fmt::print("load average at the start: {}\n", load());
  for (const int products : sizes) {
    const double seconds = std::max(3.0, products / 20000.0);
    if (till_only) {
      Records c = make_catalog(products);
      fmt::print("{} products, the till beside today's pull:\n", products);
      till_during_pulls(dir / fmt::format("till-{}.db", products), c, products, seconds);
      continue;
    }
    const fs::path file = dir / fmt::format("bench-{}.db", products);
    auto opened = qzt::open_db(file, kKey);
    check(opened, "open");
    const qzt::SharedDb shared(std::move(*opened));
    Records c = make_catalog(products);
    {
      auto rows = qzt::prepare_pull(kBusiness, qzt::pulled_from_records(c.products, c.locations, c.customers));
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
    fmt::print("  the till beside today's pull alone:\n");
    till_during_pulls(dir / fmt::format("till-{}.db", products), c, products, seconds);
  }
  fs::remove_all(dir);
  return 0;
}
