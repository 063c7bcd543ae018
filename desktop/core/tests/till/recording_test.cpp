// Recording a charged sale: the provisional counter, the rows it writes,
// and a failure at any statement leaving the store as it was.
#include "till/recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/db_helpers.h"
#include "support/migrated_store.h"
#include "support/till_catalog.h"
#include "till/provisional_no.h"

namespace qzt {
namespace {

using test::exec_ok;
using test::kTillBusiness;
using test::kTillNow;
using test::scalar;
using test::text_of;

// Uses EXPECT because ASSERT can only stand in a function returning void. Text that does not parse
// is reported as a failure, and the caller goes on with an empty request.
ChargeRequest request_of(std::string_view json_text) {
  auto request = json::read<ChargeRequest>(json_text);
  EXPECT_TRUE(request.has_value()) << request.error().message;
  return request.value_or(ChargeRequest{});
}

// SODA is on two lines, at its own price and at 1200, so its stock must fall by 3 in all. The
// spaces around the name are there to be trimmed. It is a global, so request_of runs for it during
// static initialisation, outside any test.
const ChargeRequest kSodaAndRice =
    request_of(R"({"lines":[{"product_id":"SODA","qty":2},{"product_id":"RICE","qty":250},)"
               R"({"product_id":"SODA","qty":1,"unit_price_minor":1200,"note":"cold"}],)"
               R"("money_location_id":"CASH","customer_name":" Ama ","tendered_minor":10000})");

// Returns the stored text and not a number, so the tests also see how the counter is written.
std::string counter(Db& db, const std::string& business = kTillBusiness) {
  return text_of(db, "SELECT value FROM meta WHERE key = 'provisional_seq:" + business + "'");
}

TEST(ProvisionalNumbers, TheCounterTable) {
  struct Case {
    // Without a value there is no row at all, which is a different case from a row holding an
    // empty text; both start at 1. The whole text must be an integer within 64 bits to count. A
    // plus sign, a minus sign and leading zeros are accepted; a space on either side, a fraction
    // or letters make the counter start again.
    std::optional<const char*> stored;
    // The next number, padded to four digits with the sign kept apart: after 5 comes P-0006, after
    // -5 comes P--0004, and 10000 simply grows longer.
    const char* number;
    // Plain decimal without padding: a stored 007 gives P-0008 and leaves 8.
    const char* stored_after;
  } cases[] = {
      {std::nullopt, "P-0001", "1"},
      {"41", "P-0042", "42"},
      {"9998", "P-9999", "9999"},
      {"9999", "P-10000", "10000"},
      {"abc", "P-0001", "1"},
      {"+5", "P-0006", "6"},
      {"007", "P-0008", "8"},
      {" 5", "P-0001", "1"},
      {"5 ", "P-0001", "1"},
      {"", "P-0001", "1"},
      {"1.5", "P-0001", "1"},
      {"-5", "P--0004", "-4"},
      {"-1", "P-0000", "0"},
      {"-10000", "P--9999", "-9999"},
      {"-9223372036854775808", "P--9223372036854775807", "-9223372036854775807"},
      {"9223372036854775806", "P-9223372036854775807", "9223372036854775807"},
      // No 64-bit number follows the maximum: the counter starts again.
      {"9223372036854775807", "P-0001", "1"},
      {"9223372036854775808", "P-0001", "1"},
  };
  for (const auto& c : cases) {
    Db db = test::migrated_memory_db();
    // An absent value leaves the table without the row, so that case covers the first draw a
    // business ever makes.
    if (c.stored) {
      exec_ok(db,
              std::string("INSERT INTO meta VALUES ('provisional_seq:B1', '") + *c.stored + "')");
    }
    auto number = next_provisional_no(db, kTillBusiness);
    ASSERT_TRUE(number.has_value()) << number.error().message;
    EXPECT_EQ(*number, c.number) << c.stored.value_or("(absent)");
    // The number handed out and the one stored must move together, or the next draw would repeat
    // or skip one.
    EXPECT_EQ(counter(db), c.stored_after) << c.stored.value_or("(absent)");
  }
}

TEST(ProvisionalNumbers, EachBusinessCountsOnItsOwn) {
  Db db = test::migrated_memory_db();
  exec_ok(db, "INSERT INTO meta VALUES ('provisional_seq:B2', '41')");
  // The draws are mixed so that a counter shared between businesses would show. The business id is
  // matched exactly: "b1" and "B1 " differ from B1 by case and by a space, and each begins at 1.
  const std::pair<const char*, const char*> draws[] = {
      {"B1", "P-0001"}, {"B2", "P-0042"}, {"B1", "P-0002"},  {"B1", "P-0003"},
      {"B2", "P-0043"}, {"b1", "P-0001"}, {"B1 ", "P-0001"},
  };
  for (auto [business, number] : draws) {
    auto drawn = next_provisional_no(db, business);
    ASSERT_TRUE(drawn.has_value());
    EXPECT_EQ(*drawn, number) << business;
  }
  // Three draws from nothing give 3, and two from 41 give 43; the two look-alike ids have moved
  // neither.
  EXPECT_EQ(counter(db, "B1"), "3");
  EXPECT_EQ(counter(db, "B2"), "43");
}

class Recording : public ::testing::Test {
 protected:
  // googletest builds a new fixture object for each test, so db_ is a new store every time,
  // already migrated by its initialiser when the shop is seeded here.
  void SetUp() override { test::seed_till_shop(db_); }

