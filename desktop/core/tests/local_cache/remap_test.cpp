// Replacing a provisional id by the server's everywhere in the store.
#include "local_cache/remap.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "catalog/mirror_rows.h"
#include "local_cache/offline_edits.h"
#include "local_cache/store_rows.h"
#include "support/migrated_store.h"

namespace qzt {
namespace {

using nlohmann::json;
using test::customers_text;
using test::exec_ok;
using test::kAt;
using test::meta_value;
using test::migrated_memory_db;
using test::overrides_text;
using test::products_text;
using test::run_ok;
using test::text_of;

// The "data:" start is what marks an image as inline: the first test shows such a text carried
// over to the server's record and an https one dropped. Several expected texts below spell this
// value out, so change them together.
constexpr char kImage[] = "data:image/png;base64,iVBO";

// The ASSERT macros need a function returning void and leave only that function. A failure here
// marks the test as failed, but the test's next statement still runs.
void ok(const DbResult<>& result) { ASSERT_TRUE(result.has_value()) << result.error().message; }

// Fixes the business to biz-1 and the time to kAt, so only the ids and the record vary between
// calls. Leaving the record out passes nullopt, the case in which just the id changes.
void remap_ok(Db& db, const std::string& old_id, const std::string& new_id,
              const std::optional<json>& record = std::nullopt) {
  ok(remap_local_id(db, "biz-1", old_id, new_id, record, kAt));
}

// A product made offline: tracked, 5 in stock, with an inline image, kept as
// an override.
void offline_product(Db& db, const std::string& id = "local-prod-1",
                     const std::string& image = kImage) {
  // The record carries no price_minor, hence price=0 wherever the row is read back without a
  // server price. The true argument is what makes the change an override.
  ok(apply_product_change(db, "biz-1",
                          json{{"id", id},
                               {"name", "Scones"},
                               {"track_stock", true},
                               {"available_qty", 5},
                               {"image_thumb_url", image}},
                          true, kAt));
}

// Only the lines matter to a remap. The ref also sets the row's place in all_texts, which sorts
// sales by client_ref.
void sale_row(Db& db, const std::string& ref, const std::string& lines) {
  test::insert_sale(db, {.client_ref = ref,
                         .business_id = "biz-1",
                         .money_location_id = "m1",
                         .money_location_label = "Drawer",
                         .total_minor = 0,
                         .lines_json = lines,
                         .created_at = "t"});
}

// The id sets the order in all_texts. The lines are bound as text and stored as given, so a test
// can compare them character by character.
void held_row(Db& db, const std::string& id, const std::string& lines) {
  run_ok(db,
         "INSERT INTO held_sales (id, business_id, label, lines_json, total_minor, currency,"
         " created_at) VALUES (?1, 'biz-1', 'Table 4', ?2, 0, 'UGX', 't')",
         id, lines);
}

// Outbox paths and payloads, then sale lines, then held lines, each by key.
std::string all_texts(Db& db) {
  // The inner ORDER BY fixes the order in which group_concat joins the rows. Each coalesce is
  // needed because NULL || text is NULL in SQLite: without it one empty table would blank the
  // whole result. No business is filtered out, so rows of other businesses show too.
  return text_of(db,
                 "SELECT coalesce((SELECT group_concat(path || ' ' || payload_json, ' | ') FROM"
                 " (SELECT * FROM outbox ORDER BY id)), '') || ' || ' || coalesce((SELECT"
                 " group_concat(lines_json, ' | ') FROM (SELECT * FROM sales ORDER BY"
                 " client_ref)), '') || ' || ' || coalesce((SELECT group_concat(lines_json, ' | ')"
                 " FROM (SELECT * FROM held_sales ORDER BY id)), '')");
}

// Expected quantity: the server says 10, the sale still queued takes 2, which gives 8. The local 5
// plays no part, and the price of 500 comes from the record because the offline product had none.
TEST(Remap, AProductWithTheServersRecordTakesItsValuesLessTheQueuedSales) {
  struct Case {
    const char* what;
    std::string old_image;
    json record;
    const char* expected;
  };
  const json server = {{"id", "p-100"},
                       {"name", "Scones"},
                       {"price_minor", 500},
                       {"track_stock", true},
                       {"available_qty", 10}};
  json with_image = server;
  with_image["image_thumb_url"] = "https://cdn.example/s.png";
  // An empty text has to count like an absent field. Were it taken as the server's image, the
  // inline one made offline would be lost.
  json empty_image = server;
  empty_image["image_thumb_url"] = "";
  const Case cases[] = {
      {"the inline image survives", kImage, server,
       "p-100@biz-1 Scones price=500 qty=8 active=1 image=data:image/png;base64,iVBO"},
      {"an empty image text is no image", kImage, empty_image,
       "p-100@biz-1 Scones price=500 qty=8 active=1 image=data:image/png;base64,iVBO"},
      {"the server's image wins", kImage, with_image,
       "p-100@biz-1 Scones price=500 qty=8 active=1 image=https://cdn.example/s.png"},
      {"only inline images are carried over", "https://old.example/s.png", server,
       "p-100@biz-1 Scones price=500 qty=8 active=1"},
  };
  for (const auto& c : cases) {
    // A new store for each case, since the id map, the outbox and the product row of one remap
    // would change the next.
    Db db = migrated_memory_db();
    offline_product(db, "local-prod-1", c.old_image);
    // Queued under the old id before the remap, so the remap has to tie this sale to the product
    // while its id is changing.
    test::queue_row(db, test::sale_entry("local-prod-1", 2));
    // A failed sale does not reduce the stock. The 40 is larger than the server's 10, so counting
    // it could not end in the expected 8.
    test::queue_row(db, test::sale_entry("local-prod-1", 40, "failed"));
    remap_ok(db, "local-prod-1", "p-100", c.record);
    EXPECT_EQ(products_text(db), c.expected) << c.what;
    // The override made offline has to go with the old id, since the server's record now stands
    // for the product.
    EXPECT_EQ(overrides_text(db), "") << c.what;
    // The old id stays on record in meta with the new one as its value, under a key made of
    // "id_map:" and the old id.
    EXPECT_EQ(meta_value(db, "id_map:local-prod-1"), "p-100") << c.what;
    EXPECT_EQ(meta_value(db, "last_local_write_at"), kAt) << c.what;
  }
}

// The quantity stays 5 although a sale of 2 is queued: queued sales are taken off only when a
// server's record brings a fresh quantity. The raw_json text keeps the old id, because only the
// row's id column is renamed.
TEST(Remap, WithoutARecordOnlyTheIdChanges) {
  Db db = migrated_memory_db();
  offline_product(db);
  test::queue_row(db, test::sale_entry("local-prod-1", 2));
  // The customer gets the product's id on purpose. With no record to tell the kind, the remap has
  // to rename in both tables.
  ok(apply_customer_change(db, "biz-1", json{{"id", "local-prod-1"}, {"name", "Odd"}}, false, kAt));
  remap_ok(db, "local-prod-1", "p-100");
  EXPECT_EQ(products_text(db),
            "p-100@biz-1 Scones price=0 qty=5 active=1 image=" + std::string(kImage));
  EXPECT_EQ(
      text_of(db, "SELECT raw_json FROM products"),
      R"({"available_qty":5,"id":"local-prod-1","image_thumb_url":"data:image/png;base64,iVBO","name":"Scones","track_stock":true})");
  // Without a record the customer row is renamed as well.
  EXPECT_EQ(customers_text(db), "p-100@biz-1 Odd");
}

// The record has no price_minor, so the old id's local-cust- start makes it a customer. The empty
// product list shows that the record is not written there as well, and the override of the offline
// customer is gone.
TEST(Remap, ACustomerRecordReplacesTheOldCustomer) {
  Db db = migrated_memory_db();
  ok(apply_customer_change(db, "biz-1", json{{"id", "local-cust-1"}, {"name", "Cy"}}, true, kAt));
  remap_ok(db, "local-cust-1", "c-5", json{{"id", "c-5"}, {"name", "Cy Ltd"}});
  EXPECT_EQ(customers_text(db), "c-5@biz-1 Cy Ltd");
  EXPECT_EQ(products_text(db), "");
  EXPECT_EQ(overrides_text(db), "");
  EXPECT_EQ(meta_value(db, "id_map:local-cust-1"), "c-5");
}

// A price_minor key decides first, then the start of the old id. A customer is stored under the
// old id in each case, whatever its prefix, so the customers column shows whether that row was
// replaced or left alone.
TEST(Remap, TheKindOfRecordFollowsPriceMinorThenTheOldIdsPrefix) {
  struct Case {
    const char* old_id;
    json record;
    const char* products;
    const char* customers;
  };
  // In the first case the key's presence is enough to choose a product, but its text value "12" is
  // not read as a price, so price=0, and the missing name becomes "Unnamed". The customer keeps
  // its old id because the record went to products. "local-cus" stops short of the customer prefix
  // and so matches neither kind.
  const Case cases[] = {
      // "price_minor" of any type makes a product, also for a customer's id.
      {"local-cust-2", json{{"id", "p-7"}, {"price_minor", "12"}},
       "p-7@biz-1 Unnamed price=0 qty=0 active=1", "local-cust-2@biz-1 Cy"},
      {"local-cust-2", json{{"id", "c-7"}, {"name", "Cy Ltd"}}, "", "c-7@biz-1 Cy Ltd"},
      // Neither: the record is not used, and the customer keeps its id.
      {"local-x-2", json{{"id", "c-7"}, {"name", "Cy Ltd"}}, "", "local-x-2@biz-1 Cy"},
      {"local-cus", json{{"id", "c-7"}}, "", "local-cus@biz-1 Cy"},
      // A record that is not an object, under a product id, writes nothing.
      {"local-prod-", json::array({1}), "", "local-prod-@biz-1 Cy"},
  };
  for (const auto& c : cases) {
    Db db = migrated_memory_db();
    ok(apply_customer_change(db, "biz-1", json{{"id", c.old_id}, {"name", "Cy"}}, false, kAt));
    // nlohmann's value() throws on anything but an object, so the array case is given "n-1" as its
    // new id instead.
    remap_ok(db, c.old_id, c.record.is_object() ? c.record.value("id", "") : "n-1", c.record);
    EXPECT_EQ(products_text(db), c.products) << c.old_id << " " << c.record;
    EXPECT_EQ(customers_text(db), c.customers) << c.old_id << " " << c.record;
  }
}

// The id counts only as a whole JSON string, be it value or key, or as a whole piece of a path.
// Longer ids that begin with it, free text that mentions it and other letter case stay.
TEST(Remap, QueuedRowsSalesAndHeldTicketsAreRewrittenOnlyWhereTheIdStandsWhole) {
  Db db = migrated_memory_db();
  // The three payloads hold the id as a value, as a list entry beside a longer id and inside a
  // note, and as an object key. The last also has it in capitals, which must not match.
  const char* payloads[] = {
      R"({"lines":[{"product_id":"local-prod-1","qty":1}]})",
      R"({"note":"made from local-prod-1 flour","ids":["local-prod-1","local-prod-12"]})",
      R"({"local-prod-1":{"x":"LOCAL-PROD-1"}})",
  };
  test::queue_row(db, test::entry_of("/pos/sales", payloads[0]));
  // Rows marked synced or failed are rewritten like queued ones, so the status must not narrow the
  // search.
  test::queue_row(
      db, test::entry_of("/products/local-prod-1/stock-receipts", payloads[1], "synced", "legacy"));
  test::queue_row(db, test::entry_of("/products/local-prod-12", payloads[2], "failed", "legacy"));
  test::queue_row(db, test::entry_of("/customers/local-prod-1x", "{}", "queued", "legacy"));
  // The same payload under biz-2 keeps the old id: a remap for biz-1 leaves the other business's
  // queue alone.
  test::queue_row(db, test::entry_of("/pos/sales", payloads[0], "queued", "pos_sale", "biz-2"));
  sale_row(db, "dsk-a", R"([{"product_id":"local-prod-1","name":"local-prod-1 pack"}])");
  sale_row(db, "dsk-b", R"([{"product_id":"local-prod-12"}])");
  held_row(db, "h-1", R"([{"product_id":"local-prod-1","qty":2}])");
  remap_ok(db, "local-prod-1", "p-100");
  // Rows come in outbox id order, so the five queued texts follow the order of the inserts above.
  // " | " parts rows and " || " parts the outbox, the sales and the held tickets.
  EXPECT_EQ(
      all_texts(db),
      R"(/pos/sales {"lines":[{"product_id":"p-100","qty":1}]} | )"
      R"(/products/p-100/stock-receipts {"note":"made from local-prod-1 flour","ids":["p-100","local-prod-12"]} | )"
      R"(/products/local-prod-12 {"p-100":{"x":"LOCAL-PROD-1"}} | )"
      R"(/customers/local-prod-1x {} | )"
      R"(/pos/sales {"lines":[{"product_id":"local-prod-1","qty":1}]} || )"
      R"([{"product_id":"p-100","name":"local-prod-1 pack"}] | [{"product_id":"local-prod-12"}] || )"
      R"([{"product_id":"p-100","qty":2}])");
}

// A note that holds the id after an escaped quote is a longer string: only
// whole strings are ids, in queued writes, sale lines and held tickets alike.
TEST(Remap, AnIdAfterAnEscapedQuoteInsideANoteStaysAsItIs) {
  Db db = migrated_memory_db();
  // In the JSON text the escaped quote stands right before the id and the closing quote right
  // after it. A plain search for the id in quotes would therefore hit inside the note, and
  // replacing there would alter what the user typed.
  const std::string note = R"("line_note":"a\"local-prod-12345678")";
  test::queue_row(
      db, test::entry_of("/pos/sales", R"({"lines":[{)" + note +
                                           R"(,"product_id":"local-prod-12345678","qty":1}]})"));
  // Here the id stands only inside the name, so the row has to come back unchanged. The sale below
  // has both forms in one line, of which only product_id may change.
  test::queue_row(db, test::entry_of("/customers", R"({"name":"a\"local-prod-12345678"})", "queued",
                                     "customer"));
  sale_row(db, "dsk-a",
           R"([{"note":"a\"local-prod-12345678","product_id":"local-prod-12345678"}])");
  held_row(db, "h-1", R"([{"note":"a\"local-prod-12345678","product_id":"x"}])");
  remap_ok(db, "local-prod-12345678", "srv-1");
  EXPECT_EQ(
      all_texts(db),
      R"(/pos/sales {"lines":[{"line_note":"a\"local-prod-12345678","product_id":"srv-1","qty":1}]} | )"
      R"(/customers {"name":"a\"local-prod-12345678"} || )"
      R"([{"note":"a\"local-prod-12345678","product_id":"srv-1"}] || )"
      R"([{"note":"a\"local-prod-12345678","product_id":"x"}])");
}

