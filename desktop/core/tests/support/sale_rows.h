// Stored sales written straight into the store, for the readers of sales:
// any value a row can hold, also those only an imported file brings.
//   insert_sale(db, {.client_ref = "dsk-a", .tendered_minor = 2000});
//   insert_outbox(db, {.client_ref = "dsk-a", .status = "failed"});
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "db/sqlite.h"

namespace qzt::test {

// The fields stand in the order of the insert's columns. Designated initializers must follow that
// order too, so a test names .client_ref before .tendered_minor. The default client_ref is the
// same as OutboxRow's, so a default sale and a default outbox row belong together.
struct SaleRow {
  std::string client_ref = "dsk-1";
  std::string business_id = "B1";
  std::string provisional_no = "P-0001";
  std::optional<std::string> receipt_no{};
  std::optional<std::string> transaction_id{};
  std::string money_location_id = "CASH";
  std::string money_location_label = "Cash";
  std::optional<std::string> customer_name{};
  std::string currency = "UGX";
  int64_t total_minor = 1000;
  std::optional<int64_t> tendered_minor{};
  std::string lines_json = "[]";
  std::optional<std::string> fiscal_json{};
  std::string created_at = "2024-01-31T12:00:00.000Z";
  std::optional<std::string> returned_at{};
  std::optional<std::string> return_reason{};
  int64_t rounding_minor = 0;
};

// ASSERT_TRUE needs a function that returns void, and on failure it leaves this function, not the
// test: the caller goes on without the row unless it checks for a fatal failure itself. A new
// column needs a field, its name in the list, the next placeholder and a bind with that number.
inline void insert_sale(Db& db, const SaleRow& row) {
  auto insert = db.prepare(
      "INSERT INTO sales (client_ref, business_id, provisional_no, receipt_no, transaction_id,"
      " money_location_id, money_location_label, customer_name, currency, total_minor,"
      " tendered_minor, lines_json, fiscal_json, created_at, returned_at, return_reason,"
      " rounding_minor) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14,"
      " ?15, ?16, ?17)");
  // Checked before the statement is dereferenced below.
  ASSERT_TRUE(insert.has_value()) << insert.error().message;
  auto ran = insert->bind(1, row.client_ref)
                 .bind(2, row.business_id)
                 .bind(3, row.provisional_no)
                 .bind(4, row.receipt_no)
                 .bind(5, row.transaction_id)
                 .bind(6, row.money_location_id)
                 .bind(7, row.money_location_label)
                 .bind(8, row.customer_name)
                 .bind(9, row.currency)
                 .bind(10, row.total_minor)
                 .bind(11, row.tendered_minor)
                 .bind(12, row.lines_json)
                 .bind(13, row.fiscal_json)
                 .bind(14, row.created_at)
                 .bind(15, row.returned_at)
                 .bind(16, row.return_reason)
                 .bind(17, row.rounding_minor)
                 .run();
  ASSERT_TRUE(ran.has_value()) << ran.error().message;
}

// Here kind comes last, though it is bound third, so an initializer that sets both status and kind
// writes status first.
struct OutboxRow {
  std::string client_ref = "dsk-1";
  std::string business_id = "B1";
  std::string status = "queued";
  std::optional<std::string> error{};
  std::string payload_json = "{}";
  std::string kind = "pos_sale";
};

// Method, path and creation time are fixed in the SQL: a row of another kind still carries POST
// and /pos/sales. Columns not listed, such as attempts, are left to the table's defaults.
inline void insert_outbox(Db& db, const OutboxRow& row) {
  auto insert = db.prepare(
      "INSERT INTO outbox (client_ref, business_id, kind, method, path, payload_json, status,"
      " error, created_at) VALUES (?1, ?2, ?3, 'POST', '/pos/sales', ?4, ?5, ?6,"
      " '2024-01-31T12:00:00.000Z')");
  ASSERT_TRUE(insert.has_value()) << insert.error().message;
  // The numbers follow the placeholders, not the struct: payload_json is ?4 and status ?5.
  auto ran = insert->bind(1, row.client_ref)
                 .bind(2, row.business_id)
                 .bind(3, row.kind)
                 .bind(4, row.payload_json)
                 .bind(5, row.status)
                 .bind(6, row.error)
                 .run();
  ASSERT_TRUE(ran.has_value()) << ran.error().message;
}

}  // namespace qzt::test
