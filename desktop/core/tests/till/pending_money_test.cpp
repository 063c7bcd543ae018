// Money not yet on the server: which sales give entries, one entry per
// part of a split, the note and label texts, what damaged rows and
// payloads give, and the limit of sales read.
#include "till/pending_money.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "support/db_helpers.h"
#include "support/migrated_store.h"
#include "support/owned_rows.h"
#include "support/till_catalog.h"
#include "till/charge.h"

namespace qzt {
namespace {

using test::exec_ok;
using test::insert_sale;
using test::queue_row;

// The two ends of the 64-bit range, for the cases below whose total and rounding together leave
// it. kMax plus 1 is expected to stay at kMax and kMin minus 1 at kMin, while kMax plus kMin is an
// ordinary -1.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Rice is weighed: a qty of 1500 with unit_scale 1000 reads as 1.5 kg, and 5000 a kilo makes 7500.
// Bread has no unit, so its qty of 2 is a plain count. The line totals add up to 15500, which
// matches no sale below on purpose or need: the expected amounts come from the sale's total and
// rounding or from the payload's parts.
constexpr char kRiceAndBread[] =
    R"([{"product_id":"RICE","name":"Rice","qty":1500,"unit_price_minor":5000,)"
    R"("line_total_minor":7500,"unit":"kg","unit_scale":1000},)"
    R"({"product_id":"BREAD","name":"Bread","qty":2,"unit_price_minor":4000,)"
    R"("line_total_minor":8000}])";

// The order of the parts counts: CASH becomes entry 0, which carries the lines, and BANK entry 1.
constexpr char kSplitPayload[] = R"({"payments":[{"amount_minor":6000,"money_location_id":"CASH"},)"
                                 R"({"amount_minor":4000,"money_location_id":"BANK"}]})";

// Gives a failure as text too, so one string comparison covers either outcome and a test that
// expects a list shows the database error when it gets none.
std::string listed(Db& db, std::string_view business = "B1") {
  auto entries = list_pending_money(db, business);
  if (!entries) return "error " + db_error_text(entries.error());
  return json::write(*entries);
}

// A sale with its outbox row.
void add_sale(Db& db, test::StoredSale sale, test::OutboxEntry outbox = {}) {
  // The join between the two rows: whatever reference or business the caller put in the outbox
  // entry is replaced by the sale's, so callers set only the fields they care about.
  outbox.client_ref = sale.client_ref;
  outbox.business_id = sale.business_id;
  insert_sale(db, sale);
  queue_row(db, outbox);
}

TEST(PendingMoney, ACashSaleIsOneEntryOfTheAmountDue) {
  Db db = test::migrated_memory_db();
  // The amount due is the total with its rounding added: 10040 - 40 = 10000.
  add_sale(db, {.client_ref = "dsk-a",
                .provisional_no = "P-0007",
                .customer_name = "Ama",
                .total_minor = 10040,
                .lines_json = kRiceAndBread,
                .created_at = "2024-01-31T12:00:00.000Z",
                .rounding_minor = -40});
  // The whole text is compared, so the order of the keys and the absence of others are held as
  // well. The id ends in the entry's index within its sale. The note shows the weight as 1.5 kg,
  // while the lines keep the stored qty of 1500.
  EXPECT_EQ(listed(db),
            "[{\"id\":\"pending:dsk-a:0\",\"client_ref\":\"dsk-a\",\"amount_minor\":10000,"
            "\"currency\":\"UGX\",\"money_location_id\":\"CASH\","
            "\"note\":\"POS #P-0007 \u2014 Rice \u00d71.5 kg, Bread \u00d72\","
            "\"customer_name\":\"Ama\",\"created_at\":\"2024-01-31T12:00:00.000Z\","
            "\"status\":\"queued\",\"lines\":[{\"product_id\":\"RICE\",\"qty\":1500},"
            "{\"product_id\":\"BREAD\",\"qty\":2}]}]");
}

TEST(PendingMoney, ASplitSaleIsOneEntryPerPartWithTheLinesOnTheFirst) {
  Db db = test::migrated_memory_db();
  // The outbox status reaches both entries, but neither its error text nor the sale's account
  // label does; the accounts come from the payload's parts. With no customer given, the name is
  // written as null and not left out.
  add_sale(db,
           {.client_ref = "dsk-s",
            .provisional_no = "P-0008",
            .money_location_label = "Cash 6,000 + Bank 4,000",
            .total_minor = 10000,
            .lines_json = kRiceAndBread},
           {.status = "failed", .error = "refused", .payload_json = kSplitPayload});
  const std::string note = "POS #P-0008 \u2014 Rice \u00d71.5 kg, Bread \u00d72";
  // The second entry has an empty list of lines, so adding up the lines over all entries counts
  // the goods of a split sale once.
  EXPECT_EQ(listed(db),
            "[{\"id\":\"pending:dsk-s:0\",\"client_ref\":\"dsk-s\",\"amount_minor\":6000,"
            "\"currency\":\"UGX\",\"money_location_id\":\"CASH\",\"note\":\"" +
                note +
                "\",\"customer_name\":null,\"created_at\":\"2024-01-31T12:00:00.000Z\","
                "\"status\":\"failed\",\"lines\":[{\"product_id\":\"RICE\",\"qty\":1500},"
                "{\"product_id\":\"BREAD\",\"qty\":2}]},"
                "{\"id\":\"pending:dsk-s:1\",\"client_ref\":\"dsk-s\",\"amount_minor\":4000,"
                "\"currency\":\"UGX\",\"money_location_id\":\"BANK\",\"note\":\"" +
                note +
                "\",\"customer_name\":null,\"created_at\":\"2024-01-31T12:00:00.000Z\","
                "\"status\":\"failed\",\"lines\":[]}]");
}

// Each row: the entries of one sale as "id amount account status lines".
TEST(PendingMoney, WhichSalesGiveWhichEntries) {
  using Entries = std::vector<std::string>;
  // The status and payload go to the outbox row, the total and rounding to the sales row; the
  // entries depend on both.
  struct Case {
    const char* what;
    std::string status;
    // Only a JSON true in on_account keeps a sale out; false, "true" and 1 do not. A payload that
    // does not parse, or is no object, counts as having no fields. Payments that are null, empty
    // or not an array give one entry of the amount due, but an array with parts of which none can
    // be read gives no entry at all.
    std::string payload;
    // Used when the payload has no parts. With parts their own amounts stand: the malformed case
    // has a total of 700 and still gives 100 and -300.
    int64_t total;
    int64_t rounding;
    // As index, amount and account, so "1 4000 BANK" is the second part of a split.
    Entries entries;
  } cases[] = {
      {"queued cash sale", "queued", "{}", 10040, -40, {"0 10000 CASH"}},
      {"failed sale", "failed", "{}", 500, 0, {"0 500 CASH"}},
      {"synced sale", "synced", "{}", 500, 0, {}},
      {"on account, queued", "queued", R"({"on_account":true,"customer_name":"Ama"})", 500, 0, {}},
      {"on account, failed", "failed", R"({"on_account":true})", 500, 0, {}},
      {"on_account false", "queued", R"({"on_account":false})", 500, 0, {"0 500 CASH"}},
      {"on_account as text", "queued", R"({"on_account":"true"})", 500, 0, {"0 500 CASH"}},
      {"on_account 1", "queued", R"({"on_account":1})", 500, 0, {"0 500 CASH"}},
      {"split", "queued", kSplitPayload, 10000, 0, {"0 6000 CASH", "1 4000 BANK"}},
      {"split on account",
       "queued",
       R"({"on_account":true,"payments":[{"amount_minor":1,"money_location_id":"X"}]})",
       1,
       0,
       {}},
      {"payload not JSON", "queued", "{\"on_account\":true", 700, 0, {"0 700 CASH"}},
      {"payload with trailing text", "queued", R"({"on_account":true} x)", 700, 0, {"0 700 CASH"}},
      {"payload an array", "queued", "[true]", 700, 0, {"0 700 CASH"}},
      {"payments null", "queued", R"({"payments":null})", 700, 0, {"0 700 CASH"}},
      {"payments empty", "queued", R"({"payments":[]})", 700, 0, {"0 700 CASH"}},
      {"payments an object",
       "queued",
       R"({"payments":{"amount_minor":1,"money_location_id":"X"}})",
       700,
       0,
       {"0 700 CASH"}},
      {"malformed parts are skipped",
       "queued",
       R"({"payments":[{"amount_minor":100,"money_location_id":"A"},)"
       R"({"amount_minor":100.0,"money_location_id":"B"},)"
       R"({"amount_minor":"100","money_location_id":"C"},)"
       R"({"amount_minor":9223372036854775808,"money_location_id":"D"},)"
       R"({"amount_minor":1e2,"money_location_id":"E"},)"
       R"({"amount_minor":200,"money_location_id":5},)"
       R"({"money_location_id":"F"},[300,"G"],"H",)"
       R"({"amount_minor":-300,"money_location_id":""}]})",
       700,
       0,
       {"0 100 A", "1 -300 "}},
      {"no part readable",
       "queued",
       R"({"payments":[{"amount_minor":1.5,"money_location_id":"A"}]})",
       700,
       0,
       {}},
      // Rows from an imported file: the amount due is held to the 64-bit range.
      {"due above the range", "queued", "{}", kMax, 1, {"0 9223372036854775807 CASH"}},
      {"due below the range", "queued", "{}", kMin, -1, {"0 -9223372036854775808 CASH"}},
      {"due back inside", "queued", "{}", kMax, kMin, {"0 -1 CASH"}},
  };
  for (const Case& c : cases) {
    // A new store for each case, since the same client_ref is used again and rows of an earlier
    // case would add entries.
    Db db = test::migrated_memory_db();
    add_sale(db, {.client_ref = "dsk-x", .total_minor = c.total, .rounding_minor = c.rounding},
             {.status = c.status, .payload_json = c.payload});
    auto entries = list_pending_money(db, "B1");
    ASSERT_TRUE(entries.has_value()) << c.what;
    Entries got;
    for (const PendingMoney& e : *entries) {
      // The size of got before the push is the index of this entry. Skipped parts use up no
      // number: in the malformed case the tenth part of the payload is the second one readable,
      // and its id ends in 1. Its negative amount and empty account are passed on as they are.
      EXPECT_EQ(e.id, "pending:dsk-x:" + std::to_string(got.size())) << c.what;
      EXPECT_EQ(e.status, c.status) << c.what;
      got.push_back(std::to_string(got.size()) + " " + std::to_string(e.amount_minor) + " " +
                    e.money_location_id);
    }
    // Comparing whole vectors also catches an entry too many, which matters for the cases that
    // expect none.
    EXPECT_EQ(got, c.entries) << c.what;
  }
}

TEST(PendingMoney, TheNoteNamesTheLinesItCanRead) {
  struct Case {
    const char* lines_json;
    // With no readable line the note is the sale's number alone, without the dash. The last case
    // has a product, name and qty but no prices, and that is enough to make its line unreadable. A
    // negative weight keeps its sign and decimals: -1005 over 1000 is -1.005.
    const char* note;
    // The count expected on the first entry.
    size_t lines;
  } cases[] = {
      {R"([{"product_id":"RICE","name":"Rice","qty":1500,"unit_price_minor":5000,)"
       R"("line_total_minor":7500,"unit":"kg","unit_scale":1000}])",
       "POS #P-0001 \u2014 Rice \u00d71.5 kg", 1},
      {kRiceAndBread, "POS #P-0001 \u2014 Rice \u00d71.5 kg, Bread \u00d72", 2},
      {R"([{"product_id":"X","name":"Weigh","qty":-1005,"unit_price_minor":1,)"
       R"("line_total_minor":-1,"unit":"kg","unit_scale":1000}])",
       "POS #P-0001 \u2014 Weigh \u00d7-1.005 kg", 1},
      {"[]", "POS #P-0001", 0},
      {"not json", "POS #P-0001", 0},
      {R"([{"product_id":"RICE","name":"Rice","qty":1}])", "POS #P-0001", 0},
  };
  for (const Case& c : cases) {
    Db db = test::migrated_memory_db();
    // A split, so that each case also shows the second entry repeating the note without the lines.
    add_sale(db, {.lines_json = c.lines_json}, {.payload_json = kSplitPayload});
    auto entries = list_pending_money(db, "B1");
    ASSERT_TRUE(entries.has_value());
    // Must stop here on another size, because both entries are indexed below.
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].note, c.note) << c.lines_json;
    EXPECT_EQ((*entries)[1].note, c.note);
    EXPECT_EQ((*entries)[0].lines.size(), c.lines) << c.lines_json;
    EXPECT_TRUE((*entries)[1].lines.empty());
  }
}

