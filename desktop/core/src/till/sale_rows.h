// The `sales` table's one writer. A sale's columns are listed once
// (kSaleColumns, with their declarations); the insert, the select list and
// the row reader are made from that list. Every statement that inserts or changes a sale
// is here: the charge's row, the old version's import, the backup's import,
// the server's receipt, a return's mark and an id remap's lines. Nothing here
// deletes a sale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "db/columns.h"
#include "db/sqlite.h"
#include "db/text_rewrite.h"
#include "outbox/row_writes.h"
#include "outbox/words.h"
#include "till/records.h"

namespace qzt {

// A sale as stored: the Sale's fields that are columns of `sales` (or of its
// outbox row: status and error, read only), and what the row keeps beside
// them. Its lines, fiscal and change_minor are no columns: a stored row keeps
// the lines and the fiscal block as text, and the reader (till/sales.h) makes
// all three from the row.
struct SaleRow : Sale {
  std::string business_id;
  std::string lines_json;
  std::optional<std::string> fiscal_json;
  bool operator==(const SaleRow&) const = default;
};

inline constexpr std::string_view kSalesTable = "sales";

// In the order of the Sale record, which the select keeps (a damaged row's
// text names its column's place); a sale without an outbox row counts as
// synced. Reads are asked by business_id, so a select leaves it out.
inline constexpr auto kSaleColumns = std::make_tuple(
    column("client_ref", "TEXT PRIMARY KEY", &SaleRow::client_ref),
    column("provisional_no", "TEXT NOT NULL", &SaleRow::provisional_no),
    column("receipt_no", "TEXT", &SaleRow::receipt_no),
    joined_as(kOutboxColumns, &OutboxRow::status, &SaleRow::status, outbox_status::kSynced),
    joined_as(kOutboxColumns, &OutboxRow::error, &SaleRow::error),
    column("money_location_id", "TEXT NOT NULL", &SaleRow::money_location_id),
    column("money_location_label", "TEXT NOT NULL", &SaleRow::money_location_label),
    column("customer_name", "TEXT", &SaleRow::customer_name),
    column("currency", "TEXT NOT NULL", &SaleRow::currency),
    column("total_minor", "INTEGER NOT NULL", &SaleRow::total_minor),
    column("tendered_minor", "INTEGER", &SaleRow::tendered_minor),
    column("lines_json", "TEXT NOT NULL", &SaleRow::lines_json),
    column("fiscal_json", "TEXT", &SaleRow::fiscal_json),
    column("created_at", "TEXT NOT NULL", &SaleRow::created_at),
    column("transaction_id", "TEXT", &SaleRow::transaction_id),
    column("returned_at", "TEXT", &SaleRow::returned_at),
    column("return_reason", "TEXT", &SaleRow::return_reason),
    column("rounding_minor", "INTEGER NOT NULL DEFAULT 0", &SaleRow::rounding_minor),
    key_column("business_id", "TEXT NOT NULL", &SaleRow::business_id));

// Adds the row; a client reference that is taken fails.
DbResult<> insert_sale_row(Db& db, const SaleRow& row);

// Adds the row unless a sale has its client reference: true when it was
// added, false when the stored one stays as it was.
DbResult<bool> insert_sale_row_if_new(Db& db, const SaleRow& row);

// The insert of the named columns, in the order their values are bound,
// replacing a row of the same client reference when `replace` is set: for
// an import that names its columns. None when a name is not a column of
// the table.
std::optional<std::string> sale_insert_sql(std::span<const std::string_view> names, bool replace);

// Writes the mark: returned_at and return_reason of the business's sale
// with that client reference. A reference that matches no sale changes
// nothing and is no failure.
DbResult<> mark_returned(Db& db, std::string_view business_id, std::string_view client_ref,
                         std::string_view reason, std::string_view at);

// What the server gives a till sale when it books it.
struct ServerReceipt {
  std::optional<std::string> receipt_no;
  std::optional<std::string> transaction_id;
  std::optional<std::string> fiscal_json;  // the block as compact JSON text
};

// The sale with that client reference takes the receipt; each part that is
// none is stored as NULL. A reference that no sale has changes nothing.
DbResult<> record_server_receipt(Db& db, std::string_view client_ref, const ServerReceipt& receipt);

// Gives each of the business's sales whose lines_json matches the LIKE
// pattern the lines `rewrite` makes of its text.
DbResult<> rewrite_sale_lines(Db& db, std::string_view business_id, std::string_view like_pattern,
                              const TextRewrite& rewrite);

// The select list of a sale under the aliases s (sales) and o (its outbox
// row), whose rows read_sale_columns() reads from their first column, and
// how many columns it has.
std::string sale_select_list();
void read_sale_columns(RowReader& read, SaleRow& row);
inline constexpr std::size_t kSaleSelectWidth = count_columns(kSaleColumns, is_selected);

}  // namespace qzt
