// Held tickets against the test shop (support/till_catalog.h): the label
// rules, the pricing of the stored total, what saving refuses, and listing
// and taking tickets back.
#include "till/holds.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/db_helpers.h"
#include "support/migrated_store.h"
#include "support/till_catalog.h"

namespace qzt {
namespace {

using test::exec_ok;
using test::kTillBusiness;
using test::scalar;
using test::text_of;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

std::vector<CartLine> lines_of(std::string_view json_text) {
  auto lines = json::read<std::vector<CartLine>>(json_text);
  EXPECT_TRUE(lines.has_value()) << json_text << ": " << lines.error().message;
  return lines.value_or(std::vector<CartLine>{});
}

class Holds : public ::testing::Test {
 protected:
  void SetUp() override { test::seed_till_shop(db_); }

  std::expected<HeldSale, TillError> save(std::string_view lines_json,
                                          std::string_view label = "Table 4",
                                          std::optional<std::string> customer = std::nullopt,
                                          std::string_view at = "2024-01-31T12:00:00.000Z") {
    return save_hold(db_, kTillBusiness, label, customer, lines_of(lines_json), at);
  }

  int64_t rows() { return scalar(db_, "SELECT count(*) FROM held_sales"); }

  Db db_ = test::migrated_memory_db();
};

TEST_F(Holds, ASavedTicketIsStoredAndAnsweredAsItWasGiven) {
  auto held = save(R"([{"product_id":"SODA","qty":2,"note":"  cold "},)"
                   R"({"product_id":"CHEESE","qty":340,"unit_price_minor":1200},)"
                   R"({"product_id":"SODA","qty":3}])",
                   " Table 4 ", " Ama ");
  ASSERT_TRUE(held.has_value()) << till_error_text(held.error());
  EXPECT_TRUE(held->id.starts_with("hold-")) << held->id;
  EXPECT_EQ(held->id.size(), 41u);
  // Two soda lines stay two lines; the note is kept as it came.
  EXPECT_EQ(json::write(*held),
            R"({"id":")" + held->id +
                R"(","label":"Table 4","customer_name":"Ama","lines":[)"
                R"({"product_id":"SODA","qty":2,"note":"  cold "},)"
                R"({"product_id":"CHEESE","qty":340,"unit_price_minor":1200},)"
                R"({"product_id":"SODA","qty":3}],"total_minor":7908,"currency":"UGX",)"
                R"("created_at":"2024-01-31T12:00:00.000Z"})");
  EXPECT_EQ(text_of(db_,
                    "SELECT id || '|' || business_id || '|' || label || '|' || customer_name ||"
                    " '|' || total_minor || '|' || currency || '|' || created_at FROM held_sales"),
            held->id + "|B1|Table 4|Ama|7908|UGX|2024-01-31T12:00:00.000Z");
  EXPECT_EQ(text_of(db_, "SELECT lines_json FROM held_sales"),
            R"([{"product_id":"SODA","qty":2,"note":"  cold "},)"
            R"({"product_id":"CHEESE","qty":340,"unit_price_minor":1200},)"
            R"({"product_id":"SODA","qty":3}])");
  // A hold is no sale: no outbox row, no stock moved, no number drawn.
  EXPECT_EQ(test::till_written(db_), "none 0 0 RICE=5000,SODA=10");

