// Charging a ticket against the test shop (support/till_catalog.h): the
// acceptance table of charges, every refusal in its order, the payment
// rules, and amounts past the 64-bit range.
#include "till/charge.h"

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
using test::kTillNow;
using test::scalar;
using test::text_of;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
const std::string kMaxText = std::to_string(kMax);

std::optional<int64_t> none() { return std::nullopt; }

// A sold line as the charge makes it; `original`, `unit` and `scale` only
// where they belong.
SaleLine sold(std::string id, std::string name, int64_t qty, int64_t price, int64_t total,
              std::optional<int64_t> original = std::nullopt,
              std::optional<std::string> note = std::nullopt,
              std::optional<std::string> unit = std::nullopt,
              std::optional<int64_t> scale = std::nullopt) {
  // Filled by position, so the order here must follow SaleLine's members: quantity, price and
  // total are the same integer type, and swapping two of them would still compile.
  return {std::move(id),   std::move(name), qty,  price, total, original,
          std::move(note), std::move(unit), scale};
}

// One store with the test shop, charged as business B1 at kTillNow.
class Shop {
 public:
  // The db member is initialised before this body runs, so the seeding finds a migrated store.
  // Each Shop builds its own, which is why the numbering can begin at P-0001 again in another
  // case.
  Shop() { test::seed_till_shop(db); }

  std::expected<Sale, TillError> charge(std::string_view request_json) {
    auto request = json::read<ChargeRequest>(request_json);
    // error() is evaluated only when this check fails, because gtest builds the streamed message
    // on failure; calling it on a request that was read would be undefined.
    EXPECT_TRUE(request.has_value()) << request_json << ": " << request.error().message;
    // A function with a return value cannot use ASSERT_TRUE, which returns void. The unreadable
    // request has already failed the test above, and this refusal merely gives the caller a result
    // without charging.
    if (!request) return std::unexpected(TillError{till_error::EmptyTicket{}});
    return charge_ticket(db, kTillBusiness, *request, kTillNow);
  }

  // The refusal's text, or "charged".
  std::string refusal(std::string_view request_json) {
    // An accepted sale becomes the word charged, so a request that should have been refused shows
    // up as a text mismatch rather than as a read of an error that is not there.
    auto sale = charge(request_json);
    return sale ? "charged" : till_error_text(sale.error());
  }

  std::string written() { return test::till_written(db); }

  int64_t stock(const std::string& id) {
    return scalar(db, "SELECT available_qty FROM products WHERE id = '" + id + "'");
  }

  // The outbox payload of this sale, found by its client reference. That reference differs from
  // sale to sale, so it is replaced by REF to let the rest be compared letter for letter.
  std::string payload(const Sale& sale) {
    std::string text =
        text_of(db, "SELECT payload_json FROM outbox WHERE client_ref = '" + sale.client_ref + "'");
    const auto at = text.find(sale.client_ref);
    // replace() throws on npos, so a payload without the reference is returned as it stands and
    // then fails the comparison with a text that holds REF. One occurrence is replaced; a second
    // would stay visible.
    if (at != std::string::npos) text.replace(at, sale.client_ref.size(), "REF");
    return text;
  }

  Db db = test::migrated_memory_db();
};

// What written() gives for the seeded shop before any sale. A refused charge must leave exactly
// this text, with SODA at 10 and RICE at 5000.
constexpr char kUntouched[] = "none 0 0 RICE=5000,SODA=10";

// One accepted charge with the state before and after it. The total stands before rounding, so the
// amount due is total plus rounding: in T2 12340 + 10 = 12350, and 20000 tendered leaves 7650
// change.
struct Accepted {
  const char* name;
  const char* counter;  // before the sale; nullptr: absent
  std::string request;
  const char* provisional_no;
  const char* counter_after;
  std::vector<SaleLine> lines;
  int64_t total, rounding;
  std::optional<int64_t> tendered, change;
  const char* label;
  std::string payload;  // the client reference written as REF
  int64_t soda, rice;   // stock after the sale
};