// As a LIKE pattern, local_c%1 also fits localXcY1, with X for the underscore and Y for the
// percent sign; that row must stay. The second id holds quotes and a backslash, which a payload
// stores escaped, so it has to be found in its escaped form and replaced whole.
TEST(Remap, WildcardsAndEscapesInTheOldIdMatchOnlyItself) {
  Db db = migrated_memory_db();
  test::queue_row(db, test::entry_of("/customers/local_c%1", R"({"customer_id":"local_c%1"})"));
  test::queue_row(db, test::entry_of("/customers/localXcY1", R"({"customer_id":"localXcY1"})"));
  test::queue_row(db, test::entry_of("/pos/sales", R"({"customer_id":"local-\"q\"\\"})"));
  remap_ok(db, "local_c%1", "c-1");
  remap_ok(db, "local-\"q\"\\", "c-2");
  EXPECT_EQ(all_texts(db), R"(/customers/c-1 {"customer_id":"c-1"} | )"
                           R"(/customers/localXcY1 {"customer_id":"localXcY1"} | )"
                           R"(/pos/sales {"customer_id":"c-2"} ||  || )");
}

// Without a record the row already under the new id wins unchanged: price 900 and quantity 10,
// with the queued sale of 2 not taken off. With a record its values win: no price gives 0, 10 less
// 2 gives 8, and the inline image comes from the old row.
TEST(Remap, ARowAlreadyHoldingTheNewIdStaysAndTheOldRowGoes) {
  struct Case {
    const char* what;
    const char* holder;  // business of the row that already has the new id
    std::optional<json> record;
    const char* products;
  };
  const Case cases[] = {
      {"without a record", "biz-1", std::nullopt,
       "p-100@biz-1 From pull price=900 qty=10 active=1"},
      {"of another business", "biz-2", std::nullopt,
       "p-100@biz-2 From pull price=900 qty=10 active=1"},
      {"with a record", "biz-1",
       json{{"id", "p-100"}, {"name", "Scones"}, {"track_stock", true}, {"available_qty", 10}},
       "p-100@biz-1 Scones price=0 qty=8 active=1 image=data:image/png;base64,iVBO"},
  };
  for (const auto& c : cases) {
    Db db = migrated_memory_db();
    // Goes in first and under the holder's business, so the new id is already taken when the remap
    // wants to rename the offline product to it.
    ok(upsert_product_json(db, c.holder,
                           json{{"id", "p-100"},
                                {"name", "From pull"},
                                {"price_minor", 900},
                                {"track_stock", true},
                                {"available_qty", 10}}));
    offline_product(db);
    test::queue_row(db, test::sale_entry("local-prod-1", 2));
    remap_ok(db, "local-prod-1", "p-100", c.record);
    EXPECT_EQ(products_text(db), c.products) << c.what;
    EXPECT_EQ(meta_value(db, "id_map:local-prod-1"), "p-100") << c.what;
    // Even where the old product row is dropped, its queued sale has to point at the new id.
    EXPECT_EQ(test::scalar(db, "SELECT count(*) FROM outbox WHERE payload_json LIKE '%p-100%'"), 1)
        << c.what;
  }

  // The same for customers when no record is given.
  Db db = migrated_memory_db();
  ok(apply_customer_change(db, "biz-1", json{{"id", "c-5"}, {"name", "From pull"}}, false, kAt));
  // Kept as an override, unlike the customer before it, so the last check can show that dropping
  // the old customer drops its override too.
  ok(apply_customer_change(db, "biz-1", json{{"id", "local-cust-1"}, {"name", "Cy"}}, true, kAt));
  remap_ok(db, "local-cust-1", "c-5");
  EXPECT_EQ(customers_text(db), "c-5@biz-1 From pull");
  EXPECT_EQ(overrides_text(db), "");
}