  auto again = save(R"([{"product_id":"BREAD","qty":1}])");
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(again->id, held->id);
}

TEST_F(Holds, TheLabelTable) {
  const std::string seventy(70, 'x');
  std::string accented;  // 61 characters of two bytes each
  for (int i = 0; i < 61; ++i) accented += "\u00e9";
  struct Case {
    std::string label;
    std::optional<std::string> customer;
    std::string stored_label;
    std::optional<std::string> stored_customer;
  } cases[] = {
      {"Table 4", std::nullopt, "Table 4", std::nullopt},
      {"   ", " Ann ", "Ann", "Ann"},
      {"   ", std::nullopt, "Held ticket", std::nullopt},
      {"", "   ", "Held ticket", std::nullopt},
      {"\u3000\t\n", "\u00a0", "Held ticket", std::nullopt},  // Unicode white space
      {"Bar", "  ", "Bar", std::nullopt},
      {" Ann's order ", "Ann", "Ann's order", "Ann"},
      {seventy, std::nullopt, std::string(60, 'x'), std::nullopt},
      {accented.substr(0, 120) + " ", std::nullopt, accented.substr(0, 120), std::nullopt},
      {accented, std::nullopt, accented.substr(0, 120), std::nullopt},
      // Cut after the trim: the 60 characters are counted from the first
      // one that is not white space.
      {"  " + seventy, std::nullopt, std::string(60, 'x'), std::nullopt},
      // The customer's name is not cut.
      {"", seventy, seventy, seventy},
  };
  for (const Case& c : cases) {
    auto held = save(R"([{"product_id":"BREAD","qty":1}])", c.label, c.customer);
    ASSERT_TRUE(held.has_value()) << c.label;
    EXPECT_EQ(held->label, c.stored_label) << "'" << c.label << "'";
    EXPECT_EQ(held->customer_name, c.stored_customer) << "'" << c.label << "'";
    EXPECT_EQ(text_of(db_, "SELECT label FROM held_sales WHERE id = '" + held->id + "'"),
              c.stored_label);
    EXPECT_EQ(text_of(db_, "SELECT coalesce(customer_name, 'NULL') FROM held_sales WHERE id = '" +
                               held->id + "'"),
              c.stored_customer.value_or("NULL"));
  }
}

TEST_F(Holds, ThePricingTable) {
  exec_ok(db_,
          "INSERT INTO products (id, business_id, name, price_minor, currency, track_stock,"
          " available_qty, unit, unit_scale) VALUES"
          " ('KES', 'B1', 'Chai', 100, 'KES', 0, 0, 'each', 1),"
          " ('BIG', 'B1', 'Big', 9223372036854775807, 'UGX', 0, 0, 'each', 1),"
          " ('BIGKG', 'B1', 'Big kg', 10000000000000000, 'UGX', 0, 0, 'kg', 1000),"
          " ('ZERO', 'B1', 'Odd scale', 700, 'UGX', 0, 0, 'each', 0),"
          " ('FIVE', 'B1', 'Rice 5000', 5000, 'UGX', 1, 0, 'kg', 1000)");
  struct Case {
    const char* lines;
    int64_t total;
    const char* currency;
  } cases[] = {
      {R"([{"product_id":"SODA","qty":2},{"product_id":"SODA","qty":3}])", 7500, "UGX"},
      {R"([{"product_id":"FIVE","qty":1500}])", 7500, "UGX"},
      {R"([{"product_id":"FIVE","qty":1}])", 5, "UGX"},
      {R"([{"product_id":"CHEESE","qty":1500}])", 1499, "UGX"},  // 1498.5 away from zero
      {R"([{"product_id":"CHEESE","qty":-1500}])", -1499, "UGX"},
      {R"([{"product_id":"CHEESE","qty":500}])", 500, "UGX"},  // 499.5
      {R"([{"product_id":"CHEESE","qty":1}])", 1, "UGX"},      // 0.999
      {R"([{"product_id":"SODA","qty":2,"unit_price_minor":0}])", 0, "UGX"},
      {R"([{"product_id":"SODA","qty":2,"unit_price_minor":-100}])", -200, "UGX"},
      {R"([{"product_id":"SODA","qty":0}])", 0, "UGX"},
      {R"([{"product_id":"SODA","qty":-3}])", -4500, "UGX"},
      {R"([{"product_id":"SODA","qty":500}])", 750000, "UGX"},  // past the stock: no check
      {R"([{"product_id":"DEP","qty":3}])", -1500, "UGX"},
      {R"([{"product_id":"ZERO","qty":3}])", 2100, "UGX"},  // a scale below 2 divides nothing
      // The first line's currency, whatever the others.
      {R"([{"product_id":"KES","qty":1},{"product_id":"SODA","qty":1}])", 1600, "KES"},
      {R"([{"product_id":"SODA","qty":1},{"product_id":"KES","qty":1}])", 1600, "UGX"},
      // Past the 64-bit range: each line exact in 128 bits, then held.
      {R"([{"product_id":"BIG","qty":2}])", kMax, "UGX"},
      {R"([{"product_id":"BIG","qty":-2}])", kMin, "UGX"},
      {R"([{"product_id":"BIG","qty":1},{"product_id":"BIG","qty":1}])", kMax, "UGX"},
      {R"([{"product_id":"BIG","qty":1},{"product_id":"BIG","qty":1},)"
       R"({"product_id":"BIG","qty":-1}])",
       kMax, "UGX"},
      {R"([{"product_id":"BIG","qty":1},{"product_id":"SODA","qty":-1}])", kMax - 1500, "UGX"},
      {R"([{"product_id":"SODA","qty":9223372036854775807,"unit_price_minor":-9223372036854775807},)"
       R"({"product_id":"SODA","qty":1,"unit_price_minor":9223372036854775807}])",
       -1, "UGX"},  // the first line held at the minimum
      // 10^16 x 10^4 leaves 64 bits before the scale brings it back: 10^17.
      {R"([{"product_id":"BIGKG","qty":10000}])", 100000000000000000, "UGX"},
  };
  for (const Case& c : cases) {
    auto held = save(c.lines);
    ASSERT_TRUE(held.has_value()) << c.lines << ": " << till_error_text(held.error());
    EXPECT_EQ(held->total_minor, c.total) << c.lines;
    EXPECT_EQ(held->currency, c.currency) << c.lines;
    EXPECT_EQ(scalar(db_, "SELECT total_minor FROM held_sales WHERE id = '" + held->id + "'"),
              c.total)
        << c.lines;
  }
}

TEST_F(Holds, SavingRefusesAnEmptyTicketOrAProductNotInTheCatalog) {
  exec_ok(db_,
          "INSERT INTO products (id, business_id, name, price_minor, currency, track_stock,"
          " available_qty, is_active) VALUES ('OLD', 'B1', 'Old', 10, 'UGX', 0, 0, 0),"
          " ('B2ONLY', 'B2', 'Elsewhere', 10, 'UGX', 0, 0, 1)");
  const std::pair<const char*, const char*> cases[] = {
      {"[]", "The ticket is empty."},
      {R"([{"product_id":"SODA","qty":1},{"product_id":"GONE","qty":1},)"
       R"({"product_id":"NONE","qty":1}])",
       "GONE isn't in this till's catalog any more. Sync, then try again."},
      {R"([{"product_id":"OLD","qty":1}])",
       "OLD isn't in this till's catalog any more. Sync, then try again."},
      {R"([{"product_id":"B2ONLY","qty":1}])",
       "B2ONLY isn't in this till's catalog any more. Sync, then try again."},
      {R"([{"product_id":"soda","qty":1}])",
       "soda isn't in this till's catalog any more. Sync, then try again."},
  };
  for (auto [lines, text] : cases) {
    auto held = save(lines, "", "Ann");
    ASSERT_FALSE(held.has_value()) << lines;
    EXPECT_EQ(till_error_text(held.error()), text);
  }
  EXPECT_EQ(rows(), 0);

  exec_ok(db_,
          "CREATE TRIGGER fail BEFORE INSERT ON held_sales"
          " BEGIN SELECT RAISE(ABORT, 'disk on fire'); END");
  auto failed = save(R"([{"product_id":"SODA","qty":1}])");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().is<till_error::Store>());
  EXPECT_EQ(till_error_text(failed.error()), "local database: disk on fire");
  EXPECT_EQ(rows(), 0);
}

