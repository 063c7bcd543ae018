// The old version's file, renamed after its import, keeps its new name after
// a power cut once the import has answered, so the import is not offered and
// run again at the next start.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "file_durability/disk_journal.h"
#include "legacy/import.h"
#include "support/legacy_db.h"
#include "support/migrated_store.h"
#include "support/temp_dir.h"

namespace qzt {
namespace {

namespace fs = std::filesystem;
namespace disk = test::disk;

constexpr char kNow[] = "2024-06-01T10:00:00.000Z";

TEST(LegacyRename, TheRenamedFileAndTheGoneOldNameOutliveAPowerCut) {
  test::TempDir dir;
  test::sample_legacy_db(dir / "qzt.db");
  Db store = test::migrated_memory_db();
  disk::Recording recording;
  auto result = import_legacy(dir / "qzt.db", store, "b-caller", kNow, true);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(disk::whole_after_power_cut(dir / "qzt.db.migrated"), "");
  EXPECT_EQ(disk::gone_after_power_cut(dir / "qzt.db"), "");
}

TEST(LegacyRename, AFailedSyncOfTheFolderIsAnswered) {
  test::TempDir dir;
  test::sample_legacy_db(dir / "qzt.db");
  Db store = test::migrated_memory_db();
  disk::Recording recording;
  disk::fail_next_sync(dir.path(), true, EIO);
  auto result = import_legacy(dir / "qzt.db", store, "b-caller", kNow, true);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            std::string(kLegacyRenameFailedPrefix) + "Input/output error (os error 5)");
}

}  // namespace
}  // namespace qzt