// T3 takes the counter from 9999 to 10000, so four digits are the least width of a number and not
// a limit. T4's total is -12500 + 175 = -12325, halfway between two steps of 50, and goes up to
// -12300. T5 sells 1500 grams at 5000 per 1000, which makes 7500. In T7 the quantities 4 and -1
// merge into 3, while the line with an explicit 1500 stays apart although that is the catalog
// price.
TEST(Charge, TheAcceptanceTable) {
  // clang-format off
  const Accepted cases[] = {
      {"T1 soda for cash", nullptr,
       R"({"lines":[{"product_id":"SODA","qty":3}],"money_location_id":"CASH",)"
       R"("tendered_minor":5000})",
       "P-0001", "1", {sold("SODA", "Soda", 3, 1500, 4500)}, 4500, 0, 5000, 500, "Cash",
       R"({"client_ref":"REF","customer_id":null,"customer_name":null,)"
       R"("lines":[{"product_id":"SODA","qty":3}],"money_location_id":"CASH",)"
       R"("occurred_at":"2024-01-31T12:00:00.000Z"})",
       7, 5000},
      {"T2 a weighed line rounded up to the step", "41",
       R"({"lines":[{"product_id":"BREAD","qty":3},{"product_id":"CHEESE","qty":340}],)"
       R"("money_location_id":"CASH","tendered_minor":20000})",
       "P-0042", "42",
       {sold("BREAD", "Bread", 3, 4000, 12000),
        sold("CHEESE", "Cheese", 340, 999, 340, none(), std::nullopt, "kg", 1000)},
       12340, 10, 20000, 7650, "Cash",
       R"({"client_ref":"REF","customer_id":null,"customer_name":null,)"
       R"("lines":[{"product_id":"BREAD","qty":3},{"product_id":"CHEESE","qty":340}],)"
       R"("money_location_id":"CASH","occurred_at":"2024-01-31T12:00:00.000Z"})",
       10, 5000},
      {"T3 the half goes up; an override is sent", "9999",
       R"({"lines":[{"product_id":"BREAD","qty":1,"unit_price_minor":12325}],)"
       R"("money_location_id":"CASH"})",
       "P-10000", "10000", {sold("BREAD", "Bread", 1, 12325, 12325, 4000)}, 12325, 25, none(),
       none(), "Cash",
       R"({"client_ref":"REF","customer_id":null,"customer_name":null,)"
       R"("lines":[{"product_id":"BREAD","qty":1,"unit_price_minor":12325}],)"
       R"("money_location_id":"CASH","occurred_at":"2024-01-31T12:00:00.000Z"})",
       10, 5000},
      {"T4 a negative total rounds up too", nullptr,
       R"({"lines":[{"product_id":"DEP","qty":25},)"
       R"({"product_id":"SODA","qty":1,"unit_price_minor":175}],"money_location_id":"CASH"})",
       "P-0001", "1",
       {sold("DEP", "Bottle deposit", 25, -500, -12500), sold("SODA", "Soda", 1, 175, 175, 1500)},
       -12325, 25, none(), none(), "Cash",
       R"({"client_ref":"REF","customer_id":null,"customer_name":null,)"
       R"("lines":[{"product_id":"DEP","qty":25},)"
       R"({"product_id":"SODA","qty":1,"unit_price_minor":175}],)"
       R"("money_location_id":"CASH","occurred_at":"2024-01-31T12:00:00.000Z"})",
       9, 5000},
      {"T5 grams of rice into the bank", nullptr,
       R"({"lines":[{"product_id":"RICE","qty":1500}],"money_location_id":"BANK",)"
       R"("tendered_minor":10000})",
       "P-0001", "1", {sold("RICE", "Rice", 1500, 5000, 7500, none(), std::nullopt, "kg", 1000)},
       7500, 0, 10000, 2500, "Bank",
       R"({"client_ref":"REF","customer_id":null,"customer_name":null,)"
       R"("lines":[{"product_id":"RICE","qty":1500}],"money_location_id":"BANK",)"
       R"("occurred_at":"2024-01-31T12:00:00.000Z"})",
       10, 3500},
      {"T6 a type of Cash is not cash", nullptr,
       R"({"lines":[{"product_id":"SODA","qty":1,"unit_price_minor":1490}],)"
       R"("money_location_id":"TILL2","tendered_minor":1490})",
       "P-0001", "1", {sold("SODA", "Soda", 1, 1490, 1490, 1500)}, 1490, 0, 1490, 0, "Till 2",
       R"({"client_ref":"REF","customer_id":null,"customer_name":null,)"
       R"("lines":[{"product_id":"SODA","qty":1,"unit_price_minor":1490}],)"
       R"("money_location_id":"TILL2","occurred_at":"2024-01-31T12:00:00.000Z"})",
       9, 5000},
      {"T7 lines merge by product, override and trimmed note", nullptr,
       R"({"lines":[{"product_id":"SODA","qty":2,"note":" no ice "},)"
       R"({"product_id":"SODA","qty":1,"note":"no ice"},{"product_id":"SODA","qty":4},)"
       R"({"product_id":"SODA","qty":1,"unit_price_minor":1500},{"product_id":"SODA","qty":-1}],)"
       R"("money_location_id":"CASH"})",
       "P-0001", "1",
       {sold("SODA", "Soda", 3, 1500, 4500, none(), "no ice"), sold("SODA", "Soda", 3, 1500, 4500),
        sold("SODA", "Soda", 1, 1500, 1500)},
       10500, 0, none(), none(), "Cash",
       R"({"client_ref":"REF","customer_id":null,"customer_name":null,)"
       R"("lines":[{"line_note":"no ice","product_id":"SODA","qty":3},)"
       R"({"product_id":"SODA","qty":3},{"product_id":"SODA","qty":1}],)"
       R"("money_location_id":"CASH","occurred_at":"2024-01-31T12:00:00.000Z"})",
       3, 5000},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shop shop;
    // Without a row the numbering begins at 1. A stored value is the last number used, so 41 makes
    // the next sale P-0042. The key ends in the business id, here the B1 that charge() passes.
    if (c.counter) {
      exec_ok(shop.db,
              std::string("INSERT INTO meta VALUES ('provisional_seq:B1', '") + c.counter + "')");
    }
    auto sale = shop.charge(c.request);
    ASSERT_TRUE(sale.has_value()) << till_error_text(sale.error());
    EXPECT_TRUE(sale->client_ref.starts_with("dsk-") && sale->client_ref.size() == 40)
        << sale->client_ref;
    EXPECT_EQ(sale->provisional_no, c.provisional_no);
    EXPECT_EQ(sale->status, "queued");
    EXPECT_EQ(sale->lines, c.lines);
    EXPECT_EQ(sale->total_minor, c.total);
    EXPECT_EQ(sale->rounding_minor, c.rounding);
    EXPECT_EQ(sale->tendered_minor, c.tendered);
    EXPECT_EQ(sale->change_minor, c.change);
    EXPECT_EQ(sale->money_location_label, c.label);
    EXPECT_EQ(sale->currency, "UGX");
    EXPECT_EQ(sale->created_at, kTillNow);
    // Compared as a whole string, so the order of the keys counts too. The customer fields appear
    // as null when absent, whereas an absent override, note or payment field is left out. The
    // tender and the rounding are not sent.
    EXPECT_EQ(shop.payload(*sale), c.payload);
    EXPECT_EQ(text_of(shop.db, "SELECT value FROM meta WHERE key = 'provisional_seq:B1'"),
              c.counter_after);
    // Sold quantities leave the stock in the product's smallest unit, so T5's 1500 grams turn 5000
    // into 3500. Lines of one product add up: T7 takes 3 + 3 + 1 from 10 and leaves 3.
    EXPECT_EQ(shop.stock("SODA"), c.soda);
    EXPECT_EQ(shop.stock("RICE"), c.rice);
    // The stored lines read back as they were sold.
    auto stored = read_sale_lines(text_of(shop.db, "SELECT lines_json FROM sales"));
    ASSERT_TRUE(stored.has_value()) << stored.error().message;
    EXPECT_EQ(*stored, c.lines);
  }
}

