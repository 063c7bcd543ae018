// Thin RAII layer over the SQLite C API that every store function uses:
// statements are always bound, prepared per call or taken from the
// connection's cache, columns are read by position with their storage class
// checked, transactions roll back unless committed. A write whose commit
// failed is answered as db/failed_write.h decides (done, when its commit is
// on the disk after all), and a connection that takes no more changes
// (db/refused_writes.h) answers every write with kWritesRefusedText.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "io_priority.h"

namespace qzt {

// The store's one failure type.
struct DbError {
  enum class Kind { Sqlite, WrongKey, BadKey };

  Kind kind = Kind::Sqlite;
  int code = 0;         // SQLite result code (Sqlite kind); 0 for the wrapper's own checks
  std::string message;  // SQLite's or the wrapper's own text (Sqlite kind)

  static DbError sqlite(int code, std::string message);
  static DbError wrong_key() { return {Kind::WrongKey, 0, {}}; }
  static DbError bad_key() { return {Kind::BadKey, 0, {}}; }
};

// Display text: "local database: ..." or the fixed key texts.
std::string db_error_text(const DbError& error);

template <class T = void>
using DbResult = std::expected<T, DbError>;

class Statement;
class StatementCache;
struct CachedSql;

// One open connection. Move-only; dropping it closes the connection.
class Db {
 public:
  Db() = default;
  explicit Db(sqlite3* handle) : handle_(handle) {}
  Db(Db&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)), cache_(std::move(other.cache_)) {}
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  // Opens with the given SQLite flags on the default VFS, sets the busy
  // wait to 5000 ms and turns recursive_triggers on, so a row that INSERT OR
  // REPLACE deletes fires its delete triggers (they keep outbox_counts). A
  // failed open closes the handle before answering.
  static DbResult<Db> open(const std::string& path, int flags);

  sqlite3* handle() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

  // Runs a batch of statements without parameters.
  DbResult<> exec(const char* sql);
  DbResult<Statement> prepare(std::string_view sql);
  // The same as prepare() for SQL that runs again and again: the statement
  // comes from the connection's cache (db/statement_cache.h), reset with no
  // bindings, and goes back to it when the Statement is dropped. The cache
  // keeps the SQL text, so it is only for SQL that holds no secret. A closed
  // (or moved-from) Db answers a DbError.
  DbResult<Statement> cached(std::string_view sql);

  int64_t changes() const;

  // The connection's current error as a DbError of kind Sqlite.
  DbError last_error() const;

 private:
  void close();

  sqlite3* handle_ = nullptr;
  std::shared_ptr<StatementCache> cache_;  // made on first use; shared with statements out
};

// A prepared statement. Binding errors are kept and answered by the next
// step(), so a chain of bind() calls needs no checks of its own. Dropping it
// finalizes the statement or, for one of Db::cached(), hands it back.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as ?1, ?2, ...
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::string& text) {
    return bind(index, std::string_view(text));
  }
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, std::nullopt_t);
  Statement& bind(int index, const std::optional<std::string>& value);
  Statement& bind(int index, const std::optional<std::string_view>& value);
  Statement& bind(int index, const std::optional<int64_t>& value);

  // true: a row is ready to be read; false: the statement is done.
  DbResult<bool> step();
  // Steps until the statement is done (rows, if any, are skipped).
  DbResult<> run();
  DbResult<> reset();

  // Column readers by position (from 0). The storage class must be the one
  // asked for; nothing is converted. Texts must be valid UTF-8.
  DbResult<std::string> text(int column) const;
  // As text(), without the copy: the view lasts until the statement next
  // steps or is reset.
  DbResult<std::string_view> text_view(int column) const;
  DbResult<std::optional<std::string>> optional_text(int column) const;
  DbResult<int64_t> integer(int column) const;
  DbResult<std::optional<int64_t>> optional_integer(int column) const;
  DbResult<bool> flag(int column) const;

  int column_count() const;
  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Db;
  Statement(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<StatementCache> home,
            CachedSql* entry);
  void release();
  void keep_bind_error(int rc);
  DbError column_type_error(int column, int actual) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::optional<DbError> bind_error_;
  std::shared_ptr<StatementCache> home_;  // the cache it goes back to, if any
  CachedSql* entry_ = nullptr;
};

// Takes `sql` from the connection's cache, binds the values as ?1, ?2, ...
// in their order and runs it (one statement, rows skipped).
template <class... Values>
DbResult<> run_bound(Db& db, std::string_view sql, const Values&... values) {
  auto statement = db.cached(sql);
  if (!statement) return std::unexpected(statement.error());
  int index = 0;
  (statement->bind(++index, values), ...);
  return statement->run();
}

// A transaction that rolls back on every exit without commit(). One that
// writes begins with write(): "BEGIN IMMEDIATE" takes the write lock at once,
// so another connection writing the same file (a sign-in's, while the old
// session's jobs still run) is waited for within the busy time-out; a
// deferred one that had read first would be refused its first write at once.
// One that only reads begins with read() ("BEGIN DEFERRED"): no lock until
// its first read, then one snapshot, and no writer held up.
class Transaction {
 public:
  static DbResult<Transaction> write(Db& db);
  static DbResult<Transaction> read(Db& db);

  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  DbResult<> commit();
  DbResult<> rollback();

 private:
  explicit Transaction(Db* db) : db_(db) {}
  Db* db_ = nullptr;
};

// A connection shared by several owners, one caller at a time. Copies share
// the connection; it closes when the last copy goes. It may come with a
// snapshot reader (open_snapshot_reader): a second, read-only connection to
// the same file with a mutex of its own, closed together with the first, so
// that a long read (the SQL export) need not hold the connection's lock.
class SharedDb {
 public:
  class Lock {
   public:
    Db& operator*() const { return *db_; }
    Db* operator->() const { return db_; }

   private:
    friend class SharedDb;
    Lock(std::mutex& mutex, Db& db, bool raise) : guard_(mutex), db_(&db) {
      if (raise) raised_.emplace();
    }
    std::unique_lock<std::mutex> guard_;
    Db* db_;
    // The holder's disk I/O in the normal class while others wait for it.
    std::optional<RaisedIoPriority> raised_;
  };

  SharedDb() = default;
  explicit SharedDb(Db db, Db reader = Db())
      : shared_(std::make_shared<Shared>(std::move(db), std::move(reader))) {}

  // Blocks until no other caller holds the connection. A holder that does
  // its disk I/O in the idle class does it in the normal one meanwhile.
  Lock lock() const { return Lock(shared_->mutex, shared_->db, true); }
  // The snapshot reader, once no other caller holds it; none when the store
  // has no reader. Its holder may go on to take lock(), so it is never
  // asked for while holding lock().
  std::optional<Lock> lock_reader() const {
    if (!shared_->reader) return std::nullopt;
    return Lock(shared_->reader_mutex, shared_->reader, false);
  }
  bool has_reader() const { return shared_ && shared_->reader; }
  explicit operator bool() const { return shared_ != nullptr; }
  long use_count() const { return shared_.use_count(); }

 private:
  struct Shared {
    Shared(Db d, Db r) : db(std::move(d)), reader(std::move(r)) {}
    std::mutex mutex;
    Db db;
    std::mutex reader_mutex;
    Db reader;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace qzt
