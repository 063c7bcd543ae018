/*
 * Wraps SQLite's calls so that failures come back as DbError values and handles are closed by
 * their owners. Db opens a connection and hands out Statements, which are finalized on drop or go
 * back to the connection's StatementCache; Transaction sends its BEGIN, COMMIT and ROLLBACK
 * through Db::exec(). A failed writing step(), and a failed exec() inside a transaction, pass
 * through kept_after_failure(), which can turn the failure into success. A Transaction points at
 * its Db, so the Db must stay in place until the transaction ends.
 */
#include "db/sqlite.h"

#include <fmt/format.h>

#include <utility>

#include "db/failed_write.h"
#include "db/refused_writes.h"
#include "db/statement_cache.h"
#include "text/unicode.h"

namespace qzt {

namespace {

constexpr int kBusyWaitMs = 5000;

// Carries SQLITE_READONLY, the code SQLite itself gives for a write under query_only, so callers
// see one code whichever of the two refused.
DbError refused_write() { return DbError::sqlite(SQLITE_READONLY, kWritesRefusedText); }

// After a write failed with `code` and its text: true when it is to be
// answered as done after all (its commit is on the disk); the text says
// when that could not be decided.
bool kept_after_failure(sqlite3* handle, int code, std::string& text) {
  // Only the undecided case changes the text, so the caller must build its error from `text` after
  // this call.
  switch (settle_failed_write(handle, code)) {
    case FailedWrite::Kept:
      return true;
    case FailedWrite::Undecided:
      text += kUndecidedWriteText;
      return false;
    case FailedWrite::Failed:
      return false;
  }
  return false;
}

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    case SQLITE_NULL: return "Null";
    default: return "Unknown";
  }
}

}  // namespace

DbError DbError::sqlite(int code, std::string message) {
  return {Kind::Sqlite, code, std::move(message)};
}

// The two key kinds have fixed texts and ignore `message`, which their factories leave empty.
std::string db_error_text(const DbError& error) {
  switch (error.kind) {
    case DbError::Kind::WrongKey:
      return "the local database key doesn't open this file (wrong key or not a database)";
    case DbError::Kind::BadKey:
      return "the encryption key must be 64 hex characters";
    case DbError::Kind::Sqlite:
      break;
  }
  return "local database: " + error.message;
}

// --- Db ---------------------------------------------------------------------

Db& Db::operator=(Db&& other) noexcept {
  // Without this test a self-move would close the connection and leave the object empty.
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Db::~Db() { close(); }

void Db::close() {
  // Kept statements go first, so that the connection closes now rather than
  // when its last statement is finalized.
  if (cache_) std::exchange(cache_, nullptr)->close();
  if (handle_) {
    // Must run while the handle is still open: it reads the file name and may switch off the
    // closing checkpoint. It also drops the record kept under this pointer.
    before_close(handle_);
    // Statements still held by users do not make this fail: SQLite puts off the real close until
    // the last one is finalized.
    sqlite3_close_v2(std::exchange(handle_, nullptr));
  }
}

DbResult<Db> Db::open(const std::string& path, int flags) {
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually gives a handle even when the open fails, and the message is in it; without
    // one, only the code's general text is left.
    DbError error = DbError::sqlite(rc, handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc));
    sqlite3_close_v2(handle);
    return std::unexpected(std::move(error));
  }
  // From here `db` owns the handle, so the early returns below close it.
  Db db(handle);
  // Codes now carry detail above their low byte, which is why exec() masks them:
  // SQLITE_READONLY_ROLLBACK is 776, and 776 & 0xff is 8, SQLITE_READONLY.
  sqlite3_extended_result_codes(handle, 1);
  rc = sqlite3_busy_timeout(handle, kBusyWaitMs);
  if (rc != SQLITE_OK) return std::unexpected(db.last_error());
  if (auto ok = db.exec("PRAGMA recursive_triggers = ON"); !ok) return std::unexpected(ok.error());
  return db;
}

