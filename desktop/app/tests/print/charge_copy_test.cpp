// The receipt copy a charge files: only when the filing settings ask for
// till receipts, quietly, with the printer settings' header and footer, and
// never at the cost of the sale.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/meta.h"
#include "db/meta_keys.h"
#include "filing/recent.h"
#include "print/receipt_html.h"
#include "support/log_capture.h"
#include "support/print_fixture.h"
#include "support/till_catalog.h"
#include "till/records.h"
#include "till/sales.h"

namespace qzt {
namespace {

using nlohmann::json;

// Charges sales through the application and looks on disk for the receipt page a charge may leave.
// The first fixture signs in to a seeded shop, and its tests store filing and printer settings
// before charging, then compare the filed page with what receipt_html gives for the same sale. The
// second fixture builds two sessions, and its test swaps the current one from another thread
// during the charges; the store that holds a sale then tells where its copy belongs.
constexpr char kTwoSodas[] =
    R"({"request":{"lines":[{"product_id":"SODA","qty":2}],"money_location_id":"CASH",)"
    R"("tendered_minor":5000}})";

// Signs in for each test, but leaves the filing settings to the test, which must store them before
// it charges.
class ChargeCopy : public testing::PrintFixture {
 protected:
  void SetUp() override {
    sign_in(testing::test_business("B1"));
    // The seeding writes to the session's own database, so it can only follow the sign-in.
    test::seed_till_shop(*current_session(state())->db.lock());
  }

  // The value is stored as raw text without a check, so that a test can put in broken JSON.
  void store_printer_settings(std::string value) {
    auto set = meta_set(*current_session(state())->db.lock(), "device:printer", value);
    ASSERT_TRUE(set.has_value());
  }

  // A failed charge is recorded as a test failure and gives an empty Sale, so the caller can go on
  // without reading a missing value.
  Sale charge() {
    auto answer = call("charge", kTwoSodas);
    EXPECT_TRUE(answer.ok) << answer.text;
    auto sale = qzt::json::read<Sale>(answer.text);
    EXPECT_TRUE(sale.has_value());
    return sale.value_or(Sale{});
  }

