// Server records read into mirror rows: the strict member rules, the stock
// rule and the single-record writers.
#include "catalog/mirror_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "catalog/stock.h"
#include "support/db_helpers.h"
#include "support/migrated_store.h"

namespace qzt {
namespace {

using nlohmann::json;
using test::migrated_memory_db;
using test::scalar;
using test::text_of;

// The two ends of the 64-bit range, which the sums and differences below are held to instead of
// wrapping past them.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Reads a record as a product of biz-1. A record that gives no row fails the test here, yet a
// default row is returned so the caller's check still runs and no empty optional is read.
ProductRow pulled(const char* record_json, CategoryKeys keys = CategoryKeys::LabelOrName) {
  auto row = product_row(json::parse(record_json), "biz-1", keys);
  EXPECT_TRUE(row.has_value()) << record_json;
  return row.value_or(ProductRow{});
}

// A member of the wrong type or out of range counts as absent and gets its default, so one bad
// member does not cost the whole record. Each record below carries an id, since without one there
// is no row to check.
TEST(ProductRow, MembersAreReadStrictlyWithTheirDefaults) {
  struct Case {
    const char* record;
    const char* what;
    // Looks at just the members its record is about; the others are covered by the first case,
    // whose record has nothing but an id.
    std::function<bool(const ProductRow&)> check;
  };
  const Case cases[] = {
      {R"({"id":"p"})", "every default",
       [](const ProductRow& r) {
         // The absent texts differ in kind: name and unit fall back to a word, currency to an
         // empty string, and category, sku, barcode, unit label and image to no value at all.
         return r.name == "Unnamed" && !r.category && r.price_minor == 0 && r.currency.empty() &&
                !r.sku && !r.barcode && !r.unit_label && !r.track_stock && r.available_qty == 0 &&
                !r.image_thumb_url && r.is_active && r.unit == "each" && r.unit_scale == 1 &&
                r.business_id == "biz-1";
       }},
      {R"({"id":"p","price_minor":1500.0})", "a price with a fraction",
       [](const ProductRow& r) { return r.price_minor == 0; }},
      {R"({"id":"p","price_minor":"1500"})", "a price as a string",
       [](const ProductRow& r) { return r.price_minor == 0; }},
      {R"({"id":"p","price_minor":1.5e3})", "a price with an exponent",
       [](const ProductRow& r) { return r.price_minor == 0; }},
      {R"({"id":"p","price_minor":9223372036854775808})", "a price past the 64-bit range",
       [](const ProductRow& r) { return r.price_minor == 0; }},
      {R"({"id":"p","price_minor":-200})", "a negative price",
       [](const ProductRow& r) { return r.price_minor == -200; }},
      {R"({"id":"p","price_minor":9223372036854775807})", "the largest price",
       [](const ProductRow& r) { return r.price_minor == kMax; }},
      {R"({"id":"p","unit_scale":0})", "unit_scale 0",
       [](const ProductRow& r) { return r.unit_scale == 1; }},
      {R"({"id":"p","unit_scale":-3})", "unit_scale -3",
       [](const ProductRow& r) { return r.unit_scale == 1; }},
      {R"({"id":"p","unit_scale":2.5})", "unit_scale 2.5",
       [](const ProductRow& r) { return r.unit_scale == 1; }},
      {R"({"id":"p","unit_scale":1000})", "unit_scale 1000",
       [](const ProductRow& r) { return r.unit_scale == 1000; }},
      {R"({"id":"p","name":""})", "an empty name",
       [](const ProductRow& r) { return r.name == "Unnamed"; }},
      {R"({"id":"p","name":7})", "a name that is a number",
       [](const ProductRow& r) { return r.name == "Unnamed"; }},
      {R"({"id":"p","name":"Sugar 1kg"})", "a name",
       [](const ProductRow& r) { return r.name == "Sugar 1kg"; }},
      {R"({"id":"p","category_label":"Dry","category_name":"Grocery"})", "the label first",
       [](const ProductRow& r) { return r.category == "Dry"; }},
      {R"({"id":"p","category_label":"","category_name":"Grocery"})", "an empty label",
       [](const ProductRow& r) { return r.category == "Grocery"; }},
      {R"({"id":"p","category":"Loose"})", "only category: none for the pull",
       [](const ProductRow& r) { return !r.category; }},
      {R"({"id":"p","currency":""})", "an empty currency string is kept",
       [](const ProductRow& r) { return r.currency.empty(); }},
      {R"({"id":"p","currency":"UGX"})", "a currency",
       [](const ProductRow& r) { return r.currency == "UGX"; }},
      {R"({"id":"p","currency":800})", "a currency that is not a string",
       [](const ProductRow& r) { return r.currency.empty(); }},
      {R"({"id":"p","sku":"","barcode":"600123","unit_label":null})", "texts",
       [](const ProductRow& r) { return !r.sku && r.barcode == "600123" && !r.unit_label; }},
      {R"({"id":"p","track_stock":true,"is_active":false})", "flags",
       [](const ProductRow& r) { return r.track_stock && !r.is_active; }},
      {R"({"id":"p","track_stock":1,"is_active":0})", "numbers are not flags",
       [](const ProductRow& r) { return !r.track_stock && r.is_active; }},
      {R"({"id":"p","track_stock":"true","is_active":"false"})", "strings are not flags",
       [](const ProductRow& r) { return !r.track_stock && r.is_active; }},
      {R"({"id":"p","unit":"kg","image_thumb_url":"https://img.example/p.png"})", "unit, image",
       [](const ProductRow& r) {
         // Both are taken as they stand; the unit is not checked against a list here, and the next
         // case shows that an empty one falls back to each.
         return r.unit == "kg" && r.image_thumb_url == "https://img.example/p.png";
       }},
      {R"({"id":"p","unit":""})", "an empty unit",
       [](const ProductRow& r) { return r.unit == "each"; }},
      {R"({"z":1,"id":"p","a":{"y":2,"b":[]}})", "raw_json compact with keys in order",
       [](const ProductRow& r) { return r.raw_json == R"({"a":{"b":[],"y":2},"id":"p","z":1})"; }},
  };
  // The description is printed on failure because the check is a lambda, which could otherwise
  // report no more than false.
  for (const auto& c : cases) EXPECT_TRUE(c.check(pulled(c.record))) << c.what;

  // With these keys the plain category member is a third choice after the label and the name. The
  // same record gave no category under the pull's keys above.
  EXPECT_EQ(pulled(R"({"id":"p","category":"Loose"})", CategoryKeys::LabelNameOrCategory).category,
            "Loose");
  // The name comes before the plain category, so G wins over L.
  EXPECT_EQ(
      pulled(R"({"id":"p","category_name":"G","category":"L"})", CategoryKeys::LabelNameOrCategory)
          .category,
      "G");
}

// The id is the row's key, so a record whose id is absent, empty, a number or null gives no row.
// The last three records are not objects at all, and they too must come back as no row, not as an
// error thrown while looking for a member.
TEST(ProductRow, ARecordWithoutAnIdTextIsSkipped) {
  for (const char* record : {R"({})", R"({"id":""})", R"({"id":42})", R"({"id":null})",
                             R"(["p","Sugar"])", R"("p")", "null"}) {
    EXPECT_FALSE(product_row(json::parse(record), "biz-1", CategoryKeys::LabelOrName).has_value())
        << record;
    EXPECT_FALSE(customer_row(json::parse(record), "biz-1").has_value()) << record;
  }
}

// Customers follow the same strict rule with other defaults: an empty name stays empty where a
// product becomes Unnamed, and a missing credit limit stays apart from a limit of 0.
TEST(CustomerRow, MembersAreReadStrictlyWithTheirDefaults) {
  auto full =
      customer_row(json::parse(R"({"id":"c1","name":"Amina","phone":"+256701",)"
                               R"("credit_balance_minor":-2500,"credit_limit_minor":90000})"),
                   "biz-1");
  // An ASSERT, since the lines after it dereference the optional.
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->name, "Amina");
  EXPECT_EQ(full->phone, "+256701");
  EXPECT_EQ(full->credit_balance_minor, -2500);
  EXPECT_EQ(full->credit_limit_minor, 90000);

