// The prepared statements one connection keeps for the SQL it runs again and
// again (a product lookup per sold line, the push loop's reads and marks), so
// that each use costs a step rather than a parse.
//
// A statement is handed out to one user at a time: while it is out, the same
// SQL asked for again (a callee inside a loop over its rows) gets a statement
// of its own. A statement handed back is reset at once, so it holds no read
// snapshot of the WAL while it waits, and its bindings are cleared. The cache
// keeps at most kCapacity SQL texts, dropping the least recently used one
// that is not out; statements still out when the connection closes are
// finalized as they come back.
//
// Not thread-safe: it belongs to its connection and is used under its lock.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "db/sqlite.h"

namespace qzt {

// One SQL text of the cache.
struct CachedSql {
  std::string sql;
  sqlite3_stmt* idle = nullptr;  // reset, bindings cleared; none while out
  int out = 0;                   // statements of this SQL handed out now
};

class StatementCache {
 public:
  static constexpr size_t kCapacity = 64;

  struct Taken {
    sqlite3_stmt* stmt;
    CachedSql* entry;  // stays valid while the statement is out
  };

  explicit StatementCache(sqlite3* db) : db_(db) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() { close(); }

  // A statement for `sql` that nobody else holds: the kept one, or a fresh
  // one when it is out or not kept yet. A failed prepare keeps nothing.
  DbResult<Taken> take(std::string_view sql);

  // Takes a statement back from its user: reset and kept, or finalized when
  // one for its SQL is already kept or the connection has closed.
  void give_back(CachedSql* entry, sqlite3_stmt* stmt);

  // Finalizes every kept statement before the connection closes; statements
  // still out are finalized when they come back.
  void close();

 private:
  void evict();

  sqlite3* db_;
  bool closed_ = false;
  std::list<CachedSql> lru_;  // most recently taken first
  std::unordered_map<std::string_view, std::list<CachedSql>::iterator> index_;  // views into lru_
};

}  // namespace qzt
