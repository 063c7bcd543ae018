// The old version's queue reaching the server: signed in to the old business
// against the fake cloud, the import and then sync passes send each of its
// rows once, in the order queued, under the old client reference; a row of
// another business waits, and a restored old file brings nothing new.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/legacy_db.h"
#include "sync/sync_fixture.h"

namespace qzt {
namespace {

namespace fs = std::filesystem;
using test::lines_of;

// Method, path and idempotency key of every write the server received.
std::vector<std::string> posts(const fake::FakeCloud& cloud) {
  std::vector<std::string> out;
  for (const auto& request : cloud.requests()) {
    if (request.method != "POST") continue;
    out.push_back(request.path + " " + request.header("Idempotency-Key").value_or("-"));
  }
  return out;
}

class LegacyEndToEnd : public testing::SyncFixture {
 protected:
  LegacyEndToEnd() : home_(std::getenv("HOME")) {
    clear();
    // The server knows the old business and the other one; b-old is active.
    std::vector<nlohmann::json> businesses;
    for (const char* id : {test::kSampleBusiness, "b-other"}) {
      nlohmann::json business = cloud_.businesses().front();
      business["id"] = id;
      businesses.push_back(std::move(business));
    }
    cloud_.set_businesses(businesses);
    cloud_.set_active_business(test::kSampleBusiness);
    sign_in(testing::cloud_business(test::kSampleBusiness));
  }
  ~LegacyEndToEnd() override { clear(); }

  void clear() {
    std::error_code ignored;
    fs::remove_all(home_ / ".config", ignored);
  }
  fs::path old_path() const { return home_ / ".config/qzt-desktop/qzt.db"; }

  std::string sync_now() {
    auto answer = call("sync_now");
    EXPECT_TRUE(answer.ok) << answer.text;
    return answer.text;
  }
  std::vector<std::string> outbox_states() {
    return lines_of(*db().lock(),
                    "SELECT client_ref || ' ' || business_id || ' ' || status || ' ' || attempts"
                    " FROM outbox ORDER BY id");
  }

  fs::path home_;
};

TEST_F(LegacyEndToEnd, TheOldQueueIsSentOnceInOrderUnderItsOldReferences) {
  fs::create_directories(old_path().parent_path());
  test::sample_legacy_db(old_path());
  fs::copy_file(old_path(), home_ / "restored.db");

  auto imported = call("legacy_import");
  ASSERT_TRUE(imported.ok) << imported.text;
  EXPECT_EQ(nlohmann::json::parse(imported.text)["other_writes"], 5);

  const auto pushed = nlohmann::json::parse(sync_now());
  EXPECT_EQ(pushed["push"]["pushed"], 6) << pushed;
  EXPECT_EQ(pushed["push"]["failed"], 0) << pushed;
  const std::vector<std::string> sent = {
      "/pos/sales old-s-1",
      "/customers old-c-1",
      "/products old-p-1",
      "/products/p-1/stock-receipts old-m-1",
      "/products/p-1/stock-adjustments old-m-2",
      "/pos/shifts/shift-9/cash-movements old-k-1",
  };
  EXPECT_EQ(posts(cloud_), sent);
  // Each body is the row's payload as queued, and the sale carries its key.
  const std::vector<std::string> bodies = lines_of(
      *db().lock(), "SELECT payload_json FROM outbox WHERE business_id = 'b-old' ORDER BY id");
  const auto booked = cloud_.bookings();
  ASSERT_EQ(booked.size(), bodies.size());
  for (size_t i = 0; i < booked.size(); ++i) {
    EXPECT_EQ(booked[i].body, nlohmann::json::parse(bodies[i])) << booked[i].path;
  }
  EXPECT_EQ(booked[0].body["client_ref"], "old-s-1");
  EXPECT_EQ(booked[0].body["customer_name"], "Amina Nakato");

  const std::vector<std::string> after_push = {
      "old-s-1 b-old synced 1",  "old-s-2 b-other queued 0", "old-c-1 b-old synced 1",
      "old-p-1 b-old synced 1",  "old-m-1 b-old synced 1",   "old-m-2 b-old synced 1",
      "old-k-1 b-old synced 1",
  };
  EXPECT_EQ(outbox_states(), after_push);
  EXPECT_EQ(lines_of(*db().lock(),
                     "SELECT provisional_no || ' ' || ifnull(receipt_no, 'none') FROM sales"
                     " ORDER BY rowid"),
            (std::vector<std::string>{"V037-001 R-0001", "V037-002 none"}));

  // A second pass has nothing to send.
  cloud_.clear_requests();
  EXPECT_EQ(nlohmann::json::parse(sync_now())["push"]["pushed"], 0);
  EXPECT_EQ(posts(cloud_), std::vector<std::string>{});

  // The old file comes back from a copy: every row is already here, and the
  // pass after it sends nothing either.
  fs::copy_file(home_ / "restored.db", old_path());
  auto again = call("legacy_import");
  ASSERT_TRUE(again.ok) << again.text;
  EXPECT_EQ(again.text, R"({"sales":0,"other_writes":0,"held":0,"printer":false,)"
                        R"("already_here":7,"skipped":0,"renamed_to":")" +
                            old_path().string() + R"(.migrated"})");
  EXPECT_EQ(nlohmann::json::parse(sync_now())["push"]["pushed"], 0);
  EXPECT_EQ(posts(cloud_), std::vector<std::string>{});
  EXPECT_EQ(outbox_states(), after_push);
  EXPECT_EQ(cloud_.bookings().size(), 6u);
}

}  // namespace
}  // namespace qzt