  // One text for all that a charge changes: the counter, the counts of outbox and sales rows, and
  // the stock of RICE and SODA. Comparing it before and after shows whether anything was written.
  std::string state() { return test::till_written(db_); }

  Db db_ = test::migrated_memory_db();
};

TEST_F(Recording, OneSaleWritesItsCounterOutboxRowSalesRowAndStock) {
  auto sale = charge_ticket(db_, kTillBusiness, kSodaAndRice, kTillNow);
  ASSERT_TRUE(sale.has_value()) << till_error_text(sale.error());
  const std::string& ref = sale->client_ref;
  // Rice falls from 5000 by 250; soda falls from 10 by 2 and by 1, both lines together.
  EXPECT_EQ(state(), "1 1 1 RICE=4750,SODA=7");

  // The coalesce calls are needed because joining a NULL with || makes the whole text NULL.
  EXPECT_EQ(text_of(db_,
                    "SELECT client_ref || '|' || business_id || '|' || kind || '|' || method ||"
                    " '|' || path || '|' || status || '|' || attempts || '|' ||"
                    " coalesce(error, 'NULL') || '|' || coalesce(result_json, 'NULL') || '|' ||"
                    " created_at || '|' || coalesce(synced_at, 'NULL') FROM outbox"),
            ref + "|B1|pos_sale|POST|/pos/sales|queued|0|NULL|NULL|2024-01-31T12:00:00.000Z|NULL");
  // The keys stand in alphabetical order. The name is trimmed, the missing customer_id is sent as
  // null, and a unit price is sent only for the line whose price the request set. The total and
  // the cash tendered are not in it.
  EXPECT_EQ(text_of(db_, "SELECT payload_json FROM outbox"),
            R"({"client_ref":")" + ref +
                R"(","customer_id":null,"customer_name":"Ama","lines":[)"
                R"({"product_id":"SODA","qty":2},{"product_id":"RICE","qty":250},)"
                R"({"line_note":"cold","product_id":"SODA","qty":1,"unit_price_minor":1200}],)"
                R"("money_location_id":"CASH","occurred_at":"2024-01-31T12:00:00.000Z"})");

