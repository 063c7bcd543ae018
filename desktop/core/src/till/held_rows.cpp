/*
 * Builds and runs the statements that write held_sales. The inserts name their columns through
 * names() and bind the row through kHeldColumns, so both follow the same list. The delete and the
 * line rewrite spell out their table and columns by hand, so a rename in the list must be repeated
 * there.
 */
#include "till/held_rows.h"

#include <vector>

namespace qzt {

namespace {

const std::vector<std::string_view>& names() {
  static const std::vector<std::string_view> all = inserted_names(kHeldColumns);
  return all;
}

}  // namespace

DbResult<> insert_held_row(Db& db, const HeldRow& row) {
  static const std::string sql = insert_sql("", kHeldSalesTable, names());
  return insert_row(db, sql, row, kHeldColumns);
}

DbResult<bool> insert_held_row_if_new(Db& db, const HeldRow& row) {
  static const std::string sql = insert_sql("OR IGNORE ", kHeldSalesTable, names());
  if (auto ran = insert_row(db, sql, row, kHeldColumns); !ran) return std::unexpected(ran.error());
  // A taken id makes OR IGNORE succeed with no row changed, so the count must be read before
  // another write on this connection.
  return db.changes() > 0;
}

std::optional<std::string> held_insert_sql(std::span<const std::string_view> picked, bool replace) {
  // OR REPLACE deletes the old row and inserts a new one, so a replaced ticket can move in the
  // rowid order of list_holds().
  return checked_insert_sql(replace ? "OR REPLACE " : "", kHeldSalesTable, names(), picked);
}

DbResult<> delete_held_row(Db& db, std::string_view business_id, std::string_view id) {
  return run_bound(db, "DELETE FROM held_sales WHERE business_id = ?1 AND id = ?2", business_id,
                   id);
}

DbResult<> rewrite_held_lines(Db& db, std::string_view business_id, std::string_view like_pattern,
                              const TextRewrite& rewrite) {
  return rewrite_texts(
      db, "SELECT id, lines_json FROM held_sales WHERE business_id = ?1 AND lines_json LIKE ?2",
      "UPDATE held_sales SET lines_json = ?1 WHERE business_id = ?2 AND id = ?3", business_id,
      like_pattern, rewrite);
}

std::string held_select_list() { return select_list(kHeldColumns, "", ""); }

void read_held_columns(RowReader& read, HeldRow& row) { read_selected(read, row, kHeldColumns); }

}  // namespace qzt