// The last recorded first, whatever the time stamps say: dsk-2 was charged
// last, with the clock set back.
TEST(PendingMoney, SalesLastRecordedFirstOfTheBusinessOnly) {
  Db db = test::migrated_memory_db();
  // Recorded in the order 1, 3, 2 with stamps of 10, 12 and 11 o'clock. Sorting by time would give
  // 3, 2, 1; the expected order is 2, 3, 1.
  add_sale(db, {.client_ref = "dsk-1", .created_at = "2024-01-31T10:00:00.000Z"});
  add_sale(db, {.client_ref = "dsk-3", .created_at = "2024-01-31T12:00:00.000Z"},
           {.payload_json = kSplitPayload});
  add_sale(db, {.client_ref = "dsk-2", .created_at = "2024-01-31T11:00:00.000Z"},
           {.status = "failed"});
  add_sale(db, {.client_ref = "dsk-b2", .business_id = "B2"});
  // A sale with no outbox row has reached the server.
  insert_sale(db, {.client_ref = "dsk-none", .created_at = "2024-02-01T00:00:00.000Z"});
  auto entries = list_pending_money(db, "B1");
  ASSERT_TRUE(entries.has_value());
  std::vector<std::string> ids;
  for (const PendingMoney& e : *entries) ids.push_back(e.id);
  // Sales run newest first, but the parts of one sale keep the payload's order, so dsk-3:0 stands
  // before dsk-3:1.
  EXPECT_EQ(ids, (std::vector<std::string>{"pending:dsk-2:0", "pending:dsk-3:0", "pending:dsk-3:1",
                                           "pending:dsk-1:0"}));
  // A business without sales gets an empty list, not an error.
  EXPECT_EQ(listed(db, "B3"), "[]");
}