  std::vector<std::filesystem::path> filed(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> files;
    // Before the first copy there may be no root, and the directory iterator would throw on it.
    if (!std::filesystem::exists(root)) return files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      if (e.is_regular_file()) files.push_back(e.path());
    }
    return files;
  }
};

TEST_F(ChargeCopy, TheSettingsDecideWhetherACopyIsFiled) {
  struct Case {
    bool auto_save, save_till_receipts, filed;
  };
  const Case cases[] = {
      {true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
  // Files stay from case to case, so the expected count is a running sum. Only the first case adds
  // to it, and a copy wrongly filed by a later one would make the count 2.
  std::size_t expected = 0;
  for (const auto& c : cases) {
    use_settings({{"auto_save", c.auto_save}, {"save_till_receipts", c.save_till_receipts}});
    charge();
    expected += c.filed ? 1 : 0;
    EXPECT_EQ(filed(default_root()).size(), expected) << c.auto_save << " " << c.save_till_receipts;
  }
}

TEST_F(ChargeCopy, TheCopyIsTheReceiptPageFiledQuietly) {
  use_settings({{"auto_save", true}, {"save_till_receipts", true}});
  store_printer_settings(R"({"header":"  Corner & Co  ","footer":"Come again","paper":"mm80"})");
  // Drops the events of the set-up, so that those read below come from the charge.
  shell_.clear_log();
  const Sale sale = charge();
  const auto files = filed(default_root());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename(), "Receipt-" + sale.provisional_no + ".html");
  const std::string page = testing::read_file(files[0]).value_or("");
  // The header is passed with its outer blanks, as stored. receipt_html trims and escapes it, and
  // the title shows it in place of the shop's name.
  EXPECT_EQ(page,
            receipt_html(sale, "Corner Shop", sale.created_at, "  Corner & Co  ", "Come again"));
  EXPECT_NE(page.find("<div class=\"title\">Corner &amp; Co</div>"), std::string::npos);
  EXPECT_NE(page.find("<div class=\"small muted\">" + sale.created_at + "</div>"),
            std::string::npos);
  EXPECT_TRUE(saved_events().empty()) << "filed quietly";
  // Recorded all the same in the recent saves, titled with the number.
  ASSERT_EQ(recent_paths(), std::vector<std::string>{files[0].string()});
  EXPECT_EQ(recent_saves(state())[0].activity, "receipts");
}

TEST_F(ChargeCopy, UnreadablePrinterSettingsGiveThePageWithoutHeaderAndFooter) {
  use_settings({{"auto_save", true}, {"save_till_receipts", true}});
  // One text is not JSON, one has an unknown paper, since the names are case-sensitive, and one
  // has text after the object. The last two hold a readable header, yet nothing of it may be used.
  const char* cases[] = {"{not json", R"({"paper":"MM80","header":"Hidden"})",
                         R"({"header":"Hidden"} x)"};
  for (const char* stored : cases) {
    // Clearing the root leaves one file in each round, so files[0] is the copy of this sale.
    std::filesystem::remove_all(default_root());
    store_printer_settings(stored);
    const Sale sale = charge();
    const auto files = filed(default_root());
    ASSERT_EQ(files.size(), 1u) << stored;
    EXPECT_EQ(testing::read_file(files[0]).value_or(""),
              receipt_html(sale, "Corner Shop", sale.created_at, std::nullopt, std::nullopt))
        << stored;
  }
}

TEST_F(ChargeCopy, AFilingFailureStillAnswersTheSale) {
  // The root is a file: no folder can be made under it.
  const auto blocker = home_.path() / "not-a-folder";
  std::ofstream(blocker) << "x";
  use_settings({{"auto_save", true}, {"save_till_receipts", true}, {"root_dir", blocker.string()}});
  shell_.clear_log();
  auto answer = call("charge", kTwoSodas);
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(json::parse(answer.text)["status"], "queued");
  EXPECT_TRUE(recent_paths().empty());
  EXPECT_EQ(shell_.events_named("session").size(), 1u) << "the charge goes on as ever";
}

// Two users charging in turn, each with a store, a shop and a filing root of
// their own: a receipt copy is filed for the session whose sale it copies,
// or not at all when that session has ended by then.
class ChargeCopyAcrossUsers : public ChargeCopy {
 protected:
  // Both sessions use the business id B1 and differ in user, shop name, store and root, so a
  // mix-up can't be noticed by the id but shows in the name and the path.
  CurrentSession session_of(const std::string& user, const std::filesystem::path& root) {
    ActiveBusiness business = testing::test_business("B1");
    business.name = "Shop " + user;
    CurrentSession session("http://127.0.0.1:1/v1", User{user, user + "@example.com", {}, {}},
                           std::string("token-1"), std::move(business),
                           testing::migrated_memory_store());
    auto db = session.db.lock();
    test::seed_till_shop(*db);
    // Only the root is stored. The test still expects copies, so it relies on both filing switches
    // being on when they are left out.
    const json settings = {{"root_dir", root.string()}};
    EXPECT_TRUE(meta_set(*db, meta_key::kDeviceFiling, settings.dump()).has_value());
    return session;
  }

  static bool listed_in(const CurrentSession& session, const std::string& path) {
    for (const SavedEntry& entry : read_recent_saves(*session.db.lock())) {
      if (entry.path == path) return true;
    }
    return false;
  }
};

TEST_F(ChargeCopyAcrossUsers, AReceiptIsFiledForTheSaleSessionOrNotAtAll) {
  const std::vector<std::string> users = {"a", "b"};
  std::vector<std::filesystem::path> roots;
  std::vector<CurrentSession> sessions;
  for (const std::string& user : users) {
    roots.push_back(home_.path() / ("filed-" + user));
    sessions.push_back(session_of(user, roots.back()));
  }
  // A session must be in place before the thread starts, or the first charge could find none.
  set_session(state(), sessions[0]);
  test::LogCapture log;

  std::atomic<bool> done{false};
  // Swaps the sessions without a pause, so that a swap can fall between the recording of a sale
  // and the filing of its copy.
  std::thread turns([&] {
    for (size_t i = 0; !done.load(); ++i) set_session(state(), sessions[i % 2]);
  });

  // Files pile up over the rounds; the set tells the ones new in this round from the earlier ones.
  std::set<std::filesystem::path> seen;
  int filed_for[2] = {0, 0}, unfiled = 0, mismatched = 0;
  for (int round = 0; round < 200; ++round) {
    auto answer = call("charge", R"({"request":{"lines":[{"product_id":"BREAD","qty":1}],)"
                                 R"("money_location_id":"CASH","tendered_minor":5000}})");
    ASSERT_TRUE(answer.ok) << answer.text;
    const std::string ref = json::parse(answer.text)["client_ref"].get<std::string>();
    // The owner is read from the stores, because the current session may have changed since the
    // charge.
    int owner = -1;
    for (int who = 0; who < 2; ++who) {
      // The first test is for a read that worked, the second for a sale that was found.
      auto sale = sale_by_ref(*sessions[who].db.lock(), "B1", ref);
      if (sale && *sale) owner = who;
    }
    ASSERT_GE(owner, 0) << "the sale is in one of the stores";
    std::vector<std::filesystem::path> fresh;
    for (const auto& root : roots) {
      for (const auto& file : filed(root)) {
        if (seen.insert(file).second) fresh.push_back(file);
      }
    }
    // No new file is allowed, as the session may have ended before the filing. It is counted here
    // and compared with the log at the end.
    if (fresh.empty()) {
      ++unfiled;
      continue;
    }
    const std::string path = fresh[0].string();
    const std::string shop = "Shop " + users[owner];
    const std::string page = testing::read_file(fresh[0]).value_or("");
    // A copy is right only if it is the one new file, lies in the owner's root under the shop's
    // folder, bears the shop's name and is listed in the owner's recent saves alone. For user a
    // the path begins with filed-a/Shop a/.
    const bool of_owner =
        fresh.size() == 1 && path.starts_with((roots[owner] / shop).string() + "/") &&
        page.find("<div class=\"title\">" + shop + "</div>") != std::string::npos &&
        listed_in(sessions[owner], path) && !listed_in(sessions[1 - owner], path);
    if (!of_owner) {
      // Only the first mismatch is described, to keep the output short; the total is checked after
      // the loop.
      if (++mismatched == 1) ADD_FAILURE() << users[owner] << "'s receipt went to " << path;
      continue;
    }
    ++filed_for[owner];
  }
  done.store(true);
  // The thread uses local variables by reference, so it must have ended before they go.
  turns.join();
  EXPECT_EQ(mismatched, 0);
  // Without these lower bounds the test would also pass if no copy were ever filed.
  EXPECT_GT(filed_for[0], 10);
  EXPECT_GT(filed_for[1], 10);
  // Each receipt left unfiled is logged, once.
  int logged = 0;
  for (const std::string& line : log.lines()) {
    if (line.find("receipt copy") != std::string::npos) ++logged;
  }
  EXPECT_EQ(logged, unfiled);
}

}  // namespace
}  // namespace qzt
