// Fetching the catalog from the fake cloud.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "catalog/pull.h"
#include "fake_cloud.h"
#include "json/json.h"

namespace qzt {
namespace {

using fake::FakeCloud;
using fake::Reply;
using nlohmann::json;

// Each test starts with a cloud of its own that holds two products, one location and one customer,
// and with a token it accepts. A test then overrides single answers and leaves the rest as they
// are.
class PullCatalog : public ::testing::Test {
 protected:
  PullCatalog() {
    cloud_.set_products({{{"id", "p1"}, {"name", "Sugar"}}, {{"id", "p2"}}});
    cloud_.set_locations({{{"id", "m1"}, {"type", "cash"}}});
    cloud_.set_customers({{{"id", "c1"}, {"name", "Amina"}}});
  }

  // The client is made anew from the current token, so a test can change the token between two
  // pulls.
  api::ApiResult<PulledCatalog> pull() {
    return pull_catalog(api::new_api_client(cloud_.base_url(), token_));
  }

  // The requests the cloud received, in order. A body or an Idempotency-Key is spelled out, so
  // comparing with plain lines also proves that the pull sent neither.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const auto& r : cloud_.requests()) {
      out.push_back(r.method + " " + r.target + (r.body.empty() ? "" : " with a body") +
                    (r.header("Idempotency-Key") ? " with a key" : ""));
    }
    return out;
  }

  // Declared before the token, whose initializer calls it; members are initialized in the order of
  // declaration.
  FakeCloud cloud_;
  std::string token_ = cloud_.issue_token();
};

TEST_F(PullCatalog, FetchesTheThreeListsInTheServersOrder) {
  auto pulled = pull();
  ASSERT_TRUE(pulled.has_value()) << api::api_error_text(pulled.error());
  ASSERT_EQ(pulled->products.size(), 2u);
  // The record's own text is kept with the row, with nothing added for the members it lacks, as
  // the second product shows.
  EXPECT_EQ(pulled->products[0].raw_json, R"({"id":"p1","name":"Sugar"})");
  EXPECT_EQ(pulled->products[1].raw_json, R"({"id":"p2"})");
  ASSERT_EQ(pulled->locations.size(), 1u);
  EXPECT_EQ(pulled->locations[0].id + " " + pulled->locations[0].type, "m1 cash");
  ASSERT_EQ(pulled->customers.size(), 1u);
  EXPECT_EQ(pulled->customers[0].id + " " + pulled->customers[0].name, "c1 Amina");
  // The order is fixed: products, balances, then customers. The failure tests below rely on it to
  // tell which request ended a pull.
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /v1/products", "GET /v1/businesses/balances",
                                              "GET /v1/customers"}));
}

// Products must be an array, and balances must answer with JSON, though an answer without a usable
// locations array just gives no locations. Customers may fail in any way listed here, a 401
// included, and the pull goes on with none.
TEST_F(PullCatalog, ProductsAndBalancesMustAnswerWhileCustomersMayFail) {
  struct Case {
    const char* what;
    const char* path;
    Reply reply;
    bool pulled;
    // Customers come before locations in the cases: true, 1, 0 means one customer and no location.
    // Cases that expect a failure leave both out.
    size_t customers = 0;
    size_t locations = 0;
  } cases[] = {
      {"products not an array", "/products", Reply::json(200, {{"items", json::array()}}), false},
      {"products null", "/products", Reply::text(200, "null", "application/json"), false},
      {"products refused", "/products", Reply::json(500, {{"detail", "down"}}), false},
      {"products not JSON", "/products", Reply::text(200, "<html>"), false},
      {"balances refused", "/businesses/balances", Reply::json(403, {{"detail", "No"}}), false},
      {"balances unreachable", "/businesses/balances", Reply::closed(), false},
      {"balances without locations", "/businesses/balances", Reply::json(200, json::object()), true,
       1, 0},
      {"locations not an array", "/businesses/balances",
       Reply::json(200, {{"locations", {{"id", "m1"}}}}), true, 1, 0},
      {"balances an array", "/businesses/balances", Reply::json(200, json::array({1})), true, 1, 0},
      {"customers refused", "/customers", Reply::json(500, {{"detail", "down"}}), true, 0, 1},
      {"customers unauthorised", "/customers", Reply::json(401, {{"detail", "expired"}}), true, 0,
       1},
      {"customers not an array", "/customers", Reply::json(200, {{"items", json::array()}}), true,
       0, 1},
      {"customers hang up", "/customers", Reply::closed(), true, 0, 1},
  };
  for (const auto& c : cases) {
    // Drops the answer set by the case before, so each case has one faulty route. The lists given
    // in the constructor go on answering, hence the two products expected every time.
    cloud_.reset_routes();
    cloud_.answer("GET", c.path, c.reply);
    auto pulled = pull();
    ASSERT_EQ(pulled.has_value(), c.pulled) << c.what;
    // A refused pull holds no lists to count.
    if (!pulled) continue;
    EXPECT_EQ(pulled->products.size(), 2u) << c.what;
    EXPECT_EQ(pulled->locations.size(), c.locations) << c.what;
    EXPECT_EQ(pulled->customers.size(), c.customers) << c.what;
  }
}

