/*
 * Writes the store's rows as one SQL text: a header, the info table, the schema, then a section of
 * INSERT OR REPLACE lines per table. write_export runs these steps in order and appends everything
 * to one Output, which either gathers the text or passes it to a writer in pieces. The sections
 * are read inside one transaction, so they show the store at a single moment. A step that fails
 * records its reason in Output and returns false, and the run ends there; by then a writer may
 * already hold the beginning of a text that has no closing COMMIT.
 */
#include "backup/export.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string_view>

#include "backup/literals.h"
#include "backup/tables.h"

namespace qzt {

namespace {

constexpr std::string_view kRule =
    "-- ============================================================================\n";
// Keeps the session row and every "lock:" row out of the export. SQLite's LIKE ignores ASCII case
// by default, so a key "LOCK:x" is left out too, while session_json is matched exactly.
constexpr std::string_view kMetaCondition = "key NOT LIKE 'lock:%' AND key != 'session_json'";

// A header value: each line feed becomes one space; nothing else changes.
void append_header_line(std::string& out, std::string_view label, std::string_view value) {
  out += label;
  // A line feed would end the "--" comment, and the rest of the value would then stand in the file
  // as SQL.
  for (char c : value) out.push_back(c == '\n' ? ' ' : c);
  out.push_back('\n');
}

void append_header(std::string& out, const BackupInfo& info) {
  out += kRule;
  out += "-- Quorvel (QZT Desktop) \xE2\x80\x94 Automatic Local SQL Backup & Export\n";
  append_header_line(out, "-- Generated UTC : ", info.exported_at);
  append_header_line(out, "-- App Version   : ", info.app_version);
  if (info.business_name) append_header_line(out, "-- Business      : ", *info.business_name);
  if (info.for_one_business()) append_header_line(out, "-- Business ID   : ", *info.business_id);
  if (info.user_email) append_header_line(out, "-- Signed-in User: ", *info.user_email);
  out += "-- Format        : Standard SQLite / ANSI SQL (safe for backup, export & migration)\n";
  out += kRule;
  out += "\n";
}

// An absent value is written as NULL, unlike in the header, where its line is left out; so every
// export has all eight keys.
void append_info_rows(std::string& out, const BackupInfo& info) {
  const std::array<std::pair<std::string_view, std::optional<std::string_view>>, 8> rows = {{
      {"format_version", "1"},
      {"app_version", info.app_version},
      {"exported_at", info.exported_at},
      {"user_id", info.user_id},
      {"user_email", info.user_email},
      {"business_id", info.business_id},
      {"business_name", info.business_name},
      {"base_currency", info.base_currency},
  }};
  for (const auto& [key, value] : rows) {
    out += "INSERT OR REPLACE INTO qzt_backup_info (key, value) VALUES (";
    append_text_literal(out, key);
    out += ", ";
    if (value) {
      append_text_literal(out, *value);
    } else {
      out += "NULL";
    }
    out += ");\n";
  }
  out += "\n";
}

// The same list serves the SELECT and the INSERT, and append_section reads result column i as the
// kind of table.columns[i], so all three must follow this one order.
std::string column_list(const BackupTable& table) {
  std::string out;
  for (const BackupColumn& column : table.columns) {
    if (!out.empty()) out += ", ";
    out += column.name;
  }
  return out;
}

std::string section_query(const BackupTable& table, const std::string& columns, bool one) {
  const bool is_meta = table.name == "meta";
  std::string sql = fmt::format("SELECT {} FROM {}", columns, table.name);
  // The outbox is read by walking the table in its id order: through its
  // status index SQLite would gather and sort every row in memory first.
  if (table.name == "outbox") sql += " NOT INDEXED";
  // The meta table is never limited to a business, so its query has no ?1 even in an export for
  // one business; append_section skips the bind under the same condition.
  if (is_meta) {
    sql += fmt::format(" WHERE {}", kMetaCondition);
  } else if (one) {
    sql += " WHERE business_id = ?1";
  }
  sql += fmt::format(" ORDER BY {}", one && !is_meta ? table.order_one : table.order_all);
  return sql;
}

// Where the text goes: gathered whole (no writer), or handed to the writer
// in pieces. Keeps the first failure, of the store or of the writer; every
// step after it is skipped by its caller.
class Output {
 public:
  // A threshold, not a limit: it is tested after a whole row, so a piece handed over by spill()
  // has at least 262,144 bytes and may exceed that by the row that filled it.
  static constexpr std::size_t kPiece = 256 * 1024;

  // With a writer the reserve is a quarter above a piece, 327,680 bytes, which leaves room for the
  // row that crosses the threshold.
  explicit Output(const SqlWriter* writer) : writer_(writer) {
    text_.reserve(writer ? kPiece + kPiece / 4 : 65536);
  }

  std::string& text() { return text_; }
  // Hands the text over once a piece is full. False once stopped.
  bool spill() { return text_.size() < kPiece || flush(); }
  bool flush() {
    // Without a writer this succeeds and keeps the text, so spill() never stops a gathered export
    // and the string simply grows.
    if (!writer_ || text_.empty()) return true;
    auto written = (*writer_)(text_);
    // Cleared whether or not the writer took the piece, so the same text is never offered twice.
    text_.clear();
    if (!written) {
      write_error_ = std::move(written.error());
      return false;
    }
    return true;
  }
  // Always false, so that a caller can record the error and stop in one return statement.
  bool fail(DbError error) {
    store_error_ = std::move(error);
    return false;
  }