// Each refusal of the charge, in the order the checks run: where two faults
// meet, the first listed check decides. Nothing is written.
TEST(Charge, RefusalsInTheirOrder) {
  // Builds `count` lines of one product whose notes run through n0 to n50. Lines merge when
  // product and note agree, so 51 lines and 100 lines both come to 51 items, one over the limit;
  // FiftyDifferentItemsAreAllowed covers the other side of it.
  auto many = [](int count, const char* product) {
    std::string lines;
    for (int i = 0; i < count; ++i) {
      if (i > 0) lines += ",";
      lines += std::string(R"({"product_id":")") + product + R"(","qty":1,"note":"n)" +
               std::to_string(i % 51) + "\"}";
    }
    return lines;
  };
  // Starts with a comma and leaves the object open, so that a case can append more fields before
  // the closing brace.
  const std::string t = R"(,"money_location_id":"CASH")";
  // The list goes from the empty ticket to the number of items and the payment account, then line
  // by line through product and quantity. A price below zero is reported before short stock, and
  // short stock before mixed currencies. The order of the lines matters: with SODA at quantity 0
  // ahead of the unknown NOPE, the quantity is reported; with a good SODA line first, NOPE is
  // reported before the BREAD line's quantity of 0.
  const std::pair<std::string, const char*> cases[] = {
      {R"({"lines":[],"money_location_id":"NOPE"})", "The ticket is empty."},
      {"{\"lines\":[" + many(51, "BREAD") + R"(],"money_location_id":"NOPE"})",
       "A sale can have at most 50 different items."},
      {"{\"lines\":[" + many(100, "BREAD") + "]" + t + "}",
       "A sale can have at most 50 different items."},
      {R"({"lines":[{"product_id":"NOPE","qty":0}],"money_location_id":"cash"})",
       "That payment account isn't on this till. Sync, then try again."},
      {R"({"lines":[{"product_id":"SODA","qty":1},{"product_id":"NOPE","qty":1},)"
       R"({"product_id":"BREAD","qty":0}])" +
           t + "}",
       "NOPE isn't in this till's catalog any more. Sync, then try again."},
      {R"({"lines":[{"product_id":"SODA","qty":0},{"product_id":"NOPE","qty":1}])" + t + "}",
       "Quantity for Soda must be between 1 and 100000."},
      {R"({"lines":[{"product_id":"SODA","qty":1},{"product_id":"SODA","qty":-1}])" + t + "}",
       "Quantity for Soda must be between 1 and 100000."},
      {R"({"lines":[{"product_id":"BREAD","qty":100001}])" + t + "}",
       "Quantity for Bread must be between 1 and 100000."},
      {R"({"lines":[{"product_id":"BREAD","qty":0,"unit_price_minor":-1}])" + t + "}",
       "Quantity for Bread must be between 1 and 100000."},
      {R"({"lines":[{"product_id":"SODA","qty":11,"unit_price_minor":-1}])" + t + "}",
       "The price for Soda can't be below zero."},
      {R"({"lines":[{"product_id":"SODA","qty":6},{"product_id":"SODA","qty":5,"note":"cold"}])" +
           t + "}",
       "Only 10 Soda left, and the ticket has 11."},
      {R"({"lines":[{"product_id":"SAMOSA","qty":1},{"product_id":"SODA","qty":11}])" + t + "}",
       "Only 10 Soda left, and the ticket has 11."},
      {R"({"lines":[{"product_id":"BREAD","qty":1},{"product_id":"SAMOSA","qty":1}])" + t + "}",
       "This ticket mixes UGX and KES. Ring each currency up as its own sale."},
      {R"({"lines":[{"product_id":"OLD","qty":1}])" + t + "}",
       "OLD isn't in this till's catalog any more. Sync, then try again."},
      {R"({"lines":[{"product_id":"FAR","qty":1}])" + t + "}",
       "FAR isn't in this till's catalog any more. Sync, then try again."},
      {R"({"lines":[{"product_id":"soda","qty":1}])" + t + "}",
       "soda isn't in this till's catalog any more. Sync, then try again."},
      // On account
      {R"({"lines":[{"product_id":"SODA","qty":1}])" + t +
           R"(,"on_account":true,"payments":[{"money_location_id":"CASH","amount_minor":1}]})",
       "A sale on account isn't split across payments."},
      {R"({"lines":[{"product_id":"SODA","qty":1}])" + t +
           R"(,"on_account":true,"customer_name":" \u00a0 "})",
       "Say who is taking this on account."},
      // Split
      {R"({"lines":[{"product_id":"SODA","qty":3}])" + t +
           R"(,"payments":[{"money_location_id":"CASH","amount_minor":4500}]})",
       "A split payment has 2 to 6 parts."},
      {R"({"lines":[{"product_id":"BREAD","qty":7}])" + t + R"(,"payments":[)" +
           R"({"money_location_id":"L1","amount_minor":4000},)"
           R"({"money_location_id":"L2","amount_minor":4000},)"
           R"({"money_location_id":"L3","amount_minor":4000},)"
           R"({"money_location_id":"L4","amount_minor":4000},)"
           R"({"money_location_id":"L5","amount_minor":4000},)"
           R"({"money_location_id":"L6","amount_minor":4000},)"
           R"({"money_location_id":"L7","amount_minor":4000}]})",
       "A split payment has 2 to 6 parts."},
      {R"({"lines":[{"product_id":"SODA","qty":3}])" + t +
           R"(,"payments":[{"money_location_id":"CASH","amount_minor":4000},)"
           R"({"money_location_id":"BANK","amount_minor":0},)"
           R"({"money_location_id":"CASH","amount_minor":500}]})",
       "Every part of a split must be more than zero."},
      {R"({"lines":[{"product_id":"SODA","qty":3}])" + t +
           R"(,"payments":[{"money_location_id":"CASH","amount_minor":4000},)"
           R"({"money_location_id":"CASH","amount_minor":0}]})",
       "Every part of a split must be more than zero."},
      {R"({"lines":[{"product_id":"SODA","qty":3}])" + t +
           R"(,"payments":[{"money_location_id":"CASH","amount_minor":4000},)"
           R"({"money_location_id":"NOPE","amount_minor":-5}]})",
       "Every part of a split must be more than zero."},
      {R"({"lines":[{"product_id":"SODA","qty":3}])" + t +
           R"(,"payments":[{"money_location_id":"CASH","amount_minor":4000},)"
           R"({"money_location_id":"CASH","amount_minor":500}]})",
       "Each part of a split goes to a different account."},
      {R"({"lines":[{"product_id":"SODA","qty":3}])" + t +
           R"(,"payments":[{"money_location_id":"CASH","amount_minor":4000},)"
           R"({"money_location_id":"NOPE","amount_minor":500}]})",
       "That payment account isn't on this till. Sync, then try again."},
      {R"({"lines":[{"product_id":"SODA","qty":3}])" + t +
           R"(,"payments":[{"money_location_id":"CASH","amount_minor":4000},)"
           R"({"money_location_id":"BANK","amount_minor":499}]})",
       "The parts add up to 4,499, but the sale is 4,500."},
      // Tendered, then the phone payment
      {R"({"lines":[{"product_id":"SODA","qty":3}])" + t + R"(,"tendered_minor":4499})",
       "The customer handed over less than the total."},
      {R"({"lines":[{"product_id":"SODA","qty":1,"unit_price_minor":1490}])" + t +
           R"(,"tendered_minor":1490})",
       "The customer handed over less than the total."},  // due 1500 after rounding
      {R"({"lines":[{"product_id":"SODA","qty":3}])" + t +
           R"(,"tendered_minor":3999,"payment_ref":"MP-1",)"
           R"("payments":[{"money_location_id":"CASH","amount_minor":4000},)"
           R"({"money_location_id":"BANK","amount_minor":500}]})",
       "The customer handed over less than the total."},
      {R"({"lines":[{"product_id":"SODA","qty":3}])" + t +
           R"(,"tendered_minor":4000,"payment_ref":"MP-1",)"
           R"("payments":[{"money_location_id":"CASH","amount_minor":4000},)"
           R"({"money_location_id":"BANK","amount_minor":500}]})",
       "A phone payment pays the whole sale on its own."},
      {R"({"lines":[{"product_id":"SODA","qty":3}])" + t +
           R"(,"on_account":true,"customer_id":"c-1","payment_ref":" MP-1"})",
       "A phone payment pays the whole sale on its own."},
  };
  // Within a split the amounts are judged before the accounts: a part of 0 on a repeated account,
  // or of -5 on an unknown one, is reported for its amount. The parts must meet the total exactly,
  // so 4000 + 499 misses 4500 by one. The tender is held against the cash part alone: 3999 against
  // 4000 falls short, while 4000 passes although the sale is 4500, and the phone payment check
  // refuses instead.
  for (const auto& [request, text] : cases) {
    Shop shop;
    // L1 to L7 exist, and seven parts of 4000 do make the 28000 of seven BREAD, so their number is
    // the single fault in that case. OLD is inactive and FAR belongs to B2; both are refused with
    // the same text as a product that does not exist.
    exec_ok(shop.db,
            "INSERT INTO products (id, business_id, name, price_minor, currency, track_stock,"
            " available_qty, is_active) VALUES ('SAMOSA', 'B1', 'Samosa', 80, 'KES', 0, 0, 1),"
            " ('OLD', 'B1', 'Old', 80, 'UGX', 0, 0, 0), ('FAR', 'B2', 'Far', 80, 'UGX', 0, 0, 1);"
            "INSERT INTO money_locations (id, business_id, type, label, currency) VALUES"
            " ('L1', 'B1', 'bank', 'L1', 'UGX'), ('L2', 'B1', 'bank', 'L2', 'UGX'),"
            " ('L3', 'B1', 'bank', 'L3', 'UGX'), ('L4', 'B1', 'bank', 'L4', 'UGX'),"
            " ('L5', 'B1', 'bank', 'L5', 'UGX'), ('L6', 'B1', 'bank', 'L6', 'UGX'),"
            " ('L7', 'B1', 'bank', 'L7', 'UGX'), ('B2CASH', 'B2', 'cash', 'Cash', 'UGX')");
    EXPECT_EQ(shop.refusal(request), text) << request;
    // Compares the whole state rather than the refusal alone: stock taken ahead of a failing check
    // would show here. The products added above do not track stock and do not appear in the text.
    EXPECT_EQ(shop.written(), kUntouched) << request;
  }
}

