// Pushing a queue to the fake cloud on 127.0.0.1: one sync run over N
// queued till sales in the encrypted store, for N = 250, 1000 and 4000.
//   qzt_sync_bench [rounds]   (default 3)
// The baseline is the round trips alone: N POST /pos/sales through the same
// client without the store, over the one connection it keeps, once before
// and once after the run, so the two together frame the run. A run
// that keeps to its baseline as N grows does no per-row work that grows with
// the queue. The run less its round trips is the push's local work (the
// store's reads and marks) per row. Each size shows its best round.
// Then one run of 200 sales over HTTPS through a slow link (50 ms round
// trips), against the least such a push can take.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_args.h"
#include "bench_support.h"
#include "db/store.h"
#include "fake_cloud.h"
#include "http/transport.h"
#include "outbox/words.h"
#include "slow_link.h"
#include "sync/run.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr char kKey[] = "6a1d6c0e9a8f7e6d5c4b3a29181706f5e4d3c2b1a0918273645546372819a0b1";

using qzt::bench::fail;

void queue_sales(qzt::Db& db, int count, int round) {
  if (!db.exec("BEGIN")) fail("begin");
  auto row = db.prepare(
      "INSERT INTO outbox (client_ref, business_id, kind, method, path, payload_json, created_at)"
      " VALUES (?1, 'biz_1', 'pos_sale', 'POST', '/pos/sales', ?2, '2026-03-01T08:00:00.000Z')");
  auto sale = db.prepare(
      "INSERT INTO sales (client_ref, business_id, provisional_no, money_location_id,"
      " money_location_label, currency, total_minor, lines_json, created_at) VALUES (?1, 'biz_1',"
      " 'P-1', 'm1', 'Cash', 'UGX', 1500, '[]', '2026-03-01T08:00:00.000Z')");
  if (!row || !sale) fail("prepare");
  for (int i = 0; i < count; ++i) {
    const std::string ref = fmt::format("dsk-{}-{}-{:06}", count, round, i);
    const std::string payload =
        fmt::format(R"({{"client_ref":"{}","lines":[{{"product_id":"prod-{}","qty":1}}],)"
                    R"("money_location_id":"m1","occurred_at":"2026-03-01T08:00:00.000Z"}})",
                    ref, i % 100);
    if (!row->bind(1, ref).bind(2, payload).run() || !row->reset()) fail("insert outbox");
    if (!sale->bind(1, ref).run() || !sale->reset()) fail("insert sale");
  }
  if (!db.exec("COMMIT")) fail("commit");
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// 200 queued sales pushed to the fake cloud over HTTPS through a link of
// 50 ms round trips. Rows go one at a time, in order, so 200 round trips
// are the least a push can take; the run also pulls the catalog (three or
// four more requests), which is in its time.
void push_over_slow_link(const fs::path& dir) {
  constexpr int kRows = 200;
  constexpr auto kRoundTrip = std::chrono::milliseconds(50);
  const auto certificate = qzt::fake::TestCertificate::make();
  qzt::fake::FakeCloud cloud(certificate);
  qzt::fake::TrustedCertificateFile ca(certificate);
  qzt::fake::SlowLink link(cloud.port(), kRoundTrip);
  auto client = qzt::api::new_api_client(
      fmt::format("https://127.0.0.1:{}{}", link.port(), qzt::fake::FakeCloud::kBasePath),
      cloud.issue_token());
  qzt::api::trust_test_ca(client, ca.path());

  auto opened = qzt::open_db(dir / "slow-link.db", kKey);
  if (!opened) fail(qzt::db_error_text(opened.error()));
  qzt::SharedDb db(std::move(*opened));
  queue_sales(*db.lock(), kRows, 0);

  const auto start = Clock::now();
  auto result = qzt::run_sync(db, client, "biz_1");
  const double took = seconds_since(start);
  if (result.report.error || result.report.push.pushed != static_cast<uint32_t>(kRows)) {
    fail(fmt::format("the run over the slow link pushed {} of {}: {}", result.report.push.pushed,
                     kRows, result.report.error.value_or("")));
  }
  const double floor = kRows * std::chrono::duration<double>(kRoundTrip).count();
  fmt::print("push over 50 ms: {:.2f} s, {:.2f}x the round-trip floor\n", took, took / floor);
  fmt::print("  connections opened: {}\n", cloud.connection_count());
}

}  // namespace

const qzt::bench::Usage kUsage{
    "qzt_sync_bench",
    "usage: qzt_sync_bench [rounds]   (default 3, at least 1)\n"
    "  times pushing 250, 1000 and 4000 queued sales to the fake cloud on 127.0.0.1,\n"
    "  beside their round trips alone, and 200 over HTTPS with 50 ms round trips\n",
    1};

int main(int argc, char** argv) {
  const std::vector<int> given = qzt::bench::counts(argc, argv, kUsage);
  const int rounds = given.empty() ? 3 : given[0];
  qzt::http::init_http();
  const fs::path dir = fs::temp_directory_path() / fmt::format("qzt-sync-bench-{}", ::getpid());
  fs::create_directories(dir);

  fmt::print("{:>6}  {:>12}  {:>12}  {:>9}  {:>12}\n", "rows", "run rows/s", "trips/s", "run/trips",
             "local ms/row");
  for (int count : {250, 1000, 4000}) {
    double best_run = 1e9, best_trips = 1e9;
    for (int round = 0; round < rounds; ++round) {
      qzt::fake::FakeCloud cloud;
      const auto client = qzt::api::new_api_client(cloud.base_url(), cloud.issue_token());

      auto trips = [&](const char* prefix) {
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
          auto sent = qzt::api::send_request(client, qzt::api::Method::Post, qzt::kSalesPath,
                                             nlohmann::json{{"lines", nlohmann::json::array()}},
                                             fmt::format("{}-{}", prefix, i));
          if (!sent) fail("baseline request: " + qzt::api::api_error_text(sent.error()));
        }
        return seconds_since(start);
      };
      const double before = trips("before");

      const fs::path path = dir / fmt::format("store-{}-{}.db", count, round);
      auto opened = qzt::open_db(path, kKey);
      if (!opened) fail(qzt::db_error_text(opened.error()));
      qzt::SharedDb db(std::move(*opened));
      queue_sales(*db.lock(), count, round);

      const auto start_run = Clock::now();
      auto result = qzt::run_sync(db, client, "biz_1");
      const double took = seconds_since(start_run);
      if (result.report.error || result.report.push.pushed != static_cast<uint32_t>(count)) {
        fail(fmt::format("the run pushed {} of {}: {}", result.report.push.pushed, count,
                         result.report.error.value_or("")));
      }
      best_run = std::min(best_run, took);
      best_trips = std::min(best_trips, (before + trips("after")) / 2);
    }
    fmt::print("{:>6}  {:>12.0f}  {:>12.0f}  {:>9.2f}  {:>12.3f}\n", count, count / best_run,
               count / best_trips, best_run / best_trips, (best_run - best_trips) * 1e3 / count);
  }
  push_over_slow_link(dir);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
