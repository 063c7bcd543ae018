// The catalog commands through the dispatcher: guards, answers, and that
// they change nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/command_steps.h"
#include "support/schema_store.h"

namespace qzt {
namespace {

// The tests put rows straight into the session's database through exec(), so the mirror is filled
// without running a command and each command then reads what the test wrote.
class CatalogCommands : public testing::CommandStepsFixture {
 protected:
  void SetUp() override {
    // The session has to be set first, because db_ is taken from it. Keeping the handle lets a
    // test write rows and also hand the same database to a second session.
    set_session(state(), testing::schema_session());
    db_ = current_session(state())->db;
  }

  // The ASSERT returns only from this helper, not from the calling test: a bad statement marks the
  // test failed, but its remaining lines still run.
  void exec(const char* sql) {
    auto ran = db_.lock()->exec(sql);
    ASSERT_TRUE(ran.has_value()) << ran.error().message;
  }

  SharedDb db_;
};

constexpr const char* kCommands[] = {"products", "customers", "money_locations"};

TEST_F(CatalogCommands, EveryCommandNeedsASessionAndABusiness) {
  for (const char* command : kCommands) {
    // Signed out again on every pass, since the pass before ended with a session that has no
    // business.
    set_session(state(), std::nullopt);
    auto signed_out = call(command);
    EXPECT_FALSE(signed_out.ok);
    EXPECT_EQ(signed_out.text, "You're signed out.") << command;
    // With a session present but no business in it, the first guard passes and the second one has
    // to answer.
    set_session(state(), testing::schema_session("http://127.0.0.1:1/v1", "t", std::nullopt));
    auto no_business = call(command);
    EXPECT_FALSE(no_business.ok);
    EXPECT_EQ(no_business.text, "Pick a business first.") << command;
  }
}

TEST_F(CatalogCommands, AnswerTheActiveBusinesssMirrorAndSendNothing) {
  // Only p1 may come back: p2 belongs to biz-1 but has is_active 0, and p3 is active but belongs
  // to biz-2.
  exec(
      "INSERT INTO products (id, business_id, name, category, price_minor, currency,"
      " track_stock, available_qty, is_active, unit, unit_scale) VALUES"
      " ('p1', 'biz-1', 'Sugar', NULL, 4500, 'UGX', 1, 12, 1, 'kg', 1000),"
      " ('p2', 'biz-1', 'Gone', NULL, 1, 'UGX', 0, 0, 0, 'each', 1),"
      " ('p3', 'biz-2', 'Elsewhere', NULL, 1, 'KES', 0, 0, 1, 'each', 1)");
  exec(
      "INSERT INTO customers (id, business_id, name, phone, credit_balance_minor) VALUES"
      " ('c1', 'biz-1', 'Amina', NULL, -300)");
  exec(
      "INSERT INTO money_locations (id, business_id, type, label, currency, balance_minor,"
      " sort_order) VALUES ('m1', 'biz-1', 'cash', 'Drawer', 'UGX', 9000, 0)");
  // Answers are compared as exact text, so key order counts as well as values. For p1, track_stock
  // 1 becomes true, the NULL category and the unset sku become null, and is_active does not
  // appear. The customer's -300 keeps its sign.
  const std::pair<const char*, const char*> expected[] = {
      {"products",
       R"([{"id":"p1","name":"Sugar","category":null,"price_minor":4500,"currency":"UGX",)"
       R"("sku":null,"barcode":null,"unit_label":null,"track_stock":true,"available_qty":12,)"
       R"("image_thumb_url":null,"unit":"kg","unit_scale":1000}])"},
      {"customers", R"([{"id":"c1","name":"Amina","phone":null,"credit_balance_minor":-300}])"},
      {"money_locations",
       R"([{"id":"m1","type":"cash","label":"Drawer","currency":"UGX","balance_minor":9000}])"},
  };
  for (auto [command, answer] : expected) {
    auto got = call(command);
    ASSERT_TRUE(got.ok) << got.text;
    EXPECT_EQ(got.text, answer);
    EXPECT_EQ(steps(), std::vector<std::string>{}) << command;
  }
  // Another business sees an empty mirror, not a failure.
  set_session(state(), CurrentSession("http://127.0.0.1:1/v1", User{"user-1", {}, {}, {}}, "t",
                                      testing::test_business("biz-3"), db_));
  // The database still holds the biz-1 and biz-2 rows, so "[]" shows that rows are chosen by the
  // session's business.
  for (const char* command : kCommands) EXPECT_EQ(call(command).text, "[]") << command;
}

TEST_F(CatalogCommands, AWrongStorageClassAnywhereAnswersTheStoresText) {
  // SQLite keeps 1.5 as a REAL even in an integer column, because converting it would lose the
  // fraction. The sound row p1 beside it must not turn the answer into a partial list.
  exec(
      "INSERT INTO products (id, business_id, name, price_minor, currency, available_qty)"
      " VALUES ('p1', 'biz-1', 'Fine', 1, 'UGX', 1), ('p2', 'biz-1', 'Broken', 1, 'UGX', 1.5)");
  // The word 'lots' cannot become a number, so it stays TEXT in a column that is read as an
  // amount.
  exec(
      "INSERT INTO customers (id, business_id, name, credit_balance_minor) VALUES"
      " ('c1', 'biz-1', 'Fine', 0), ('c2', 'biz-1', 'Broken', 'lots')");
  // x'41' is a BLOB; SQLite does not turn it into the text "A", so reading the label as text has
  // to fail.
  exec(
      "INSERT INTO money_locations (id, business_id, type, label, currency, balance_minor)"
      " VALUES ('m1', 'biz-1', 'cash', x'41', 'UGX', 0)");
  for (const char* command : kCommands) {
    auto got = call(command);
    EXPECT_FALSE(got.ok) << command;
    // Only the shared beginning is checked, as the three tables fail on different columns and
    // types.
    EXPECT_TRUE(got.text.starts_with("local database: Invalid column type ")) << got.text;
    EXPECT_EQ(steps(), std::vector<std::string>{}) << command;
  }
}

}  // namespace
}  // namespace qzt