  // 3000 + 1250 + 1200 = 5450, rounded to 5450 (a multiple of 50).
  EXPECT_EQ(text_of(db_,
                    "SELECT client_ref || '|' || business_id || '|' || provisional_no || '|' ||"
                    " money_location_id || '|' || money_location_label || '|' || customer_name ||"
                    " '|' || currency || '|' || total_minor || '|' || tendered_minor || '|' ||"
                    " created_at || '|' || rounding_minor FROM sales"),
            ref + "|B1|P-0001|CASH|Cash|Ama|UGX|5450|10000|2024-01-31T12:00:00.000Z|0");
  // The conditions are joined into one value, 1 only if all five columns are NULL; a new sale has
  // no receipt, server transaction or return yet.
  EXPECT_EQ(scalar(db_,
                   "SELECT receipt_no IS NULL AND transaction_id IS NULL AND fiscal_json IS NULL"
                   " AND returned_at IS NULL AND return_reason IS NULL FROM sales"),
            1);
  // Rice is 5000 x 250 / 1000 = 1250. Only the line sold at 1200 keeps the original price of 1500
  // beside it; the others have null there.
  EXPECT_EQ(text_of(db_, "SELECT lines_json FROM sales"),
            R"([{"product_id":"SODA","name":"Soda","qty":2,"unit_price_minor":1500,)"
            R"("line_total_minor":3000,"original_unit_price_minor":null,"note":null,"unit":null,)"
            R"("unit_scale":null},{"product_id":"RICE","name":"Rice","qty":250,)"
            R"("unit_price_minor":5000,"line_total_minor":1250,"original_unit_price_minor":null,)"
            R"("note":null,"unit":"kg","unit_scale":1000},{"product_id":"SODA","name":"Soda",)"
            R"("qty":1,"unit_price_minor":1200,"line_total_minor":1200,)"
            R"("original_unit_price_minor":1500,"note":"cold","unit":null,"unit_scale":null}])");

  // The change is 10000 - 5450 = 4550. The lines are taken from the stored column, so the answer
  // must match what was written, character for character.
  EXPECT_EQ(json::write(*sale),
            R"({"client_ref":")" + ref +
                R"(","provisional_no":"P-0001","receipt_no":null,"status":"queued",)"
                R"("error":null,"money_location_id":"CASH","money_location_label":"Cash",)"
                R"("customer_name":"Ama","currency":"UGX","total_minor":5450,)"
                R"("tendered_minor":10000,"change_minor":4550,"lines":)" +
                text_of(db_, "SELECT lines_json FROM sales") +
                R"(,"fiscal":null,"created_at":"2024-01-31T12:00:00.000Z",)"
                R"("transaction_id":null,"returned_at":null,"return_reason":null,)"
                R"("rounding_minor":0})");

  // The next sale has its own reference and the next number.
  auto next = charge_ticket(db_, kTillBusiness, kSodaAndRice, kTillNow);
  ASSERT_TRUE(next.has_value());
  EXPECT_NE(next->client_ref, ref);
  EXPECT_EQ(next->provisional_no, "P-0002");
  // A second 250 of rice and 3 of soda come off what the first sale left: 4750 to 4500 and 7 to 4.
  EXPECT_EQ(state(), "2 2 2 RICE=4500,SODA=4");
}

TEST_F(Recording, StockIsLoweredOnlyForTheBusinesssTrackedProduct) {
  // A tracked product of another business with the same name; its 10 must stay 10.
  exec_ok(db_,
          "INSERT INTO products (id, business_id, name, price_minor, currency, track_stock,"
          " available_qty) VALUES ('SODA-B2', 'B2', 'Soda', 1500, 'UGX', 1, 10)");
  auto sale = charge_ticket(
      db_, kTillBusiness,
      request_of(R"({"lines":[{"product_id":"BREAD","qty":4},{"product_id":"SODA","qty":1}],)"
                 R"("money_location_id":"BANK"})"),
      kTillNow);
  ASSERT_TRUE(sale.has_value());
  // BREAD sold 4 and stays at 0, not -4, because its stock is not tracked. The inner query puts
  // the rows in order, as group_concat promises none of its own.
  EXPECT_EQ(text_of(db_,
                    "SELECT group_concat(id || '=' || available_qty, ',') FROM"
                    " (SELECT id, available_qty FROM products ORDER BY id)"),
            "BREAD=0,CHEESE=0,DEP=0,RICE=5000,SODA=9,SODA-B2=10");
}

