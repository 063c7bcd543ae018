/*
 * Fixes the layout of the SQL backup's tables at compile time and hands it out by reference.
 * Owners' column lists pass through schema_of and backup_columns_of into constant arrays, and the
 * table entries only view those arrays through spans, so the arrays have to live as long as the
 * program. One set of data table entries serves two orders: its own for the schema block, and a
 * list of pointers into it for the row sections. create_statement turns one entry into text, and
 * schema_block joins those texts once and keeps the result.
 */
#include "backup/tables.h"

#include <array>

#include "catalog/mirror_rows.h"
#include "db/meta.h"
#include "local_cache/overrides.h"
#include "local_cache/snapshots.h"
#include "outbox/row_writes.h"
#include "till/held_rows.h"
#include "till/sale_rows.h"  // kSalesTable

namespace qzt {

namespace {

using enum ValueKind;

// The CREATE statement's columns of an owner's list: the table's own, in
// list order.
template <const auto& Columns>
constexpr auto schema_of() {
  // Has to be constexpr itself, because its size sets the length of the returned array.
  constexpr auto declared = declared_columns<Columns>();
  std::array<SchemaColumn, declared.size()> out{};
  for (std::size_t i = 0; i < declared.size(); ++i) {
    out[i] = {declared[i].name, declared[i].declaration};
  }
  return out;
}

// The columns the rows carry: every one but the key that SQLite numbers.
constexpr bool is_backed_up(const DeclaredColumn& column) {
  return column.role != ColumnRole::numbered;
}

// Sizes the array in backup_columns_of before it is filled. Both must use is_backed_up, or the
// array would end with blank columns or be overrun.
template <std::size_t N>
constexpr std::size_t backed_up_count(const std::array<DeclaredColumn, N>& declared) {
  std::size_t n = 0;
  for (const DeclaredColumn& column : declared) n += is_backed_up(column) ? 1 : 0;
  return n;
}

template <const auto& Columns>
constexpr auto backup_columns_of() {
  constexpr auto declared = declared_columns<Columns>();
  std::array<BackupColumn, backed_up_count(declared)> out{};
  std::size_t at = 0;
  for (const DeclaredColumn& column : declared) {
    // `at` moves only for a kept column, so the result has no gaps: three columns with the first
    // one numbered give two entries, at 0 and 1.
    if (is_backed_up(column)) out[at++] = {column.name, column.kind};
  }
  return out;
}

// The tables whose owners' lists keep the schema's column order.
constexpr auto kMetaSchema = schema_of<kMetaColumns>();
constexpr auto kMetaBackup = backup_columns_of<kMetaColumns>();
constexpr auto kProductsSchema = schema_of<kProductColumns>();
constexpr auto kProductsBackup = backup_columns_of<kProductColumns>();
constexpr auto kMoneyLocationsSchema = schema_of<kLocationColumns>();
constexpr auto kMoneyLocationsBackup = backup_columns_of<kLocationColumns>();
constexpr auto kCustomersSchema = schema_of<kCustomerColumns>();
constexpr auto kCustomersBackup = backup_columns_of<kCustomerColumns>();

// The outbox's id is not written: a store that reads the file numbers the
// rows anew in file order.
constexpr auto kOutboxSchema = schema_of<kOutboxColumns>();
constexpr auto kOutboxBackup = backup_columns_of<kOutboxColumns>();

// The file keeps the schema's column order and the owner's list the Sale
// record's (till/sale_rows.h), so the sales are declared here; the schema
// test and the column lists' test hold both to the store.
constexpr std::array<SchemaColumn, 17> kSalesSchema = {{
    {"client_ref", "TEXT PRIMARY KEY"},
    {"business_id", "TEXT NOT NULL"},
    {"provisional_no", "TEXT NOT NULL"},
    {"receipt_no", "TEXT"},
    {"transaction_id", "TEXT"},
    {"money_location_id", "TEXT NOT NULL"},
    {"money_location_label", "TEXT NOT NULL"},
    {"customer_name", "TEXT"},
    {"currency", "TEXT NOT NULL"},
    {"total_minor", "INTEGER NOT NULL"},
    {"tendered_minor", "INTEGER"},
    {"lines_json", "TEXT NOT NULL"},
    {"fiscal_json", "TEXT"},
    {"created_at", "TEXT NOT NULL"},
    {"returned_at", "TEXT"},
    {"return_reason", "TEXT"},
    {"rounding_minor", "INTEGER NOT NULL DEFAULT 0"},
}};
// Names and order follow kSalesSchema. A NOT NULL column takes the plain kind and a nullable one
// the Optional kind; client_ref is Text too, though as a key its declaration has no NOT NULL.
constexpr std::array<BackupColumn, 17> kSalesBackup = {{
    {"client_ref", Text},
    {"business_id", Text},
    {"provisional_no", Text},
    {"receipt_no", OptionalText},
    {"transaction_id", OptionalText},
    {"money_location_id", Text},
    {"money_location_label", Text},
    {"customer_name", OptionalText},
    {"currency", Text},
    {"total_minor", Integer},
    {"tendered_minor", OptionalInteger},
    {"lines_json", Text},
    {"fiscal_json", OptionalText},
    {"created_at", Text},
    {"returned_at", OptionalText},
    {"return_reason", OptionalText},
    {"rounding_minor", Integer},
}};

constexpr auto kHeldSalesSchema = schema_of<kHeldColumns>();
constexpr auto kHeldSalesBackup = backup_columns_of<kHeldColumns>();

constexpr auto kLocalOverridesSchema = schema_of<kOverrideColumns>();
constexpr auto kLocalOverridesBackup = backup_columns_of<kOverrideColumns>();
constexpr auto kApiSnapshotsSchema = schema_of<kSnapshotColumns>();
constexpr auto kApiSnapshotsBackup = backup_columns_of<kSnapshotColumns>();

constexpr std::array<SchemaColumn, 2> kBackupInfoSchema = {{
    {"key", "TEXT PRIMARY KEY"},
    {"value", "TEXT"},
}};
constexpr std::array<BackupColumn, 2> kBackupInfoColumns = {{
    {"key", Text},
    {"value", OptionalText},
}};

// kRowSections picks entries by position, so moving one here means changing the indexes there. The
// width is the longest column name plus one space: 21 for sales, whose money_location_label has 20
// letters. The outbox must be ordered by id, since the id itself is not written and the order of
// its rows is all that carries the sequence over. Snapshots drop business_id from the second
// order, as it is the same in every row of one business.
constexpr std::array<BackupTable, 9> kDataTables = {{
    {kMetaTable, 6, kMetaSchema, std::nullopt, kMetaBackup, "key", "key"},
    {kProductsTable, 16, kProductsSchema, std::nullopt, kProductsBackup, "id", "id"},
    {kLocationsTable, 14, kMoneyLocationsSchema, std::nullopt, kMoneyLocationsBackup,
     "sort_order, id", "sort_order, id"},
    {kCustomersTable, 21, kCustomersSchema, std::nullopt, kCustomersBackup, "id", "id"},
    {kOutboxTable, 13, kOutboxSchema, std::nullopt, kOutboxBackup, "id", "id"},
    {kSalesTable, 21, kSalesSchema, std::nullopt, kSalesBackup, "created_at, client_ref",
     "created_at, client_ref"},
    {kHeldSalesTable, 14, kHeldSalesSchema, std::nullopt, kHeldSalesBackup, "created_at",
     "created_at"},
    {kOverridesTable, 13, kLocalOverridesSchema, kOverridesKey, kLocalOverridesBackup,
     "updated_at", "updated_at"},
    {kSnapshotsTable, 13, kApiSnapshotsSchema, kSnapshotsKey, kApiSnapshotsBackup,
     "business_id, path", "path"},
}};

// Kept out of kDataTables, so neither the schema block nor the row sections include it;
// find_backup_table checks it separately.
constexpr BackupTable kBackupInfoTable{
    kBackupInfoName, 6, kBackupInfoSchema, std::nullopt, kBackupInfoColumns, "key", "key"};

// Index 4, the outbox, comes after 5 and 6, the sales and held sales. The pointers refer to the
// entries of kDataTables, so nothing is copied.
constexpr std::array<const BackupTable*, 9> kRowSections = {
    &kDataTables[0], &kDataTables[1], &kDataTables[2], &kDataTables[3], &kDataTables[5],
    &kDataTables[6], &kDataTables[4], &kDataTables[7], &kDataTables[8],
};

// An empty column stands for the whole table. The outbox id is listed because backup_columns_of
// drops it while the outbox's schema still declares it.
constexpr std::array<LeftOutOfBackup, 3> kLeftOut = {{
    {"outbox", "id", "a store that reads the file numbers the rows anew in file order"},
    {"outbox_counts", "",
     "the store's own count of its outbox rows per business and status, kept by the outbox's "
     "triggers; a store that reads the file counts the rows it takes"},
    {"sync_log", "",
     "the record of this computer's sync passes, not the user's data; a store that reads the "
     "file starts its own"},
}};

}  // namespace

std::span<const BackupTable> data_tables() { return kDataTables; }

std::span<const LeftOutOfBackup> left_out_of_backup() { return kLeftOut; }

std::span<const BackupTable* const> row_section_tables() { return kRowSections; }

const BackupTable& backup_info_table() { return kBackupInfoTable; }

// The match is exact and case-sensitive, so a caller brings the name to lower case first. The
// result points at a constant and is not to be freed.
const BackupTable* find_backup_table(std::string_view name) {
  if (name == kBackupInfoTable.name) return &kBackupInfoTable;
  for (const BackupTable& table : kDataTables) {
    if (table.name == name) return &table;
  }
  return nullptr;
}

std::string create_statement(const BackupTable& table) {
  std::string out = "CREATE TABLE IF NOT EXISTS ";
  out += table.name;
  out += " (\n";
  for (std::size_t i = 0; i < table.schema.size(); ++i) {
    const SchemaColumn& column = table.schema[i];
    out += "  ";
    out += column.name;
    // Pads the name to the table's width: currency, 8 letters in a width of 21, gets 13 spaces.
    // The sizes are unsigned, so without the test a name longer than the width would wrap to a
    // huge count. The width must exceed every name, or the declaration would follow with no space.
    out.append(table.width > column.name.size() ? table.width - column.name.size() : 0, ' ');
    out += column.declaration;
    // The last column goes without a comma only when no key clause follows, since the clause is
    // one more item of the same list.
    const bool last = i + 1 == table.schema.size() && !table.key_clause;
    out += last ? "\n" : ",\n";
  }
  if (table.key_clause) {
    out += "  ";
    out += *table.key_clause;
    out += "\n";
  }
  out += ");\n";
  return out;
}

const std::string& schema_block() {
  // Built on the first call and shared by later ones; the language makes this initialisation run
  // once even when threads race, and the reference stays valid.
  static const std::string block = [] {
    std::string out;
    for (const BackupTable& table : kDataTables) {
      out += create_statement(table);
      out += "\n";
    }
    return out;
  }();
  return block;
}

}  // namespace qzt
