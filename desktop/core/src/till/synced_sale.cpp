/*
 * Puts the server's answer on the sale's existing row with one cached UPDATE.
 */
#include "till/synced_sale.h"

namespace qzt {

DbResult<> record_server_receipt(Db& db, std::string_view client_ref,
                                 const ServerReceipt& receipt) {
  // The three columns are overwritten together, so a part missing from this receipt clears the
  // value stored before.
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

}  // namespace qzt
