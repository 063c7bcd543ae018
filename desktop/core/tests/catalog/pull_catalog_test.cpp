// Fetching the catalog from the fake cloud.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/pull.h"
#include "fake_cloud.h"

namespace qzt {
namespace {

using fake::FakeCloud;
using fake::Reply;
using nlohmann::json;

class PullCatalog : public ::testing::Test {
 protected:
  PullCatalog() {
    cloud_.set_products({{{"id", "p1"}, {"name", "Sugar"}}, {{"id", "p2"}}});
    cloud_.set_locations({{{"id", "m1"}, {"type", "cash"}}});
    cloud_.set_customers({{{"id", "c1"}, {"name", "Amina"}}});
  }

  api::ApiResult<PulledCatalog> pull() {
    return pull_catalog(api::new_api_client(cloud_.base_url(), token_));
  }

  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const auto& r : cloud_.requests()) {
      out.push_back(r.method + " " + r.target + (r.body.empty() ? "" : " with a body") +
                    (r.header("Idempotency-Key") ? " with a key" : ""));
    }
    return out;
  }

  FakeCloud cloud_;
  std::string token_ = cloud_.issue_token();
};

TEST_F(PullCatalog, FetchesTheThreeListsInTheServersOrder) {
  auto pulled = pull();
  ASSERT_TRUE(pulled.has_value()) << api::api_error_text(pulled.error());
  ASSERT_EQ(pulled->products.size(), 2u);
  EXPECT_EQ(pulled->products[0].raw_json, R"({"id":"p1","name":"Sugar"})");
  EXPECT_EQ(pulled->products[1].raw_json, R"({"id":"p2"})");
  ASSERT_EQ(pulled->locations.size(), 1u);
  EXPECT_EQ(pulled->locations[0].id + " " + pulled->locations[0].type, "m1 cash");
  ASSERT_EQ(pulled->customers.size(), 1u);
  EXPECT_EQ(pulled->customers[0].id + " " + pulled->customers[0].name, "c1 Amina");
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /v1/products", "GET /v1/businesses/balances",
                                              "GET /v1/customers"}));
}

TEST_F(PullCatalog, ProductsAndBalancesMustAnswerWhileCustomersMayFail) {
  struct Case {
    const char* what;
    const char* path;
    Reply reply;
    bool pulled;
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
    cloud_.reset_routes();
    cloud_.answer("GET", c.path, c.reply);
    auto pulled = pull();
    ASSERT_EQ(pulled.has_value(), c.pulled) << c.what;
    if (!pulled) continue;
    EXPECT_EQ(pulled->products.size(), 2u) << c.what;
    EXPECT_EQ(pulled->locations.size(), c.locations) << c.what;
    EXPECT_EQ(pulled->customers.size(), c.customers) << c.what;
  }
}

TEST_F(PullCatalog, TheFailureOfTheFirstTwoIsAnsweredAsItCame) {
  cloud_.answer("GET", "/businesses/balances", Reply::json(422, {{"detail", "Pick a branch"}}));
  auto pulled = pull();
  ASSERT_FALSE(pulled.has_value());
  EXPECT_EQ(pulled.error().kind, api::ApiError::Kind::Http);
  EXPECT_EQ(pulled.error().status, 422);
  EXPECT_EQ(api::api_error_text(pulled.error()), "Pick a branch");
  // Nothing after the failed request is asked.
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /v1/products", "GET /v1/businesses/balances"}));

  token_ = "revoked";
  pulled = pull();
  ASSERT_FALSE(pulled.has_value());
  EXPECT_EQ(pulled.error().status, 401);
}

}  // namespace
}  // namespace qzt