TEST(PendingMoney, AThousandSalesAreReadOnAccountOnesIncluded) {
  Db db = test::migrated_memory_db();
  // Without an open transaction SQLite would commit each insert on its own.
  exec_ok(db, "BEGIN");
  for (int i = 0; i < 1001; ++i) {
    // Every tenth sale is on account; every seventh a split of two parts.
    const std::string payload = i % 10 == 0  ? R"({"on_account":true})"
                                : i % 7 == 0 ? kSplitPayload
                                             : "{}";
    char stamp[32];
    // The index is split into minutes and seconds, so the stamps rise with it: 1000 gives
    // 12:16:40.
    std::snprintf(stamp, sizeof stamp, "2024-01-31T12:%02d:%02d.000Z", i / 60, i % 60);
    add_sale(db, {.client_ref = "dsk-" + std::to_string(i), .created_at = stamp},
             {.payload_json = payload});
  }
  exec_ok(db, "COMMIT");
  auto entries = list_pending_money(db, "B1");
  ASSERT_TRUE(entries.has_value());
  // Sales 1..1000 are read (the oldest, 0, is not); of those 100 are on
  // account and the splits give two entries each.
  size_t on_account = 0, splits = 0;
  // The tests of the loop above in the same order, so a multiple of 70 counts as on account and
  // not as a split.
  for (int i = 1; i <= 1000; ++i) {
    if (i % 10 == 0) {
      ++on_account;
    } else if (i % 7 == 0) {
      ++splits;
    }
  }
  // 100 on account; 142 multiples of 7 less the 14 that are also multiples of 10 leave 128 splits;
  // 1000 - 100 + 128 = 1028.
  EXPECT_EQ(entries->size(), 1000 - on_account + splits);
  // More entries than a thousand, so the limit is on sales and not on entries.
  EXPECT_GT(entries->size(), 1000u);
  EXPECT_EQ(entries->front().client_ref, "dsk-999");  // dsk-1000 is on account
  EXPECT_EQ(entries->back().client_ref, "dsk-1");
  for (const PendingMoney& e : *entries) EXPECT_NE(e.client_ref, "dsk-0");
}

