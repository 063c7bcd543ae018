// A till process killed while it charges: a child charges sales without end
// on the encrypted store and is killed at a random moment; after each kill
// the store must hold every sale whole (counter, outbox row, sales row and
// stock together) or not at all, and no provisional number twice.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "db/store.h"
#include "support/db_helpers.h"
#include "support/temp_dir.h"
#include "support/till_catalog.h"
#include "till/charge.h"
#include "timefmt.h"

namespace qzt {
namespace {

using test::scalar;
using test::text_of;

constexpr char kKey[] = "7c2e4f6a8b0d1e3f5a7c9e1b3d5f7a9c0e2f4a6b8d0c1e3f5a7b9d1f3e5c7a9b";
constexpr int kRounds = 25;
constexpr int64_t kSodaStock = 1000000;
constexpr int64_t kRiceStock = 1000000000;

// The tickets the child rings up in turn: tracked and untracked products,
// one product on two lines, a split.
const char* const kTickets[] = {
    R"({"lines":[{"product_id":"SODA","qty":2},{"product_id":"RICE","qty":750}],)"
    R"("money_location_id":"CASH","tendered_minor":10000})",
    R"({"lines":[{"product_id":"BREAD","qty":1},{"product_id":"SODA","qty":1,"note":"cold"},)"
    R"({"product_id":"SODA","qty":3}],"money_location_id":"BANK"})",
    R"({"lines":[{"product_id":"RICE","qty":1000},{"product_id":"SODA","qty":1}],)"
    R"("money_location_id":"CASH","payments":[{"money_location_id":"CASH","amount_minor":3000},)"
    R"({"money_location_id":"BANK","amount_minor":3500}]})",
};

// Charges until killed; writes one byte to `ready` once its first sale is
// committed, so that every round adds at least one sale however busy the
// machine is.
[[noreturn]] void charge_forever(const std::filesystem::path& path, int ready) {
  auto db = open_db(path, kKey);
  if (!db) _exit(2);
  std::vector<ChargeRequest> tickets;
  for (const char* text : kTickets) {
    auto request = json::read<ChargeRequest>(text);
    if (!request) _exit(3);
    tickets.push_back(std::move(*request));
  }
  for (size_t i = 0;; ++i) {
    auto sale = charge_ticket(*db, test::kTillBusiness, tickets[i % tickets.size()], now_rfc3339());
    if (!sale) _exit(5);
    const char byte = 1;
    if (i == 0 && write(ready, &byte, 1) != 1) _exit(4);
  }
}

// Every check of one reopened store; `seen` carries the numbers of sales
// found after earlier kills, which must still be there, unchanged.
void check_store(Db& db, std::map<std::string, std::string>& seen) {
  EXPECT_EQ(text_of(db, "PRAGMA integrity_check"), "ok");
  const int64_t sales = scalar(db, "SELECT count(*) FROM sales");
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM outbox"), sales);
  EXPECT_EQ(scalar(db,
                   "SELECT count(*) FROM outbox o JOIN sales s USING (client_ref)"
                   " WHERE o.kind = 'pos_sale' AND o.created_at = s.created_at"
                   " AND instr(o.payload_json, s.client_ref) > 0"),
            sales);
  // The counter is the number of sales; the numbers are P-0001 to P-N, once each.
  const std::string counter =
      text_of(db, "SELECT value FROM meta WHERE key = 'provisional_seq:B1'");
  EXPECT_EQ(counter, sales == 0 ? "no row" : std::to_string(sales));
  EXPECT_EQ(scalar(db, "SELECT count(DISTINCT provisional_no) FROM sales"), sales);
  EXPECT_EQ(scalar(db,
                   "SELECT count(*) FROM sales WHERE CAST(substr(provisional_no, 3) AS INTEGER)"
                   " BETWEEN 1 AND (SELECT count(*) FROM sales)"),
            sales);
  // The stock lost exactly what the recorded sales sold.
  int64_t soda = 0;
  int64_t rice = 0;
  auto select = db.prepare("SELECT lines_json FROM sales");
  ASSERT_TRUE(select.has_value());
  while (select->step().value_or(false)) {
    auto lines = read_sale_lines(select->text(0).value_or(""));
    ASSERT_TRUE(lines.has_value());
    for (const SaleLine& line : *lines) {
      if (line.product_id == "SODA") soda += line.qty;
      if (line.product_id == "RICE") rice += line.qty;
    }
  }
  EXPECT_EQ(scalar(db, "SELECT available_qty FROM products WHERE id = 'SODA'"), kSodaStock - soda);
  EXPECT_EQ(scalar(db, "SELECT available_qty FROM products WHERE id = 'RICE'"), kRiceStock - rice);

  auto numbers = db.prepare("SELECT client_ref, provisional_no FROM sales");
  ASSERT_TRUE(numbers.has_value());
  std::map<std::string, std::string> now;
  while (numbers->step().value_or(false)) {
    now.emplace(numbers->text(0).value_or(""), numbers->text(1).value_or(""));
  }
  for (const auto& [ref, number] : seen) {
    auto found = now.find(ref);
    ASSERT_NE(found, now.end()) << "a committed sale went missing: " << ref;
    EXPECT_EQ(found->second, number);
  }
  seen = std::move(now);
}

TEST(ChargeCrash, AKillMidChargeLeavesWholeSalesOrNoneAndNoNumberTwice) {
  test::TempDir dir;
  const auto path = dir / "store.db";
  {
    auto db = open_db(path, kKey);
    ASSERT_TRUE(db.has_value()) << db_error_text(db.error());
    test::seed_till_shop(*db);
    ASSERT_TRUE(db->exec(("UPDATE products SET available_qty = " + std::to_string(kSodaStock) +
                          " WHERE id = 'SODA'; UPDATE products SET available_qty = " +
                          std::to_string(kRiceStock) + " WHERE id = 'RICE'")
                             .c_str())
                    .has_value());
  }
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, 30000);
  std::map<std::string, std::string> seen;
  int64_t most = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      charge_forever(path, ready[1]);
    }
    close(ready[1]);
    char byte = 0;
    const bool started = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (started) std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(started) << "the child ended with " << status;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child stopped by itself: " << status;

    auto db = open_db(path, kKey);
    ASSERT_TRUE(db.has_value()) << db_error_text(db.error());
    check_store(*db, seen);
    const int64_t sales = scalar(*db, "SELECT count(*) FROM sales");
    EXPECT_GE(sales, most);
    most = sales;
  }
  // Each round committed a sale before its kill.
  EXPECT_GE(most, kRounds);
}

}  // namespace
}  // namespace qzt
