// A folder the program makes outlives a power cut before anything written in
// it is answered: each new folder is synced into its parent, up to the first
// that was there, for plain and private folders and the first live backup.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "backup/live.h"
#include "backup/store_rows.h"
#include "file_durability/disk_journal.h"
#include "files.h"
#include "support/migrated_store.h"
#include "support/temp_dir.h"

namespace qzt {
namespace {

namespace fs = std::filesystem;
namespace disk = test::disk;

TEST(MadeFolders, EachNewFolderIsSyncedIntoItsParentBeforeTheAnswer) {
  struct Case {
    const char* name;
    fs::path folder;  // under the test's folder
    fs::path there;   // made before the call, when not empty
    bool owner_only;
  } cases[] = {
      {"one new folder", "Receipts", "", false},
      {"a month folder under a new category", "Quorvel/Receipts/2024-05", "Quorvel", false},
      {"a whole new tree", "a/b/c/d", "", false},
      {"a folder that is there", "here/now", "here/now", false},
      {"a new private folder", "data/qzt", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    if (!c.there.empty()) fs::create_directories(dir / c.there);
    disk::Recording recording;
    auto made =
        c.owner_only ? create_private_folder(dir / c.folder) : create_folders(dir / c.folder);
    ASSERT_TRUE(made.has_value()) << made.error();
    for (fs::path folder = c.folder; !folder.empty(); folder = folder.parent_path()) {
      EXPECT_EQ(disk::whole_after_power_cut(dir / folder), "");
    }
  }
}

TEST(MadeFolders, AFailedSyncOfAParentFailsTheCall) {
  test::TempDir dir;
  fs::create_directories(dir / "root");
  {
    disk::Recording recording;
    disk::fail_next_sync(dir / "root", true, EIO);
    EXPECT_EQ(create_folders(dir / "root" / "new" / "newer"), std::unexpected(EIO));
  }
  {
    // A file system that cannot sync a folder at all has nothing more to give.
    disk::Recording recording;
    disk::fail_next_sync(dir / "root", true, EINVAL);
    EXPECT_TRUE(create_folders(dir / "root" / "other").has_value());
  }
}

TEST(MadeFolders, TheFirstLiveBackupOutlivesAPowerCutWithItsFolders) {
  test::TempDir dir;
  SharedDb store(test::migrated_memory_db());
  {
    auto db = store.lock();
    test::add_rows(*db);
  }
  fs::create_directories(dir / "data");
  const fs::path backups = dir / "data" / "sql_backups";
  const fs::path mirror = dir / "Quorvel" / "Corner Shop" / "SQL Backups";
  disk::Recording recording;
  auto status = write_live_backup(store, backups, mirror, test::fixed_info());
  ASSERT_TRUE(status.has_value()) << status.error();
  for (const fs::path& file :
       {backups / "qzt-corner-shop-live.sql", backups / "qzt-corner-shop-2024-05-31.sql",
        mirror / "qzt-corner-shop-live.sql"}) {
    EXPECT_EQ(disk::whole_after_power_cut(file), "");
  }
}

}  // namespace
}  // namespace qzt
