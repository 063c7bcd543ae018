// The till's test shop: business B1 selling in UGX with a cash-rounding
// step of 50.
//   SODA   "Soda"           1500 each, tracked, 10 in stock
//   BREAD  "Bread"          4000 each, untracked
//   CHEESE "Cheese"          999 per kg (scale 1000), untracked
//   RICE   "Rice"           5000 per kg (scale 1000), tracked, 5000 g in stock
//   DEP    "Bottle deposit"  -500 each, untracked
// Money locations in this order: CASH "Cash" (type cash), BANK "Bank"
// (bank), TILL2 "Till 2" (type "Cash", capital C).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "db/sqlite.h"
#include "support/db_helpers.h"

namespace qzt::test {

inline constexpr char kTillBusiness[] = "B1";
inline constexpr char kTillNow[] = "2024-01-31T12:00:00.000Z";

inline void seed_till_shop(Db& db) {
  const char* sql =
      "INSERT INTO products (id, business_id, name, price_minor, currency, track_stock,"
      " available_qty, unit, unit_scale) VALUES"
      " ('SODA', 'B1', 'Soda', 1500, 'UGX', 1, 10, 'each', 1),"
      " ('BREAD', 'B1', 'Bread', 4000, 'UGX', 0, 0, 'each', 1),"
      " ('CHEESE', 'B1', 'Cheese', 999, 'UGX', 0, 0, 'kg', 1000),"
      " ('RICE', 'B1', 'Rice', 5000, 'UGX', 1, 5000, 'kg', 1000),"
      " ('DEP', 'B1', 'Bottle deposit', -500, 'UGX', 0, 0, 'each', 1);"
      "INSERT INTO money_locations (id, business_id, type, label, currency, sort_order) VALUES"
      " ('CASH', 'B1', 'cash', 'Cash', 'UGX', 0),"
      " ('BANK', 'B1', 'bank', 'Bank', 'UGX', 1),"
      " ('TILL2', 'B1', 'Cash', 'Till 2', 'UGX', 2);"
      "INSERT OR REPLACE INTO meta (key, value) VALUES ('cash_rounding_minor', '50');";
  auto ran = db.exec(sql);
  ASSERT_TRUE(ran.has_value()) << ran.error().message;
}

// What a charge writes, as one line: B1's counter (or "none"), the number of
// outbox and sales rows, and the tracked stock: "none 0 0 RICE=5000,SODA=10".
inline std::string till_written(Db& db) {
  return text_of(db,
                 "SELECT coalesce((SELECT value FROM meta WHERE key = 'provisional_seq:B1'),"
                 " 'none') || ' ' || (SELECT count(*) FROM outbox) || ' ' ||"
                 " (SELECT count(*) FROM sales) || ' ' ||"
                 " (SELECT group_concat(id || '=' || available_qty, ',') FROM"
                 " (SELECT id, available_qty FROM products WHERE track_stock = 1 ORDER BY id))");
}

}  // namespace qzt::test