// The status and the server's own text reach the caller unchanged, so the user can be told what
// the server said.
TEST_F(PullCatalog, TheFailureOfTheFirstTwoIsAnsweredAsItCame) {
  cloud_.answer("GET", "/businesses/balances", Reply::json(422, {{"detail", "Pick a branch"}}));
  auto pulled = pull();
  ASSERT_FALSE(pulled.has_value());
  EXPECT_EQ(pulled.error().kind, api::ApiError::Kind::Http);
  EXPECT_EQ(pulled.error().status, 422);
  EXPECT_EQ(api::api_error_text(pulled.error()), "Pick a branch");
  // Nothing after the failed request is asked.
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /v1/products", "GET /v1/businesses/balances"}));

  // The balances route still answers 422, so a 401 shows that the pull was refused for its token
  // before that answer came into play.
  token_ = "revoked";
  pulled = pull();
  ASSERT_FALSE(pulled.has_value());
  EXPECT_EQ(pulled.error().status, 401);
}

// Every member of a row, as one text.
std::string row_text(const ProductRow& r) {
  // A present text is quoted, so that a text of ~ or an empty one cannot be mistaken for a missing
  // value.
  auto opt = [](const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "~"; };
  return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", r.id, r.business_id,
                     r.name, opt(r.category), r.price_minor, r.currency, opt(r.sku),
                     opt(r.barcode), opt(r.unit_label), r.track_stock, r.available_qty,
                     opt(r.image_thumb_url), r.is_active, r.raw_json.value_or("~"), r.unit,
                     r.unit_scale);
}
// Type, label and currency are plain strings, so a missing one shows as nothing between two bars;
// the branch alone can be absent and shows as ~.
std::string row_text(const LocationRow& r) {
  return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}", r.id, r.business_id, r.type, r.label, r.currency,
                     r.balance_minor, r.branch_id.value_or("~"), r.sort_order);
}
// A limit of 0 and no limit give different texts, 0 and ~.
std::string row_text(const CustomerRow& r) {
  return fmt::format("{}|{}|{}|{}|{}|{}", r.id, r.business_id, r.name, r.phone.value_or("~"),
                     r.credit_balance_minor,
                     r.credit_limit_minor ? std::to_string(*r.credit_limit_minor) : "~");
}

// Works for the three list types, which share size, row and a Row type.
template <class List>
std::vector<std::string> texts(const List& rows) {
  std::vector<std::string> out;
  // One row is reused for the whole list, so anything a row failed to overwrite would show up in
  // the text of the next.
  typename List::Row scratch;
  for (size_t at = 0; at < rows.size(); ++at) out.push_back(row_text(rows.row(at, scratch)));
  return out;
}

// Needs the full name of the reader's namespace, because the using declaration above makes json
// mean the nlohmann type. Text that does not parse fails the test and gives an empty list.
std::vector<json> records(std::string_view list) {
  auto read = ::qzt::json::read<std::vector<json>>(list);
  EXPECT_TRUE(read.has_value()) << read.error().message;
  return read ? *read : std::vector<json>{};
}