TEST(Charge, NotEnoughStockShowsStockBelowZeroAsZero) {
  Shop shop;
  exec_ok(shop.db, "UPDATE products SET available_qty = -2 WHERE id = 'SODA'");
  EXPECT_EQ(shop.refusal(R"({"lines":[{"product_id":"SODA","qty":1}],"money_location_id":"CASH"})"),
            "Only 0 Soda left, and the ticket has 1.");
  // The zero is for the message alone: the state still reads SODA=-2, so the refused charge did
  // not write the adjusted figure back.
  EXPECT_EQ(shop.written(), "none 0 0 RICE=5000,SODA=-2");
  // Another business's tender account is not this till's.
  EXPECT_EQ(shop.refusal(R"({"lines":[{"product_id":"BREAD","qty":1}],)"
                         R"("money_location_id":"B2CASH"})"),
            "That payment account isn't on this till. Sync, then try again.");
}

// Each damage strikes a different read. SQLite stores the text abc even in an integer column, so
// the price fails only when the row is read as an integer, on the second line of the ticket. The
// rounding step is read even though the sale goes to BANK, which is not rounded, so a damaged step
// stops that sale as well.
TEST(Charge, StoreFailuresWhileCheckingAreTheStoresText) {
  const std::pair<const char*, const char*> cases[] = {
      {"DROP TABLE money_locations", "local database: no such table: money_locations"},
      {"UPDATE products SET price_minor = 'abc' WHERE id = 'BREAD'",
       "local database: Invalid column type Text at index: 3, name: price_minor"},
      {"UPDATE meta SET value = x'3530' WHERE key = 'cash_rounding_minor'",
       "local database: Invalid column type Blob at index: 0, name: value"},
  };
  for (auto [damage, text] : cases) {
    Shop shop;
    exec_ok(shop.db, damage);
    EXPECT_EQ(shop.refusal(R"({"lines":[{"product_id":"SODA","qty":1},)"
                           R"({"product_id":"BREAD","qty":1}],"money_location_id":"BANK"})"),
              text)
        << damage;
    EXPECT_EQ(shop.written(), kUntouched) << damage;
  }
}

