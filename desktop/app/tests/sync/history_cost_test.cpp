// Nothing a charge does on its way grows with the business's history. Every
// statement that a charge (with its `session` event), the till's lists, the
// session status, a sync pass and the sync log run is caught on the store's
// connection while the commands run, and
//  - its query plan reads no whole sales, outbox or sync_log table and sorts
//    no business's whole history;
//  - its work, in steps of SQLite's virtual machine, stays the same when the
//    store holds four times the synced history.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/db_helpers.h"
#include "support/migrated_store.h"
#include "support/owned_rows.h"
#include "sync/sync_fixture.h"
#include "timefmt.h"

namespace qzt {
namespace {

constexpr char kCharge[] =
    R"({"request":{"lines":[{"product_id":"p1","qty":1}],"money_location_id":"m1"}})";

// The most steps any one run of each SQL text took while it was in place.
class StatementTrace {
 public:
  explicit StatementTrace(SharedDb db) : db_(std::move(db)) {
    sqlite3* handle = db_.lock()->handle();
    // The seeding ran the owners' cached statements too: their counts start
    // again here, so that a run's steps are its own.
    for (sqlite3_stmt* s = sqlite3_next_stmt(handle, nullptr); s;
         s = sqlite3_next_stmt(handle, s)) {
      sqlite3_stmt_status(s, SQLITE_STMTSTATUS_VM_STEP, 1);
    }
    sqlite3_trace_v2(handle, SQLITE_TRACE_PROFILE, &StatementTrace::ended, this);
  }
  ~StatementTrace() { sqlite3_trace_v2(db_.lock()->handle(), 0, nullptr, nullptr); }
  StatementTrace(const StatementTrace&) = delete;
  StatementTrace& operator=(const StatementTrace&) = delete;

  std::map<std::string, int> steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
  }

 private:
  static int ended(unsigned, void* self, void* statement, void*) {
    auto* trace = static_cast<StatementTrace*>(self);
    auto* stmt = static_cast<sqlite3_stmt*>(statement);
    const int steps = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 1);
    std::lock_guard lock(trace->mutex_);
    int& most = trace->steps_[sqlite3_sql(stmt)];
    most = std::max(most, steps);
    return 0;
  }

  SharedDb db_;
  mutable std::mutex mutex_;
  std::map<std::string, int> steps_;
};

// `history` synced sales of the business and as many of another, each with
// its outbox row, stamped in 2020; three sales the server refused; 50 sync
// log entries of the business and `history` of the other.
void seed_history(Db& db, int history) {
  auto tx = Transaction::write(db);
  ASSERT_TRUE(tx.has_value());
  // The sales in the order of their rows: each business's i-th, then the next.
  int n = 0;
  auto sale = [&](const std::string& ref, const std::string& business,
                  const std::string& created_at) {
    ++n;
    test::insert_sale(db, {.client_ref = ref,
                           .business_id = business,
                           .provisional_no = "P-" + std::to_string(n),
                           .receipt_no = "R-" + std::to_string(n),
                           .money_location_id = "m1",
                           .total_minor = 5000,
                           .created_at = created_at});
  };
  for (int i = 1; i <= history; ++i) {
    const std::string at = fmt::format("2020-01-01T00:{:02}:{:02}.000Z", i / 60 % 60, i % 60);
    for (const char* business : {"biz_1", "biz_2"}) {
      const std::string ref = fmt::format("old-{}-{}", business, i);
      test::queue_row(db, {.client_ref = ref,
                           .business_id = business,
                           .status = "synced",
                           .payload_json = R"({"lines":[]})",
                           .created_at = at,
                           .synced_at = "2020-01-02T00:00:00.000Z",
                           .attempts = 1});
      sale(ref, business, at);
    }
  }
  for (int i = 1; i <= 3; ++i) {
    const std::string ref = "refused-" + std::to_string(i);
    test::queue_row(db, {.client_ref = ref,
                         .business_id = "biz_1",
                         .status = "failed",
                         .error = "HTTP 422",
                         .created_at = "2021-01-01T00:00:00.000Z",
                         .attempts = 1});
    sale(ref, "biz_1", "2021-01-01T00:00:00.000Z");
  }
  ASSERT_TRUE(tx->commit().has_value());
  // The business's entries last: the trim, which counts ids of every
  // business, leaves them all.
  auto log = db.prepare(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 + 50)"
      " INSERT INTO sync_log (business_id, at, last_at, pushed)"
      " SELECT CASE WHEN i <= ?1 THEN 'biz_2' ELSE 'biz_1' END, '2020', '2020', 1 FROM n");
  ASSERT_TRUE(log.has_value());
  ASSERT_TRUE(log->bind(1, history).run().has_value());
}

