/*
 * Turns backup text into store rows in two passes over one list of statements. import_sql splits
 * and checks them all first, keeping those that have work to do, then opens a write transaction
 * and hands each to a StatementRunner. The runner parses a statement's rows, gets the insert built
 * by the table's owner, and puts each row through row_kept before binding it. The description rows
 * written on the way are read back before the commit, since they can decide which business the
 * import is for. The counts are taken only after the commit.
 */
#include "backup/import.h"

#include <fmt/format.h>

#include <map>
#include <vector>

#include "backup/check.h"
#include "backup/parse.h"
#include "backup/row_rules.h"
#include "backup/split.h"
#include "backup/tables.h"
#include "catalog/mirror_writes.h"
#include "db/columns.h"
#include "db/meta.h"
#include "db/meta_keys.h"
#include "local_cache/offline_edits.h"
#include "local_cache/snapshots.h"
#include "log.h"
#include "money.h"
#include "outbox/outbox.h"
#include "outbox/row_writes.h"
#include "till/held_rows.h"
#include "till/sale_rows.h"

namespace qzt {

namespace {

// The text is a pointer into import_sql's list of split statements, so that list must outlive
// every Accepted and must not change while they are in use.
struct Accepted {
  const std::string* text;
  CheckedStatement checked;
};

// Null stands for three cases alike: the insert does not name the column, the value is NULL, or it
// is not text. The index from find() is a position in the row, which follows the insert's own
// column list and not the table's column order.
const std::string* text_value(const ParsedInsert& insert, const std::vector<SqlValue>& row,
                              std::string_view column) {
  const std::size_t at = insert.find(column);
  if (at == std::string_view::npos) return nullptr;
  return std::get_if<std::string>(&row[at]);
}

// Null when the column is not named, is NULL or is not an integer, so a caller that needs the
// column has to treat null as a failure itself.
const int64_t* integer_value(const ParsedInsert& insert, const std::vector<SqlValue>& row,
                             std::string_view column) {
  const std::size_t at = insert.find(column);
  if (at == std::string_view::npos) return nullptr;
  return std::get_if<int64_t>(&row[at]);
}

// Runs the accepted statements against the store through the program's own
// statements, prepared once per table, form and column list.
class StatementRunner {
 public:
  explicit StatementRunner(Db& db) : db_(db) {}

  // The reason a statement failed, or nothing.
  std::expected<void, std::string> run(const Accepted& statement) {
    if (statement.checked.form == StatementForm::CreateTable) {
      // The nine data tables are the store's own; only the description table
      // is made, by the program's own statement.
      if (statement.checked.table != &backup_info_table()) return {};
      const std::string create = create_statement(backup_info_table());
      if (auto made = db_.exec(create.c_str()); !made) {
        return std::unexpected(std::move(made.error().message));
      }
      return {};
    }
    auto insert = parse_insert(*statement.text, statement.checked);
    if (!insert) return std::unexpected(std::move(insert.error()));
    auto prepared = statement_for(*insert);
    if (!prepared) return std::unexpected(std::move(prepared.error().message));
    // Rows are checked and written one at a time, so earlier rows of the statement are already in
    // the store when a later one fails. Only the caller's transaction takes them back.
    for (const auto& row : insert->rows) {
      auto keep = row_kept(*insert, row);
      if (!keep) return std::unexpected(std::move(keep.error()));
      // A row that is passed over is no failure: the import goes on and the statement still counts
      // as executed.
      if (!*keep) continue;
      if (auto written = write_row(**prepared, row); !written) {
        return std::unexpected(std::move(written.error().message));
      }
    }
    return {};
  }