// The rules that shape an accepted sale: merging, limits, notes, on-account,
// split and phone payments, what is ignored.
TEST(Charge, AcceptedSalesFollowThePaymentRules) {
  // Two bytes per character here and three in the next string, so a limit counted in bytes would
  // show. 160 characters of the note are 320 bytes, and 64 of the reference are 192; a cut after
  // 160 bytes would keep only 80 letters.
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "\u00e9";
  std::string ref70;
  for (int i = 0; i < 70; ++i) ref70 += "\u20ac";
  // Label, customer name, amounts and payload are expected together, since one payment rule can
  // touch several: a sale on account drops the tender, skips the cash rounding and changes the
  // label at once.
  struct Case {
    const char* name;
    std::string request;
    const char* label;
    std::optional<std::string> customer_name;
    int64_t total, rounding;
    std::optional<int64_t> tendered, change;
    // The client reference and the customer fields come ahead of "lines" in the payload, so
    // cutting there leaves the part that the payment rules shape.
    std::string payload_tail;  // the payload from "lines" on
  } cases[] = {
      {"on account with a name",
       R"({"lines":[{"product_id":"SODA","qty":1,)"
       R"("unit_price_minor":1490}],"money_location_id":"CASH",)"
       R"("on_account":true,"customer_name":"  Ama  ",)"
       R"("tendered_minor":1,"payment_ref":"   "})",
       "On account \u00b7 Ama", "Ama", 1490, 0, none(), none(),
       R"("lines":[{"product_id":"SODA","qty":1,"unit_price_minor":1490}],)"
       R"("money_location_id":"CASH","occurred_at":"2024-01-31T12:00:00.000Z","on_account":true})"},
      {"on account with only an id",
       R"({"lines":[{"product_id":"SODA","qty":1}],)"
       R"("money_location_id":"BANK","on_account":true,)"
       R"("customer_id":"","customer_name":" "})",
       "On account \u00b7 ", std::nullopt, 1500, 0, none(), none(),
       R"("lines":[{"product_id":"SODA","qty":1}],"money_location_id":"BANK",)"
       R"("occurred_at":"2024-01-31T12:00:00.000Z","on_account":true})"},
      {"a split with a leg for the tender",
       R"({"lines":[{"product_id":"BREAD","qty":2},)"
       R"({"product_id":"SODA","qty":3}],)"
       R"("money_location_id":"CASH","tendered_minor":6000,)"
       R"("payments":[{"money_location_id":"CASH",)"
       R"("amount_minor":5000},{"money_location_id":"BANK",)"
       R"("amount_minor":7500}]})",
       "Cash 5,000 + Bank 7,500", std::nullopt, 12500, 0, 6000, 1000,
       R"("lines":[{"product_id":"BREAD","qty":2},{"product_id":"SODA","qty":3}],)"
       R"("money_location_id":"CASH","occurred_at":"2024-01-31T12:00:00.000Z",)"
       R"("payments":[{"amount_minor":5000,"money_location_id":"CASH"},)"
       R"({"amount_minor":7500,"money_location_id":"BANK"}]})"},
      {"a split without a leg for the tender",
       R"({"lines":[{"product_id":"BREAD","qty":3},)"
       R"({"product_id":"SODA","qty":1,)"
       R"("unit_price_minor":490}],)"
       R"("money_location_id":"CASH",)"
       R"("tendered_minor":12500,)"
       R"("payments":[{"money_location_id":"BANK",)"
       R"("amount_minor":12000},)"
       R"({"money_location_id":"TILL2",)"
       R"("amount_minor":490}]})",
       "Bank 12,000 + Till 2 490", std::nullopt, 12490, 0, 12500, 10,
       R"("lines":[{"product_id":"BREAD","qty":3},)"
       R"({"product_id":"SODA","qty":1,"unit_price_minor":490}],)"
       R"("money_location_id":"BANK","occurred_at":"2024-01-31T12:00:00.000Z",)"
       R"("payments":[{"amount_minor":12000,"money_location_id":"BANK"},)"
       R"({"amount_minor":490,"money_location_id":"TILL2"}]})"},
      {"an empty split list is a plain sale",
       R"({"lines":[{"product_id":"SODA","qty":1,)"
       R"("unit_price_minor":1490}],)"
       R"("money_location_id":"CASH","payments":[],)"
       R"("tendered_minor":0})",
       "Cash", std::nullopt, 1490, 10, none(), none(),
       R"("lines":[{"product_id":"SODA","qty":1,"unit_price_minor":1490}],)"
       R"("money_location_id":"CASH","occurred_at":"2024-01-31T12:00:00.000Z"})"},
      {"a phone payment, trimmed",
       R"({"lines":[{"product_id":"SODA","qty":1}],)"
       R"("money_location_id":"BANK","tendered_minor":-5,)"
       R"("payment_ref":" \tMP-123\u2003","customer_id":" c-9 ",)"
       R"("customer_name":"\u00a0Ama Mensah\n"})",
       "Bank", "Ama Mensah", 1500, 0, none(), none(),
       R"("lines":[{"product_id":"SODA","qty":1}],"money_location_id":"BANK",)"
       R"("occurred_at":"2024-01-31T12:00:00.000Z","payment_ref":"MP-123"})"},
      {"a long phone reference is cut to 64 characters",
       R"({"lines":[{"product_id":"SODA","qty":1}],"money_location_id":"BANK","payment_ref":")" +
           ref70 + "\"}",
       "Bank", std::nullopt, 1500, 0, none(), none(),
       R"("lines":[{"product_id":"SODA","qty":1}],"money_location_id":"BANK",)"
       R"("occurred_at":"2024-01-31T12:00:00.000Z","payment_ref":")" +
           ref70.substr(0, 64 * 3) + "\"}"},
      {"quantities 5 and -3 merge to 2; 100000 is allowed; untracked stock is not counted",
       R"({"lines":[{"product_id":"SODA","qty":5},{"product_id":"BREAD","qty":100000},)"
       R"({"product_id":"SODA","qty":-3}],"money_location_id":"BANK"})",
       "Bank", std::nullopt, 400003000, 0, none(), none(),
       R"("lines":[{"product_id":"SODA","qty":2},{"product_id":"BREAD","qty":100000}],)"
       R"("money_location_id":"BANK","occurred_at":"2024-01-31T12:00:00.000Z"})"},
      {"notes are trimmed of Unicode white space, cut to 160 characters, blank is none",
       R"({"lines":[{"product_id":"BREAD","qty":1,"note":"\u00a0no ice\u2003"},)"
       R"({"product_id":"BREAD","qty":1,"note":"no ice"},)"
       R"({"product_id":"BREAD","qty":1,"note":"   "},{"product_id":"BREAD","qty":1},)"
       R"({"product_id":"BREAD","qty":1,"note":" )" +
           accents + R"("}],"money_location_id":"BANK"})",
       "Bank", std::nullopt, 20000, 0, none(), none(),
       R"("lines":[{"line_note":"no ice","product_id":"BREAD","qty":2},)"
       R"({"product_id":"BREAD","qty":2},{"line_note":")" +
           accents.substr(0, 160 * 2) +
           R"(","product_id":"BREAD","qty":1}],"money_location_id":"BANK",)"
           R"("occurred_at":"2024-01-31T12:00:00.000Z"})"},
      {"currencies of the accounts are not compared",
       R"({"lines":[{"product_id":"SODA",)"
       R"("qty":1}],"money_location_id":"KES",)"
       R"("customer_id":"not-a-customer"})",
       "Kenya till", std::nullopt, 1500, 0, none(), none(),
       R"("lines":[{"product_id":"SODA","qty":1}],"money_location_id":"KES",)"
       R"("occurred_at":"2024-01-31T12:00:00.000Z"})"},
  };
  // On account, 1490 stays 1490 although the account is CASH, and the tender of 1 is dropped. The
  // first split is 2 x 4000 + 3 x 1500 = 12500; its 6000 is held against the 5000 cash part and
  // leaves 1000. The second has no part for CASH, so 12500 is held against the whole 12490 and
  // leaves 10, without rounding. In the later cases a tender of 0 or -5 is recorded as none.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shop shop;
    exec_ok(shop.db,
            "INSERT INTO money_locations (id, business_id, type, label, currency) VALUES"
            " ('KES', 'B1', 'cash', 'Kenya till', 'KES')");
    auto sale = shop.charge(c.request);
    ASSERT_TRUE(sale.has_value()) << till_error_text(sale.error());
    EXPECT_EQ(sale->money_location_label, c.label);
    EXPECT_EQ(sale->customer_name, c.customer_name);
    // In the merging case the quantity limits apply to the sums: 5 and -3 make 2, although -3
    // alone is out of range, and the total is 2 x 1500 + 100000 x 4000 = 400003000. Merged lines
    // keep the place of their first appearance.
    EXPECT_EQ(sale->total_minor, c.total);
    EXPECT_EQ(sale->rounding_minor, c.rounding);
    EXPECT_EQ(sale->tendered_minor, c.tendered);
    EXPECT_EQ(sale->change_minor, c.change);
    const std::string payload = shop.payload(*sale);
    const auto lines_at = payload.find(R"("lines")");
    // find() returns npos when the key is absent, and substr() would then throw instead of showing
    // the payload.
    ASSERT_NE(lines_at, std::string::npos) << payload;
    EXPECT_EQ(payload.substr(lines_at), c.payload_tail);
    // The sales row keeps the tender's own account, whatever the split.
    EXPECT_EQ(text_of(shop.db,
                      "SELECT money_location_id || '|' || money_location_label || '|' ||"
                      " coalesce(customer_name, 'NULL') || '|' ||"
                      " coalesce(tendered_minor, 'NULL') || '|' || rounding_minor FROM sales"),
              sale->money_location_id + "|" + c.label + "|" + c.customer_name.value_or("NULL") +
                  "|" + (c.tendered ? std::to_string(*c.tendered) : "NULL") + "|" +
                  std::to_string(c.rounding));
    // The returned sale follows the same rule as its row. In the split without a part for the
    // tender both keep CASH, while the payload names BANK, the first part.
    EXPECT_EQ(sale->money_location_id, json::read<ChargeRequest>(c.request)->money_location_id);
  }
}