// In the order held: the ticket held first leads even when the clock was set
// back after it.
TEST_F(Holds, ListedInTheOrderHeldPerBusinessAndTakenOnce) {
  exec_ok(db_,
          "INSERT INTO held_sales VALUES"
          " ('hold-late', 'B1', 'Late', NULL, '[]', 10, 'UGX', '2024-01-31T12:00:00.002Z'),"
          " ('hold-early', 'B1', 'Early', 'Ann', '[{\"product_id\":\"SODA\",\"qty\":2}]', 3000,"
          "  'UGX', '2024-01-31T12:00:00.001Z'),"
          " ('hold-other', 'B2', 'Other', NULL, '[]', 5, 'UGX', '2024-01-31T12:00:00.000Z')");
  auto listed = list_holds(db_, "B1");
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(json::write(*listed),
            R"([{"id":"hold-late","label":"Late","customer_name":null,"lines":[],)"
            R"("total_minor":10,"currency":"UGX","created_at":"2024-01-31T12:00:00.002Z"},)"
            R"({"id":"hold-early","label":"Early","customer_name":"Ann",)"
            R"("lines":[{"product_id":"SODA","qty":2}],"total_minor":3000,"currency":"UGX",)"
            R"("created_at":"2024-01-31T12:00:00.001Z"}])");
  auto none = list_holds(db_, "B3");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  struct Take {
    const char* business;
    const char* id;
    const char* label;  // nullptr: none
  } takes[] = {
      {"B1", "hold-other", nullptr},  // another business's ticket
      {"B1", "HOLD-EARLY", nullptr}, {"B1", "hold-early ", nullptr},
      {"B1", "hold-early", "Early"}, {"B1", "hold-early", nullptr},  // taken once
      {"B2", "hold-other", "Other"},
  };
  for (const Take& t : takes) {
    auto taken = take_hold(db_, t.business, t.id);
    ASSERT_TRUE(taken.has_value()) << t.id;
    EXPECT_EQ(taken->has_value(), t.label != nullptr) << t.id;
    if (*taken && t.label) {
      EXPECT_EQ((*taken)->label, t.label);
    }
  }
  EXPECT_EQ(text_of(db_, "SELECT group_concat(id) FROM held_sales"), "hold-late");
}

