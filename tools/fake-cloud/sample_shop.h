// A sample business for trying the till and its sync by hand against the fake
// cloud (qzt-fake-cloud --sample-shop):
//
//   the one business  biz_1 "Corner Shop", selling in UGX, owned by the user
//   products          prod_bread  "Bread loaf"      4000 each, Bakery, untracked
//                     prod_soda   "Soda 500 ml"     1500 a bottle, Drinks, 24 in stock
//                     prod_oil    "Cooking oil 1 L" 9800 each, Groceries, none in stock
//                     prod_sugar  "Sugar (loose)"   4650 per kg, Groceries, weighed in
//                                                   grams (unit "kg", scale 1000)
//   customers         cus_amina   "Amina Nakato", credit balance 0, limit 100000
//                     cus_okello  "Joseph Okello", credit balance 25000, limit 50000
//   money locations   loc_cash    "Cash drawer" (cash), 150000
//                     loc_bank    "Bank account" (bank), 2500000
//   cash rounding     a step of 100
//
// The records are the server's shapes as the program's pull and rounding
// check read them. The catalog stays as loaded: sales booked by the fake do
// not take stock off it.
#pragma once

#include "fake_cloud.h"

namespace qzt::fake {

// Replaces the cloud's businesses, catalog and till workspace with the
// sample shop, and makes its business the active one.
void load_sample_shop(FakeCloud& cloud);

}  // namespace qzt::fake
