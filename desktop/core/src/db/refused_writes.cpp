#include "db/refused_writes.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "db/wal_recovery.h"

namespace qzt {

namespace {

struct Connection {
  bool refuses = false;
  uint64_t checked = 0;  // the file's refusal it was found to hold every commit after
};

struct Refusals {
  std::atomic<bool> any{false};
  std::mutex mutex;
  uint64_t last = 0;
  std::map<std::string, uint64_t, std::less<>> files;  // the last refusal of each file
  std::map<sqlite3*, Connection> connections;
};

Refusals& refusals() {
  static Refusals* all = new Refusals();  // used until the process ends
  return *all;
}

std::string file_name(sqlite3* handle) {
  const char* name = sqlite3_db_filename(handle, "main");
  return name ? name : "";
}

void refuse_locked(Refusals& all, sqlite3* handle) {
  sqlite3_exec(handle, "PRAGMA query_only = ON", nullptr, nullptr, nullptr);
  sqlite3_db_config(handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  all.connections[handle].refuses = true;
  const std::string name = file_name(handle);
  if (!name.empty()) all.files[name] = ++all.last;
  all.any.store(true, std::memory_order_release);
}

// Whether the connection refuses, deciding it first for a connection to a
// file with a refusal it has not been checked against.
bool refuses_locked(Refusals& all, sqlite3* handle) {
  auto known = all.connections.find(handle);
  if (known != all.connections.end() && known->second.refuses) return true;
  const auto file = all.files.find(file_name(handle));
  if (file == all.files.end()) return false;
  if (known != all.connections.end() && known->second.checked == file->second) return false;
  if (wal_indexed(handle, false) == WalIndexed::All) {
    all.connections[handle].checked = file->second;
    return false;
  }
  refuse_locked(all, handle);
  return true;
}

}  // namespace

void refuse_writes(sqlite3* handle) {
  Refusals& all = refusals();
  std::lock_guard lock(all.mutex);
  refuse_locked(all, handle);
}

bool writes_refused(sqlite3* handle) {
  Refusals& all = refusals();
  if (!all.any.load(std::memory_order_acquire)) return false;
  std::lock_guard lock(all.mutex);
  return refuses_locked(all, handle);
}

void before_close(sqlite3* handle) {
  Refusals& all = refusals();
  if (!all.any.load(std::memory_order_acquire)) return;
  std::lock_guard lock(all.mutex);
  // A read-only connection never checkpoints.
  if (sqlite3_db_readonly(handle, "main") != 1) (void)refuses_locked(all, handle);
  all.connections.erase(handle);
}

}  // namespace qzt