// The answers read one record at a time give the rows, raw_json byte for
// byte, that the records parsed whole give.
TEST_F(PullCatalog, TheRowsAreThoseOfTheRecordsParsedWhole) {
  // Seven records of which two give rows: the empty id, the numeric id and the three that are not
  // objects are skipped. The first record gathers what could differ between the two ways of
  // reading: keys out of order at two depths, a repeated price, an exponent, an integer past 64
  // bits and escaped text.
  const std::string products =
      "[{\"name\":\"Tea\",\"id\":\"p1\",\"zeta\":{\"b\":[1,{\"d\":2,\"c\":1}],\"a\":null},"
      "\"price_minor\":1500,\"price_minor\":1600,\"alpha\":1.5e3,\"big\":18446744073709551616,"
      "\"category_name\":\"Hot\",\"currency\":\"\",\"unit_scale\":0,\"note\":\"caf\\u00e9 \\\"x\\\"\\n\","
      "\"location_stocks\":[{\"qty\":5,\"reserved_qty\":2},{\"qty\":1,\"reserved_qty\":4}]},\n"
      " {\"id\":\"\"}, {\"id\":7}, \"text\", null, [1],\n"
      " {\"id\":\"local-prod-1\",\"is_active\":false,\"track_stock\":true,\"available_qty\":-3,"
      "\"sku\":\"S\",\"barcode\":\"B\",\"unit_label\":\"kg\",\"image_thumb_url\":\"u\",\"unit\":\"g\","
      "\"unit_scale\":1000,\"category_label\":\"L\",\"price_minor\":\"9\"}]";
  // Four locations of which two give rows: the receivable one is left out though its id is still
  // collected, and the bank one has no id. The members beside locations are ignored.
  const std::string locations =
      R"({"locations":[{"id":"m1","type":"cash","label":"Drawer","currency":"UGX",)"
      R"("balance_minor":5,"branch_id":"b"},{"id":"local-rc","type":"receivable"},)"
      R"({"type":"bank"},{"id":"m2","balance_minor":1.5}],"total":{"x":[1]}})";
  // The inactive customer's id must be collected as well. The last record's "no" is not false, and
  // its limit of 2.0 is a floating-point number, so it counts as no limit.
  const std::string customers =
      R"([{"id":"c1","name":"Ann","phone":"+256","credit_balance_minor":3,)"
      R"("credit_limit_minor":100},{"id":"local-cust-1","is_active":false},{"name":"x"},)"
      R"({"id":"c2","is_active":"no","credit_limit_minor":2.0}])";
  cloud_.answer("GET", "/products", Reply::text(200, products, "application/json"));
  cloud_.answer("GET", "/businesses/balances", Reply::text(200, locations, "application/json"));
  cloud_.answer("GET", "/customers", Reply::text(200, customers, "application/json"));
  auto pulled = pull();
  ASSERT_TRUE(pulled.has_value()) << api::api_error_text(pulled.error());

  // The reference: the same three texts parsed into whole documents first and then turned into
  // rows.
  const PulledCatalog whole = pulled_from_records(
      records(products), json::parse(locations)["locations"].get<std::vector<json>>(),
      records(customers));
  EXPECT_EQ(texts(pulled->products), texts(whole.products));
  EXPECT_EQ(texts(pulled->locations), texts(whole.locations));
  EXPECT_EQ(texts(pulled->customers), texts(whole.customers));
  EXPECT_EQ(pulled->provisional_ids, whole.provisional_ids);
  // Spelled out as well, since two equal lists could both be wrong. The ids follow the order of
  // the requests: products, locations, customers.
  EXPECT_EQ(pulled->provisional_ids,
            (std::vector<std::string>{"local-prod-1", "local-rc", "local-cust-1"}));
  ASSERT_EQ(pulled->products.size(), 2u);
  // The keys are sorted at each depth and the later price, 1600, is kept. 1.5e3 is written 1500.0,
  // and 18446744073709551616, one past the unsigned 64-bit range, becomes a floating-point number.
  // The unit_scale stays 0 in this text although the row reads it as 1.
  EXPECT_EQ(pulled->products[0].raw_json,
            "{\"alpha\":1500.0,\"big\":1.8446744073709552e+19,\"category_name\":\"Hot\","
            "\"currency\":\"\",\"id\":\"p1\",\"location_stocks\":[{\"qty\":5,\"reserved_qty\":2},"
            "{\"qty\":1,\"reserved_qty\":4}],\"name\":\"Tea\",\"note\":\"café \\\"x\\\"\\n\","
            "\"price_minor\":1600,\"unit_scale\":0,\"zeta\":{\"a\":null,\"b\":[1,{\"c\":1,\"d\":2}]}}");
  // The last number is the place in the server's array, skipped entries counted: m2 is the fourth
  // entry, so it has 3, not 1. Its balance of 1.5 is read as 0. The empty second field is the
  // business, not yet given.
  EXPECT_EQ(texts(pulled->locations),
            (std::vector<std::string>{"m1||cash|Drawer|UGX|5|b|0", "m2|||||0|~|3"}));

  // The rows go to the business when they are prepared.
  auto prepared = prepare_pull("biz-1", std::move(*pulled));
  // The pulled lists were moved into this call, so every check on them has to stand before it.
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(prepared->products[1].business_id, "biz-1");
  EXPECT_EQ(prepared->customers[0].business_id, "biz-1");
  // Finding by id works on the prepared list, and the place it gives is that of the row, not that
  // of the record among the seven sent.
  EXPECT_EQ(prepared->products.find("local-prod-1"), std::optional<size_t>(1));
}

