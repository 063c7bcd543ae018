// A till killed at random moments while it charges and pushes: after each
// kill, a fresh start and one sync run leave the server holding every sale
// the store committed exactly once, and the store holding every sale it
// committed, with the server's receipt.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/store.h"
#include "fake_cloud.h"
#include "outbox/outbox.h"
#include "support/db_helpers.h"
#include "support/temp_dir.h"
#include "sync/run.h"
#include "till/charge.h"
#include "timefmt.h"

namespace qzt {
namespace {

using namespace std::chrono_literals;

constexpr char kBusiness[] = "biz_1";
constexpr int kKills = 50;

// One unit of the catalog's product, paid in cash, charged as the till
// does: priced against the mirror and recorded with its outbox row in one
// transaction. Answers the sale's client reference, or none.
std::optional<std::string> charge_one(Db& db) {
  ChargeRequest request;
  request.lines.push_back(CartLine{"p1", 1, std::nullopt, std::nullopt});
  request.money_location_id = "m1";
  auto sale = charge_ticket(db, kBusiness, request, now_rfc3339());
  if (!sale) return std::nullopt;
  return sale->client_ref;
}

// Everything but the report pipe and the standard streams is closed, so the
// child holds none of the parent's sockets.
void close_inherited_files(int keep) {
  std::vector<int> open;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (dirent* entry = ::readdir(dir)) open.push_back(std::atoi(entry->d_name));
    ::closedir(dir);
  }
  for (int fd : open) {
    if (fd > 2 && fd != keep) ::close(fd);
  }
}

// The till: charges, queues a cash movement now and then, and pushes after
// every sale; each committed write is reported on `report` as one line.
[[noreturn]] void till(const std::filesystem::path& path, const std::string& key,
                       const std::string& base_url, const std::string& token, int report) {
  close_inherited_files(report);
  auto opened = open_db(path, key);
  if (!opened) _exit(2);
  SharedDb db(std::move(*opened));
  const auto client = api::new_api_client(base_url, token, {2000ms, 5000ms});
  auto say = [&](const std::string& line) {
    const std::string text = line + "\n";
    if (::write(report, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(3);
  };
  for (int i = 0; i < 100000; ++i) {
    auto ref = [&] {
      auto locked = db.lock();
      return charge_one(*locked);
    }();
    if (!ref) _exit(4);
    say("sale " + *ref);
    if (i % 3 == 1) {
      auto queued = [&] {
        auto locked = db.lock();
        return enqueue(*locked, kBusiness, "cash_movement", "/pos/shifts/s1/cash-movements",
                       {{"amount_minor", 100 + i}}, now_rfc3339());
      }();
      if (!queued) _exit(5);
      say("movement " + *queued);
    }
    (void)run_sync(db, client, kBusiness);
  }
  _exit(0);
}

enum class KillAt { Time, RequestArrived, SaleBooked, AnswerOnItsWay };
const char* kill_name(KillAt at) {
  switch (at) {
    case KillAt::Time:
      return "a random time";
    case KillAt::RequestArrived:
      return "a request in flight";
    case KillAt::SaleBooked:
      return "a write booked, its answer not sent";
    case KillAt::AnswerOnItsWay:
      return "just after an answer left";
  }
  return "?";
}

std::vector<std::string> lines_of(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  std::vector<std::string> out;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a line cut by the kill was never committed... or was
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::set<std::string> column(Db& db, const std::string& sql) {
  std::set<std::string> out;
  auto select = db.prepare(sql);
  EXPECT_TRUE(select.has_value());
  if (!select) return out;
  while (true) {
    auto row = select->step();
    if (!row || !*row) break;
    out.insert(select->text(0).value_or("<not text>"));
  }
  return out;
}

TEST(SyncCrash, AKilledTillLosesNoSaleAndTheServerBooksEachOnce) {
  unsigned seed = std::random_device{}();
  if (const char* given = std::getenv("QZT_CRASH_SEED")) seed = std::stoul(given);
  SCOPED_TRACE("QZT_CRASH_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);

  test::TempDir dir;
  const auto path = dir / "store.db";
  const std::string key = new_db_key();
  fake::FakeCloud cloud;
  const std::string token = cloud.issue_token();
  cloud.set_products(
      {{{"id", "p1"}, {"name", "Sugar"}, {"price_minor", 1500}, {"currency", "UGX"}}});
  cloud.set_locations({{{"id", "m1"}, {"type", "cash"}, {"label", "Cash"}, {"currency", "UGX"}}});
  {
    // The till sells from the mirror: the first pull fills it.
    auto opened = open_db(path, key);
    ASSERT_TRUE(opened.has_value());
    SharedDb db(std::move(*opened));
    ASSERT_TRUE(
        run_sync(db, api::new_api_client(cloud.base_url(), token), kBusiness).report.pulled);
  }

  std::atomic<pid_t> child{0};
  std::atomic<int> countdown{-1};  // events left before the kill; -1: no kill by event
  auto kill_child = [&] {
    if (pid_t pid = child.load(); pid > 0) ::kill(pid, SIGKILL);
  };
  auto count_down = [&] { return countdown.fetch_sub(1) == 1; };
  std::map<std::string, int> kills_by_point;
  std::set<std::string> committed_sales, committed_movements;

  for (int round = 0; round < kKills; ++round) {
    const auto at = static_cast<KillAt>(random() % 4);
    SCOPED_TRACE(std::string("round ") + std::to_string(round) + ", killed at " + kill_name(at));
    ++kills_by_point[kill_name(at)];
    const int events = 1 + static_cast<int>(random() % 8);
    const auto after = std::chrono::microseconds(random() % 3000);
    cloud.on_request(nullptr);
    cloud.on_booked(nullptr);
    if (at == KillAt::RequestArrived) {
      countdown = events;
      cloud.on_request([&](const fake::Request&) {
        if (count_down()) kill_child();
      });
    } else if (at == KillAt::SaleBooked || at == KillAt::AnswerOnItsWay) {
      countdown = events;
      cloud.on_booked([&, at, after](const fake::Booking&) {
        if (!count_down()) return;
        if (at == KillAt::SaleBooked) return kill_child();
        // After the answer has gone out: while the till stores it.
        std::thread([&kill_child, after] {
          std::this_thread::sleep_for(after);
          kill_child();
        }).detach();
      });
    }

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipe_fds[0]);
      till(path, key, cloud.base_url(), token, pipe_fds[1]);
    }
    ::close(pipe_fds[1]);
    child = pid;
    if (at == KillAt::Time) {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 150000));
      kill_child();
    }
    const auto report = lines_of(pipe_fds[0]);  // until the child is gone
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    child = 0;
    cloud.on_request(nullptr);
    cloud.on_booked(nullptr);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the till ended by itself with " << status;
    for (const auto& line : report) {
      if (line.starts_with("sale ")) committed_sales.insert(line.substr(5));
      if (line.starts_with("movement ")) committed_movements.insert(line.substr(9));
    }

    // A fresh start and one sync run.
    auto opened = open_db(path, key);
    ASSERT_TRUE(opened.has_value()) << db_error_text(opened.error());
    SharedDb db(std::move(*opened));
    SyncRunResult run = run_sync(db, api::new_api_client(cloud.base_url(), token), kBusiness);
    EXPECT_EQ(run.report.error, std::nullopt);

    auto locked = db.lock();  // held while the store is read

    Db& store = *locked;
    EXPECT_EQ(test::text_of(store, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(test::scalar(store, "SELECT count(*) FROM outbox WHERE status <> 'synced'"), 0);
    EXPECT_EQ(test::scalar(store, "SELECT count(*) FROM sales WHERE receipt_no IS NULL"), 0);
    const auto sales = column(store, "SELECT client_ref FROM sales");
    const auto movements =
        column(store, "SELECT client_ref FROM outbox WHERE kind = 'cash_movement'");
    for (const auto& ref : committed_sales) EXPECT_TRUE(sales.contains(ref)) << "lost " << ref;
    for (const auto& ref : committed_movements) {
      EXPECT_TRUE(movements.contains(ref)) << "lost " << ref;
    }
    // The server holds each of them once, and nothing else.
    std::multiset<std::string> booked_sales, booked_movements;
    for (const auto& b : cloud.bookings_at("/pos/sales")) booked_sales.insert(b.key);
    for (const auto& b : cloud.bookings_at("/pos/shifts/s1/cash-movements")) {
      booked_movements.insert(b.key);
    }
    EXPECT_EQ(booked_sales, std::multiset<std::string>(sales.begin(), sales.end()));
    EXPECT_EQ(booked_movements, std::multiset<std::string>(movements.begin(), movements.end()));
    if (::testing::Test::HasFailure()) break;
  }
  std::string summary;
  for (const auto& [point, n] : kills_by_point)
    summary += std::to_string(n) + " at " + point + "; ";
  ::testing::Test::RecordProperty("kills", summary);
  std::printf("kills: %s%zu sales, %zu movements\n", summary.c_str(), committed_sales.size(),
              committed_movements.size());
}

}  // namespace
}  // namespace qzt
