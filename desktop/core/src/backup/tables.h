// The tables of the SQL backup file: the nine data tables of the store and
// the file's own description table `qzt_backup_info`, each with the columns
// its CREATE statement declares and the columns its rows are written and
// read back with, with their kinds (ValueKind, db/columns.h: what a value
// may be in the file). The export and the import share these. The mirror's
// three tables, the outbox and the held tickets are declared from their
// owners' column lists (db/columns.h), which keep the schema's order; the
// sales' list keeps the Sale record's order, so the file declares them apart.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/columns.h"

namespace qzt {

struct SchemaColumn {
  std::string_view name;
  std::string_view declaration;  // "TEXT NOT NULL", ...
};

struct BackupColumn {
  std::string_view name;
  ValueKind kind;
};

struct BackupTable {
  std::string_view name;
  std::size_t width;  // field width of the column names in its CREATE statement
  std::span<const SchemaColumn> schema;
  std::optional<std::string_view> key_clause;  // last line of its CREATE statement, when any
  // The columns of its INSERT lines, in order: exactly those the export
  // reads and writes, and the only ones an import may name.
  std::span<const BackupColumn> columns;
  std::string_view order_all;  // ORDER BY of an export of every business
  std::string_view order_one;  // ORDER BY of an export for one business
};

// The nine data tables in the order of the schema block: meta, products,
// money_locations, customers, outbox, sales, held_sales, local_overrides,
// api_snapshots.
std::span<const BackupTable> data_tables();

// The same nine in the order of the row sections: outbox after held_sales.
std::span<const BackupTable* const> row_section_tables();

// `qzt_backup_info`: key (text), value (text or NULL).
inline constexpr std::string_view kBackupInfoName = "qzt_backup_info";
const BackupTable& backup_info_table();

// One of the ten tables an import may name, by its lower-case name; null for
// any other name.
const BackupTable* find_backup_table(std::string_view name);

// What of the store's schema the backup leaves out on purpose: a whole
// table (an empty column) or one column of a data table, with the reason.
// Every other table and column of the store is in data_tables(); a test
// holds the two to the migrations.
struct LeftOutOfBackup {
  std::string_view table;
  std::string_view column;
  std::string_view reason;
};
std::span<const LeftOutOfBackup> left_out_of_backup();

// The table's CREATE TABLE IF NOT EXISTS statement as the file lays it out:
// one line per column (two spaces, the name filled out to the table's
// width, the declaration), the key clause last, then ");". Every line ends
// with a line feed.
std::string create_statement(const BackupTable& table);

// The schema block of the file: the CREATE statement of each data table,
// each followed by an empty line.
const std::string& schema_block();

}  // namespace qzt
