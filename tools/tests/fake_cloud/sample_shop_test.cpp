// The fake cloud's sample shop as the program takes it in: signed in with the
// fake's credentials, one sync run mirrors its catalog and cash rounding step,
// the till charges against them, and the next run books the sale.
#include "sample_shop.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "api/account_calls.h"
#include "catalog/queries.h"
#include "fake_cloud.h"
#include "support/migrated_store.h"
#include "sync/run.h"
#include "till/charge.h"

namespace qzt {
namespace {

using fake::FakeCloud;

constexpr char kNow[] = "2026-03-01T09:00:00.000Z";

class SampleShop : public ::testing::Test {
 protected:
  SampleShop() { fake::load_sample_shop(cloud_); }

  // Signs in as the user would, answering the active business's id and
  // currency.
  void sign_in() {
    auto signed_in = api::login(api::new_api_client(cloud_.base_url(), std::nullopt),
                                FakeCloud::kEmail, FakeCloud::kPassword);
    ASSERT_TRUE(signed_in.has_value()) << api::api_error_text(signed_in.error());
    token_ = signed_in->access_token;
    auto me = api::get_me(client());
    ASSERT_TRUE(me.has_value()) << api::api_error_text(me.error());
    ASSERT_TRUE(me->active_business.has_value());
    business_ = me->active_business->id;
    currency_ = me->active_business->base_currency;
  }

  api::ApiClient client() const { return api::new_api_client(cloud_.base_url(), token_); }

  // A sync run of the active business that must finish without an error.
  SyncReport sync() {
    SyncRunResult result = run_sync(db_, client(), business_);
    EXPECT_FALSE(result.report.error.has_value()) << *result.report.error;
    EXPECT_TRUE(result.report.pulled);
    return result.report;
  }

  std::expected<Sale, TillError> charge(const char* request_json) {
    auto request = json::read<ChargeRequest>(request_json);
    EXPECT_TRUE(request.has_value()) << request_json;
    if (!request) return std::unexpected(TillError{till_error::EmptyTicket{}});
    return charge_ticket(*db_.lock(), business_, *request, kNow);
  }

  FakeCloud cloud_;
  SharedDb db_{test::migrated_memory_db()};
  std::string token_, business_, currency_;
};

TEST_F(SampleShop, OneSyncMirrorsTheCatalogAndTheCashRoundingStep) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  EXPECT_EQ(business_, "biz_1");
  EXPECT_EQ(currency_, "UGX");
  sync();
  auto db = db_.lock();

  auto products = list_products(*db, business_);
  ASSERT_TRUE(products.has_value()) << products.error().message;
  // By category, then name. Soda is the tracked one in stock, oil the tracked
  // one sold out, sugar the weighed one (priced per kg, sold in grams).
  const std::vector<Product> want_products = {
      {"prod_bread", "Bread loaf", "Bakery", 4000, "UGX", "BAK-001", std::nullopt, std::nullopt,
       false, 0, std::nullopt, "each", 1},
      {"prod_soda", "Soda 500 ml", "Drinks", 1500, "UGX", "DRK-001", "6009800000017", "bottle",
       true, 24, std::nullopt, "each", 1},
      {"prod_oil", "Cooking oil 1 L", "Groceries", 9800, "UGX", "GRC-004", std::nullopt,
       std::nullopt, true, 0, std::nullopt, "each", 1},
      {"prod_sugar", "Sugar (loose)", "Groceries", 4650, "UGX", "GRC-010", std::nullopt,
       std::nullopt, false, 0, std::nullopt, "kg", 1000},
  };
  EXPECT_EQ(*products, want_products);

  auto customers = list_customers(*db, business_);
  ASSERT_TRUE(customers.has_value()) << customers.error().message;
  const std::vector<Customer> want_customers = {
      {"cus_amina", "Amina Nakato", "+256772100200", 0},
      {"cus_okello", "Joseph Okello", "+256701300400", 25000},
  };
  EXPECT_EQ(*customers, want_customers);

  auto locations = list_money_locations(*db, business_);
  ASSERT_TRUE(locations.has_value()) << locations.error().message;
  const std::vector<MoneyLocation> want_locations = {
      {"loc_cash", "cash", "Cash drawer", "UGX", 150000},
      {"loc_bank", "bank", "Bank account", "UGX", 2500000},
  };
  EXPECT_EQ(*locations, want_locations);