  // The balance 10.0 is a floating-point number, so it is not read and the balance is 0. The limit
  // "5" is a string, so there is no limit. The empty phone becomes no phone.
  auto bare = customer_row(json::parse(R"({"id":"c2","name":"","phone":"",)"
                                       R"("credit_balance_minor":10.0,"credit_limit_minor":"5"})"),
                           "biz-1");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->name, "");
  EXPECT_EQ(bare->phone, std::nullopt);
  EXPECT_EQ(bare->credit_balance_minor, 0);
  EXPECT_EQ(bare->credit_limit_minor, std::nullopt);

  // Just the boolean false marks a record inactive. This matters because the customer writer
  // deletes on this mark, so a string, a 0 or a null must not be taken for it.
  EXPECT_TRUE(marked_inactive(json::parse(R"({"is_active":false})")));
  for (const char* active : {R"({"is_active":true})", R"({"is_active":"false"})",
                             R"({"is_active":0})", R"({"is_active":null})", "{}", "[false]"}) {
    EXPECT_FALSE(marked_inactive(json::parse(active))) << active;
  }
}

// Each location gives its quantity less what is reserved, held at 0 or above before it is added.
// In the first record 5 - 2 = 3 and 1 - 4 = -3 counts as 0, so the stock is 3; flooring the total
// instead would give 0. An array with entries settles the answer, even at 0, while an empty one or
// a value that is not an array passes on to available_qty and then stock_qty.
TEST(ProductStock, LocationStocksFirstThenAvailableThenStockQty) {
  struct Case {
    const char* record;
    // The floor at 0 is for locations alone: a negative available_qty comes back as it is, as the
    // -4 and the kMin cases show.
    int64_t stock;
  } cases[] = {
      {R"({"location_stocks":[{"qty":5,"reserved_qty":2},{"qty":1,"reserved_qty":4}],)"
       R"("available_qty":99})",
       3},
      {R"({"location_stocks":[],"available_qty":7})", 7},
      {R"({"location_stocks":"many","available_qty":-4})", -4},
      {R"({"location_stocks":{"qty":5},"stock_qty":6})", 6},
      {R"({"available_qty":2.0,"stock_qty":6})", 6},
      {R"({"available_qty":"8","stock_qty":"6"})", 0},
      {R"({})", 0},
      {R"([])", 0},
      {R"({"location_stocks":[{"qty":4},{"reserved_qty":3},{"qty":"9"},7,null]})", 4},
      {R"({"location_stocks":[{"qty":2.5,"reserved_qty":1}],"available_qty":5})", 0},
      // Sums held to the 64-bit range.
      {R"({"location_stocks":[{"qty":9223372036854775807},{"qty":9223372036854775807}]})", kMax},
      {R"({"location_stocks":[{"qty":9223372036854775807,"reserved_qty":-1}]})", kMax},
      {R"({"location_stocks":[{"qty":-9223372036854775808,"reserved_qty":1},{"qty":3}]})", 3},
      {R"({"available_qty":-9223372036854775808})", kMin},
  };
  // In the record with quantity 2.5 the fraction is not read, so the location is 0 - 1, floored to
  // 0, and the available_qty of 5 is not consulted. In the one with the lowest quantity, taking
  // off 1 is held at kMin, floored to 0, and the next location's 3 is the total.
  for (const auto& c : cases) EXPECT_EQ(product_stock(json::parse(c.record)), c.stock) << c.record;
}

