// The packed products: every row comes back as it went in, whatever its
// texts, a reused row takes nothing of the one before, and the index finds
// each id and refuses a repeated one.
#include "catalog/product_list.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "catalog/mirror_rows.h"

namespace qzt {
namespace {

using nlohmann::json;

std::string text_of(const std::optional<std::string>& text) {
  return text ? "'" + *text + "'" : "~";
}

std::string row_text(const ProductRow& r) {
  return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", r.id, r.business_id, r.name,
                     text_of(r.category), r.price_minor, r.currency, text_of(r.sku),
                     text_of(r.barcode), text_of(r.unit_label), r.track_stock, r.available_qty,
                     text_of(r.image_thumb_url), r.is_active, text_of(r.raw_json), r.unit, r.unit_scale);
}

ProductRow row_of(const json& record) {
  auto row = product_row(record, "", CategoryKeys::LabelOrName);
  EXPECT_TRUE(row.has_value()) << record.dump();
  return row.value_or(ProductRow{});
}

TEST(ProductList, EachRowComesBackAsItWentIn) {
  const std::string big(3 << 20, 'x');  // a record larger than a block
  const std::vector<json> records = {
      // every text written as it stands in the record's text
      {{"id", "p1"},
       {"name", "Sugar 1 kg"},
       {"category_label", "Dry"},
       {"price_minor", -200},
       {"currency", "UGX"},
       {"sku", "S-1"},
       {"barcode", "6001"},
       {"unit_label", "kg"},
       {"track_stock", true},
       {"available_qty", -3},
       {"image_thumb_url", "https://x/t.png"},
       {"is_active", false},
       {"unit", "g"},
       {"unit_scale", 1000}},
      // texts the record's text writes escaped, defaults, an empty currency, none of the rest
      {{"id", "q\"1\\"}, {"name", "Tab\there \"quoted\" \u00e9\u0001"}, {"currency", ""}},
      // texts that stand in the record only inside others, or as keys
      {{"id", "1"},
       {"name", "id"},
       {"sku", "\""},
       {"barcode", ""},
       {"price_minor", 1},
       {"unit", "each"},
       {"category_name", "e"}},
      {{"id", "big"}, {"name", big}, {"sku", big.substr(7)}},
      {{"id", "after-big"}, {"name", "Salt"}},
  };
  ProductList list;
  std::vector<std::string> expected;
  for (const json& record : records) {
    const ProductRow row = row_of(record);
    ASSERT_TRUE(list.add(row));
    expected.push_back(row_text(row));
  }
  list.give_business("biz-1");
  ASSERT_EQ(list.size(), records.size());
  ProductRow scratch;
  for (size_t at = 0; at < list.size(); ++at) {
    ProductRow want = row_of(records[at]);
    want.business_id = "biz-1";
    EXPECT_EQ(row_text(list[at]), row_text(want)) << at;
    // The same into one row reused from row to row, forwards and back.
    EXPECT_EQ(row_text(list.row(at, scratch)), row_text(want)) << at;
    EXPECT_EQ(list.id(at), want.id);
    EXPECT_EQ(list.track_stock(at), want.track_stock);
    EXPECT_EQ(list.available_qty(at), want.available_qty);
  }
  for (size_t at = list.size(); at-- > 0;) {
    EXPECT_EQ(row_text(list.row(at, scratch)), row_text(list[at])) << at;
  }

  // A copy, and two lists one after the other, give the same rows.
  ProductList copy = list;
  ProductList first, second;
  for (size_t at = 0; at < records.size(); ++at) {
    ASSERT_TRUE((at < 2 ? first : second).add(row_of(records[at])));
  }
  first.append(std::move(second));
  first.give_business("biz-1");
  ASSERT_EQ(first.size(), list.size());
  for (size_t at = 0; at < list.size(); ++at) {
    EXPECT_EQ(row_text(copy[at]), row_text(list[at])) << at;
    EXPECT_EQ(row_text(first[at]), row_text(list[at])) << at;
  }
}

TEST(ProductList, TheIndexFindsEveryIdAndRefusesARepeatedOne) {
  // Enough rows for several blocks and for ids that share their slots.
  constexpr int kRows = 20000;
  ProductList list;
  for (int i = 0; i < kRows; ++i) {
    ASSERT_TRUE(
        list.add(row_of({{"id", fmt::format("prod-{}", i)}, {"name", std::string(80, 'n')}})));
  }
  ASSERT_TRUE(list.index_ids());
  for (int i = 0; i < kRows; ++i) {
    ASSERT_EQ(list.find(fmt::format("prod-{}", i)), std::optional<size_t>(i)) << i;
  }
  for (const char* missing : {"", "prod-", "prod-20000", "prod-01", "PROD-1"}) {
    EXPECT_EQ(list.find(missing), std::nullopt) << missing;
  }

  struct Case {
    const char* what;
    std::vector<std::string> ids;
    bool indexed;
  };
  const Case cases[] = {
      {"no rows", {}, true},
      {"distinct ids", {"a", "b", "ab"}, true},
      {"an id twice, apart", {"a", "b", "c", "a"}, false},
      {"an id twice, side by side", {"x", "x"}, false},
      {"ids that differ in case only", {"a", "A"}, true},
  };
  for (const Case& c : cases) {
    ProductList rows;
    for (const std::string& id : c.ids) ASSERT_TRUE(rows.add(row_of({{"id", id}})));
    EXPECT_EQ(rows.index_ids(), c.indexed) << c.what;
    if (!c.indexed) continue;
    for (size_t at = 0; at < c.ids.size(); ++at) {
      EXPECT_EQ(rows.find(c.ids[at]), std::optional<size_t>(at)) << c.what;
    }
  }
}

}  // namespace
}  // namespace qzt
