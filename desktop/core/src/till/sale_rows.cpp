/*
 * Writes and updates rows of `sales` and supplies the select list and reader for queries on it.
 * Inserts and reads follow the column list, while the updates name their columns in literal SQL,
 * so a renamed column must be changed there by hand.
 */
#include "till/sale_rows.h"

#include <fmt/format.h>

#include <vector>

namespace qzt {

namespace {

const std::vector<std::string_view>& names() {
  static const std::vector<std::string_view> all = inserted_names(kSaleColumns);
  return all;
}

}  // namespace

DbResult<> insert_sale_row(Db& db, const SaleRow& row) {
  static const std::string sql = insert_sql("", kSalesTable, names());
  return insert_row(db, sql, row, kSaleColumns);
}

DbResult<bool> insert_sale_row_if_new(Db& db, const SaleRow& row) {
  static const std::string sql = insert_sql("OR IGNORE ", kSalesTable, names());
  if (auto ran = insert_row(db, sql, row, kSaleColumns); !ran) return std::unexpected(ran.error());
  // Must directly follow the insert, since it reports the latest statement: 1 for an added row, 0
  // for an ignored one.
  return db.changes() > 0;
}

// SQLite's OR REPLACE deletes the old row first, so columns left out of `picked` take their
// defaults instead of keeping old values.
std::optional<std::string> sale_insert_sql(std::span<const std::string_view> picked, bool replace) {
  return checked_insert_sql(replace ? "OR REPLACE " : "", kSalesTable, names(), picked);
}

DbResult<> mark_returned(Db& db, std::string_view business_id, std::string_view client_ref,
                         std::string_view reason, std::string_view at) {
  return run_bound(db,
                   "UPDATE sales SET returned_at = ?1, return_reason = ?2 WHERE business_id = ?3 "
                   "AND client_ref = ?4",
                   at, reason, business_id, client_ref);
}

// The client reference is the table's primary key, so at most one row changes even without the
// business.
DbResult<> record_server_receipt(Db& db, std::string_view client_ref,
                                 const ServerReceipt& receipt) {
  auto sale = db.cached(
      "UPDATE sales SET receipt_no = ?1, transaction_id = ?2, fiscal_json = ?3 "
      "WHERE client_ref = ?4");
  if (!sale) return std::unexpected(sale.error());
  return sale->bind(1, receipt.receipt_no)
      .bind(2, receipt.transaction_id)
      .bind(3, receipt.fiscal_json)
      .bind(4, client_ref)
      .run();
}

DbResult<> rewrite_sale_lines(Db& db, std::string_view business_id, std::string_view like_pattern,
                              const TextRewrite& rewrite) {
  return rewrite_texts(
      db, "SELECT client_ref, lines_json FROM sales WHERE business_id = ?1 AND lines_json LIKE ?2",
      "UPDATE sales SET lines_json = ?1 WHERE business_id = ?2 AND client_ref = ?3", business_id,
      like_pattern, rewrite);
}

std::string sale_select_list() { return select_list(kSaleColumns, "s.", "o."); }

void read_sale_columns(RowReader& read, SaleRow& row) { read_selected(read, row, kSaleColumns); }

}  // namespace qzt