DbResult<> Db::exec(const char* sql) {
  // Read before the run, because the batch may itself end the transaction.
  const bool in_transaction = handle_ && !sqlite3_get_autocommit(handle_);
  char* message = nullptr;
  int rc = sqlite3_exec(handle_, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    // A COMMIT (or a batch that ended the transaction) may have left its
    // frames. The store's batches end at their COMMIT, so a kept one is done.
    if (in_transaction && kept_after_failure(handle_, rc, text)) return {};
    // A change that SQLite refused for a store that takes none says why.
    if ((rc & 0xff) == SQLITE_READONLY && writes_refused(handle_)) {
      return std::unexpected(refused_write());
    }
    return std::unexpected(DbError::sqlite(rc, std::move(text)));
  }
  return {};
}

DbResult<Statement> Db::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(last_error());
  }
  // Text that holds only blanks or a comment compiles without an error but gives no statement.
  if (!stmt) return std::unexpected(DbError::sqlite(SQLITE_MISUSE, "empty statement"));
  return Statement(handle_, stmt);
}

DbResult<Statement> Db::cached(std::string_view sql) {
  if (!handle_) return std::unexpected(DbError::sqlite(SQLITE_MISUSE, "the connection is closed"));
  if (!cache_) cache_ = std::make_shared<StatementCache>(handle_);
  auto taken = cache_->take(sql);
  if (!taken) return std::unexpected(taken.error());
  // The Statement shares ownership of the cache, so `entry` stays valid even if the Db is closed
  // first.
  return Statement(handle_, taken->stmt, cache_, taken->entry);
}

int64_t Db::changes() const { return sqlite3_changes64(handle_); }

// Ask right after the failing call: the next SQLite call on the connection may replace the code
// and text.
DbError Db::last_error() const {
  return DbError::sqlite(sqlite3_extended_errcode(handle_), sqlite3_errmsg(handle_));
}

// --- Statement --------------------------------------------------------------

Statement::Statement(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<StatementCache> home,
                     CachedSql* entry)
    : db_(db), stmt_(stmt), home_(std::move(home)), entry_(entry) {}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      bind_error_(std::move(other.bind_error_)),
      home_(std::move(other.home_)),
      entry_(std::exchange(other.entry_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far is given up first; overwriting the members would leak it or leave
    // its cache entry counted as out.
    release();
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    bind_error_ = std::move(other.bind_error_);
    home_ = std::move(other.home_);
    entry_ = std::exchange(other.entry_, nullptr);
  }
  return *this;
}

Statement::~Statement() { release(); }

// The members are emptied before anything is handed back, so a second call, or one on a moved-from
// Statement, finds no statement and returns.
void Statement::release() {
  sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
  std::shared_ptr<StatementCache> home = std::exchange(home_, nullptr);
  CachedSql* entry = std::exchange(entry_, nullptr);
  if (!stmt) return;
  if (home) {
    home->give_back(entry, stmt);
  } else {
    sqlite3_finalize(stmt);
  }
}

