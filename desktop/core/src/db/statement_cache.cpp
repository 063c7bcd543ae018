/*
 * Keeps prepared statements by SQL text, so repeated queries skip compiling. take() lends a
 * statement and give_back() returns it; each entry holds at most one idle statement and counts
 * those out. The list runs from latest to oldest use, and evict() trims its old end.
 */
#include "db/statement_cache.h"

#include <utility>

#include "invariant.h"

namespace qzt {

DbResult<StatementCache::Taken> StatementCache::take(std::string_view sql) {
  auto prepare = [&]() -> DbResult<sqlite3_stmt*> {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return std::unexpected(DbError::sqlite(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)));
    }
    if (!stmt) return std::unexpected(DbError::sqlite(SQLITE_MISUSE, "empty statement"));
    return stmt;
  };

  if (auto found = index_.find(sql); found != index_.end()) {
    // Splicing moves the node itself, so index iterators and users' entry pointers stay valid.
    lru_.splice(lru_.begin(), lru_, found->second);
    CachedSql& entry = *found->second;
    sqlite3_stmt* stmt = std::exchange(entry.idle, nullptr);
    // The idle statement is already lent out, so this user gets a second one.
    if (!stmt) {
      auto fresh = prepare();
      if (!fresh) return std::unexpected(fresh.error());
      stmt = *fresh;
    }
    ++entry.out;
    return Taken{stmt, &entry};
  }

  auto fresh = prepare();
  if (!fresh) return std::unexpected(fresh.error());
  CachedSql& entry = lru_.emplace_front(CachedSql{std::string(sql), nullptr, 1});
  // The key views the entry's own copy of the text, not the caller's.
  index_.emplace(std::string_view(entry.sql), lru_.begin());
  evict();
  return Taken{*fresh, &entry};
}

void StatementCache::give_back(CachedSql* entry, sqlite3_stmt* stmt) {
  QZT_ASSERT(entry->out > 0, "a statement comes back to the cache once, from its one user");
  --entry->out;
  // Of two statements out for one SQL, the first back becomes idle and the second is finalized.
  if (closed_ || entry->idle) {
    sqlite3_finalize(stmt);
    return;
  }
  // The reset ends the statement's read of the database; its error, if the
  // last step failed, was answered to the user already.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  entry->idle = stmt;
  evict();
}

void StatementCache::close() {
  closed_ = true;
  for (CachedSql& entry : lru_) {
    if (entry.idle) sqlite3_finalize(std::exchange(entry.idle, nullptr));
  }
}

void StatementCache::evict() {
  // Entries still out stay: their users point at them. The bound is kept
  // again once they come back.
  for (auto at = lru_.end(); lru_.size() > kCapacity && at != lru_.begin();) {
    --at;
    if (at->out > 0) continue;
    if (at->idle) sqlite3_finalize(at->idle);
    // Erased before the node, whose text the key views.
    index_.erase(std::string_view(at->sql));
    at = lru_.erase(at);
  }
}

}  // namespace qzt
