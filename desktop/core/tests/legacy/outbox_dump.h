// The store's outbox, sales and held tickets as text lines, fields joined by
// " | " and NULL shown as "NULL", for exact comparisons.
#pragma once

#include <string>
#include <vector>

#include "db/sqlite.h"
#include "support/db_helpers.h"

namespace qzt::test {

// client_ref, business, kind, method, path, payload, status, attempts,
// created_at; in sending order.
inline std::vector<std::string> outbox_lines(Db& db) {
  return lines_of(db,
                  "SELECT client_ref || ' | ' || business_id || ' | ' || kind || ' | ' || method"
                  " || ' | ' || path || ' | ' || payload_json || ' | ' || status || ' | ' ||"
                  " attempts || ' | ' || created_at FROM outbox ORDER BY id");
}

// client_ref, business, provisional_no, money location id and label,
// customer, currency, total, tendered, lines, created_at, rounding.
inline std::vector<std::string> sales_lines(Db& db) {
  return lines_of(db,
                  "SELECT client_ref || ' | ' || business_id || ' | ' || provisional_no || ' | '"
                  " || money_location_id || ' | ' || money_location_label || ' | ' ||"
                  " ifnull(customer_name, 'NULL') || ' | ' || currency || ' | ' || total_minor"
                  " || ' | ' || ifnull(tendered_minor, 'NULL') || ' | ' || lines_json || ' | ' ||"
                  " created_at || ' | ' || rounding_minor FROM sales ORDER BY rowid");
}

// id, business, label, customer, lines, total, currency, created_at.
inline std::vector<std::string> held_lines(Db& db) {
  return lines_of(db,
                  "SELECT id || ' | ' || business_id || ' | ' || label || ' | ' ||"
                  " ifnull(customer_name, 'NULL') || ' | ' || lines_json || ' | ' || total_minor"
                  " || ' | ' || currency || ' | ' || created_at FROM held_sales ORDER BY rowid");
}

}  // namespace qzt::test
