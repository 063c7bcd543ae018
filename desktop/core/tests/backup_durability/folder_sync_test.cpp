// The live backup's renames survive a power cut: each rename of a backup
// file into its folder is followed by a sync of that folder before the store
// records the backup's time. This program records its own rename and sync
// calls (and the store's writes) to show the order, and can make the sync of
// one folder fail.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sqlite3.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backup/live.h"
#include "backup/store_rows.h"
#include "db/meta.h"
#include "support/migrated_store.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// One recorded call: "rename" with the new path, "fsync" with the synced
// descriptor's file, "store" with the table the store wrote to.
struct Call {
  std::string name;
  std::string path;
};

std::atomic<bool> g_recording{false};
std::mutex g_lock;
std::vector<Call> g_calls;
// While recording: the sync of this folder fails with this code once
// `g_passing_syncs` of its syncs have passed.
std::string g_failing_folder;
int g_failure_code = 0;
int g_passing_syncs = 0;

void record(std::string name, std::string path) {
  std::lock_guard lock(g_lock);
  g_calls.push_back({std::move(name), std::move(path)});
}

std::string fd_path(int fd) {
  char buffer[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// A path as the system resolves it against `dirfd`.
std::string at_path(int dirfd, const char* path) {
  if (path[0] == '/') return path;
  const std::string base = dirfd == AT_FDCWD ? fs::current_path().string() : fd_path(dirfd);
  return base + "/" + path;
}

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

void record_rename(int result, int dirfd, const char* to) {
  if (result == 0 && g_recording) record("rename", at_path(dirfd, to));
}

// The sync of `fd`, recorded, or the failure asked for.
template <typename Sync>
int sync_call(Sync sync, int fd) {
  if (!g_recording) return sync(fd);
  const std::string path = fd_path(fd);
  {
    std::lock_guard lock(g_lock);
    if (!g_failing_folder.empty() && path == g_failing_folder && g_passing_syncs-- == 0) {
      g_failing_folder.clear();
      errno = g_failure_code;
      return -1;
    }
  }
  const int result = sync(fd);
  if (result == 0) record("fsync", path);
  return result;
}

}  // namespace

extern "C" int rename(const char* from, const char* to) noexcept {
  static const auto real_rename = real<int (*)(const char*, const char*)>("rename");
  const int result = real_rename(from, to);
  record_rename(result, AT_FDCWD, to);
  return result;
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) noexcept {
  static const auto real_renameat = real<int (*)(int, const char*, int, const char*)>("renameat");
  const int result = real_renameat(from_dir, from, to_dir, to);
  record_rename(result, to_dir, to);
  return result;
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned int flags) noexcept {
  static const auto real_renameat2 =
      real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  const int result = real_renameat2(from_dir, from, to_dir, to, flags);
  record_rename(result, to_dir, to);
  return result;
}

extern "C" int fsync(int fd) {
  static const auto real_fsync = real<int (*)(int)>("fsync");
  return sync_call(real_fsync, fd);
}

extern "C" int fdatasync(int fd) {
  static const auto real_fdatasync = real<int (*)(int)>("fdatasync");
  return sync_call(real_fdatasync, fd);
}

namespace qzt {
namespace {

using test::add_rows;
using test::fixed_info;
using test::migrated_memory_db;
using test::TempDir;

void record_store_write(void*, int, const char*, const char* table, sqlite3_int64) {
  if (g_recording) record("store", table);
}

class BackupFolderSync : public ::testing::Test {
 protected:
  BackupFolderSync() : store_(migrated_memory_db()) {
    auto db = store_.lock();
    add_rows(*db);
    ::sqlite3_update_hook(db->handle(), record_store_write, nullptr);
    fs::create_directories(backup_dir());
    fs::create_directories(mirror_dir());
  }
  ~BackupFolderSync() override {
    g_recording = false;
    std::lock_guard lock(g_lock);
    g_failing_folder.clear();
  }

  // One backup with the mirror, its calls recorded; the sync of `failing`
  // (when given) fails with `code` after `passing` syncs of it.
  std::expected<BackupStatus, std::string> backup(const std::optional<fs::path>& failing = {},
                                                  int code = 0, int passing = 0) {
    {
      std::lock_guard lock(g_lock);
      g_calls.clear();
      g_failing_folder = failing ? fs::canonical(*failing).string() : std::string();
      g_failure_code = code;
      g_passing_syncs = passing;
    }
    g_recording = true;
    auto status = write_live_backup(store_, backup_dir(), mirror_dir(), fixed_info());
    g_recording = false;
    return status;
  }
  std::vector<Call> calls() {
    std::lock_guard lock(g_lock);
    return g_calls;
  }
  std::optional<std::string> stored_time() {
    auto db = store_.lock();
    return meta_get(*db, "last_sql_backup_at").value();
  }

  fs::path backup_dir() const { return dir_.path() / "data" / "sql_backups"; }
  fs::path mirror_dir() const { return dir_.path() / "Quorvel" / "Corner Shop" / "SQL Backups"; }

  TempDir dir_;
  SharedDb store_;
};

TEST_F(BackupFolderSync, EachRenameIsFollowedByASyncOfItsFolderBeforeTheTimeIsStored) {
  auto status = backup();
  ASSERT_TRUE(status.has_value()) << status.error();
  const std::vector<Call> recorded = calls();
  const fs::path backups = fs::canonical(backup_dir());
  const fs::path mirror = fs::canonical(mirror_dir());
  const auto stored = std::find_if(recorded.begin(), recorded.end(), [](const Call& call) {
    return call.name == "store" && call.path == "meta";
  });
  ASSERT_NE(stored, recorded.end()) << "the backup's time was not stored";
  std::vector<std::string> renamed;
  for (auto it = recorded.begin(); it != recorded.end(); ++it) {
    if (it->name != "rename") continue;
    const fs::path folder = fs::weakly_canonical(fs::path(it->path).parent_path());
    if (folder != backups && folder != mirror) continue;
    renamed.push_back(fs::relative(it->path, dir_.path()).string());
    ASSERT_LT(it, stored) << it->path << " was renamed after the time was stored";
    const auto synced = std::find_if(it + 1, stored, [&](const Call& call) {
      return call.name == "fsync" && call.path == folder.string();
    });
    EXPECT_TRUE(synced != stored) << "no sync of its folder after " << it->path
                                  << " was renamed, before the time was stored";
  }
  EXPECT_EQ(renamed,
            (std::vector<std::string>{"data/sql_backups/qzt-corner-shop-live.sql",
                                      "data/sql_backups/qzt-corner-shop-2024-05-31.sql",
                                      "Quorvel/Corner Shop/SQL Backups/qzt-corner-shop-live.sql"}));
}

TEST_F(BackupFolderSync, AFailedFolderSyncFailsTheFileItWasFor) {
  struct Case {
    const char* name;
    bool mirror;  // else the backup folder
    int passing;
    int code;
    bool answered;
    bool mirrored;
  } cases[] = {
      // The live file may come back older after a power cut: not answered.
      {"the live file's sync", false, 0, EIO, false, false},
      // A dated copy that cannot be made is passed over.
      {"the dated copy's sync", false, 1, EIO, true, true},
      {"the mirror copy's sync", true, 0, EIO, true, false},
      // A file system that cannot sync a folder at all has nothing more to give.
      {"no folder sync in the backup folder", false, 0, EINVAL, true, true},
      {"no folder sync in the mirror", true, 0, EINVAL, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto db = store_.lock();
      test::exec_ok(*db, "DELETE FROM meta WHERE key = 'last_sql_backup_at'");
    }
    auto status = backup(c.mirror ? mirror_dir() : backup_dir(), c.code, c.passing);
    {
      std::lock_guard lock(g_lock);
      EXPECT_TRUE(g_failing_folder.empty()) << "the folder was never synced";
    }
    EXPECT_EQ(status.has_value(), c.answered);
    if (!status) {
      EXPECT_EQ(status.error(), "Couldn't finalise " +
                                    (backup_dir() / "qzt-corner-shop-live.sql").string() +
                                    ": Input/output error (os error 5)");
    } else {
      EXPECT_EQ(status->mirror_path.has_value(), c.mirrored);
    }
    EXPECT_EQ(stored_time().has_value(), c.answered);
  }
}

}  // namespace
}  // namespace qzt