// A failure at any statement of the transaction, injected with a trigger or
// a deferred constraint that only COMMIT checks, rolls the whole sale back
// and leaves the connection ready for the next one.
TEST_F(Recording, AFailureAnywhereInTheTransactionLeavesNothingBehind) {
  // The row must exist beforehand: the first case's trigger fires on an UPDATE of meta, and
  // without a row there would be nothing to update.
  exec_ok(db_, "INSERT INTO meta VALUES ('provisional_seq:B1', '41')");
  struct Case {
    const char* at;
    const char* inject;
    // Each trigger is called fail, so it must be gone before the next case creates its own, and
    // before the sale at the end.
    const char* undo;
    const char* text;
  } cases[] = {
      {"the counter",
       "CREATE TRIGGER fail BEFORE UPDATE ON meta BEGIN SELECT RAISE(ABORT, 'counter down'); END",
       "DROP TRIGGER fail", "local database: counter down"},
      {"the outbox row",
       "CREATE TRIGGER fail BEFORE INSERT ON outbox BEGIN SELECT RAISE(ABORT, 'outbox full'); END",
       "DROP TRIGGER fail", "local database: outbox full"},
      {"the sales row",
       "CREATE TRIGGER fail BEFORE INSERT ON sales BEGIN SELECT RAISE(ABORT, 'disk on fire'); END",
       "DROP TRIGGER fail", "local database: disk on fire"},
      {"the second stock update",
       "CREATE TRIGGER fail BEFORE UPDATE ON products WHEN old.id = 'RICE'"
       " BEGIN SELECT RAISE(ABORT, 'no rice'); END",
       "DROP TRIGGER fail", "local database: no rice"},
      {"the commit",
       "PRAGMA foreign_keys = ON; CREATE TABLE parent (id TEXT PRIMARY KEY);"
       " CREATE TABLE child (id TEXT REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"
       " CREATE TRIGGER fail AFTER INSERT ON sales BEGIN INSERT INTO child VALUES ('x'); END",
       "DROP TRIGGER fail; DROP TABLE child; DROP TABLE parent",
       "local database: FOREIGN KEY constraint failed"},
  };
  const std::string before = state();
  // Fixes the starting point, so that the comparisons in the loop are known to be against an
  // unsold shop.
  ASSERT_EQ(before, "41 0 0 RICE=5000,SODA=10");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    exec_ok(db_, c.inject);
    auto sale = charge_ticket(db_, kTillBusiness, kSodaAndRice, kTillNow);
    ASSERT_FALSE(sale.has_value());
    // The injected text must come back as a store error, not as a refusal of the ticket.
    EXPECT_TRUE(sale.error().is<till_error::Store>());
    EXPECT_EQ(till_error_text(sale.error()), c.text);
    // SQLite reports autocommit as off while a transaction is open. This has to be checked apart
    // from the rows, because a transaction left open would make the next BEGIN fail.
    EXPECT_NE(sqlite3_get_autocommit(db_.handle()), 0) << "left inside the transaction";
    EXPECT_EQ(state(), before);
    exec_ok(db_, c.undo);
  }
  auto sale = charge_ticket(db_, kTillBusiness, kSodaAndRice, kTillNow);
  ASSERT_TRUE(sale.has_value()) << till_error_text(sale.error());
  // Five failed charges have used up no number: the counter is rolled back with the rest, so the
  // sale after 41 is still 42.
  EXPECT_EQ(sale->provisional_no, "P-0042");
  EXPECT_EQ(state(), "42 1 1 RICE=4750,SODA=7");
}

// How the payload carries one field of the answered sale: under its key,
// with the check of a charge's payload against the sale, or not at all, with
// the reason it is not sent.
struct PayloadField {
  const char* field;  // of the Sale record
  // Null for a field that stays on this computer. A row has either a key with its check or a
  // reason, never both; the test below holds the table to that.
  const char* key;    // of the payload, when sent
  // Reads the payload with at(), which throws on a missing key, so the test makes sure the key is
  // there before calling it.
  bool (*carried)(const Sale& sale, const nlohmann::json& payload);
  const char* kept_because;  // when not sent
};