// An answer that does not read fails as reading it whole failed, its
// position included; a blank one reads as null. A list read only in part
// leaves nothing of itself, provisional ids included.
TEST_F(PullCatalog, AnAnswerFailsOrGoesAsItsWholeTextWould) {
  // The reader's message follows this prefix with its line and column. In the products cut off,
  // the text ends after 19 characters, so the error is at column 19. Both blank answers report
  // column 4 although their lengths differ: it is the end of the word null that a blank answer is
  // read as.
  const std::string unexpected = "the server sent something unexpected: ";
  struct Case {
    const char* what;
    const char* path;
    std::string body;
    // One text serves both ways, so a case that fails where it should succeed, or the reverse,
    // shows up as a difference and is not skipped.
    std::string outcome;  // the failure's text, or what was pulled
  } cases[] = {
      {"products not JSON", "/products", "[{\"id\":\"p1\"},\n <html>",
       unexpected + "expected value at line 2 column 2"},
      {"products cut off", "/products", "[{\"id\":\"p1\"},{\"id\":",
       unexpected + "EOF while parsing a value at line 1 column 19"},
      {"products followed by more", "/products", "[{\"id\":\"p1\"}]\n[]",
       unexpected + "trailing characters at line 2 column 1"},
      {"products blank", "/products", " \n\t ",
       unexpected + "invalid type: null, expected an array at line 1 column 4"},
      {"products blank in Unicode", "/products", "\xc2\xa0 \xe2\x80\xa8",
       unexpected + "invalid type: null, expected an array at line 1 column 4"},
      {"products a space that is not white", "/products", "\xc2\xa0x",
       unexpected + "expected value at line 1 column 1"},
      {"balances not JSON", "/businesses/balances", R"({"locations":[{"id":"m1"}],"x":})",
       unexpected + "expected value at line 1 column 32"},
      {"balances blank", "/businesses/balances", "  ", "products 2 locations 0 customers 1"},
      {"balances with locations twice", "/businesses/balances",
       R"({"locations":[{"id":"m1"},{"id":"local-m"}],"locations":[{"id":"m2"}]})",
       "products 2 locations 1 customers 1"},
      {"customers cut off", "/customers", R"([{"id":"local-cust-1"},{"id":"c2")",
       "products 2 locations 1 customers 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cloud_.reset_routes();
    // Set again for each case, without names, so that a case about balances or customers finds two
    // good products.
    cloud_.set_products({{{"id", "p1"}}, {{"id", "p2"}}});
    cloud_.answer("GET", c.path, Reply::text(200, c.body, "application/json"));
    auto pulled = pull();
    // A blank balances answer does not come through here: null has no locations, which is allowed,
    // while null products are refused.
    if (!pulled) {
      EXPECT_EQ(api::api_error_text(pulled.error()), c.outcome);
      continue;
    }
    EXPECT_EQ(fmt::format("products {} locations {} customers {}", pulled->products.size(),
                          pulled->locations.size(), pulled->customers.size()),
              c.outcome);
    // Two cases put a local id in a list that is then dropped: local-m in the first of two
    // locations arrays, where the later one counts, and local-cust-1 in the customers cut off.
    // Neither id may remain.
    EXPECT_EQ(pulled->provisional_ids, std::vector<std::string>{});
  }
}

// Reads one figure of this process from Linux's proc files. The field is passed with its colon, so
// it matches one name and not a longer one that begins the same way.
uint64_t status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // strtoull skips the blanks before the number and stops at the unit after it.
    if (line.starts_with(field)) return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10);
  }
  ADD_FAILURE() << "no " << field;
  return 0;
}

