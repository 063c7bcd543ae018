#include "backup/export.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "backup/literals.h"
#include "backup/tables.h"

namespace qzt {

namespace {

constexpr std::string_view kRule =
    "-- ============================================================================\n";
constexpr std::string_view kMetaCondition = "key NOT LIKE 'lock:%' AND key != 'session_json'";

// A header value: each line feed becomes one space; nothing else changes.
void append_header_line(std::string& out, std::string_view label, std::string_view value) {
  out += label;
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
  if (is_meta) {
    sql += fmt::format(" WHERE {}", kMetaCondition);
  } else if (one) {
    sql += " WHERE business_id = ?1";
  }
  sql += fmt::format(" ORDER BY {}", one && !is_meta ? table.order_one : table.order_all);
  return sql;
}

// Appends one column of the current row as its literal, read strictly as
// its kind.
DbResult<> append_value(std::string& out, const Statement& row, int index, ValueKind kind) {
  switch (kind) {
    case ValueKind::Text: {
      auto value = row.text(index);
      if (!value) return std::unexpected(value.error());
      append_text_literal(out, *value);
      return {};
    }
    case ValueKind::OptionalText: {
      auto value = row.optional_text(index);
      if (!value) return std::unexpected(value.error());
      if (*value) {
        append_text_literal(out, **value);
      } else {
        out += "NULL";
      }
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

DbResult<> append_section(std::string& out, Db& db, const BackupTable& table,
                          const BackupInfo& info) {
  const bool one = info.for_one_business();
  const std::string columns = column_list(table);
  auto select = db.prepare(section_query(table, columns, one));
  if (!select) return std::unexpected(select.error());
  if (one && table.name != "meta") select->bind(1, *info.business_id);
  const std::string prefix =
      fmt::format("INSERT OR REPLACE INTO {} ({}) VALUES (", table.name, columns);
  for (;;) {
    auto row = select->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    out += prefix;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      if (i > 0) out += ", ";
      if (auto ok = append_value(out, *select, static_cast<int>(i), table.columns[i].kind); !ok) {
        return ok;
      }
    }
    out += ");\n";
  }
  out += "\n";
  return {};
}

}  // namespace

DbResult<std::string> export_sql(Db& db, const BackupInfo& info) {
  std::string out;
  out.reserve(65536);
  append_header(out, info);
  out += "BEGIN TRANSACTION;\n\n";
  out += create_statement(backup_info_table());
  append_info_rows(out, info);
  out += schema_block();
  for (const BackupTable* table : row_section_tables()) {
    if (auto ok = append_section(out, db, *table, info); !ok) return std::unexpected(ok.error());
  }
  out += "COMMIT;\n";
  return out;
}

}  // namespace qzt