 private:
  // Whether the row is to be written; a row that breaks a rule fails.
  std::expected<bool, std::string> row_kept(const ParsedInsert& insert,
                                            const std::vector<SqlValue>& row) {
    const std::string_view table = insert.table->name;
    if (table == "outbox") {
      const std::string* method = text_value(insert, row, "method");
      const std::string* path = text_value(insert, row, "path");
      const std::string* kind = text_value(insert, row, "kind");
      const std::string_view kind_text = kind ? std::string_view(*kind) : "";
      // Asked before the general rule below, so that a row whose kind and path disagree gets the
      // message that says so. A missing or NULL kind is judged as empty text.
      if (method && path && is_kind_mismatch(*method, kind_text, *path)) {
        return std::unexpected(fmt::format(
            "an outbox row of kind {} can't be queued to {}: its kind does not match its path",
            kind ? *kind : "(no kind)", *path));
      }
      // A method or path that is absent or NULL is refused here, since without both the row cannot
      // be judged.
      if (!method || !path || !is_importable_outbox_row(*method, kind_text, *path)) {
        return std::unexpected(
            fmt::format("an outbox row must be a POST to a path this program "
                        "queues, not {} {}",
                        method ? *method : "(no method)", path ? *path : "(no path)"));
      }
      // The push adds to it: a count near the 64-bit end would leave the integers.
      if (const int64_t* attempts = integer_value(insert, row, "attempts");
          attempts && (*attempts < 0 || *attempts > kMaxOutboxAttempts)) {
        return std::unexpected(
            fmt::format("the attempts of an outbox row must be from 0 to {}, not {}",
                        kMaxOutboxAttempts, *attempts));
      }
      return true;
    }
    if (table != "meta") return true;
    const std::string* key = text_value(insert, row, "key");
    if (!key) return true;  // parse_insert requires it
    // Dropped before the value is looked at, so a bad value under such a key cannot fail the
    // import.
    if (is_unwritten_meta_key(*key)) return false;
    const std::string* value = text_value(insert, row, "value");
    if (key->starts_with(meta_key::kIdMapPrefix) && value && !is_id_map_value(*value)) {
      return std::unexpected(
          fmt::format("the value of {} must be one path segment of unreserved characters", *key));
    }
    if (key->starts_with(meta_key::kProvisionalSeqPrefix)) return counter_kept(*key, value);
    return true;
  }

  // A stored counter that the till reads as a number is only ever raised. An
  // imported one must be such a number within bounds: near the 64-bit end the
  // next sale would leave the integers, and one the till cannot read would
  // start it again at 1. An unreadable one beside a readable stored counter
  // is passed over, as it would lower it.
  std::expected<bool, std::string> counter_kept(const std::string& key, const std::string* value) {
    // Read through the import's own connection, so it sees rows written earlier in the same file:
    // with 50 and then 45 for one key, the 45 is passed over.
    const std::optional<int64_t> current = stored_counter(key);
    if (const std::optional<int64_t> imported = value ? parse_signed_decimal(*value) : std::nullopt;
        imported && *imported >= 0 && *imported <= kMaxImportedProvisionalSeq) {
      // With 41 stored, an imported 40 is passed over, while 41 or 42 is written. With nothing
      // readable stored, any number within the bounds is written.
      return !current || *imported >= *current;
    } else if (!imported && current) {
      // Only a value that is no number gets here. A number outside the bounds, such as -1, fails
      // the import below even when a readable counter is stored.
      return false;
    }
    return std::unexpected(fmt::format("the value of {} must be a counter from 0 to {}, not {}",
                                       key, kMaxImportedProvisionalSeq,
                                       value ? *value : std::string("NULL")));
  }

  // A missing key and a text that is no decimal integer give the same answer, nothing, which
  // counter_kept takes as no counter to preserve.
  std::optional<int64_t> stored_counter(const std::string& key) {
    auto stored = meta_get(db_, key);
    if (!stored || !*stored) return std::nullopt;
    return parse_signed_decimal(**stored);
  }

  // Each table of the store is written by the insert of its owner, as its
  // other writes are; only the file's own description table is the import's.
  static std::optional<std::string> insert_statement(const ParsedInsert& insert) {
    // The names come from the program's own table description, not from the file's text, and keep
    // the order of the file's column list. write_row depends on that order, as it binds the values
    // by position.
    std::vector<std::string_view> names;
    names.reserve(insert.columns.size());
    for (std::size_t at : insert.columns) names.push_back(insert.table->columns[at].name);
    const std::string_view table = insert.table->name;
    const bool replace = insert.or_replace;
    if (table == kSalesTable) return sale_insert_sql(names, replace);
    if (table == kHeldSalesTable) return held_insert_sql(names, replace);
    if (table == kOutboxTable) return outbox_insert_sql(names, replace);
    if (table == "meta") return meta_insert_sql(names, replace);
    if (table == "local_overrides") return override_insert_sql(names, replace);
    if (table == "api_snapshots") return snapshot_insert_sql(names, replace);
    if (table == kBackupInfoName) {
      return insert_sql(replace ? "OR REPLACE " : "", kBackupInfoName, names);
    }
    return mirror_insert_sql(table, names, replace);
  }