// Signed overflow is undefined in C++, so the range has to be tested before the operation, not
// seen afterwards in a wrapped result.
TEST(StockArithmetic, HoldsSumsAndDifferencesToThe64BitRange) {
  struct Case {
    // Each row gives a + b and then a - b. Subtracting kMin is the delicate case, as its negation
    // does not fit: 0 - kMin is one past kMax and is held to kMax, while -1 - kMin is exactly
    // kMax.
    int64_t a, b, sum, difference;
  } cases[] = {
      {2, 3, 5, -1},
      {-7, -8, -15, 1},
      {kMax, 1, kMax, kMax - 1},
      {kMax, kMax, kMax, 0},
      {kMin, -1, kMin, kMin + 1},
      {kMin, kMin, kMin, 0},
      {kMin, 1, kMin + 1, kMin},
      {kMax, -1, kMax - 1, kMax},
      {0, kMin, kMin, kMax},
      {-1, kMin, kMin, kMax},
      {kMax, kMin, -1, kMax},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clamped_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
    // The order of the operands counts here: kMin - 1 is held at kMin, and kMax - (-1) at kMax.
    EXPECT_EQ(clamped_sub(c.a, c.b), c.difference) << c.a << " - " << c.b;
  }
}

// The row is found by id alone, and a second record replaces it whole: a member the new record
// lacks goes back to its default and does not keep the old value.
TEST(UpsertProductJson, OverwritesTheWholeRowWhateverItsBusinessWas) {
  Db db = migrated_memory_db();
  ASSERT_TRUE(upsert_product_json(db, "biz-2",
                                  json::parse(R"({"id":"p1","name":"Old","sku":"S1",)"
                                              R"("track_stock":true,"available_qty":4})"))
                  .has_value());
  // The same id under another business, without the sku, the stock flag and the quantity that the
  // first record set.
  ASSERT_TRUE(upsert_product_json(db, "biz-1",
                                  json::parse(R"({"id":"p1","name":"New","category":"Loose",)"
                                              R"("unit_scale":1000,"is_active":false})"))
                  .has_value());
  // The old sku S1 is gone and shows as ~, and the stock flag and quantity are back to 0. Loose
  // comes from the plain category member, so this writer reads the wider set of category keys. The
  // coalesce is needed because joining a NULL in SQLite makes the whole text NULL.
  EXPECT_EQ(text_of(db,
                    "SELECT business_id || '|' || name || '|' || category || '|' ||"
                    " coalesce(sku, '~') || '|' || track_stock || '|' || available_qty || '|' ||"
                    " is_active || '|' || unit || '|' || unit_scale || '|' || currency || '|' ||"
                    " raw_json FROM products"),
            R"(biz-1|New|Loose|~|0|0|0|each|1000||{"category":"Loose","id":"p1",)"
            R"("is_active":false,"name":"New","unit_scale":1000})");
  // One row: the product moved from biz-2 to biz-1 and was not written a second time.
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM products"), 1);

  // Without an id nothing is written.
  ASSERT_TRUE(upsert_product_json(db, "biz-1", json::parse(R"({"name":"Ghost"})")).has_value());
  // The missing id is not an error either: the call succeeds and the count stays as it was.
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM products"), 1);
}

