#include "db/store.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "db/cipher_vfs.h"
#include "db/migrations.h"
#include "log.h"
#include "text/ascii.h"

namespace qzt {

namespace {

// Read-write, create, URI file names, no SQLite mutex.
constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);
// The snapshot reader: read-only, URI file names, no SQLite mutex.
constexpr int kReaderOpenFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// synchronous = FULL syncs the WAL at every commit, so a change that was
// answered as done outlives a power cut (NORMAL syncs only at checkpoints and
// loses the last commits). temp_store = MEMORY keeps temp tables, sorter
// spills and statement journals off the disk, where they would not be
// encrypted.
constexpr const char* kConnectionPragmas =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = FULL;"
    "PRAGMA foreign_keys = ON;"
    "PRAGMA busy_timeout = 5000;"
    "PRAGMA temp_store = MEMORY;";

// The reader changes nothing: temp data stays in memory as on the store's
// connection, and query_only refuses any write that would reach it.
constexpr const char* kReaderPragmas =
    "PRAGMA temp_store = MEMORY;"
    "PRAGMA query_only = ON;";

bool is_key_text(std::string_view key) {
  return key.size() == 64 && std::all_of(key.begin(), key.end(), is_hex_digit);
}

// Hands the raw key to the encryption layer, which answers one row "ok".
// Without that answer the file would be written in the clear: refuse.
DbResult<> apply_key(Db& db, std::string_view key) {
  constexpr std::string_view kPrefix = "PRAGMA key = \"x'";
  constexpr std::string_view kSuffix = "'\";";
  // One buffer, wiped below: a growing string would free copies of the key.
  std::string sql;
  sql.reserve(kPrefix.size() + key.size() + kSuffix.size());
  sql += kPrefix;
  sql += key;
  sql += kSuffix;
  auto stmt = db.prepare(sql);
  OPENSSL_cleanse(sql.data(), sql.size());
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  auto answer = *row ? stmt->text(0) : DbResult<std::string>(std::string());
  if (!answer || *answer != "ok") {
    return std::unexpected(
        DbError::sqlite(SQLITE_ERROR, "the encryption layer did not take the key"));
  }
  return {};
}

// Only "not a database" (page 1 does not open under the key) and the
// layer's HMAC refusal of a later page mean the key does not fit. A file
// that is locked, read-only, on a full disk or unreadable keeps SQLite's own
// reason: the wrong-key text would invite the user to delete intact data.
DbError probe_failure(const DbError& error) {
  const int code = error.code;
  if ((code & 0xff) == SQLITE_NOTADB || code == SQLITE_IOERR_DATA) return DbError::wrong_key();
  return error;
}

DbResult<> probe_key(Db& db) {
  auto stmt = db.prepare("SELECT count(*) FROM sqlite_master");
  if (!stmt) return std::unexpected(probe_failure(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(probe_failure(row.error()));
  if (!*row) return std::unexpected(DbError::sqlite(SQLITE_ERROR, "the key probe answered no row"));
  if (auto count = stmt->integer(0); !count) return std::unexpected(count.error());
  return {};
}

// Opens the file with the flags, hands the key over and probes it.
DbResult<Db> open_keyed(const std::filesystem::path& path, std::string_view key, int flags) {
  if (!register_cipher_vfs()) {
    return std::unexpected(
        DbError::sqlite(SQLITE_ERROR, "the encryption layer couldn't be registered"));
  }
  auto opened = Db::open(path.string(), flags);
  if (!opened) return std::unexpected(opened.error());
  Db db = std::move(*opened);
  if (!is_key_text(key)) return std::unexpected(DbError::bad_key());
  if (auto keyed = apply_key(db, key); !keyed) return std::unexpected(keyed.error());
  if (auto probed = probe_key(db); !probed) return std::unexpected(probed.error());
  return db;
}

DbResult<> require_wal(Db& db) {
  auto mode = db.prepare("PRAGMA journal_mode");
  if (!mode) return std::unexpected(mode.error());
  auto row = mode->step();
  if (!row) return std::unexpected(row.error());
  auto name = *row ? mode->text(0) : DbResult<std::string>(std::string());
  if (!name) return std::unexpected(name.error());
  if (*name != "wal") {
    return std::unexpected(DbError::sqlite(
        SQLITE_ERROR, "the store is not in WAL mode, so it can't be read beside its writer"));
  }
  return {};
}

}  // namespace

std::string hex_encode(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0f]);
  }
  return text;
}

std::string new_db_key() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    char reason[256] = "no reason given";
    if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, reason, sizeof reason);
    const std::string message =
        fmt::format("the OS random number generator is unavailable: {}", reason);
    logger()->critical(message);
    logger()->flush();
    std::fprintf(stderr, "%s\n", message.c_str());
    std::abort();
  }
  std::string key = hex_encode(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return key;
}

DbResult<Db> open_db(const std::filesystem::path& path, std::string_view key) {
  auto keyed = open_keyed(path, key, kOpenFlags);
  if (!keyed) return std::unexpected(keyed.error());
  Db db = std::move(*keyed);
  if (auto ok = db.exec(kConnectionPragmas); !ok) return std::unexpected(ok.error());
  if (auto ok = migrate(db); !ok) return std::unexpected(ok.error());
  return db;
}

DbResult<Db> open_snapshot_reader(const std::filesystem::path& path, std::string_view key) {
  auto keyed = open_keyed(path, key, kReaderOpenFlags);
  if (!keyed) return std::unexpected(keyed.error());
  Db db = std::move(*keyed);
  if (auto ok = db.exec(kReaderPragmas); !ok) return std::unexpected(ok.error());
  if (auto ok = require_wal(db); !ok) return std::unexpected(ok.error());
  return db;
}

}  // namespace qzt