// Each line as payload_line() sends it.
bool same_lines(const Sale& sale, const nlohmann::json& payload) {
  const nlohmann::json& lines = payload.at("lines");
  // The sizes are compared first, so the index below is valid in both lists.
  if (!lines.is_array() || lines.size() != sale.lines.size()) return false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const SaleLine& line = sale.lines[i];
    const nlohmann::json& sent = lines[i];
    // The original price is set on a line only when the request gave its own price, and only then
    // does the payload carry one. Otherwise the server is left to use its own.
    const bool price_sent = line.original_unit_price_minor.has_value();
    // Presence is compared both ways, so a price or note sent without need fails like one left
    // out. The checks of presence stand before the reads of the values, because at() throws on a
    // missing key.
    if (sent.at("product_id") != line.product_id || sent.at("qty") != line.qty ||
        sent.contains("unit_price_minor") != price_sent ||
        (price_sent && sent.at("unit_price_minor") != line.unit_price_minor) ||
        sent.contains("line_note") != line.note.has_value() ||
        (line.note && sent.at("line_note") != *line.note)) {
      return false;
    }
  }
  return true;
}

// The rows stand in the order in which the Sale record is written, since the test compares the
// names as a sequence. The checks capture nothing, which is what lets them convert to plain
// function pointers.
const PayloadField kPayloadFields[] = {
    {"client_ref", "client_ref",
     [](const Sale& s, const nlohmann::json& p) { return p.at("client_ref") == s.client_ref; },
     nullptr},
    {"provisional_no", nullptr, nullptr,
     "the till's own number until the server gives its receipt's"},
    {"receipt_no", nullptr, nullptr, "the server's answer"},
    {"status", nullptr, nullptr, "the state of the outbox row that carries the payload"},
    {"error", nullptr, nullptr, "the state of the outbox row that carries the payload"},
    {"money_location_id", "money_location_id",
     [](const Sale& s, const nlohmann::json& p) {
       // A split sends its legs and the first one's account; the sale's is a leg's.
       if (!p.contains("payments")) return p.at("money_location_id") == s.money_location_id;
       const nlohmann::json& legs = p.at("payments");
       // For a split of BANK 5000 and CASH 7000 the payload must name BANK, its first leg, while
       // the sale may name either of the two.
       return p.at("money_location_id") == legs.at(0).at("money_location_id") &&
              std::any_of(legs.begin(), legs.end(), [&](const nlohmann::json& leg) {
                return leg.at("money_location_id") == s.money_location_id;
              });
     },
     nullptr},
    {"money_location_label", nullptr, nullptr, "the account's name as this till prints it"},
    {"customer_name", "customer_name",
     [](const Sale& s, const nlohmann::json& p) {
       const nlohmann::json& sent = p.at("customer_name");
       // A sale without a name still sends the key, with null; leaving the key out would fail.
       return s.customer_name ? sent == *s.customer_name : sent.is_null();
     },
     nullptr},
    {"currency", nullptr, nullptr, "the server prices the lines in its products' currency"},
    {"total_minor", nullptr, nullptr, "the server prices the lines itself"},
    {"tendered_minor", nullptr, nullptr, "cash handed over at this till, never booked"},
    {"change_minor", nullptr, nullptr, "cash handed back at this till, never booked"},
    {"lines", "lines", same_lines, nullptr},
    {"fiscal", nullptr, nullptr, "the server's answer"},
    {"created_at", "occurred_at",
     [](const Sale& s, const nlohmann::json& p) { return p.at("occurred_at") == s.created_at; },
     nullptr},
    {"transaction_id", nullptr, nullptr, "the server's answer"},
    {"returned_at", nullptr, nullptr, "a return is a write of its own"},
    {"return_reason", nullptr, nullptr, "a return is a write of its own"},
    {"rounding_minor", nullptr, nullptr, "the server rounds the cash it books itself"},
};

