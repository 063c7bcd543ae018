/*
 * Fills a running fake cloud with one small shop through its public setters: the business first,
 * then products, customers, money locations and till settings. The products differ on purpose: one
 * without stock tracking, one in stock, one tracked at zero and one priced by weight. Amounts are
 * plain integers in the currency's smallest unit.
 */
#include "sample_shop.h"

namespace qzt::fake {

// Needs at least one business in the cloud, as front() of an empty list is undefined.
void load_sample_shop(FakeCloud& cloud) {
  using nlohmann::json;
  // The fake's own first business, Corner Shop (UGX), alone.
  cloud.set_businesses({cloud.businesses().front()});
  // Must be the id of the business kept above: main prints the active business's name and currency
  // from the session.
  cloud.set_active_business("biz_1");

  // UGX has no minor unit: every amount is in whole shillings.
  auto product = [](const char* id, const char* name, const char* category, int64_t price,
                    const char* sku) {
    // Starts untracked and active; the lines below overwrite or add fields for single products.
    return json{
        {"id", id},          {"name", name}, {"category_label", category}, {"price_minor", price},
        {"currency", "UGX"}, {"sku", sku},   {"track_stock", false},       {"is_active", true}};
  };
  json bread = product("prod_bread", "Bread loaf", "Bakery", 4000, "BAK-001");
  json soda = product("prod_soda", "Soda 500 ml", "Drinks", 1500, "DRK-001");
  soda["barcode"] = "6009800000017";
  soda["unit_label"] = "bottle";
  soda["track_stock"] = true;
  soda["available_qty"] = 24;
  json oil = product("prod_oil", "Cooking oil 1 L", "Groceries", 9800, "GRC-004");
  oil["track_stock"] = true;
  oil["available_qty"] = 0;
  // Priced per kilogram, sold in grams.
  json sugar = product("prod_sugar", "Sugar (loose)", "Groceries", 4650, "GRC-010");
  // The price is for 1000 units of quantity: 250 g come to 4650 * 250 / 1000 = 1162.5, not a whole
  // shilling.
  sugar["unit"] = "kg";
  sugar["unit_scale"] = 1000;
  cloud.set_products({bread, soda, oil, sugar});

  // One customer has a zero balance, the other stands at half the limit, 25000 of 50000.
  cloud.set_customers({{{"id", "cus_amina"},
                        {"name", "Amina Nakato"},
                        {"phone", "+256772100200"},
                        {"credit_balance_minor", 0},
                        {"credit_limit_minor", 100000},
                        {"is_active", true}},
                       {{"id", "cus_okello"},
                        {"name", "Joseph Okello"},
                        {"phone", "+256701300400"},
                        {"credit_balance_minor", 25000},
                        {"credit_limit_minor", 50000},
                        {"is_active", true}}});
  cloud.set_locations({{{"id", "loc_cash"},
                        {"type", "cash"},
                        {"label", "Cash drawer"},
                        {"currency", "UGX"},
                        {"balance_minor", 150000}},
                       {{"id", "loc_bank"},
                        {"type", "bank"},
                        {"label", "Bank account"},
                        {"currency", "UGX"},
                        {"balance_minor", 2500000}}});
  // With a step of 100, bread at 4000 is already a multiple, while a kilogram of sugar at 4650
  // falls between two steps.
  cloud.set_workspace({{"cash_rounding_minor", 100}});
}

}  // namespace qzt::fake
