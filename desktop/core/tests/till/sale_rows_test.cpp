// The owners of `sales` and `held_sales`: a row written through them reads
// back whole through the readers made from the same column list, and an
// import's insert names only the table's own columns.
#include "till/sale_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/db_helpers.h"
#include "support/migrated_store.h"
#include "till/held_rows.h"
#include "till/holds.h"
#include "till/sales.h"

namespace qzt {
namespace {

using test::migrated_memory_db;
using test::scalar;

SaleRow full_sale() {
  SaleRow row;
  row.client_ref = "dsk-1";
  row.business_id = "B1";
  row.provisional_no = "P-0001";
  row.receipt_no = "R-9";
  row.money_location_id = "CASH";
  row.money_location_label = "Cash drawer";
  row.customer_name = "Ama";
  row.currency = "UGX";
  row.total_minor = 12000;
  row.tendered_minor = 15000;
  row.lines_json = "[]";
  row.fiscal_json = R"({"fiscal_number":"F1"})";
  row.created_at = "2024-01-31T12:00:00.000Z";
  row.transaction_id = "T-7";
  row.returned_at = "2024-02-01T00:00:00.000Z";
  row.return_reason = "torn";
  row.rounding_minor = -20;
  return row;
}

// Every column written is the one read: a column that the insert or the
// select left out, or placed one off, shows as a field of another value.
TEST(SaleRows, ARowWrittenByTheOwnerReadsBackWhole) {
  Db db = migrated_memory_db();
  const SaleRow row = full_sale();
  ASSERT_TRUE(insert_sale_row(db, row).has_value());
  auto found = sale_by_ref(db, "B1", "dsk-1");
  ASSERT_TRUE(found.has_value() && found->has_value());
  const Sale& sale = **found;
  EXPECT_EQ(sale.client_ref, row.client_ref);
  EXPECT_EQ(sale.provisional_no, row.provisional_no);
  EXPECT_EQ(sale.receipt_no, row.receipt_no);
  EXPECT_EQ(sale.status, "synced");  // no outbox row
  EXPECT_EQ(sale.error, std::nullopt);
  EXPECT_EQ(sale.money_location_id, row.money_location_id);
  EXPECT_EQ(sale.money_location_label, row.money_location_label);
  EXPECT_EQ(sale.customer_name, row.customer_name);
  EXPECT_EQ(sale.currency, row.currency);
  EXPECT_EQ(sale.total_minor, row.total_minor);
  EXPECT_EQ(sale.tendered_minor, row.tendered_minor);
  EXPECT_EQ(sale.change_minor, 15000 - (12000 - 20));
  EXPECT_EQ(sale.fiscal, nlohmann::json::parse(*row.fiscal_json));
  EXPECT_EQ(sale.created_at, row.created_at);
  EXPECT_EQ(sale.transaction_id, row.transaction_id);
  EXPECT_EQ(sale.returned_at, row.returned_at);
  EXPECT_EQ(sale.return_reason, row.return_reason);
  EXPECT_EQ(sale.rounding_minor, row.rounding_minor);
  EXPECT_EQ(sale_by_ref(db, "B2", "dsk-1").value(), std::nullopt) << "filed under its business";

  // A second insert of the reference fails; the one that keeps what is there
  // says so and changes nothing.
  EXPECT_FALSE(insert_sale_row(db, row).has_value());
  SaleRow other = row;
  other.total_minor = 1;
  EXPECT_EQ(insert_sale_row_if_new(db, other).value(), false);
  other.client_ref = "dsk-2";
  EXPECT_EQ(insert_sale_row_if_new(db, other).value(), true);
  EXPECT_EQ(scalar(db, "SELECT total_minor FROM sales WHERE client_ref = 'dsk-1'"), 12000);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM sales"), 2);
}

TEST(SaleRows, AHeldRowWrittenByTheOwnerReadsBackWhole) {
  Db db = migrated_memory_db();
  const HeldRow row{"hold-1",
                    "B1",
                    "Table 4",
                    "Ama",
                    R"([{"product_id":"BREAD","qty":2}])",
                    3000,
                    "UGX",
                    "2024-01-31T12:00:00.000Z"};
  ASSERT_TRUE(insert_held_row(db, row).has_value());
  EXPECT_EQ(insert_held_row_if_new(db, row).value(), false);
  auto holds = list_holds(db, "B1");
  ASSERT_TRUE(holds.has_value());
  ASSERT_EQ(holds->size(), 1u);
  const HeldSale& held = holds->front();
  EXPECT_EQ(held, (HeldSale{"hold-1",
                            "Table 4",
                            "Ama",
                            {{"BREAD", 2, std::nullopt, std::nullopt}},
                            3000,
                            "UGX",
                            "2024-01-31T12:00:00.000Z"}));
  EXPECT_EQ(list_holds(db, "B2").value(), std::vector<HeldSale>{});
  ASSERT_TRUE(delete_held_row(db, "B1", "hold-1").has_value());
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM held_sales"), 0);
}

// An import names the columns it has; a name the table does not have (or
// the outbox's status, which the sale select reads but no insert writes)
// gives no statement.
TEST(SaleRows, AnImportsInsertNamesOnlyTheTablesColumns) {
  struct Case {
    std::vector<std::string_view> names;
    bool replace;
    std::optional<std::string> sales;
    std::optional<std::string> held;
  };
  const Case cases[] = {
      {{"client_ref", "business_id"},
       false,
       "INSERT INTO sales (client_ref, business_id) VALUES (?1, ?2)",
       std::nullopt},
      {{"id", "business_id", "label"},
       true,
       std::nullopt,
       "INSERT OR REPLACE INTO held_sales (id, business_id, label) VALUES (?1, ?2, ?3)"},
      {{"business_id"},
       true,
       "INSERT OR REPLACE INTO sales (business_id) VALUES (?1)",
       "INSERT OR REPLACE INTO held_sales (business_id) VALUES (?1)"},
      {{"client_ref", "status"}, false, std::nullopt, std::nullopt},
      {{"lines"}, false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sale_insert_sql(c.names, c.replace), c.sales) << c.names.size();
    EXPECT_EQ(held_insert_sql(c.names, c.replace), c.held) << c.names.size();
  }
  // What the import's statement writes, the owner's reader reads.
  Db db = migrated_memory_db();
  const std::vector<std::string_view> names = {
      "client_ref", "business_id", "provisional_no", "money_location_id", "money_location_label",
      "currency",   "total_minor", "lines_json",     "created_at"};
  auto insert = db.prepare(*sale_insert_sql(names, false));
  ASSERT_TRUE(insert.has_value());
  insert->bind(1, "dsk-9").bind(2, "B1").bind(3, "V037-001").bind(4, "CASH").bind(5, "Old");
  insert->bind(6, "UGX").bind(7, int64_t{500}).bind(8, "[]").bind(9, "2024-01-01T00:00:00.000Z");
  ASSERT_TRUE(insert->run().has_value());
  auto sale = sale_by_ref(db, "B1", "dsk-9");
  ASSERT_TRUE(sale.has_value() && sale->has_value());
  EXPECT_EQ((*sale)->provisional_no, "V037-001");
  EXPECT_EQ((*sale)->rounding_minor, 0);
}

}  // namespace
}  // namespace qzt