// What the payload carries that is no field of the sale: the request's.
const std::set<std::string> kRequestOnlyKeys = {"customer_id", "on_account", "payment_ref",
                                                "payments"};

// Every field of the Sale record is sent in the payload, and checked against
// it, or kept on this computer on purpose; every key of the payload is a
// sent field's or the request's. A new field of Sale (or key of the payload)
// fails here until it is given its row.
TEST(SalePayload, EveryFieldOfTheSaleIsSentOrKeptOnPurpose) {
  // Parsed as ordered_json because plain json sorts its keys and would lose the record's order. An
  // empty Sale is enough, as fields without a value are written too, as null.
  const nlohmann::ordered_json record = nlohmann::ordered_json::parse(json::write(Sale{}));
  std::vector<std::string> fields;
  for (const auto& [key, value] : record.items()) fields.push_back(key);
  std::vector<std::string> rows;
  // Starts with the request's keys; the loop adds those of the sent fields, which gives all the
  // keys a payload may have.
  std::set<std::string> keys = kRequestOnlyKeys;
  for (const PayloadField& row : kPayloadFields) {
    rows.emplace_back(row.field);
    EXPECT_EQ(row.key != nullptr, row.carried != nullptr) << row.field;
    EXPECT_NE(row.key != nullptr, row.kept_because != nullptr) << row.field;
    if (row.key) keys.insert(row.key);
  }
  // Comparing sequences catches a missing row, a row for a field that is gone, and a wrong order
  // alike.
  EXPECT_EQ(rows, fields) << "a field of Sale without its row here, in the record's order";

  // Chosen to vary what is sent: a line with its own price and a note, a split with cash tendered,
  // a sale on account for a known customer, and a payment reference with spaces around it. Between
  // them they set all four of the request's own keys.
  const char* requests[] = {
      R"({"lines":[{"product_id":"SODA","qty":2},{"product_id":"RICE","qty":250},)"
      R"({"product_id":"SODA","qty":1,"unit_price_minor":1200,"note":"cold"}],)"
      R"("money_location_id":"CASH","customer_name":" Ama ","tendered_minor":10000})",
      R"({"lines":[{"product_id":"BREAD","qty":3}],"money_location_id":"CASH",)"
      R"("tendered_minor":10000,"payments":[{"money_location_id":"BANK","amount_minor":5000},)"
      R"({"money_location_id":"CASH","amount_minor":7000}]})",
      R"({"lines":[{"product_id":"BREAD","qty":1}],"money_location_id":"BANK",)"
      R"("on_account":true,"customer_id":"c-9","customer_name":"Ama"})",
      R"({"lines":[{"product_id":"CHEESE","qty":340,"note":"thin"}],"money_location_id":"BANK",)"
      R"("payment_ref":" MP-77 "})",
  };
  for (const char* text : requests) {
    SCOPED_TRACE(text);
    // Each request gets a newly seeded shop, so stock and numbers do not carry over from the one
    // before.
    Db db = test::migrated_memory_db();
    test::seed_till_shop(db);
    auto sale = charge_ticket(db, kTillBusiness, request_of(text), kTillNow);
    ASSERT_TRUE(sale.has_value()) << till_error_text(sale.error());
    const nlohmann::json payload = nlohmann::json::parse(text_of(
        db, "SELECT payload_json FROM outbox WHERE client_ref = '" + sale->client_ref + "'"));
    for (const PayloadField& row : kPayloadFields) {
      // A field kept on this computer has no check to call; its function pointer is null.
      if (!row.key) continue;
      ASSERT_TRUE(payload.contains(row.key)) << row.key;
      EXPECT_TRUE(row.carried(*sale, payload)) << row.field;
    }
    // The other direction: the loop above finds a field that is not sent as the table says, this
    // one a key that the table does not know.
    for (const auto& [key, value] : payload.items()) {
      EXPECT_TRUE(keys.contains(key))
          << "the payload's " << key << " is neither a sent field nor the request's";
    }
  }
}

}  // namespace
}  // namespace qzt