// One writer serves both ways: an active record replaces the row whole, and one marked inactive
// deletes it. The steps build on each other, so their order matters.
TEST(UpsertCustomerJson, WritesOrDeletesTheBusinesssCustomer) {
  Db db = migrated_memory_db();
  auto upsert = [&](const char* business, const char* record) {
    auto written = upsert_customer_json(db, business, json::parse(record));
    // Within a lambda a failed ASSERT leaves the lambda alone, so the test goes on to the
    // comparison that follows.
    ASSERT_TRUE(written.has_value()) << written.error().message;
  };
  // The whole table as one text, in id order, so each step also shows that the other customer was
  // left as it was. A missing phone or limit is written ~.
  auto all = [&] {
    return text_of(db,
                   "SELECT group_concat(id || ':' || business_id || ':' || name || ':' ||"
                   " coalesce(phone, '~') || ':' || credit_balance_minor || ':' ||"
                   " coalesce(credit_limit_minor, '~'), ' ') FROM (SELECT * FROM customers"
                   " ORDER BY id)");
  };
  upsert("biz-1", R"({"id":"c1","name":"Amina","credit_limit_minor":500})");
  upsert("biz-2", R"({"id":"c2","name":"Brian","phone":"+2567"})");
  EXPECT_EQ(all(), "c1:biz-1:Amina:~:0:500 c2:biz-2:Brian:+2567:0:~");
  // The credit limit of 500 is not in this record, so it is cleared and not carried over.
  upsert("biz-1", R"({"id":"c1","name":"Amina K","credit_balance_minor":75})");
  EXPECT_EQ(all(), "c1:biz-1:Amina K:~:75:~ c2:biz-2:Brian:+2567:0:~");
  // Inactive: deleted only within the business named.
  upsert("biz-1", R"({"id":"c2","is_active":false})");
  EXPECT_EQ(all(), "c1:biz-1:Amina K:~:75:~ c2:biz-2:Brian:+2567:0:~");
  upsert("biz-1", R"({"id":"c1","is_active":false})");
  EXPECT_EQ(all(), "c2:biz-2:Brian:+2567:0:~");
  // The string "no" is not false, so this is an ordinary write: with no name or phone in the
  // record, the name becomes empty and the phone is cleared.
  upsert("biz-2", R"({"id":"c2","is_active":"no"})");
  EXPECT_EQ(all(), "c2:biz-2::~:0:~");
  // Inactive but without an id: there is no row to name, so nothing is deleted and the call still
  // succeeds.
  upsert("biz-2", R"({"name":"Nobody","is_active":false})");
  EXPECT_EQ(all(), "c2:biz-2::~:0:~");
}

}  // namespace
}  // namespace qzt
