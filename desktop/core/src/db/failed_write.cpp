#include "db/failed_write.h"

#include <fmt/format.h>

#include <string>

#include "db/refused_writes.h"
#include "db/wal_recovery.h"
#include "log.h"

namespace qzt {

namespace {

// The failures that may come after SQLite wrote a commit's frames: the
// sync of the WAL, or the wal-index, failing.
bool may_follow_written_frames(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_IOERR || primary == SQLITE_FULL || primary == SQLITE_NOMEM;
}

// Whether the connection writes a database with a rollback journal, which
// rolls a failed commit back by itself. Unknown when the schema, which the
// pragma needs, can no longer be read: the WAL's own reading then decides.
enum class Journal { Wal, Rollback, Unknown };

Journal journal_of(sqlite3* handle) {
  if (sqlite3_db_readonly(handle, "main") != 0) return Journal::Rollback;
  sqlite3_stmt* mode = nullptr;
  Journal journal = Journal::Unknown;
  if (sqlite3_prepare_v2(handle, "PRAGMA main.journal_mode", -1, &mode, nullptr) == SQLITE_OK &&
      sqlite3_step(mode) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(mode, 0));
    journal = name && std::string(name) == "wal" ? Journal::Wal : Journal::Rollback;
  }
  sqlite3_finalize(mode);
  return journal;
}

// The schema version read and written back in one write transaction: page 1
// as it stands, one frame at the end of the committed WAL.
int rewrite_page_one(sqlite3* handle) {
  int rc = sqlite3_exec(handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  sqlite3_stmt* read = nullptr;
  rc = sqlite3_prepare_v2(handle, "PRAGMA main.user_version", -1, &read, nullptr);
  int64_t version = 0;
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(read);
    if (rc == SQLITE_ROW) {
      version = sqlite3_column_int64(read, 0);
      rc = SQLITE_OK;
    }
  }
  sqlite3_finalize(read);
  if (rc == SQLITE_OK) {
    const std::string write = fmt::format("PRAGMA main.user_version = {}", version);
    rc = sqlite3_exec(handle, write.c_str(), nullptr, nullptr, nullptr);
  }
  if (rc == SQLITE_OK) rc = sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK && !sqlite3_get_autocommit(handle)) {
    sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return rc;
}

}  // namespace

FailedWrite settle_failed_write(sqlite3* handle, int code) {
  if (!may_follow_written_frames(code) || !sqlite3_get_autocommit(handle)) {
    return FailedWrite::Failed;
  }
  if (journal_of(handle) == Journal::Rollback) return FailedWrite::Failed;
  WalEnd found;
  const WalIndexed before = wal_indexed(handle, true, &found);
  // No commit of the write would come back.
  if (before == WalIndexed::All) return FailedWrite::Failed;
  const int rc = rewrite_page_one(handle);
  if (rc == SQLITE_OK) return FailedWrite::Failed;
  // The WAL as it is now: unchanged, the failed commit is still whole in it;
  // changed, the settling write reached it before the failed commit's
  // frames, which no longer continue its chain.
  const std::optional<WalEnd> now =
      before == WalIndexed::NotAll ? recovered_wal_end(handle) : std::nullopt;
  if (now && *now != found) return FailedWrite::Failed;
  refuse_writes(handle);
  if (now) {
    logger()->warn(
        "local database: a write whose sync failed could not be undone ({}); its commit is on "
        "the disk, where the next start finds it, so it is answered as done, and the store "
        "takes no more changes until the program is started again",
        sqlite3_errstr(rc));
    return FailedWrite::Kept;
  }
  logger()->warn(
      "local database: a write failed and could not be undone ({}), and the WAL could not be "
      "read back, so the next start may or may not find it; the store takes no more changes "
      "until the program is started again",
      sqlite3_errstr(rc));
  return FailedWrite::Undecided;
}

}  // namespace qzt