// The id goes out with its blanks untouched while the name is trimmed, so a change that tidies
// both alike would alter what is sent.
TEST(Charge, PayloadNamesTheCustomerAsGiven) {
  Shop shop;
  auto sale = shop.charge(R"({"lines":[{"product_id":"SODA","qty":1}],"money_location_id":"BANK",)"
                          R"("customer_id":" c-9 ","customer_name":" Ama "})");
  ASSERT_TRUE(sale.has_value());
  const std::string payload = shop.payload(*sale);
  EXPECT_EQ(payload.substr(0, payload.find(R"(,"lines")")),
            R"({"client_ref":"REF","customer_id":" c-9 ","customer_name":"Ama")");
}

TEST(Charge, FiftyDifferentItemsAreAllowed) {
  Shop shop;
  std::string lines;
  // Notes n0 to n49 come round twice, so 100 requested lines merge into 50 items of quantity 2.
  // The limit is thus counted after merging; counting the request's own lines would refuse this
  // ticket.
  for (int i = 0; i < 100; ++i) {
    lines += std::string(i ? "," : "") + R"({"product_id":"BREAD","qty":1,"note":"n)" +
             std::to_string(i % 50) + "\"}";
  }
  auto sale = shop.charge("{\"lines\":[" + lines + R"(],"money_location_id":"BANK"})");
  ASSERT_TRUE(sale.has_value()) << till_error_text(sale.error());
  // ASSERT, because front() and back() on an empty list would be undefined. Their notes also show
  // that merging keeps the order of first appearance.
  ASSERT_EQ(sale->lines.size(), 50u);
  EXPECT_EQ(sale->lines.front().note, "n0");
  EXPECT_EQ(sale->lines.front().qty, 2);
  EXPECT_EQ(sale->lines.back().note, "n49");
  EXPECT_EQ(sale->total_minor, 400000);
}