// The bytes malloc has handed out and not had back, in every arena.
double allocated_kib() {
  // Large blocks are mapped outside the heap and counted apart, so the two figures are added. The
  // fields are of size_t, so they do not wrap at 2 GiB as those of the older mallinfo can.
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / 1024;
}

// The pull holds the rows it makes, not a parsed document of its answer,
// which took about 28 times the answer's body.
TEST_F(PullCatalog, APullTakesAboutItsRowsNotADocumentOfItsAnswer) {
  // 20000 records of about 300 bytes make an answer of nearly 6 MiB, large enough for the ratios
  // below to stand out from the test's other memory use. The doubled braces are fmt's way of
  // writing one.
  std::string products = "[";
  for (int i = 0; i < 20000; ++i) {
    products += fmt::format(
        R"({}{{"id":"prod-{:07}","name":"Product {}","category_label":"Category {}",)"
        R"("price_minor":{},"currency":"UGX","sku":"SKU-{}","barcode":"6001{:08}",)"
        R"("track_stock":true,"location_stocks":[{{"qty":1000,"reserved_qty":1}},)"
        R"({{"qty":3,"reserved_qty":0}}],"is_active":true,"unit":"each","unit_scale":1}})",
        i == 0 ? "" : ",", i, i, i % 40, 100 + i, i, i);
  }
  products += "]";
  cloud_.answer("GET", "/products", Reply::text(200, products, "application/json"));
  const double body_kib = static_cast<double>(products.size()) / 1024;

  // Gives freed memory back to the system first. Otherwise the pull could reuse pages that are
  // already resident, and its growth would look smaller than it is.
  malloc_trim(0);
  {
    // Writing 5 here resets the process's peak resident size to its present size; without that,
    // the peak of an earlier test could be counted. The block closes the stream, so the write has
    // happened before the figures are read.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
  }
  const uint64_t before = status_kib("VmRSS:");
  // Taken once the answer's text and the cloud's stored reply exist, so neither counts as held by
  // the rows.
  const double allocated_before = allocated_kib();
  auto pulled = pull_catalog(api::new_api_client(cloud_.base_url(), token_));
  ASSERT_TRUE(pulled.has_value()) << api::api_error_text(pulled.error());
  // The pulled lists are moved, not copied; a copy would leave two sets of rows alive at the
  // measurement.
  auto rows = prepare_pull("biz-1", std::move(*pulled));
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->products.size(), 20000u);
  // The peak since the reset less the resident size before the pull, so memory that was used and
  // freed on the way counts too.
  const double growth = static_cast<double>(status_kib("VmHWM:") - before);
  // What stays allocated once the answer is read is the rows and their
  // index: each product its record's text and about a hundred bytes.
  const double held = allocated_kib() - allocated_before;
  // With about 300 bytes of text and 100 more for each product, the rows come to roughly 1.3 times
  // the body, which leaves room below the limit of 2.
  EXPECT_LT(held / body_kib, 2.0) << "the rows hold " << held / 1024 << " MiB for an answer of "
                                  << body_kib / 1024 << " MiB";
  // The peak adds the answer's blocks not yet read, and the server's copies
  // of the answer in this process two more.
  EXPECT_LT(growth / body_kib, 4.5) << "grew by " << growth / 1024 << " MiB for an answer of "
                                    << body_kib / 1024 << " MiB";
}

}  // namespace
}  // namespace qzt