// Keeps the first failure only, copying its message before later binds can replace it. reset()
// does not clear it, so each later step() answers it too.
void Statement::keep_bind_error(int rc) {
  if (rc != SQLITE_OK && !bind_error_) {
    bind_error_ = DbError::sqlite(rc, sqlite3_errmsg(db_));
  }
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLite binds NULL for a null pointer, which an empty view may carry.
  const char* data = text.data() ? text.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may go away before
  // step().
  keep_bind_error(
      sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, int64_t value) {
  keep_bind_error(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, std::nullopt_t) {
  keep_bind_error(sqlite3_bind_null(stmt_, index));
  return *this;
}

// An absent value binds NULL, while a present but empty string binds a text of length 0.
Statement& Statement::bind(int index, const std::optional<std::string>& value) {
  return value ? bind(index, std::string_view(*value)) : bind(index, std::nullopt);
}

Statement& Statement::bind(int index, const std::optional<std::string_view>& value) {
  return value ? bind(index, *value) : bind(index, std::nullopt);
}

Statement& Statement::bind(int index, const std::optional<int64_t>& value) {
  return value ? bind(index, *value) : bind(index, std::nullopt);
}

DbResult<bool> Statement::step() {
  if (bind_error_) return std::unexpected(*bind_error_);
  const bool writes = !sqlite3_stmt_readonly(stmt_);
  // Asked before each step of a writing statement, so a refused change never reaches SQLite.
  if (writes && writes_refused(db_)) return std::unexpected(refused_write());
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Copied before the failure is settled, so the answer describes this step and not a later call.
  DbError error = DbError::sqlite(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
  // A write run on its own commits as it ends, and may have left its frames.
  if (writes && kept_after_failure(db_, error.code, error.message)) return false;
  return std::unexpected(std::move(error));
}

DbResult<> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

// SQLite repeats the last step's error here, so a failure can be answered although the statement
// was reset. Bindings stay as they were.
DbResult<> Statement::reset() {
  int rc = sqlite3_reset(stmt_);
  if (rc != SQLITE_OK) return std::unexpected(DbError::sqlite(rc, sqlite3_errmsg(db_)));
  return {};
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

// A text in column 1 named qty, read as an integer, gives "Invalid column type Text at index: 1,
// name: qty".
DbError Statement::column_type_error(int column, int actual) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return DbError::sqlite(SQLITE_MISMATCH,
                         fmt::format("Invalid column type {} at index: {}, name: {}",
                                     storage_class_name(actual), column, name ? name : ""));
}

DbResult<std::string_view> Statement::text_view(int column) const {
  // The type is read before the value, since a conversion by sqlite3_column_text() would make it
  // unreliable; the length is read after, so that it counts the UTF-8 bytes.
  int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_TEXT) return std::unexpected(column_type_error(column, type));
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  std::string_view value(bytes ? bytes : "",
                         static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  if (!is_valid_utf8(value)) {
    return std::unexpected(
        DbError::sqlite(SQLITE_MISMATCH, fmt::format("invalid UTF-8 in column {}", column)));
  }
  return value;
}

DbResult<std::string> Statement::text(int column) const {
  auto value = text_view(column);
  if (!value) return std::unexpected(value.error());
  return std::string(*value);
}

DbResult<std::optional<std::string>> Statement::optional_text(int column) const {
  // NULL is tested first because text() would answer it as a type error; other wrong types still
  // fail.
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::string>();
  auto value = text(column);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::string>(std::move(*value));
}

DbResult<int64_t> Statement::integer(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  // A stored 3.0 is a Real and fails here rather than being read as 3.
  if (type != SQLITE_INTEGER) return std::unexpected(column_type_error(column, type));
  return static_cast<int64_t>(sqlite3_column_int64(stmt_, column));
}

DbResult<std::optional<int64_t>> Statement::optional_integer(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<int64_t>();
  auto value = integer(column);
  if (!value) return std::unexpected(value.error());
  return std::optional<int64_t>(*value);
}

// 0 is false and any other integer, such as 2 or -1, is true; NULL is an error.
DbResult<bool> Statement::flag(int column) const {
  auto value = integer(column);
  if (!value) return std::unexpected(value.error());
  return *value != 0;
}

// --- Transaction ------------------------------------------------------------

DbResult<Transaction> Transaction::write(Db& db) {
  // This check also makes a connection refuse when another one to the same file already has; until
  // then its own query_only may be off. A closed Db skips it and gets its error from exec().
  if (db && writes_refused(db.handle())) return std::unexpected(refused_write());
  if (auto ok = db.exec("BEGIN IMMEDIATE"); !ok) return std::unexpected(ok.error());
  return Transaction(&db);
}

DbResult<Transaction> Transaction::read(Db& db) {
  if (auto ok = db.exec("BEGIN DEFERRED"); !ok) return std::unexpected(ok.error());
  return Transaction(&db);
}

Transaction::~Transaction() {
  // Null after commit(), rollback() or a move, so nothing is rolled back twice. A destructor
  // cannot answer an error, so it is dropped.
  if (db_) db_->exec("ROLLBACK");
}

DbResult<> Transaction::commit() {
  // Cleared before the COMMIT, so whatever its outcome the destructor does nothing and a second
  // commit() is answered as misuse.
  Db* db = std::exchange(db_, nullptr);
  if (!db) return std::unexpected(DbError::sqlite(SQLITE_MISUSE, "transaction already ended"));
  if (auto ok = db->exec("COMMIT"); !ok) {
    // A failed COMMIT leaves the transaction open; end it here.
    db->exec("ROLLBACK");
    // The caller gets the COMMIT's error; the ROLLBACK's result is ignored.
    return ok;
  }
  return {};
}

DbResult<> Transaction::rollback() {
  Db* db = std::exchange(db_, nullptr);
  // Unlike commit(), ending an already ended transaction counts as success.
  if (!db) return {};
  return db->exec("ROLLBACK");
}

}  // namespace qzt