TEST(PendingMoney, AColumnOfTheWrongTypeFailsTheWholeList) {
  struct Case {
    const char* damage;
    // The message carries the column's index in the query's result, so adding or moving a column
    // there changes these texts.
    const char* text;
  } cases[] = {
      {"UPDATE sales SET total_minor = 'x' WHERE client_ref = 'dsk-old'",
       "local database: Invalid column type Text at index: 5, name: total_minor"},
      {"UPDATE sales SET customer_name = x'41' WHERE client_ref = 'dsk-old'",
       "local database: Invalid column type Blob at index: 3, name: customer_name"},
      {"UPDATE outbox SET payload_json = x'7b7d' WHERE client_ref = 'dsk-old'",
       "local database: Invalid column type Blob at index: 10, name: payload_json"},
  };
  for (const Case& c : cases) {
    Db db = test::migrated_memory_db();
    // A sound sale beside the damaged one: the answer must be the error, not a list that silently
    // lacks a sale.
    add_sale(db, {.client_ref = "dsk-new", .created_at = "2024-01-31T12:00:00.001Z"});
    add_sale(db, {.client_ref = "dsk-old"});
    // SQLite keeps a value that does not fit the column's declared type, so a plain UPDATE is
    // enough to plant one.
    exec_ok(db, c.damage);
    EXPECT_EQ(listed(db), std::string("error ") + c.text) << c.damage;
  }
}