TEST_F(Holds, UnreadableLinesStillListTheTicketAWrongTypeFailsTheList) {
  const std::pair<const char*, const char*> cases[] = {
      {"{}", "[]"},
      {"not json", "[]"},
      {"[1,2]", "[]"},
      {R"([{"product_id":"SODA"}])", "[]"},
      {R"([{"product_id":"SODA","qty":1,"qty":2}])", "[]"},
      {R"([{"product_id":"SODA","qty":1}] x)", "[]"},
      {R"( [{"product_id":"SODA","qty":1,"unit_price_minor":null,"note":null}] )",
       R"([{"product_id":"SODA","qty":1}])"},
      {R"([["SODA",2,150]])", R"([{"product_id":"SODA","qty":2,"unit_price_minor":150}])"},
  };
  for (auto [lines_json, lines] : cases) {
    exec_ok(db_, "DELETE FROM held_sales");
    auto insert = db_.prepare(
        "INSERT INTO held_sales VALUES ('hold-1', 'B1', 'L', NULL, ?1, 0, 'UGX', 'now')");
    ASSERT_TRUE(insert.has_value());
    ASSERT_TRUE(insert->bind(1, lines_json).run().has_value());
    auto listed = list_holds(db_, "B1");
    ASSERT_TRUE(listed.has_value()) << lines_json;
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(json::write(listed->front().lines), lines) << lines_json;
  }

  exec_ok(db_, "UPDATE held_sales SET total_minor = 'many'");
  auto listed = list_holds(db_, "B1");
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(db_error_text(listed.error()),
            "local database: Invalid column type Text at index: 4, name: total_minor");
  // Taking reads the list first: the damaged row fails it and stays.
  auto taken = take_hold(db_, "B1", "hold-1");
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(rows(), 1);
}

TEST_F(Holds, AFailedDeleteKeepsTheTicket) {
  auto held = save(R"([{"product_id":"SODA","qty":1}])");
  ASSERT_TRUE(held.has_value());
  exec_ok(db_,
          "CREATE TRIGGER keep BEFORE DELETE ON held_sales"
          " BEGIN SELECT RAISE(ABORT, 'read-only'); END");
  auto taken = take_hold(db_, kTillBusiness, held->id);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(db_error_text(taken.error()), "local database: read-only");
  EXPECT_EQ(rows(), 1);
}

}  // namespace
}  // namespace qzt