  // The built SQL is the key, so inserts with the same table, form and column order share one
  // statement. The pointer stays good while other statements are added, because a std::map does
  // not move its elements.
  DbResult<Statement*> statement_for(const ParsedInsert& insert) {
    std::optional<std::string> built = insert_statement(insert);
    // No text was built for these columns, so this is reported like an SQLite error and fails the
    // statement before any of its rows is written.
    if (!built) {
      return std::unexpected(DbError::sqlite(
          SQLITE_ERROR, fmt::format("the till has no such column in {}", insert.table->name)));
    }
    std::string sql = std::move(*built);
    auto found = prepared_.find(sql);
    if (found != prepared_.end()) return &found->second;
    auto statement = db_.prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    return &prepared_.emplace(std::move(sql), std::move(*statement)).first->second;
  }

  // The statement is shared by many rows, so it is reset before it takes new values.
  static DbResult<> write_row(Statement& insert, const std::vector<SqlValue>& row) {
    if (auto reset = insert.reset(); !reset) return reset;
    for (std::size_t i = 0; i < row.size(); ++i) {
      // SQLite numbers its parameters from 1, so row[0] goes to parameter 1.
      const int index = static_cast<int>(i + 1);
      if (const auto* text = std::get_if<std::string>(&row[i])) {
        insert.bind(index, *text);
      } else if (const auto* number = std::get_if<int64_t>(&row[i])) {
        insert.bind(index, *number);
      } else {
        // NULL is bound explicitly, because SQLite keeps bindings across a reset and the previous
        // row's value would otherwise be written again.
        insert.bind(index, std::nullopt);
      }
    }
    return insert.run();
  }

  Db& db_;
  std::map<std::string, Statement, std::less<>> prepared_;
};

// The file's own description, as the import left it in the store; any
// failure is none.
std::optional<std::string> backup_info_value(Db& db, std::string_view key) {
  auto select = db.prepare("SELECT value FROM qzt_backup_info WHERE key = ?1");
  // This also covers a store without the description table, where the statement cannot be
  // prepared.
  if (!select) return std::nullopt;
  auto row = select->bind(1, key).step();
  if (!row || !*row) return std::nullopt;
  auto value = select->optional_text(0);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

std::expected<ImportReport, std::string> import_sql(Db& db, std::string_view text,
                                                    std::optional<std::string_view> business_id) {
  const std::vector<std::string> statements = split_sql_statements(text);
  if (statements.empty()) return std::unexpected(std::string("That SQL file is empty."));
  std::vector<Accepted> accepted;
  for (const std::string& statement : statements) {
    auto checked = check_statement(statement);
    if (!checked) return std::unexpected(std::move(checked.error()));
    // An accepted result without a value is a statement with nothing to run. It gets no number
    // later: in BEGIN, CREATE, INSERT, a failing INSERT is reported as #2.
    if (*checked) accepted.push_back({&statement, **checked});
  }
  if (accepted.empty()) {
    return std::unexpected(std::string("No QZT backup records were found in that SQL file."));
  }

  // Taken only after the whole text has passed the check, so a refused file never asks for the
  // write lock.
  auto transaction = Transaction::write(db);
  if (!transaction) return std::unexpected(std::move(transaction.error().message));
  ImportReport report;
  {
    // The inner block ends the runner, and with it its prepared statements, before the read-back
    // and the commit.
    StatementRunner runner(db);
    for (const Accepted& statement : accepted) {
      ++report.statements_executed;
      if (auto ran = runner.run(statement); !ran) {
        // The transaction's guard rolls everything back.
        return std::unexpected(fmt::format("SQL import failed on statement #{}: {}",
                                           report.statements_executed, ran.error()));
      }
    }
  }
  report.business_id = backup_info_value(db, "business_id");
  report.business_name = backup_info_value(db, "business_name");
  std::optional<std::string> target;
  // The caller's id wins even when it is empty. The file's id is then not used in its place, and
  // no catalog business is stored.
  if (business_id) {
    target = std::string(*business_id);
  } else {
    target = report.business_id;
  }
  if (target && !target->empty()) {
    if (auto noted = meta_set(db, meta_key::kCatalogBusinessId, *target); !noted) {
      logger(kBackupLogTarget)
          ->warn("sql import: catalog_business_id not stored: {}", db_error_text(noted.error()));
    }
  }
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(std::move(committed.error().message));
  }
  // The file's own id stays in the report when it has one. With B1 in the file and B2 from the
  // caller, the report names B1, while the stored catalog business and the counts are those of B2.
  if (!report.business_id && business_id) report.business_id = std::string(*business_id);

  std::optional<std::string_view> counted;
  // A view into target, which must stay unchanged until the rows are counted.
  if (target) counted = *target;
  auto counts = count_rows(db, counted);
  if (!counts) return std::unexpected(db_error_text(counts.error()));
  report.counts = *counts;
  return report;
}

}  // namespace qzt