  const std::optional<DbError>& store_error() const { return store_error_; }
  const std::optional<std::string>& write_error() const { return write_error_; }

 private:
  const SqlWriter* writer_;
  std::string text_;
  std::optional<DbError> store_error_;
  std::optional<std::string> write_error_;
};

// Appends one column of the current row as its literal, read strictly as
// its kind.
DbResult<> append_value(std::string& out, const Statement& row, int index, ValueKind kind) {
  switch (kind) {
    case ValueKind::OptionalText:
      // The type is asked before the value is read, because SQLite leaves it undefined once a read
      // has converted the value.
      if (sqlite3_column_type(row.handle(), index) == SQLITE_NULL) {
        out += "NULL";
        return {};
      }
      [[fallthrough]];
    case ValueKind::Text: {
      auto value = row.text_view(index);
      if (!value) return std::unexpected(value.error());
      append_text_literal(out, *value);
      return {};
    }
    case ValueKind::Integer: {
      auto value = row.integer(index);
      if (!value) return std::unexpected(value.error());
      append_integer_literal(out, *value);
      return {};
    }
    case ValueKind::OptionalInteger: {
      auto value = row.optional_integer(index);
      if (!value) return std::unexpected(value.error());
      if (*value) {
        append_integer_literal(out, **value);
      } else {
        out += "NULL";
      }
      return {};
    }
  }
  return {};
}

bool append_section(Output& out, Db& db, const BackupTable& table, const BackupInfo& info) {
  const bool one = info.for_one_business();
  const std::string columns = column_list(table);
  auto select = db.prepare(section_query(table, columns, one));
  if (!select) return out.fail(select.error());
  if (one && table.name != "meta") select->bind(1, *info.business_id);
  const std::string prefix =
      fmt::format("INSERT OR REPLACE INTO {} ({}) VALUES (", table.name, columns);
  for (;;) {
    auto row = select->step();
    if (!row) return out.fail(row.error());
    if (!*row) break;
    std::string& text = out.text();
    text += prefix;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      if (i > 0) text += ", ";
      if (auto ok = append_value(text, *select, static_cast<int>(i), table.columns[i].kind); !ok) {
        return out.fail(ok.error());
      }
    }
    text += ");\n";
    // Spilling only between rows means that a piece never ends in the middle of a statement.
    if (!out.spill()) return false;
  }
  out.text() += "\n";
  return true;
}

// The whole export into `out`. False when it stopped; the reason is in `out`.
bool write_export(Db& db, const BackupInfo& info, Output& out, const BetweenReads& between) {
  // One read transaction for every section, unless the caller has one open.
  std::optional<Transaction> reading;
  // Autocommit is off (0) while a transaction is open, and SQLite refuses a BEGIN inside another.
  // The caller's transaction is then used as it is and left open.
  if (sqlite3_get_autocommit(db.handle()) != 0) {
    auto begun = Transaction::read(db);
    if (!begun) return out.fail(begun.error());
    reading.emplace(std::move(*begun));
  }
  std::string& text = out.text();
  append_header(text, info);
  // This BEGIN and the COMMIT at the end are text for whoever loads the file, apart from the read
  // transaction above.
  text += "BEGIN TRANSACTION;\n\n";
  text += create_statement(backup_info_table());
  append_info_rows(text, info);
  text += schema_block();
  for (const BackupTable* table : row_section_tables()) {
    // Called before each section, the first included, while the read transaction is open.
    if (between) between(table->name);
    if (!append_section(out, db, *table, info)) return false;
  }
  if (reading) {
    if (auto ended = reading->commit(); !ended) return out.fail(ended.error());
  }
  // Added only after every section was read and the read transaction ended well, so a text that
  // was cut short lacks it. The flush hands over the last, usually smaller piece.
  out.text() += "COMMIT;\n";
  return out.flush();
}

std::string failure_text(const Output& out) {
  // The run stops at its first failure, so at most one of the two reasons is set.
  if (out.store_error()) return db_error_text(*out.store_error());
  return out.write_error().value_or(std::string());
}

}  // namespace

DbResult<std::string> export_sql(Db& db, const BackupInfo& info) {
  Output out(nullptr);
  // Without a writer only the store can fail, so store_error() is set whenever write_export
  // returns false.
  if (!write_export(db, info, out, {})) return std::unexpected(*out.store_error());
  return std::move(out.text());
}

std::expected<void, std::string> export_sql_to(Db& db, const BackupInfo& info,
                                               const SqlWriter& write,
                                               const BetweenReads& between) {
  Output out(&write);
  if (!write_export(db, info, out, between)) return std::unexpected(failure_text(out));
  return {};
}

std::expected<void, std::string> export_store_to(const SharedDb& store, const BackupInfo& info,
                                                 const SqlWriter& write,
                                                 const BetweenReads& between) {
  // The reader is held until the export returns. When none is given, the store's own lock is held
  // for the whole export instead, the writer's calls included.
  if (auto reader = store.lock_reader()) return export_sql_to(**reader, info, write, between);
  auto db = store.lock();
  return export_sql_to(*db, info, write, between);
}

}  // namespace qzt