// At step 50 a price of 1490 would be rounded by +10, so a 0 shows that no step was used: for text
// with a blank before or after the digits, for an empty or absent value, for 1, 0 and -50, and for
// TILL2 and BANK. A leading plus is read, since +100 takes 149 down by 49. Unusable text thus
// turns rounding off, whereas the blob in StoreFailuresWhileCheckingAreTheStoresText refuses the
// sale.
TEST(Charge, TheRoundingStepComesFromTheStore) {
  struct Case {
    std::optional<const char*> step;
    int64_t price;
    const char* tender;
    int64_t rounding;
  } cases[] = {
      {"100", 50, "CASH", 50},         {"100", 49, "CASH", -49}, {"+100", 149, "CASH", -49},
      {" 50", 1490, "CASH", 0},        {"50 ", 1490, "CASH", 0}, {"", 1490, "CASH", 0},
      {"1", 1490, "CASH", 0},          {"0", 1490, "CASH", 0},   {"-50", 1490, "CASH", 0},
      {std::nullopt, 1490, "CASH", 0}, {"50", 1490, "TILL2", 0}, {"50", 1490, "BANK", 0},
      {"2", 1491, "CASH", 1},
  };
  // Step 2 is the smallest that can round: 1491 lies halfway between 1490 and 1492 and goes up by
  // 1.
  for (const auto& c : cases) {
    Shop shop;
    if (c.step) {
      exec_ok(shop.db, std::string("UPDATE meta SET value = '") + *c.step +
                           "' WHERE key = 'cash_rounding_minor'");
    } else {
      exec_ok(shop.db, "DELETE FROM meta WHERE key = 'cash_rounding_minor'");
    }
    auto sale =
        shop.charge(R"({"lines":[{"product_id":"BREAD","qty":1,"unit_price_minor":)" +
                    std::to_string(c.price) + R"(}],"money_location_id":")" + c.tender + "\"}");
    ASSERT_TRUE(sale.has_value());
    EXPECT_EQ(sale->rounding_minor, c.rounding) << c.step.value_or("(absent)") << " " << c.price;
    EXPECT_EQ(scalar(shop.db, "SELECT rounding_minor FROM sales"), c.rounding);
  }
}