// The trigger refuses updates of held_sales, and the held ticket holds the old id, so the remap
// must run into it. Products, overrides, outbox, id map and write time then have to read as before
// the call.
TEST(Remap, AFailureRollsBackEverythingTheIdMapIncluded) {
  Db db = migrated_memory_db();
  offline_product(db);
  test::queue_row(
      db, test::entry_of("/pos/sales", R"({"lines":[{"product_id":"local-prod-1","qty":1}]})"));
  held_row(db, "h-1", R"([{"product_id":"local-prod-1"}])");
  exec_ok(db,
          "CREATE TRIGGER refuse BEFORE UPDATE ON held_sales BEGIN SELECT RAISE(ABORT, 'held');"
          " END");
  const std::string before = products_text(db) + overrides_text(db) + all_texts(db);
  // Called directly because remap_ok would report the expected error as a test failure.
  auto failed = remap_local_id(db, "biz-1", "local-prod-1", "p-100", json{{"id", "p-100"}}, kAt);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(db_error_text(failed.error()), "local database: held");
  EXPECT_EQ(products_text(db) + overrides_text(db) + all_texts(db), before);
  EXPECT_EQ(meta_value(db, "id_map:local-prod-1"), "no row");
  // Making the product offline did not set this time either, so "no row" shows that the remap's
  // own write was undone.
  EXPECT_EQ(meta_value(db, "last_local_write_at"), "no row");
  // The store is usable and the remap goes through once the cause is gone.
  exec_ok(db, "DROP TRIGGER refuse");
  remap_ok(db, "local-prod-1", "p-100", json{{"id", "p-100"}});
  EXPECT_EQ(meta_value(db, "id_map:local-prod-1"), "p-100");
}

// These calls succeed without writing. A record is passed as well, which shows that the id check
// comes before any use of the record, and the meta count of 0 that neither a mapping nor a write
// time is left behind.
TEST(Remap, EmptyOrEqualIdsChangeNothing) {
  const std::pair<const char*, const char*> calls[] = {
      {"", "p-100"}, {"local-prod-1", ""}, {"local-prod-1", "local-prod-1"}};
  for (auto [old_id, new_id] : calls) {
    Db db = migrated_memory_db();
    offline_product(db);
    const std::string before = products_text(db) + overrides_text(db);
    remap_ok(db, old_id, new_id, json{{"id", "p-100"}});
    EXPECT_EQ(products_text(db) + overrides_text(db), before) << old_id << "/" << new_id;
    EXPECT_EQ(test::scalar(db,
                           "SELECT count(*) FROM meta WHERE key LIKE 'id_map:%'"
                           " OR key = 'last_local_write_at'"),
              0);
  }
}

}  // namespace
}  // namespace qzt