  auto step = cash_rounding_step(*db);
  ASSERT_TRUE(step.has_value()) << step.error().message;
  EXPECT_EQ(*step, 100);
}

TEST_F(SampleShop, TheTillChargesItsProductsAndRoundsCashToTheStep) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  struct Case {
    const char* what;
    const char* request;
    const char* refusal;  // nullptr: charged
    int64_t total, rounding;
    std::optional<int64_t> change;
  } cases[] = {
      // Charged one after another in one store: the refusals come before the
      // sodas are sold.
      {"more soda than the stock",
       R"({"lines":[{"product_id":"prod_soda","qty":25}],)"
       R"("money_location_id":"loc_cash"})",
       "Only 24 Soda 500 ml left, and the ticket has 25.", 0, 0, std::nullopt},
      {"the sold-out oil",
       R"({"lines":[{"product_id":"prod_oil","qty":1}],)"
       R"("money_location_id":"loc_cash"})",
       "Only 0 Cooking oil 1 L left, and the ticket has 1.", 0, 0, std::nullopt},
      {"1.25 kg of sugar in cash: 5812.5 -> 5813, down to 5800",
       R"({"lines":[{"product_id":"prod_sugar","qty":1250}],"money_location_id":"loc_cash",)"
       R"("tendered_minor":10000})",
       nullptr, 5813, -13, 4200},
      {"750 g of sugar in cash: 3487.5 -> 3488, up to 3500",
       R"({"lines":[{"product_id":"prod_sugar","qty":750}],"money_location_id":"loc_cash",)"
       R"("tendered_minor":5000})",
       nullptr, 3488, 12, 1500},
      {"the same sugar into the bank is not rounded",
       R"({"lines":[{"product_id":"prod_sugar","qty":1250}],"money_location_id":"loc_bank"})",
       nullptr, 5813, 0, std::nullopt},
      {"sodas and bread on a multiple of the step",
       R"({"lines":[{"product_id":"prod_soda","qty":3},{"product_id":"prod_bread","qty":1}],)"
       R"("money_location_id":"loc_cash","tendered_minor":10000})",
       nullptr, 8500, 0, 1500},
  };
  sync();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto sale = charge(c.request);
    if (c.refusal) {
      ASSERT_FALSE(sale.has_value());
      EXPECT_EQ(till_error_text(sale.error()), c.refusal);
      continue;
    }
    ASSERT_TRUE(sale.has_value()) << till_error_text(sale.error());
    EXPECT_EQ(sale->currency, "UGX");
    EXPECT_EQ(sale->total_minor, c.total);
    EXPECT_EQ(sale->rounding_minor, c.rounding);
    EXPECT_EQ(sale->change_minor, c.change);
  }
}

TEST_F(SampleShop, ASaleOfTheWeighedProductSyncsAndTheNextPullCountsTheServersStock) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  sync();
  auto sale = charge(
      R"({"lines":[{"product_id":"prod_sugar","qty":1250},{"product_id":"prod_soda","qty":2}],)"
      R"("money_location_id":"loc_cash","tendered_minor":10000})");
  ASSERT_TRUE(sale.has_value()) << till_error_text(sale.error());
  EXPECT_EQ(sale->total_minor, 8813);  // 5812.5 -> 5813, and two sodas
  EXPECT_EQ(sale->rounding_minor, -13);
  EXPECT_EQ(sale->change_minor, 1200);

  SyncReport report = sync();
  EXPECT_EQ(report.push.pushed, 1u);
  auto booked = cloud_.bookings_at("/pos/sales");
  ASSERT_EQ(booked.size(), 1u);
  EXPECT_EQ(booked[0].key, sale->client_ref);
  EXPECT_EQ(booked[0].body["money_location_id"], "loc_cash");
  EXPECT_EQ(booked[0].body["lines"].dump(),
            R"([{"product_id":"prod_sugar","qty":1250},{"product_id":"prod_soda","qty":2}])");
  // The fake takes nothing off its stock, and the synced sale is no longer
  // taken off the mirror's: the server's 24 again.
  auto soda = product_by_id(*db_.lock(), business_, "prod_soda");
  ASSERT_TRUE(soda.has_value() && soda->has_value());
  EXPECT_EQ((*soda)->available_qty, 24);
}

}  // namespace
}  // namespace qzt
