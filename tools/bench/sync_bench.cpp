// Pushing a queue to the fake cloud on 127.0.0.1: one sync run over N
// queued till sales in the encrypted store, for N = 250, 1000 and 4000.
//   qzt_sync_bench [rounds]   (default 3)
// The baseline is the round trips alone: N POST /pos/sales through the same
// client without the store, once before and once after the run (every
// request is a fresh connection, and the loopback's closed connections slow
// new ones down as they pile up, so the two together frame the run). A run
// that keeps to its baseline as N grows does no per-row work that grows with
// the queue. The run less its round trips is the push's local work (the
// store's reads and marks) per row. Each size shows its best round.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/store.h"
#include "fake_cloud.h"
#include "sync/run.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr char kKey[] = "6a1d6c0e9a8f7e6d5c4b3a29181706f5e4d3c2b1a0918273645546372819a0b1";

[[noreturn]] void fail(const std::string& what) {
  fmt::print(stderr, "sync_bench: {}\n", what);
  std::exit(1);
}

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

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  qzt::api::init_http();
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
          auto sent = qzt::api::send_request(client, qzt::api::Method::Post, "/pos/sales",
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
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
