// Reading stored sales back: the status of the outbox row, the change, the
// lines and the fiscal block worked out from the stored columns, what a
// damaged row does, and the filters of the recent-sales list.
#include "till/sales.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "outbox/row_writes.h"
#include "support/db_helpers.h"
#include "support/migrated_store.h"
#include "support/owned_rows.h"
#include "support/till_catalog.h"
#include "sync/push_rows.h"
#include "till/charge.h"
#include "till/pending_money.h"

namespace qzt {
namespace {

using test::exec_ok;
using test::insert_sale;
using test::kTillBusiness;
using test::kTillNow;
using test::queue_row;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Two stored lines with different keys. The first leaves out original_unit_price_minor, note, unit
// and unit_scale, so the reader has to accept their absence; the second carries them, one as an
// explicit null. Its total goes through the scale: 1500 / 1000 = 1.5, times 5000 gives 7500.
constexpr char kTwoLines[] =
    R"([{"product_id":"SODA","name":"Soda","qty":3,"unit_price_minor":1500,)"
    R"("line_total_minor":4500},{"product_id":"RICE","name":"Rice","qty":1500,)"
    R"("unit_price_minor":5000,"line_total_minor":7500,"original_unit_price_minor":null,)"
    R"("note":"bag","unit":"kg","unit_scale":1000}])";

// The result has two layers: a store failure outside, no such sale inside. A store failure fails
// the test here and then comes back as no sale, so a caller that reads fields still has to assert
// that it got one.
std::optional<Sale> look_up(Db& db, std::string_view ref, std::string_view business = "B1") {
  auto sale = sale_by_ref(db, business, ref);
  EXPECT_TRUE(sale.has_value()) << sale.error().message;
  return sale.value_or(std::nullopt);
}

// The written record, or "none" / "error " + the store's text.
std::string looked_up(Db& db, std::string_view ref) {
  auto sale = sale_by_ref(db, "B1", ref);
  // A store failure becomes text instead of a failed expectation, because the damaged-row test
  // compares the exact message.
  if (!sale) return "error " + db_error_text(sale.error());
  return *sale ? json::write(**sale) : "none";
}

// Keeps the references in the order the list gave them, so a comparison checks order as well as
// membership. A failed list is reported and then reads as empty.
std::vector<std::string> recent_refs(Db& db, std::optional<std::string_view> since, int64_t limit,
                                     std::string_view business = "B1") {
  auto sales = list_recent_sales(db, business, since, limit);
  EXPECT_TRUE(sales.has_value()) << sales.error().message;
  std::vector<std::string> refs;
  for (const Sale& sale : sales.value_or(std::vector<Sale>{})) refs.push_back(sale.client_ref);
  return refs;
}

// The record is compared as written text, so a field that is dropped, added, renamed or moved
// shows up. Some values are not plain copies: the change is 20000 - 12000 = 8000, the keys the
// first line lacks come out as null, and the fiscal block's keys come out sorted.
TEST(SaleLookup, AStoredRowMapsFieldForField) {
  Db db = test::migrated_memory_db();
  insert_sale(db, {.client_ref = "dsk-a",
                   .provisional_no = "P-0042",
                   .receipt_no = "R-0007",
                   .transaction_id = "txn_9",
                   .money_location_label = "Cash",
                   .customer_name = "Ama",
                   .total_minor = 12000,
                   .tendered_minor = 20000,
                   .lines_json = kTwoLines,
                   .fiscal_json = R"({"status":"issued","fiscal_number":"FDN-1","qr":[1,2]})",
                   .created_at = "2024-02-01T09:30:00.000Z",
                   .returned_at = "2024-02-02T10:00:00.000Z",
                   .return_reason = "damaged",
                   .rounding_minor = 0});
  queue_row(db, {.client_ref = "dsk-a", .status = "synced"});
  EXPECT_EQ(
      looked_up(db, "dsk-a"),
      R"({"client_ref":"dsk-a","provisional_no":"P-0042","receipt_no":"R-0007","status":"synced",)"
      R"("error":null,"money_location_id":"CASH","money_location_label":"Cash",)"
      R"("customer_name":"Ama","currency":"UGX","total_minor":12000,"tendered_minor":20000,)"
      R"("change_minor":8000,"lines":[{"product_id":"SODA","name":"Soda","qty":3,)"
      R"("unit_price_minor":1500,"line_total_minor":4500,"original_unit_price_minor":null,)"
      R"("note":null,"unit":null,"unit_scale":null},{"product_id":"RICE","name":"Rice",)"
      R"("qty":1500,"unit_price_minor":5000,"line_total_minor":7500,)"
      R"("original_unit_price_minor":null,"note":"bag","unit":"kg","unit_scale":1000}],)"
      R"("fiscal":{"fiscal_number":"FDN-1","qr":[1,2],"status":"issued"},)"
      R"("created_at":"2024-02-01T09:30:00.000Z","transaction_id":"txn_9",)"
      R"("returned_at":"2024-02-02T10:00:00.000Z","return_reason":"damaged",)"
      R"("rounding_minor":0})");
}

// A sale without an outbox row counts as synced. An error does not by itself make a sale failed:
// the unreachable server leaves it queued with its text, and only the row's own status says
// failed.
TEST(SaleLookup, StatusAndErrorComeFromTheOutboxRow) {
  struct Case {
    std::optional<test::OutboxEntry> outbox;
    const char* status;
    std::optional<std::string> error;
  } cases[] = {
      {std::nullopt, "synced", std::nullopt},
      {test::OutboxEntry{}, "queued", std::nullopt},
      {test::OutboxEntry{.error = "can't reach the server: no connection"}, "queued",
       "can't reach the server: no connection"},
      {test::OutboxEntry{.status = "failed", .error = "Unknown product"}, "failed",
       "Unknown product"},
      {test::OutboxEntry{.status = "synced"}, "synced", std::nullopt},
  };
  for (const Case& c : cases) {
    Db db = test::migrated_memory_db();
    insert_sale(db, {});
    if (c.outbox) queue_row(db, *c.outbox);
    auto sale = look_up(db, "dsk-1");
    ASSERT_TRUE(sale.has_value());
    EXPECT_EQ(sale->status, c.status);
    EXPECT_EQ(sale->error, c.error) << c.status;
  }
}

// Change is the tender less what it was counted against. Without a split that is total plus
// rounding: 18450 + 50 = 18500, and 20000 - 18500 = 1500. With a split it is the first payment
// into the sale's account whose amount is a JSON integer: "6000" and 6000.0 are passed over, 5000
// is taken, the later 4000 does not count, and 7000 - 5000 = 2000. When no payment fits, the
// amount due is used again: 12000 - 10000 = 2000.
TEST(SaleLookup, TheChangeTable) {
  struct Case {
    const char* what;
    std::optional<int64_t> tendered;
    int64_t total;
    int64_t rounding;
    std::optional<std::string> payload;  // none: no outbox row
    std::optional<int64_t> change;
  } cases[] = {
      {"cash less the amount due", 20000, 18450, 50, std::nullopt, 1500},
      {"nothing tendered", std::nullopt, 18450, 50, std::nullopt, std::nullopt},
      {"exactly the amount due", 18500, 18450, 50, "{}", 0},
      {"rounding down", 10000, 10040, -40, "{}", 0},
      {"below the amount due (no floor)", 100, 300, 0, "{}", -200},
      // A split's change is counted against its leg into the sale's account,
      // as the charge answered it.
      {"split, the tender's own leg", 7000, 10000, 0,
       R"({"payments":[{"amount_minor":4000,"money_location_id":"BANK"},)"
       R"({"amount_minor":6000,"money_location_id":"CASH"}]})",
       1000},
      {"split, the first well-formed own leg", 7000, 10000, 0,
       R"({"payments":[{"amount_minor":"6000","money_location_id":"CASH"},)"
       R"({"amount_minor":6000.0,"money_location_id":"CASH"},)"
       R"({"amount_minor":5000,"money_location_id":"CASH"},)"
       R"({"amount_minor":4000,"money_location_id":"CASH"}]})",
       2000},
      {"split without a leg into the sale's account", 12000, 10000, 0,
       R"({"payments":[{"amount_minor":4000,"money_location_id":"BANK"},)"
       R"({"amount_minor":6000,"money_location_id":"MOMO"}]})",
       2000},
      {"split legs that are not objects", 12000, 10000, 0, R"({"payments":[6000,"CASH"]})", 2000},
      {"an empty payments list", 12000, 10000, 0, R"({"payments":[]})", 2000},
      {"a payload that is not JSON", 12000, 10000, 0, "{\"payments\":[", 2000},
      // Figures only an imported file brings: worked out in 128 bits, and
      // absent where the change leaves the 64-bit range.
      {"due past the range, change inside", kMax, kMax, kMax, "{}", -kMax},
      {"change above the range", kMax, -1, 0, "{}", std::nullopt},
      {"change below the range", kMin, 1, 0, "{}", std::nullopt},
      {"leg below the range's end", kMax, 0, 0,
       R"({"payments":[{"amount_minor":-1,"money_location_id":"CASH"}]})", std::nullopt},
      {"extremes that meet", kMin, kMin, 0, "{}", 0},
  };
  for (const Case& c : cases) {
    Db db = test::migrated_memory_db();
    insert_sale(
        db, {.total_minor = c.total, .tendered_minor = c.tendered, .rounding_minor = c.rounding});
    if (c.payload) queue_row(db, {.payload_json = *c.payload});
    auto sale = look_up(db, "dsk-1");
    ASSERT_TRUE(sale.has_value()) << c.what;
    // In the range cases, kMax less a due of twice kMax is -kMax and fits, while kMax + 1 and kMin
    // - 1 do not and give no change. The leg of -1 must really be the one used, since the total of
    // 0 would leave kMax, which fits.
    EXPECT_EQ(sale->change_minor, c.change) << c.what;
    EXPECT_EQ(sale->tendered_minor, c.tendered) << c.what;
  }
}

// The charge answers with a Sale and the lookup builds one from the stored columns; both have to
// write the same text. The requests vary what the reader must work out: a plain tender, no tender,
// a tender counted against one leg of a split, and an on-account sale that still names a tender.
TEST(SaleLookup, AChargedSaleReadsBackAsItWasAnswered) {
  const char* requests[] = {
      R"({"lines":[{"product_id":"SODA","qty":3},{"product_id":"CHEESE","qty":340,"note":"x"}],)"
      R"("money_location_id":"CASH","tendered_minor":20000,"customer_name":" Ama "})",
      R"({"lines":[{"product_id":"BREAD","qty":1,"unit_price_minor":12325}],)"
      R"("money_location_id":"CASH"})",
      R"({"lines":[{"product_id":"BREAD","qty":3}],"money_location_id":"CASH",)"
      R"("tendered_minor":10000,"payments":[{"money_location_id":"BANK","amount_minor":5000},)"
      R"({"money_location_id":"CASH","amount_minor":7000}]})",
      R"({"lines":[{"product_id":"BREAD","qty":1}],"money_location_id":"CASH",)"
      R"("on_account":true,"customer_name":"Ama","tendered_minor":9000})",
  };
  for (const char* text : requests) {
    Db db = test::migrated_memory_db();
    test::seed_till_shop(db);
    auto request = json::read<ChargeRequest>(text);
    ASSERT_TRUE(request.has_value()) << request.error().message;
    auto charged = charge_ticket(db, kTillBusiness, *request, kTillNow);
    ASSERT_TRUE(charged.has_value()) << till_error_text(charged.error());
    auto read_back = look_up(db, charged->client_ref);
    ASSERT_TRUE(read_back.has_value()) << text;
    EXPECT_EQ(json::write(*read_back), json::write(*charged)) << text;
  }
}

TEST(SaleLookup, AChargedSaleFollowsTheSyncsWritesToItsOutboxRow) {
  // The push loop's own writes, one after the other, on a charged sale: the
  // lookup and the pending money follow each of them.
  Db db = test::migrated_memory_db();
  test::seed_till_shop(db);
  auto request = json::read<ChargeRequest>(
      R"({"lines":[{"product_id":"BREAD","qty":2}],"money_location_id":"CASH"})");
  ASSERT_TRUE(request.has_value());
  auto charged = charge_ticket(db, kTillBusiness, *request, kTillNow);
  ASSERT_TRUE(charged.has_value()) << till_error_text(charged.error());
  // The id is read without a filter, which relies on this one charge being the only row in the
  // outbox.
  const QueuedRow row{test::scalar(db, "SELECT id FROM outbox"), charged->client_ref, "pos_sale",
                      "POST", "/pos/sales", "{}"};
  // The server's names differ from the sale's: receipt_number is expected back as receipt_no. The
  // nested braces make fiscal an object with one key, which the lookup returns as it stands.
  const nlohmann::json answer = {{"receipt_number", "R-0042"},
                                 {"transaction_id", "txn_42"},
                                 {"fiscal", {{"fiscal_number", "FDN-000042"}}}};
  // The steps share one store, so each starts from what the one before left and their order
  // matters. The writes are held as functions so that they run inside the loop, not while the
  // table is built; the first writes nothing and lets the loop check the state the charge itself
  // left.
  struct Step {
    const char* what;
    std::function<DbResult<>()> write;
    const char* status;
    std::optional<std::string> error;
    bool pending;
  } steps[] = {
      {"charged", [] { return DbResult<>(); }, "queued", std::nullopt, true},
      {"a send that failed",
       [&] { return keep_error(db, row.id, "can't reach the server: no connection"); }, "queued",
       "can't reach the server: no connection", true},
      {"accepted", [&] { return record_accepted(db, row, answer, kTillNow); }, "synced",
       std::nullopt, false},
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(step.write().has_value()) << step.what;
    auto sale = look_up(db, charged->client_ref);
    ASSERT_TRUE(sale.has_value()) << step.what;
    EXPECT_EQ(sale->status, step.status) << step.what;
    EXPECT_EQ(sale->error, step.error) << step.what;
    auto pending = list_pending_money(db, kTillBusiness);
    ASSERT_TRUE(pending.has_value()) << step.what;
    // Pending money holds the sale while it is queued, with or without an error, and lets go of it
    // once accepted.
    EXPECT_EQ(pending->size(), step.pending ? 1u : 0u) << step.what;
  }
  // Synced, the sale carries what the server answered; the rest is as charged.
  Sale synced = *look_up(db, charged->client_ref);
  EXPECT_EQ(synced.receipt_no, "R-0042");
  EXPECT_EQ(synced.transaction_id, "txn_42");
  EXPECT_EQ(json::write(synced.fiscal), R"({"fiscal_number":"FDN-000042"})");
  // These four fields are what acceptance changed. Their synced values are already checked, so
  // putting them back as charged lets one comparison show that nothing else moved; another field
  // written by the sync would need its own check and reset here.
  synced.status = charged->status;
  synced.receipt_no.reset();
  synced.transaction_id.reset();
  synced.fiscal.reset();
  EXPECT_EQ(json::write(synced), json::write(*charged));

  // A refusal instead: failed, with its text, and still pending.
  Db refused_db = test::migrated_memory_db();
  // The refusal needs a store of its own, because the sale in the first one is already accepted.
  test::seed_till_shop(refused_db);
  auto refused = charge_ticket(refused_db, kTillBusiness, *request, kTillNow);
  ASSERT_TRUE(refused.has_value());
  ASSERT_TRUE(mark_failed(refused_db, test::scalar(refused_db, "SELECT id FROM outbox"),
                          "Unknown product")
                  .has_value());
  auto failed = look_up(refused_db, refused->client_ref);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->status, "failed");
  EXPECT_EQ(failed->error, "Unknown product");
  auto pending = list_pending_money(refused_db, kTillBusiness);
  ASSERT_TRUE(pending.has_value());
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ(pending->front().status, "failed");
}

// Damage inside the text of lines_json or fiscal_json costs only that part and not the sale. A
// missing line_total_minor, a repeated product_id key or text after the closing bracket leaves no
// lines. White space around the list is accepted, and so is a line written as a bare list of
// values in field order.
TEST(SaleLookup, UnreadableLinesOrFiscalStillMapTheSale) {
  struct Case {
    const char* lines_json;
    size_t lines;
  } lines_cases[] = {
      {kTwoLines, 2},
      {" \n[]\t", 0},
      {"{}", 0},
      {"not json", 0},
      {R"([{"product_id":"SODA","name":"Soda","qty":3,"unit_price_minor":1500}])", 0},
      {R"([{"product_id":"SODA","product_id":"SODA","name":"Soda","qty":3,)"
       R"("unit_price_minor":1500,"line_total_minor":4500}])",
       0},
      {"[] x", 0},
      {R"([["SODA","Soda",3,1500,4500]])", 1},
  };
  for (const auto& c : lines_cases) {
    Db db = test::migrated_memory_db();
    insert_sale(db, {.lines_json = c.lines_json});
    auto sale = look_up(db, "dsk-1");
    ASSERT_TRUE(sale.has_value()) << c.lines_json;
    EXPECT_EQ(sale->lines.size(), c.lines) << c.lines_json;
  }

  // The fiscal block may be any JSON value: a list or a bare string passes through, and an
  // object's keys come out sorted at each depth. A NULL column, text that does not parse, a stored
  // null and text after the value are all written as null.
  struct FiscalCase {
    std::optional<std::string> stored;
    const char* written;
  } fiscal_cases[] = {
      {std::nullopt, "null"},
      {"not json", "null"},
      {"null", "null"},
      {"{\"a\":1} trailing", "null"},
      {R"( {"z":{"b":2,"a":1},"a":"x"} )", R"({"a":"x","z":{"a":1,"b":2}})"},
      {"[1,\"two\"]", "[1,\"two\"]"},
      {"\"FDN-1\"", "\"FDN-1\""},
  };
  for (const auto& c : fiscal_cases) {
    Db db = test::migrated_memory_db();
    insert_sale(db, {.fiscal_json = c.stored});
    auto sale = look_up(db, "dsk-1");
    ASSERT_TRUE(sale.has_value());
    EXPECT_EQ(json::write(sale->fiscal), c.written) << c.stored.value_or("NULL");
  }
}

// A wrong column type is treated more strictly than damaged text: it fails the lookup and any list
// that reaches the row. SQLite lets a column hold a value of another type, which is how the
// updates plant the damage. The index in each message is the column's place in the select, so
// moving a column there changes these texts.
TEST(SaleLookup, AColumnOfTheWrongTypeFailsTheSaleAndEveryListHoldingIt) {
  struct Case {
    const char* damage;
    const char* text;
  } cases[] = {
      {"UPDATE sales SET total_minor = 'lots' WHERE client_ref = 'dsk-old'",
       "local database: Invalid column type Text at index: 9, name: total_minor"},
      {"UPDATE sales SET tendered_minor = 1.5 WHERE client_ref = 'dsk-old'",
       "local database: Invalid column type Real at index: 10, name: tendered_minor"},
      {"UPDATE sales SET customer_name = x'41' WHERE client_ref = 'dsk-old'",
       "local database: Invalid column type Blob at index: 7, name: customer_name"},
      {"UPDATE sales SET rounding_minor = 'x' WHERE client_ref = 'dsk-old'",
       "local database: Invalid column type Text at index: 17, name: rounding_minor"},
      {"UPDATE outbox SET error = x'41' WHERE client_ref = 'dsk-old'",
       "local database: Invalid column type Blob at index: 4, name: error"},
  };
  for (const Case& c : cases) {
    Db db = test::migrated_memory_db();
    // dsk-old goes in first and carries the earlier day, so there are two ways to leave it out: a
    // limit of 1 stops at dsk-new, and a since of 2024-01-02 filters it away. It is queued so that
    // the damage to the outbox has a row to hit.
    insert_sale(db, {.client_ref = "dsk-old", .created_at = "2024-01-01T00:00:00.000Z"});
    queue_row(db, {.client_ref = "dsk-old"});
    insert_sale(db, {.client_ref = "dsk-new", .created_at = "2024-01-02T00:00:00.000Z"});
    exec_ok(db, c.damage);
    EXPECT_EQ(looked_up(db, "dsk-old"), std::string("error ") + c.text) << c.damage;
    auto all = list_recent_sales(db, "B1", std::nullopt, 200);
    ASSERT_FALSE(all.has_value()) << c.damage;
    EXPECT_EQ(db_error_text(all.error()), c.text);
    // Rows the list does not reach do not fail it.
    EXPECT_EQ(recent_refs(db, std::nullopt, 1), std::vector<std::string>{"dsk-new"}) << c.damage;
    EXPECT_EQ(recent_refs(db, "2024-01-02", 200), std::vector<std::string>{"dsk-new"});
  }

  // A payload that cannot be read as text only loses the split's leg.
  Db db = test::migrated_memory_db();
  insert_sale(db, {.total_minor = 100, .tendered_minor = 500});
  queue_row(db, {});
  // The payload is needed only for the split's leg, so a blob there falls back to the amount due:
  // 500 - 100 = 400.
  exec_ok(db, "UPDATE outbox SET payload_json = x'7b7d'");
  auto sale = look_up(db, "dsk-1");
  ASSERT_TRUE(sale.has_value());
  EXPECT_EQ(sale->change_minor, 400);
}

// Reference and business both have to match exactly: no trimming, no change of case, and % is an
// ordinary character, not a pattern. Each sale is also asked for under the other business, where
// it must not be found.
TEST(SaleLookup, OnlyTheBusinessesSaleWithThatExactReference) {
  Db db = test::migrated_memory_db();
  insert_sale(db, {.client_ref = "dsk-a"});
  insert_sale(db, {.client_ref = "dsk-b", .business_id = "B2"});
  struct Case {
    const char* ref;
    const char* business;
    bool found;
  } cases[] = {
      {"dsk-a", "B1", true},  {"dsk-b", "B2", true},   {"dsk-b", "B1", false},
      {"dsk-a", "B2", false}, {" dsk-a", "B1", false}, {"dsk-a ", "B1", false},
      {"DSK-A", "B1", false}, {"dsk-%", "B1", false},  {"", "B1", false},
      {"dsk-a", "b1", false},
  };
  for (const Case& c : cases) {
    auto found = look_up(db, c.ref, c.business);
    EXPECT_EQ(found.has_value(), c.found) << "'" << c.ref << "' in " << c.business;
    if (found) {
      EXPECT_EQ(found->client_ref, c.ref);
    }
  }
}

// The since filter compares text, not times. A bare date is a prefix of that day's stamps and
// sorts before them, so 2024-01-31 lets in dsk-1 at exactly midnight, while a since one
// millisecond after midnight drops it. An empty since sorts before the stamps and filters nothing.
TEST(RecentSales, NewestFirstFromSinceOnAtMostTheLimit) {
  Db db = test::migrated_memory_db();
  const char* stamps[] = {"2024-01-30T23:59:59.999Z", "2024-01-31T00:00:00.000Z",
                          "2024-01-31T12:00:00.000Z", "2024-02-01T08:00:00.000Z"};
  // Inserted from oldest to newest, so recording order and time order agree here; the next test
  // pulls them apart.
  for (int i = 0; i < 4; ++i) {
    insert_sale(db, {.client_ref = "dsk-" + std::to_string(i), .created_at = stamps[i]});
  }
  // This sale has the latest stamp and is recorded last, so it would lead the B1 lists and use up
  // a place in their limits if the business were ignored.
  insert_sale(
      db,
      {.client_ref = "dsk-other", .business_id = "B2", .created_at = "2024-03-01T00:00:00.000Z"});
  using Refs = std::vector<std::string>;
  struct Case {
    std::optional<std::string_view> since;
    int64_t limit;
    Refs refs;
  } cases[] = {
      {std::nullopt, 200, {"dsk-3", "dsk-2", "dsk-1", "dsk-0"}},
      {"", 200, {"dsk-3", "dsk-2", "dsk-1", "dsk-0"}},
      {"2024-01-31T00:00:00.000Z", 200, {"dsk-3", "dsk-2", "dsk-1"}},  // equal is included
      {"2024-01-31T00:00:00.001Z", 200, {"dsk-3", "dsk-2"}},
      {"2024-01-31", 200, {"dsk-3", "dsk-2", "dsk-1"}},  // compared as text
      {"2024-02-01T08:00:00.000Z", 200, {"dsk-3"}},
      {"2025", 200, {}},
      {" 2024", 200, {"dsk-3", "dsk-2", "dsk-1", "dsk-0"}},  // not trimmed: " " sorts first
      {std::nullopt, 2, {"dsk-3", "dsk-2"}},
      {"2024-01-31", 1, {"dsk-3"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recent_refs(db, c.since, c.limit), c.refs)
        << std::string(c.since.value_or("(none)")) << " limit " << c.limit;
  }
  EXPECT_EQ(recent_refs(db, std::nullopt, 200, "B2"), Refs{"dsk-other"});
  EXPECT_EQ(recent_refs(db, std::nullopt, 200, "B3"), Refs{});
}

// Order comes from when a row was recorded, the filter from its stamp. With since
// 2024-01-31T12:00:01.000Z and a limit of 1, dsk-b at 13:00 and dsk-c both pass, and dsk-c wins as
// the later recorded; sorting by stamp would give dsk-b.
TEST(RecentSales, TheLastRecordedFirstWhateverTheirTimeStamps) {
  Db db = test::migrated_memory_db();
  // Charged in this order; the clock went back an hour, then to 2000.
  const std::pair<const char*, const char*> sales[] = {
      {"dsk-a", "2024-01-31T12:00:00.000Z"},
      {"dsk-b", "2024-01-31T13:00:00.000Z"},
      {"dsk-c", "2024-01-31T12:00:01.000Z"},
      {"dsk-d", "2000-01-01T00:00:00.000Z"},
  };
  // The expected lists rest on this insert order, so rearranging the table above changes the
  // answers.
  for (auto [ref, stamp] : sales) insert_sale(db, {.client_ref = ref, .created_at = stamp});
  using Refs = std::vector<std::string>;
  struct Case {
    std::optional<std::string_view> since;
    int64_t limit;
    Refs refs;
  } cases[] = {
      {std::nullopt, 200, {"dsk-d", "dsk-c", "dsk-b", "dsk-a"}},
      {"", 200, {"dsk-d", "dsk-c", "dsk-b", "dsk-a"}},
      {std::nullopt, 2, {"dsk-d", "dsk-c"}},
      {"2024-01-31", 200, {"dsk-c", "dsk-b", "dsk-a"}},  // the filter stays
      {"2024-01-31T12:00:01.000Z", 1, {"dsk-c"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recent_refs(db, c.since, c.limit), c.refs)
        << std::string(c.since.value_or("(none)")) << " limit " << c.limit;
  }
}

// No requested limit gives 200; a request is held between 1 and 2000. So 0 and kMin give 1, 2001
// and kMax give 2000, and 1999 is kept.
TEST(RecentSales, TheLimitTable) {
  const std::pair<std::optional<int64_t>, int64_t> cases[] = {
      {std::nullopt, 200}, {0, 1},       {-5, 1},      {kMin, 1},    {1, 1},       {2, 2},
      {1999, 1999},        {2000, 2000}, {2001, 2000}, {5000, 2000}, {kMax, 2000},
  };
  for (auto [requested, limit] : cases) {
    EXPECT_EQ(recent_sales_limit(requested), limit) << requested.value_or(-42);
  }
}

}  // namespace
}  // namespace qzt
