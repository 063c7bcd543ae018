// Thin RAII layer over the SQLite C API that every store function uses:
// statements are always bound, prepared per call or taken from the
// connection's cache, columns are read by position with their storage class
// checked, transactions roll back unless committed. A write whose commit
// failed is answered as db/failed_write.h decides (done, when its commit is
// on the disk after all), and a connection that takes no more changes
// (db/refused_writes.h) answers every write with kWritesRefusedText.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "invariant.h"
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

#if QZT_CHECKS
// Which thread holds a shared connection's lock, for the checks that the
// connection is used only by that thread and that no holder asks again.
class LockHolder {
 public:
  void take() { id_.store(std::this_thread::get_id(), std::memory_order_relaxed); }
  void give_up() { id_.store(std::thread::id(), std::memory_order_relaxed); }
  bool here() const { return id_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

 private:
  std::atomic<std::thread::id> id_;
};
#endif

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

  // True while a transaction is open on the connection.
  bool in_transaction() const { return handle_ && !sqlite3_get_autocommit(handle_); }

  // The connection's current error as a DbError of kind Sqlite.
  DbError last_error() const;

 private:
  void close();

  sqlite3* handle_ = nullptr;
  std::shared_ptr<StatementCache> cache_;  // made on first use; shared with statements out
#if QZT_CHECKS
  friend class SharedDb;
  // The lock of the SharedDb whose connection this is (none for a connection
  // of one owner): exec, prepare and cached check that it is held here. It
  // belongs to the place the connection is kept in, so a move leaves it.
  LockHolder* holder_ = nullptr;
  bool held_here() const { return !holder_ || holder_->here(); }
#else
  bool held_here() const { return true; }
#endif
};

// A prepared statement. Binding errors are kept and answered by the next
// step(), so a chain of bind() calls needs no checks of its own. Dropping it
// finalizes the statement or, for one of Db::cached(), hands it back.
// Checked where the checks are on (invariant.h): a value is bound only to a
// parameter the statement has, every numbered parameter (up to ?64) is bound
// before a step, and a column is read only from a row a step gave, within
// the row's columns.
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
#if QZT_CHECKS
  void check_bind(int index);
  void check_bound() const;
  void check_column(int column) const;
#else
  void check_bind(int) {}
  void check_bound() const {}
  void check_column(int) const {}
#endif

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::optional<DbError> bind_error_;
  std::shared_ptr<StatementCache> home_;  // the cache it goes back to, if any
  CachedSql* entry_ = nullptr;
#if QZT_CHECKS
  uint64_t bound_ = 0;    // parameter n bound: bit n - 1, for ?1 to ?64
  bool has_row_ = false;  // the last step gave a row
#endif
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
// its first read, then one snapshot, and no writer held up. Neither begins
// inside a transaction of its connection (checked, invariant.h).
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
// Where the checks are on (invariant.h), a connection of a SharedDb is used
// (exec, prepare, cached) only by the thread that holds its lock.
class SharedDb {
 public:
  class Lock {
   public:
    Db& operator*() const { return *db_; }
    Db* operator->() const { return db_; }
#if QZT_CHECKS
    Lock(Lock&&) noexcept = default;
    ~Lock() {
      if (guard_.owns_lock()) holder_->give_up();
    }
#endif

   private:
    friend class SharedDb;
#if QZT_CHECKS
    Lock(std::mutex& mutex, Db& db, bool raise) : guard_(mutex), db_(&db), holder_(db.holder_) {
      holder_->take();
      if (raise) raised_.emplace();
    }
#else
    Lock(std::mutex& mutex, Db& db, bool raise) : guard_(mutex), db_(&db) {
      if (raise) raised_.emplace();
    }
#endif
    std::unique_lock<std::mutex> guard_;
    Db* db_;
#if QZT_CHECKS
    LockHolder* holder_;
#endif
    // The holder's disk I/O in the normal class while others wait for it.
    std::optional<RaisedIoPriority> raised_;
  };

  SharedDb() = default;
  explicit SharedDb(Db db, Db reader = Db())
      : shared_(std::make_shared<Shared>(std::move(db), std::move(reader))) {}

  // Blocks until no other caller holds the connection. The lock is not
  // re-entrant: its holder never asks again. A holder that does its disk I/O
  // in the idle class does it in the normal one meanwhile.
  Lock lock() const {
#if QZT_CHECKS
    QZT_ASSERT(!shared_->holder.here(), "the store's lock is not asked for again by its holder");
#endif
    return Lock(shared_->mutex, shared_->db, true);
  }
  // The snapshot reader, once no other caller holds it; none when the store
  // has no reader. Its holder may go on to take lock(), so it is never
  // asked for while holding lock().
  std::optional<Lock> lock_reader() const {
#if QZT_CHECKS
    QZT_ASSERT(!shared_->holder.here(), "the snapshot reader is not asked for under the store's lock");
    QZT_ASSERT(!shared_->reader_holder.here(), "the snapshot reader's lock is not asked for again");
#endif
    if (!shared_->reader) return std::nullopt;
    return Lock(shared_->reader_mutex, shared_->reader, false);
  }
  bool has_reader() const { return shared_ && shared_->reader; }
  explicit operator bool() const { return shared_ != nullptr; }
  long use_count() const { return shared_.use_count(); }

 private:
  struct Shared {
    Shared(Db d, Db r) : db(std::move(d)), reader(std::move(r)) {
#if QZT_CHECKS
      db.holder_ = &holder;
      reader.holder_ = &reader_holder;
#endif
    }
    std::mutex mutex;
    Db db;
    std::mutex reader_mutex;
    Db reader;
#if QZT_CHECKS
    LockHolder holder;
    LockHolder reader_holder;
#endif
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace qzt