// The names a statement gives the business's history tables: each table's
// own and the alias it is read under.
std::set<std::string> history_names(const std::string& sql) {
  static const std::regex table(R"(\b(?:FROM|JOIN|UPDATE|INTO)\s+(sales|outbox|sync_log)\b)"
                                R"((?:\s+(?:AS\s+)?(\w+))?)",
                                std::regex::icase);
  static const std::set<std::string> keywords = {"WHERE", "SET",    "JOIN",    "LEFT",    "INNER",
                                                 "ON",    "ORDER",  "NOT",     "INDEXED", "GROUP",
                                                 "LIMIT", "VALUES", "DEFAULT", "SELECT"};
  std::set<std::string> names;
  for (std::sregex_iterator it(sql.begin(), sql.end(), table), end; it != end; ++it) {
    names.insert((*it)[1]);
    std::string alias = (*it)[2];
    std::string upper = alias;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!alias.empty() && !keywords.contains(upper)) names.insert(alias);
  }
  return names;
}

// What is wrong with the statement's plan, with the plan; empty when nothing
// is: a scan of a history table, or a sort of every row of the business that
// it reads.
std::string plan_faults(Db& db, const std::string& sql) {
  const std::set<std::string> names = history_names(sql);
  if (names.empty()) return {};
  auto explain = db.prepare("EXPLAIN QUERY PLAN " + sql);
  if (!explain) return "no plan: " + explain.error().message;
  std::vector<std::string> lines;
  while (explain->step().value_or(false)) lines.push_back(explain->text(3).value_or("?"));
  bool whole_business = false;
  bool sorted = false;
  std::vector<std::string> faults;
  static const std::regex read(R"(^(SCAN|SEARCH) (\w+)(.*)$)");
  for (const std::string& line : lines) {
    sorted = sorted || line == "USE TEMP B-TREE FOR ORDER BY";
    std::smatch found;
    if (!std::regex_match(line, found, read) || !names.contains(found[2])) continue;
    if (found[1] == "SCAN") faults.push_back("reads a whole table: " + line);
    whole_business = whole_business || std::string(found[3]).ends_with("(business_id=?)");
  }
  if (whole_business && sorted) faults.push_back("sorts all the business's rows it reads");
  if (faults.empty()) return {};
  std::string out;
  for (const std::string& fault : faults) out += fault + "\n";
  out += "plan:";
  for (const std::string& line : lines) out += "\n  " + line;
  return out;
}

class HistoryCost : public testing::SyncFixture {
 protected:
  HistoryCost() {
    cloud_.set_products(
        {{{"id", "p1"}, {"name", "Sugar"}, {"price_minor", 5000}, {"currency", "UGX"}}});
    cloud_.set_locations(
        {{{"id", "m1"}, {"type", "cash"}, {"label", "Cash"}, {"currency", "UGX"}}});
  }

  nlohmann::json answer(std::string_view command, std::string_view args = "{}") {
    auto reply = call(command, args);
    EXPECT_TRUE(reply.ok) << command << ": " << reply.text;
    return reply.ok ? nlohmann::json::parse(reply.text) : nlohmann::json();
  }