// Figures past the 64-bit range refuse the sale; none is wrapped, and none is
// held at a limit when its true value fits.
TEST(Charge, AmountsPastTheTillsRangeAreRefused) {
  // One text serves for a line, a total, the parts of a split, the amount due and the change, so
  // the name of the case tells which figure overflowed.
  constexpr char kTooLarge[] = "That sale's amounts are too large for the till.";
  const std::string max = kMaxText;
  // Two sums are chosen for 64-bit wrap-around. Two legs of the maximum and one of 102 add up to
  // 2^64 + 100, which would wrap to the sale's own 100; two quantities of the maximum and 3 would
  // wrap to 1. The opposite case is maximum + 1 - maximum + 5 = 6: it passes the limit on the way,
  // yet the true sum is in range and 6 x 4000 = 24000 is charged.
  struct Case {
    const char* name;
    const char* step;  // cash_rounding_minor
    std::string request;
    const char* outcome;  // refusal text, or the total when charged
  } cases[] = {
      {"split legs whose sum wraps to the total", "50",
       R"({"lines":[{"product_id":"BREAD","qty":1,"unit_price_minor":100}],)"
       R"("money_location_id":"CASH","payments":[{"money_location_id":"CASH","amount_minor":)" +
           max + R"(},{"money_location_id":"BANK","amount_minor":)" + max +
           R"(},{"money_location_id":"TILL2","amount_minor":102}]})",
       kTooLarge},
      {"quantities whose sum wraps into the range", "50",
       R"({"lines":[{"product_id":"BREAD","qty":)" + max + R"(},{"product_id":"BREAD","qty":)" +
           max + R"(},{"product_id":"BREAD","qty":3}],"money_location_id":"CASH"})",
       "Quantity for Bread must be between 1 and 100000."},
      {"quantities whose sum passes the limit on the way", "50",
       R"({"lines":[{"product_id":"BREAD","qty":)" + max +
           R"(},{"product_id":"BREAD","qty":1},{"product_id":"BREAD","qty":-)" + max +
           R"(},{"product_id":"BREAD","qty":5}],"money_location_id":"BANK"})",
       "24000"},
      {"a line past the range", "50",
       R"({"lines":[{"product_id":"BREAD","qty":2,"unit_price_minor":)" + max +
           R"(}],"money_location_id":"BANK"})",
       kTooLarge},
      {"a total past the range", "50",
       R"({"lines":[{"product_id":"BREAD","qty":1,"unit_price_minor":)" + max +
           R"(,"note":"a"},{"product_id":"BREAD","qty":1,"unit_price_minor":)" + max +
           R"(,"note":"b"}],"money_location_id":"BANK"})",
       kTooLarge},
      {"a total that comes back into the range", "50",
       R"({"lines":[{"product_id":"BREAD","qty":1,"unit_price_minor":)" + max +
           R"(},{"product_id":"DEP","qty":2}],"money_location_id":"BANK"})",
       "9223372036854774807"},
      {"a later line's fault comes first", "50",
       R"({"lines":[{"product_id":"BREAD","qty":2,"unit_price_minor":)" + max +
           R"(},{"product_id":"NOPE","qty":1}],"money_location_id":"BANK"})",
       "NOPE isn't in this till's catalog any more. Sync, then try again."},
      {"a weighed line whose product passes the range but whose total fits", "50",
       R"({"lines":[{"product_id":"HEAVY","qty":100000}],"money_location_id":"BANK"})",
       "100000000000000000"},
      {"a line at the bottom of the range", "50",
       R"({"lines":[{"product_id":"NEG","qty":1}],"money_location_id":"BANK"})",
       "-9223372036854775808"},
      {"a line below the range", "50",
       R"({"lines":[{"product_id":"NEG","qty":2}],"money_location_id":"BANK"})", kTooLarge},
      {"change past the range", "50",
       R"({"lines":[{"product_id":"NEG","qty":1}],"money_location_id":"BANK","tendered_minor":)" +
           max + "}",
       kTooLarge},
      {"an amount due below the range", "3",
       R"({"lines":[{"product_id":"NEG","qty":1}],"money_location_id":"CASH"})", kTooLarge},
      {"an amount due past the range", "4611686018427387904",
       R"({"lines":[{"product_id":"BREAD","qty":1,"unit_price_minor":)" + max +
           R"(}],"money_location_id":"CASH"})",
       kTooLarge},
      {"an amount due at the top of the range", "4611686018427387903",
       R"({"lines":[{"product_id":"BREAD","qty":1,"unit_price_minor":)" + max +
           R"(}],"money_location_id":"CASH"})",
       "9223372036854775807"},
  };
  // The cash cases turn on the amount due. The lowest value with step 3 is rounded by -1 and falls
  // below the range; the maximum with step 2^62 is rounded by +1 and passes it. With step 2^62 - 1
  // the nearest multiple is one below the maximum, so the sale goes through. The change case fails
  // because the maximum minus the lowest value is 2^64 - 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shop shop;
    // A price below zero has to come from the catalog, since a request's own price below zero is
    // refused. HEAVY costs 10^15 per 1000 parts: 100000 parts give a product of 10^20, past the
    // range, but a line total of 10^17.
    exec_ok(shop.db,
            "INSERT INTO products (id, business_id, name, price_minor, currency, track_stock,"
            " available_qty, unit, unit_scale) VALUES"
            " ('HEAVY', 'B1', 'Heavy', 1000000000000000, 'UGX', 0, 0, 'kg', 1000),"
            " ('NEG', 'B1', 'Neg', -9223372036854775808, 'UGX', 0, 0, 'each', 1);"
            "UPDATE meta SET value = '" +
                std::string(c.step) + "' WHERE key = 'cash_rounding_minor'");
    auto sale = shop.charge(c.request);
    const std::string outcome =
        sale ? std::to_string(sale->total_minor) : till_error_text(sale.error());
    EXPECT_EQ(outcome, c.outcome);
    // An over-large line is refused only after the later lines have been checked, as the NOPE case
    // shows; by then nothing may have been written.
    if (!sale) {
      EXPECT_EQ(shop.written(), kUntouched);
    }
  }
}

}  // namespace
}  // namespace qzt
