// The `held_sales` table's one writer. The table's columns are listed once
// (kHeldColumns, in the schema's order, with their declarations); its
// inserts, its select list and its row reader are made from that list. Every statement that
// inserts, changes or deletes a held ticket is here: the hold's save and
// take, the old version's import, the backup's import and an id remap's
// lines.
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

namespace qzt {

// One row of `held_sales`, column by column as stored.
struct HeldRow {
  std::string id;
  std::string business_id;
  std::string label;
  std::optional<std::string> customer_name;
  std::string lines_json;
  int64_t total_minor = 0;
  std::string currency;
  std::string created_at;
  bool operator==(const HeldRow&) const = default;
};

inline constexpr std::string_view kHeldSalesTable = "held_sales";

inline constexpr auto kHeldColumns =
    std::make_tuple(column("id", "TEXT PRIMARY KEY", &HeldRow::id),
                    key_column("business_id", "TEXT NOT NULL", &HeldRow::business_id),
                    column("label", "TEXT NOT NULL", &HeldRow::label),
                    column("customer_name", "TEXT", &HeldRow::customer_name),
                    column("lines_json", "TEXT NOT NULL", &HeldRow::lines_json),
                    column("total_minor", "INTEGER NOT NULL", &HeldRow::total_minor),
                    column("currency", "TEXT NOT NULL", &HeldRow::currency),
                    column("created_at", "TEXT NOT NULL", &HeldRow::created_at));

// Adds the row; an id that is taken fails.
DbResult<> insert_held_row(Db& db, const HeldRow& row);

// Adds the row unless a held ticket has its id: true when it was added,
// false when the stored one stays as it was.
DbResult<bool> insert_held_row_if_new(Db& db, const HeldRow& row);

// The insert of the named columns, in the order their values are bound,
// replacing a row of the same id when `replace` is set: for an import that
// names its columns. None when a name is not a column of the table.
std::optional<std::string> held_insert_sql(std::span<const std::string_view> names, bool replace);

// Removes the business's held ticket with that id; no such ticket is no
// failure.
DbResult<> delete_held_row(Db& db, std::string_view business_id, std::string_view id);

// Gives each of the business's held tickets whose lines_json matches the
// LIKE pattern the lines `rewrite` makes of its text.
DbResult<> rewrite_held_lines(Db& db, std::string_view business_id, std::string_view like_pattern,
                              const TextRewrite& rewrite);

// Every column but business_id (which a select of one business is asked
// by) in list order, for a select whose rows read_held_columns() reads from
// its first column.
std::string held_select_list();
void read_held_columns(RowReader& read, HeldRow& row);

}  // namespace qzt