  // A fresh store with the catalog and `history`, then a round of the till
  // and a sync pass with every statement traced.
  std::map<std::string, int> traced_round(int history) {
    sign_in();
    EXPECT_EQ(answer("sync_now").value("pulled", false), true);
    seed_history(*db().lock(), history);
    const std::string today = now_rfc3339().substr(0, 10);

    StatementTrace trace(db());
    const std::string first = answer("charge", kCharge).value("client_ref", "");
    answer("charge", kCharge);
    const nlohmann::json held =
        answer("hold_save", R"({"label":"Table 4","lines":[{"product_id":"p1","qty":2}]})");
    EXPECT_EQ(answer("holds").size(), 1u);
    answer("hold_take", R"({"id":")" + held.value("id", "") + R"("})");
    EXPECT_EQ(answer("recent_sales").size(), 200u);
    EXPECT_EQ(answer("recent_sales", R"({"since":")" + today + R"("})").size(), 2u);
    EXPECT_EQ(answer("pending_money").size(), 5u);
    EXPECT_EQ(answer("sale", R"({"clientRef":")" + first + R"("})")["status"], "queued");
    EXPECT_EQ(answer("session")["queue"]["queued"], 2);
    EXPECT_EQ(answer("sync_now")["push"]["pushed"], 2);
    const nlohmann::json log = answer("sync_log", R"({"limit":20})");
    EXPECT_EQ(log["runs"].size(), 20u);
    EXPECT_EQ(log["sent"].size(), 20u);
    return trace.steps();
  }

  // A fresh store whose business holds `queued` rows still waiting, then a
  // charge and the session status with every statement traced.
  std::map<std::string, int> traced_queue(int queued) {
    sign_in();
    EXPECT_EQ(answer("sync_now").value("pulled", false), true);
    {
      auto locked = db().lock();
      auto tx = Transaction::write(*locked);
      EXPECT_TRUE(tx.has_value());
      for (int i = 1; i <= queued; ++i) {
        test::queue_row(*locked, {.client_ref = fmt::format("waiting-{}", i),
                                  .business_id = "biz_1",
                                  .payload_json = R"({"lines":[]})",
                                  .created_at = fmt::format("2020-01-01T00:{:02}:{:02}.000Z",
                                                            i / 60 % 60, i % 60)});
      }
      EXPECT_TRUE(tx && tx->commit().has_value());
    }
    StatementTrace trace(db());
    answer("charge", kCharge);
    const nlohmann::json queue = answer("session")["queue"];
    EXPECT_EQ(queue["queued"], queued + 1);
    EXPECT_EQ(queue["oldest_queued_at"], "2020-01-01T00:00:01.000Z");
    return trace.steps();
  }
};

TEST_F(HistoryCost, TheTillAndTheSyncReadNoWholeHistory) {
  constexpr int kHistory = 300;
  const std::map<std::string, int> small = traced_round(kHistory);
  const std::map<std::string, int> large = traced_round(4 * kHistory);
  ASSERT_GT(large.size(), 20u);

  auto locked = db().lock();
  std::vector<std::string> keys_small, keys_large;
  for (const auto& [sql, steps] : small) keys_small.push_back(sql);
  for (const auto& [sql, steps] : large) {
    keys_large.push_back(sql);
    if (const std::string faults = plan_faults(*locked, sql); !faults.empty()) {
      ADD_FAILURE() << sql << "\n" << faults;
    }
    const auto before = small.find(sql);
    if (before == small.end()) continue;
    // A read of the history would take at least one step per added row.
    EXPECT_LE(steps, before->second + 50)
        << sql << "\ntook " << before->second << " steps with " << kHistory
        << " synced sales of the business and " << steps << " with " << 4 * kHistory;
  }
  EXPECT_EQ(keys_large, keys_small) << "both rounds run the same statements";
}

}  // namespace
}  // namespace qzt

namespace qzt {
namespace {

// The queue's counts cost the same with four times the rows waiting.
TEST_F(HistoryCost, TheQueueCountsReadNoWholeQueue) {
  constexpr int kQueued = 300;
  const std::map<std::string, int> small = traced_queue(kQueued);
  const std::map<std::string, int> large = traced_queue(4 * kQueued);
  ASSERT_FALSE(large.empty());
  auto locked = db().lock();
  for (const auto& [sql, steps] : large) {
    if (const std::string faults = plan_faults(*locked, sql); !faults.empty()) {
      ADD_FAILURE() << sql << "\n" << faults;
    }
    const auto before = small.find(sql);
    ASSERT_NE(before, small.end()) << sql;
    EXPECT_LE(steps, before->second + 50)
        << sql << "\ntook " << before->second << " steps with " << kQueued
        << " queued rows of the business and " << steps << " with " << 4 * kQueued;
  }
}

}  // namespace
}  // namespace qzt