TEST(PendingMoney, ChargedSalesAsTheyAreQueued) {
  Db db = test::migrated_memory_db();
  test::seed_till_shop(db);
  // Three bread come to 12000, which the split covers with 5000 + 7000. The first sale adds cheese
  // by weight and the third is on account.
  const char* requests[] = {
      R"({"lines":[{"product_id":"BREAD","qty":3},{"product_id":"CHEESE","qty":340}],)"
      R"("money_location_id":"CASH","customer_name":"Ama"})",
      R"({"lines":[{"product_id":"BREAD","qty":3}],"money_location_id":"CASH",)"
      R"("payments":[{"money_location_id":"BANK","amount_minor":5000},)"
      R"({"money_location_id":"CASH","amount_minor":7000}]})",
      R"({"lines":[{"product_id":"BREAD","qty":1}],"money_location_id":"CASH",)"
      R"("on_account":true,"customer_id":"cus_1"})",
  };
  const char* stamps[] = {"2024-01-31T12:00:00.001Z", "2024-01-31T12:00:00.002Z",
                          "2024-01-31T12:00:00.003Z"};
  for (int i = 0; i < 3; ++i) {
    auto request = json::read<ChargeRequest>(requests[i]);
    ASSERT_TRUE(request.has_value());
    // The payloads come from the charge itself here, so this test fails if charging and listing
    // stop agreeing on their form.
    ASSERT_TRUE(charge_ticket(db, "B1", *request, stamps[i]).has_value());
  }
  auto entries = list_pending_money(db, "B1");
  ASSERT_TRUE(entries.has_value());
  std::vector<std::string> got;
  for (const PendingMoney& e : *entries) {
    got.push_back(e.money_location_id + " " + std::to_string(e.amount_minor) + " " + e.note);
  }
  // The on-account sale, charged last, gives nothing, so the split leads. Of the 12350, bread is
  // 12000 and the cheese, with any rounding, 350; its qty of 340 is shown as 0.34 kg, without the
  // last zero.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "BANK 5000 POS #P-0002 \u2014 Bread \u00d73",
                     "CASH 7000 POS #P-0002 \u2014 Bread \u00d73",
                     "CASH 12350 POS #P-0001 \u2014 Bread \u00d73, Cheese \u00d70.34 kg",
                 }));
}

}  // namespace
}  // namespace qzt
