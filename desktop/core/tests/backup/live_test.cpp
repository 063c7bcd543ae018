// The live backup's files: slugs, the dated copies and their pruning, the
// atomic writes, the mirror copy, and the folder's status.
#include "backup/live.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "backup/export.h"
#include "backup/file_writes.h"
#include "backup/slug.h"
#include "backup/store_rows.h"
#include "db/meta.h"
#include "support/file_size_limit.h"
#include "support/migrated_store.h"
#include "support/temp_dir.h"

// When armed, the next entry named "*.sql" that this program reads from a
// folder cannot be read: readdir() fails with EIO in its place, once.
std::atomic<bool> g_fail_next_sql_entry{false};

// Defined in the test program itself, this takes the place of the C library's readdir for
// dynamically linked callers, so a folder listing in the code under test passes through here too.
// Every call is handed on to the real function; only an armed flag changes the outcome.
extern "C" struct dirent* readdir(DIR* folder) {
  using Readdir = struct dirent* (*)(DIR*);
  // RTLD_NEXT looks past this definition to the following one. Calling ::readdir here instead
  // would call this function again without end. The static keeps the pointer, so the lookup is
  // done once.
  static const auto real = reinterpret_cast<Readdir>(::dlsym(RTLD_NEXT, "readdir"));
  struct dirent* entry = real(folder);
  // The order of the tests matters: the exchange comes last, so entries such as "." and the end of
  // the folder do not use up the flag. Reading and clearing it in one step gives exactly one
  // failure for each arming.
  if (entry != nullptr && std::string_view(entry->d_name).ends_with(".sql") &&
      g_fail_next_sql_entry.exchange(false)) {
    // readdir returns null both at the end of a folder and on an error, and only errno tells the
    // two apart. The real call has already moved past this entry, so a further call yields the one
    // after it.
    errno = EIO;
    return nullptr;
  }
  return entry;
}

namespace qzt {
namespace {

namespace fs = std::filesystem;
using test::add_rows;
using test::fixed_info;
using test::migrated_memory_db;
using test::TempDir;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison with the expected text and not as an error of its own.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The parent folder must exist already, and a failed write is not reported. The stream is a
// temporary, closed at the end of the statement, so a set_mtime that follows is not undone by a
// late flush.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// lstat looks at a link itself and not at its target. A missing path gives -1, which no real mode
// equals.
int mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// Sets the access and modification times alike, in whole seconds. The ASSERT leaves only this
// helper when it fails; the calling test is marked failed but runs on.
void set_mtime(const fs::path& path, time_t seconds) {
  const struct utimbuf times { seconds, seconds };
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

// The id defaults to a usable one, so a case that expects "workspace" with the default id also
// shows that the id was passed over.
BackupInfo named(std::optional<std::string> name, std::optional<std::string> id = "biz-9") {
  BackupInfo info = fixed_info();
  info.business_name = std::move(name);
  info.business_id = std::move(id);
  return info;
}

// Letters become lower case and each run of other characters becomes one "-": in "Mama's Kitchen &
// Bar" the three characters " & " give a single dash. Only ASCII counts, so the two bytes of the
// accented letter and the space after it also make one. A blank name falls back to the id, but a
// name of nothing except marks or Cyrillic goes straight to "workspace", although the id "biz-9"
// is there.
TEST(BackupSlug, FromTheNameTheIdOrTheWorkspace) {
  struct Case {
    BackupInfo info;
    std::string slug;
  } cases[] = {
      {named("Mama's Kitchen & Bar"), "mama-s-kitchen-bar"},
      {named("ACME Hardware (Kampala) Ltd."), "acme-hardware-kampala-ltd"},
      {named("\xD0\x9C\xD0\xB0\xD0\xB3\xD0\xB0\xD0\xB7\xD0\xB8\xD0\xBD"), "workspace"},  // Cyrillic
      {named("Caf\xC3\xA9 Nord"), "caf-nord"},
      {named("  \t "), "biz-9"},  // blank: the id
      {named("  Shop_One.. "), "shop-one"},
      {named(std::nullopt, std::nullopt), "workspace"},
      {named(std::nullopt, ""), "workspace"},
      {named("---"), "workspace"},
      {named(std::string(60, 'a')), std::string(48, 'a')},
      // The cut keeps a "-" that falls on the 48th character.
      {named(std::string(47, 'b') + " c"), std::string(47, 'b') + "-"},
      {named("CON"), "con"},  // sanitize_file_name's "_" goes with the other marks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info.business_name.value_or("(none)"));
    EXPECT_EQ(backup_slug(c.info), c.slug);
  }
}

// What stands between "qzt-shop-" and ".sql" must be a date of the form 0000-00-00 and nothing
// more. Each refused name breaks this in one way: an extra part, a suffix, a missing digit, other
// letter case or another slug.
TEST(DatedCopies, OnlyTheSlugsOwnDatedNamesCount) {
  struct Case {
    const char* name;
    bool dated;
  } cases[] = {
      {"qzt-shop-2024-05-31.sql", true},
      {"qzt-shop-1999-12-01.sql", true},
      {"qzt-shop-live.sql", false},
      {"qzt-shop-2024-2024-05-31.sql", false},  // shop-2024's copy
      {"qzt-shop-2024-05-31.sql.tmp", false},
      {"qzt-shop-2024-05-31.SQL", false},
      {"qzt-shop-2024-5-31.sql", false},
      {"qzt-shop-20240531xx.sql", false},
      {"qzt-shopx-2024-05-31.sql", false},
      {"qzt-Shop-2024-05-31.sql", false},
      {"xqzt-shop-2024-05-31.sql", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_dated_copy_name(c.name, "shop"), c.dated) << c.name;
  }
  // The name refused above for "shop" is accepted for the longer slug, so it was the slug that
  // decided and not the shape of the name.
  EXPECT_TRUE(is_dated_copy_name("qzt-shop-2024-2024-05-31.sql", "shop-2024"));
}

TEST(DatedCopies, ThirtyStayAndTheOldestGoesBesideAnotherBusinesssCopies) {
  // 30 copies are the limit, where nothing goes; 31 lose one and 33 lose three.
  for (int count : {30, 31, 33}) {
    SCOPED_TRACE(count);
    TempDir dir;
    std::vector<std::string> own;
    // Months of 28 days keep every date real and the names in date order. Day 28 gives 2024-01-28,
    // day 29 gives 2024-02-01 and day 33 gives 2024-02-05.
    for (int day = 1; day <= count; ++day) {
      own.push_back(
          fmt::format("qzt-shop-2024-{:02}-{:02}.sql", 1 + (day - 1) / 28, 1 + (day - 1) % 28));
    }
    for (const auto& name : own) write_file(dir.path() / name, "x");
    // A business whose slug begins with this one, and the live files.
    std::vector<std::string> others;
    // These begin with "qzt-shop-" too. Were they counted as the shop's, the case of 30 would see
    // 35 dated copies and wrongly remove five.
    for (int day = 1; day <= 5; ++day) {
      others.push_back(fmt::format("qzt-shop-2024-2023-01-{:02}.sql", day));
    }
    others.push_back("qzt-shop-live.sql");
    others.push_back("qzt-shop-2024-live.sql");
    others.push_back("notes.sql");
    for (const auto& name : others) write_file(dir.path() / name, "x");
    prune_dated_copies(dir.path(), "shop");
    // The list was built oldest first, so the survivors are its tail: with 33 copies the first
    // three are skipped.
    std::vector<std::string> expected(own.begin() + (count - 30), own.end());
    expected.insert(expected.end(), others.begin(), others.end());
    // The kept copies and the other files interleave by name, so the joined list has to be sorted
    // before it is compared with the folder's.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::file_names(dir.path()), expected);
  }
}

TEST(WriteFileAtomic, ReplacesWholeOwnerOnlyAndLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path target = dir.path() / "deep" / "er" / "qzt-shop-live.sql";
  // Left by a run that crashed; the first write in the folder in this run
  // takes it away.
  const fs::path stale = dir.path() / "deep" / "er" / "qzt-shop-live.sql.tmp";
  fs::create_directories(stale.parent_path());
  write_file(stale, "stale from a crash");
  // A temporary file counts as abandoned only after a minute without change. Left with its present
  // time, it would be taken for another writer's and stay.
  set_mtime(stale, ::time(nullptr) - 2 * 60);
  ASSERT_TRUE(write_file_atomic(target, "first").has_value());
  ::chmod(target.c_str(), 0644);
  // The mode was widened to 0644 just before, so the 0600 found below shows that a replacement
  // does not inherit the old file's permissions.
  ASSERT_TRUE(write_file_atomic(target, "second").has_value());
  EXPECT_EQ(read_file(target), "second");
  EXPECT_EQ(mode_of(target), 0600);
  EXPECT_EQ(test::file_names(target.parent_path()), std::vector<std::string>{"qzt-shop-live.sql"});
}

TEST(WriteFileAtomic, EachFailureNamesItsStepAndKeepsTheOldFile) {
  TempDir dir;
  // A file where the folder should be.
  write_file(dir.path() / "blocked", "");
  // The parent path is a plain file, so the step that makes the folder fails before there is any
  // temporary file.
  auto created = write_file_atomic(dir.path() / "blocked" / "x.sql", "x");
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error(),
            "Couldn't create " + (dir.path() / "blocked").string() + ": File exists (os error 17)");
  // A name so long that the temporary file's is longer than a name may be.
  const std::string stem(240, 'a');
  fs::create_directories(dir.path() / "t");
  write_file(dir.path() / "t" / (stem + ".sql"), "old");
  auto written = write_file_atomic(dir.path() / "t" / (stem + ".sql"), "new");
  ASSERT_FALSE(written.has_value());
  // The digits in the temporary name differ from run to run, so the message is matched by what
  // stands before and after them.
  EXPECT_TRUE(test::with_temp_digits(written.error(),
                                     "Couldn't write " + (dir.path() / "t" / stem).string() + ".",
                                     ".sql.tmp: File name too long (os error 36)"))
      << written.error();
  EXPECT_EQ(read_file(dir.path() / "t" / (stem + ".sql")), "old");
  EXPECT_EQ(test::file_names(dir.path() / "t"), std::vector<std::string>{stem + ".sql"});
  // A non-empty folder in the target's place.
  fs::create_directories(dir.path() / "f" / "b.sql" / "inside");
  // Here the temporary file can be written, and it is the rename over a non-empty folder that
  // fails. Only the start of the message is compared, which leaves the system's own reason open.
  auto finalised = write_file_atomic(dir.path() / "f" / "b.sql", "new");
  ASSERT_FALSE(finalised.has_value());
  EXPECT_TRUE(finalised.error().starts_with("Couldn't finalise " +
                                            (dir.path() / "f" / "b.sql").string() + ": "))
      << finalised.error();
  EXPECT_EQ(test::file_names(dir.path() / "f"), std::vector<std::string>{"b.sql"});
}

TEST(WriteFileAtomic, AWriteThatFailsPartWayKeepsTheOldFileWholeAndLeavesNothing) {
  TempDir dir;
  const fs::path live = dir.path() / "qzt-shop-live.sql";
  write_file(live, "old live");
  std::expected<void, std::string> written;
  {
    // The limit of 4096 bytes is far below the 100000 to be written, so the failure comes once the
    // temporary file has been started. The block keeps the limit away from the checks that follow.
    test::FileSizeLimit limit(4096);
    written = write_file_atomic(live, std::string(100000, 'x'));
  }
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(test::with_temp_digits(written.error(),
                                     "Couldn't write " + (dir.path() / "qzt-shop-live.").string(),
                                     ".sql.tmp: File too large (os error 27)"))
      << written.error();
  EXPECT_EQ(read_file(live), "old live");
  EXPECT_EQ(test::file_names(dir.path()), std::vector<std::string>{"qzt-shop-live.sql"});
}

TEST(AtomicFile, DroppedBeforeItsCommitItLeavesTheOldFileAndNothingElse) {
  TempDir dir;
  const fs::path target = dir.path() / "qzt-shop-live.sql";
  write_file(target, "old live");
  {
    // The file is never committed. Leaving this block destroys it, and that alone must remove the
    // temporary file.
    auto file = AtomicFile::open(target);
    ASSERT_TRUE(file.has_value()) << file.error();
    ASSERT_TRUE(file->write("half of a new ").has_value());
    const auto names = test::file_names(dir.path());  // the temporary file sorts first
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(test::with_temp_digits(names[0], "qzt-shop-live.", ".sql.tmp")) << names[0];
    EXPECT_EQ(names[1], "qzt-shop-live.sql");
  }
  EXPECT_EQ(read_file(target), "old live");
  EXPECT_EQ(test::file_names(dir.path()), std::vector<std::string>{"qzt-shop-live.sql"});
}

TEST(AtomicFile, CopiesAreTheCommittedBytesEachReplacedWhole) {
  TempDir dir;
  // Several pieces, and more than a copy's buffer.
  std::string content;
  // The numbered lines differ from one another, so a piece that was lost, repeated or put out of
  // order would change the content.
  for (int i = 0; content.size() < 3 * 1024 * 1024; ++i) {
    content += fmt::format("INSERT OR REPLACE INTO sales VALUES ('dsk-{}');\n", i);
  }
  const fs::path live = dir.path() / "sql_backups" / "qzt-shop-live.sql";
  auto file = AtomicFile::open(live);
  ASSERT_TRUE(file.has_value()) << file.error();
  // substr stops at the end of the text, so the last piece may be shorter than 256 KiB.
  for (std::size_t at = 0; at < content.size(); at += 256 * 1024) {
    ASSERT_TRUE(file->write(std::string_view(content).substr(at, 256 * 1024)).has_value());
  }
  // Copies are made from the committed file, so asking for one before commit() is an error.
  EXPECT_FALSE(file->copy_to(dir.path() / "early.sql").has_value()) << "nothing committed yet";
  ASSERT_TRUE(file->commit().has_value());
  EXPECT_EQ(file->size(), content.size());
  const fs::path dated = dir.path() / "sql_backups" / "qzt-shop-2024-05-31.sql";
  // The test does not create this folder; copy_to has to make the missing parents itself, as
  // open() did for the live file.
  const fs::path mirror = dir.path() / "Quorvel" / "SQL Backups" / "qzt-shop-live.sql";
  write_file(dated, "the morning's copy, longer than nothing");
  ::chmod(dated.c_str(), 0644);
  ASSERT_TRUE(file->copy_to(dated).has_value());
  ASSERT_TRUE(file->copy_to(mirror).has_value());
  for (const fs::path& path : {live, dated, mirror}) {
    SCOPED_TRACE(path.string());
    // Compared with EXPECT_TRUE so that a failure does not print megabytes of SQL.
    EXPECT_TRUE(read_file(path) == content);
    EXPECT_EQ(mode_of(path), 0600);
  }
  EXPECT_EQ(test::file_names(live.parent_path()),
            (std::vector<std::string>{"qzt-shop-2024-05-31.sql", "qzt-shop-live.sql"}));
  EXPECT_EQ(test::file_names(mirror.parent_path()),
            std::vector<std::string>{"qzt-shop-live.sql"});
  // A copy that cannot be put in place keeps what was there.
  fs::create_directories(dir.path() / "f" / "b.sql" / "inside");
  // The same rename failure as for a direct write, this time in copy_to: the message is the same
  // and its temporary file is gone as well.
  auto blocked = file->copy_to(dir.path() / "f" / "b.sql");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().starts_with("Couldn't finalise " +
                                          (dir.path() / "f" / "b.sql").string() + ": "))
      << blocked.error();
  EXPECT_EQ(test::file_names(dir.path() / "f"), std::vector<std::string>{"b.sql"});
}

// Two writers of one file at once (two programs on one data folder, or two
// data folders sharing a filing root's mirror): whatever the order of their
// steps, both commits succeed and the file then holds the whole content of
// the one that committed last, never a mixture or a hole.
TEST(AtomicFile, TwoWritersOfOneFileAtOnceLeaveOneWholeFile) {
  const std::string first_half(600000, 'a');
  const std::string second_half(400000, 'A');
  const std::string other = "the other writer's backup\n";
  struct Case {
    const char* what;
    bool other_commits_first;  // else the first writer commits first
  } cases[] = {
      {"the other one commits while the first is writing", true},
      {"the first one commits before the other", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path target = dir.path() / "qzt-shop-2024-05-31.sql";
    write_file(target, "the morning's copy");
    auto first = AtomicFile::open(target);
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(first->write(first_half).has_value());
    // Opened while the first writer is half way. With one temporary file between them, this open
    // could cut it short while the first went on writing at offset 600000, leaving a gap of NUL
    // bytes. The digits in the names keep the writers apart.
    auto second = AtomicFile::open(target);
    ASSERT_TRUE(second.has_value()) << second.error();
    ASSERT_TRUE(second->write(other).has_value());
    if (c.other_commits_first) {
      auto committed = second->commit();
      EXPECT_TRUE(committed.has_value()) << committed.error();
    }
    ASSERT_TRUE(first->write(second_half).has_value());
    auto first_committed = first->commit();
    EXPECT_TRUE(first_committed.has_value()) << first_committed.error();
    if (!c.other_commits_first) {
      auto committed = second->commit();
      EXPECT_TRUE(committed.has_value()) << committed.error();
    }
    // The last commit decides the content: 1000000 bytes of the first writer if the other one
    // committed before it, else the other's one short line.
    const std::string last = c.other_commits_first ? first_half + second_half : other;
    const std::string found = read_file(target);
    EXPECT_EQ(found.size(), last.size());
    EXPECT_TRUE(found == last) << "the file holds a mixture, with "
                               << std::count(found.begin(), found.end(), '\0') << " NUL bytes";
    EXPECT_EQ(test::file_names(dir.path()), std::vector<std::string>{"qzt-shop-2024-05-31.sql"});
  }
}

// A backup ended before its rename leaves its temporary file; the next
// writer in that folder removes it once it has gone unchanged for a minute,
// while a fresh one (another writer's, at work) and every other file stay.
TEST(AtomicFile, LeftoversOfEndedBackupsAreRemovedAndAnotherWritersKept) {
  TempDir dir;
  const fs::path folder = dir.path() / "SQL Backups";
  fs::create_directories(folder);
  const time_t old = ::time(nullptr) - 2 * 60;
  struct Case {
    const char* name;
    bool old;
    bool kept;
  } cases[] = {
      {"qzt-shop-a-live.sql.tmp", true, false},  // the name earlier versions shared
      {"qzt-shop-a-live.0123456789abcdef.sql.tmp", true, false},
      {"qzt-shop-a-2024-05-30.fedcba9876543210.sql.tmp", true, false},
      {"qzt-other-live.0011223344556677.sql.tmp", true, false},
      {"qzt-shop-a-live.89abcdef01234567.sql.tmp", false, true},  // being written
      {"qzt-shop-a-live.sql", true, true},
      {"qzt-shop-a-2024-05-30.sql", true, true},
      {"notes.sql.tmp", true, true},
      {".qzt-0123456789abcdef.tmp", true, true},  // a filed document's
  };
  for (const Case& c : cases) {
    write_file(folder / c.name, "x");
    // Entries not marked old keep the time of their creation a moment ago, and so pass for a
    // writer at work.
    if (c.old) set_mtime(folder / c.name, old);
  }
  // A folder and a link of the pattern are never removed.
  fs::create_directories(folder / "qzt-folder.sql.tmp");
  fs::create_symlink(folder / "qzt-shop-a-live.sql", folder / "qzt-link.sql.tmp");
  for (const char* name : {"qzt-folder.sql.tmp", "qzt-link.sql.tmp"}) {
    // The link must itself be old, else its age alone would keep it and the test would say nothing
    // about links. set_mtime would follow it and change the target's time, hence the call with
    // AT_SYMLINK_NOFOLLOW.
    const struct timespec times[2] = {{old, 0}, {old, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  // The cleaning is a side effect of an ordinary write in the folder. It also reaches the leftover
  // of another slug, "qzt-other".
  ASSERT_TRUE(write_file_atomic(folder / "qzt-shop-a-live.sql", "new").has_value());
  std::vector<std::string> expected{"qzt-folder.sql.tmp", "qzt-link.sql.tmp"};
  for (const Case& c : cases) {
    if (c.kept) expected.push_back(c.name);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(test::file_names(folder), expected);
  EXPECT_EQ(read_file(folder / "qzt-shop-a-live.sql"), "new");
}

// The pages of a file that wait for the disk (dirty, or under writeback),
// by cachestat(2); none where the kernel has no cachestat (before 6.5).
std::optional<uint64_t> pages_waiting(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // The kernel reads this struct and fills the next one as raw memory, so the order and width of
  // the fields must stay as they are.
  struct {
    uint64_t off, len;  // len 0: to the end
  } range{0, 0};
  struct {
    uint64_t cache, dirty, writeback, evicted, recently_evicted;
  } pages{};
  constexpr long kCachestat = 451;
  const long rc = ::syscall(kCachestat, fd, &range, &pages, 0);
  ::close(fd);
  // Any failure gives none and not zero, so "could not look" is never mistaken for "nothing is
  // waiting".
  if (rc != 0) return std::nullopt;
  // A page already being written out is no longer counted as dirty, so the two counts are added.
  return pages.dirty + pages.writeback;
}

// A backup of many megabytes: while it is written, no more than two steps
// of it wait for the disk at any time, so the till's syncs never queue
// behind the whole file; the committed file is whole.
TEST(AtomicFile, ALargeFileGoesToTheDiskStepByStepWhileItIsWritten) {
  TempDir dir;
  struct statfs where {};
  ASSERT_EQ(::statfs(dir.path().c_str(), &where), 0);
  // Pages of such a file system are never written to a disk, so the limit checked here would have
  // no meaning.
  if (where.f_type == TMPFS_MAGIC || where.f_type == RAMFS_MAGIC) {
    GTEST_SKIP() << "a file system in memory has no disk to hand the steps to";
  }
  const fs::path target = dir.path() / "qzt-shop-live.sql";
  auto file = AtomicFile::open(target);
  ASSERT_TRUE(file.has_value()) << file.error();
  fs::path temp;
  // The target does not exist yet, so the one name in the folder is the temporary file's.
  for (const std::string& name : test::file_names(dir.path())) temp = dir.path() / name;
  if (!pages_waiting(temp)) GTEST_SKIP() << "this kernel has no cachestat to look with";
  const std::string piece(256 * 1024, 'x');
  // Counts in pages of 4096 bytes, the unit assumed here for what cachestat reports.
  const uint64_t step_pages = AtomicFile::kWriteBackStep / 4096;
  uint64_t most = 0;
  // 48 pieces of 256 KiB make 12 MiB, or 3072 pages. The count is taken after every piece, so the
  // peak is caught and not only the state at the end.
  for (int i = 0; i < 48; ++i) {
    ASSERT_TRUE(file->write(piece).has_value());
    most = std::max(most, pages_waiting(temp).value_or(0));
  }
  EXPECT_LE(most, 2 * step_pages) << "pages waiting for the disk at most, of "
                                  << 48 * piece.size() / 4096 << " written";
  ASSERT_TRUE(file->commit().has_value());
  // A failed look becomes 1 here and fails the check, whereas the loop above lets one pass as 0.
  // After the commit no page may still be waiting.
  EXPECT_EQ(pages_waiting(target).value_or(1), 0u);
  EXPECT_EQ(fs::file_size(target), 48 * piece.size());
}

// Each test gets its own store in memory with a few rows. The backup folder is only named, not
// created, so the first run has to make it.
class LiveBackup : public ::testing::Test {
 protected:
  LiveBackup() : store_(migrated_memory_db()) {
    auto db = store_.lock();
    add_rows(*db);
  }

  // The store is passed on unlocked. Tests that change rows first do so in a block of their own,
  // which gives the lock back before this is called.
  std::expected<BackupStatus, std::string> backup(const BackupInfo& info,
                                                  std::optional<fs::path> mirror = {}) {
    return write_live_backup(store_, backup_dir(), mirror, info);
  }
  fs::path backup_dir() const { return dir_.path() / "data" / "sql_backups"; }
  // The expected text comes straight from export_sql. If that fails, the placeholder text matches
  // no backup and the comparison fails.
  std::string export_of(const BackupInfo& info) {
    auto db = store_.lock();
    return export_sql(*db, info).value_or("export failed");
  }

  TempDir dir_;
  SharedDb store_;
};

TEST_F(LiveBackup, WritesTheLiveFileTheDaysCopyTheTimeAndTheStatus) {
  BackupInfo info = fixed_info();
  info.business_name = "Shop";
  const std::string text = export_of(info);
  auto status = backup(info);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(mode_of(backup_dir()), 0700);
  EXPECT_EQ(test::file_names(backup_dir()),
            (std::vector<std::string>{"qzt-shop-2024-05-31.sql", "qzt-shop-live.sql"}));
  EXPECT_TRUE(read_file(backup_dir() / "qzt-shop-live.sql") == text);
  EXPECT_TRUE(read_file(backup_dir() / "qzt-shop-2024-05-31.sql") == text);
  EXPECT_EQ(mode_of(backup_dir() / "qzt-shop-live.sql"), 0600);
  EXPECT_EQ(mode_of(backup_dir() / "qzt-shop-2024-05-31.sql"), 0600);
  EXPECT_EQ(status->backup_dir, backup_dir().string());
  EXPECT_EQ(status->live_path, (backup_dir() / "qzt-shop-live.sql").string());
  EXPECT_EQ(status->mirror_path, std::nullopt);
  EXPECT_EQ(status->last_updated_at, "2024-05-31T12:00:00.000Z");
  EXPECT_EQ(status->live_bytes, text.size());
  EXPECT_EQ(status->counts, (BackupCounts{1, 1, 2, 2, 0, 1, 1, 2}));
  ASSERT_EQ(status->files.size(), 2u);
  EXPECT_EQ(status->files[0].filename, "qzt-shop-live.sql");
  EXPECT_TRUE(status->files[0].is_live);
  EXPECT_FALSE(status->files[1].is_live);
  auto db = store_.lock();
  EXPECT_EQ(meta_get(*db, "last_sql_backup_at").value(), "2024-05-31T12:00:00.000Z");
}

TEST_F(LiveBackup, ALaterBackupTheSameDayReplacesTheDaysCopy) {
  BackupInfo info = fixed_info();
  ASSERT_TRUE(backup(info).has_value());
  {
    auto db = store_.lock();
    test::exec_ok(*db, "DELETE FROM customers");
  }
  // The last millisecond of the UTC day: the copy's date is still 2024-05-31, so the earlier copy
  // is replaced and no second one appears beside it.
  info.exported_at = "2024-05-31T23:59:59.999Z";
  const std::string later = export_of(info);
  ASSERT_TRUE(backup(info).has_value());
  EXPECT_TRUE(read_file(backup_dir() / "qzt-corner-shop-2024-05-31.sql") == later);
  EXPECT_TRUE(read_file(backup_dir() / "qzt-corner-shop-live.sql") == later);
  EXPECT_EQ(
      test::file_names(backup_dir()),
      (std::vector<std::string>{"qzt-corner-shop-2024-05-31.sql", "qzt-corner-shop-live.sql"}));
}

TEST_F(LiveBackup, AFolderAtTheLivePathStopsTheRunAndLeavesNoTemporaryFile) {
  // A non-empty folder at the live path makes the rename fail. The live file comes before the
  // day's copy and the stored time, so the checks below find both of those untouched.
  fs::create_directories(backup_dir() / "qzt-corner-shop-live.sql" / "inside");
  write_file(backup_dir() / "qzt-corner-shop-2024-05-31.sql", "the morning's copy");
  auto status = backup(fixed_info());
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().starts_with(
      "Couldn't finalise " + (backup_dir() / "qzt-corner-shop-live.sql").string() + ": "))
      << status.error();
  EXPECT_EQ(read_file(backup_dir() / "qzt-corner-shop-2024-05-31.sql"), "the morning's copy");
  EXPECT_EQ(
      test::file_names(backup_dir()),
      (std::vector<std::string>{"qzt-corner-shop-2024-05-31.sql", "qzt-corner-shop-live.sql"}));
  auto db = store_.lock();
  EXPECT_EQ(meta_get(*db, "last_sql_backup_at").value(), std::nullopt);
}

TEST_F(LiveBackup, TheMirrorGetsTheLiveFileOnlyAndItsFailureOnlyLosesThePath) {
  struct Case {
    const char* name;
    bool blocked;
  } cases[] = {{"writable", false}, {"a file where its folder would be", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const fs::path mirror = root.path() / "Quorvel" / "Corner Shop" / "SQL Backups";
    // A plain file stands where the mirror's folder should be. The backup must still succeed, with
    // the live file in its own folder and no mirror path in the status.
    if (c.blocked) {
      fs::create_directories(mirror.parent_path());
      write_file(mirror, "not a folder");
    }
    const std::string text = export_of(fixed_info());
    auto status = backup(fixed_info(), mirror);
    ASSERT_TRUE(status.has_value()) << status.error();
    if (c.blocked) {
      EXPECT_EQ(status->mirror_path, std::nullopt);
    } else {
      EXPECT_EQ(status->mirror_path, (mirror / "qzt-corner-shop-live.sql").string());
      EXPECT_EQ(test::file_names(mirror), std::vector<std::string>{"qzt-corner-shop-live.sql"});
      EXPECT_TRUE(read_file(mirror / "qzt-corner-shop-live.sql") == text);
    }
    EXPECT_TRUE(fs::exists(backup_dir() / "qzt-corner-shop-live.sql"));
  }
}

TEST_F(LiveBackup, AFailedExportWritesNothing) {
  {
    auto db = store_.lock();
    // SQLite keeps 2.5 as a real number even in an INTEGER column, because it cannot be converted
    // without loss. The export expects an integer there and stops.
    test::exec_ok(*db, "UPDATE products SET price_minor = 2.5 WHERE id = 'p-2'");
  }
  auto status = backup(fixed_info());
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().starts_with("local database: Invalid column type Real"))
      << status.error();
  EXPECT_TRUE(test::file_names(backup_dir()).empty());
}

TEST_F(LiveBackup, ABackupFolderThatCannotBeMadeIsTheFirstFailure) {
  fs::create_directories(backup_dir().parent_path());
  write_file(backup_dir(), "in the way");
  auto status = backup(fixed_info());
  ASSERT_FALSE(status.has_value());
  // This message comes from making the backup folder itself and names no path, unlike the
  // "Couldn't create" of a single file's write.
  EXPECT_EQ(status.error(), "Couldn't create SQL backup folder: File exists (os error 17)");
}

TEST(BackupStatusOf, ListsLiveFilesFirstThenTheNewestAndOnlyLowerCaseSql) {
  TempDir dir;
  struct File {
    const char* name;
    time_t mtime;
  } files[] = {
      {"qzt-a-2024-05-01.sql", 1714521600},  // 2024-05-01T00:00:00Z
      {"qzt-b-live.sql", 1717000000},       {"qzt-a-live.sql", 1717100000},
      {"qzt-b-2024-05-30.sql", 1717027200}, {"notes.sql", 1600000000},
      {"QZT-A-LIVE.SQL", 1717200000},       {"qzt-a-live.sql.tmp", 1717200000},
      {"readme.txt", 1717200000},
  };
  for (const File& f : files) {
    write_file(dir.path() / f.name, "12345");
    set_mtime(dir.path() / f.name, f.mtime);
  }
  const auto listed = list_backup_files(dir.path());
  std::vector<std::string> names;
  for (const auto& f : listed) names.push_back(f.filename + " " + f.modified_at);
  // Live files come first whatever their age: qzt-b-live.sql of 29 May stands before the dated
  // copy of 30 May. Within each group the newest leads. Any lower-case ".sql" name is listed, even
  // notes.sql, while ".SQL" and ".sql.tmp" are not.
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "qzt-a-live.sql 2024-05-30T20:13:20Z", "qzt-b-live.sql 2024-05-29T16:26:40Z",
                "qzt-b-2024-05-30.sql 2024-05-30T00:00:00Z",
                "qzt-a-2024-05-01.sql 2024-05-01T00:00:00Z", "notes.sql 2020-09-13T12:26:40Z"}));
  EXPECT_EQ(listed[0].path, (dir.path() / "qzt-a-live.sql").string());
  EXPECT_EQ(listed[0].bytes, 5u);
  EXPECT_TRUE(list_backup_files(dir.path() / "missing").empty());
}

TEST(BackupStatusOf, AnEntryThatCannotBeReadIsSkippedAndTheListingGoesOn) {
  TempDir dir;
  std::vector<std::string> written;
  for (int day = 1; day <= 9; ++day) {
    written.push_back(fmt::format("qzt-a-2024-05-0{}.sql", day));
    write_file(dir.path() / written.back(), "1");
  }
  // Armed only after the files are written, so the first ".sql" entry met in the listing fails. A
  // listing that stopped there would return nothing instead of eight names.
  g_fail_next_sql_entry = true;
  const auto listed = list_backup_files(dir.path());
  // A cleared flag proves that the listing went through the readdir above; otherwise the test
  // could pass without any failure.
  EXPECT_FALSE(g_fail_next_sql_entry) << "no entry failed";
  std::vector<std::string> names;
  for (const auto& f : listed) names.push_back(f.filename);
  // One of them (whichever came first) was unreadable; all the others follow it.
  ASSERT_EQ(names.size(), written.size() - 1);
  for (const std::string& name : names) {
    EXPECT_NE(std::find(written.begin(), written.end(), name), written.end()) << name;
  }
}

TEST(BackupStatusOf, WithoutTheStoredTimeTheLiveFilesTimeAndWithoutEitherNull) {
  TempDir dir;
  Db db = migrated_memory_db();
  const BackupInfo info = fixed_info();
  auto none = backup_status_of(db, dir.path(), std::nullopt, info);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->last_updated_at, std::nullopt);
  EXPECT_EQ(none->live_bytes, 0u);
  EXPECT_TRUE(none->files.empty());
  // The whole text is compared, so the names and order of the fields are fixed, and missing values
  // must be written as null and not left out.
  EXPECT_EQ(json::write(*none),
            R"({"backup_dir":")" + dir.path().string() + R"(","live_path":")" +
                (dir.path() / "qzt-corner-shop-live.sql").string() +
                R"(","mirror_path":null,"last_updated_at":null,"live_bytes":0,"counts":)"
                R"({"products":0,"customers":0,"money_locations":0,"sales":0,"held_sales":0,)"
                R"("queued_outbox":0,"local_overrides":0,"snapshots":0},"files":[]})");
  write_file(dir.path() / "qzt-corner-shop-live.sql", "abc");
  set_mtime(dir.path() / "qzt-corner-shop-live.sql", 1717000000);
  // The store still has no backup time, so the live file's own is used: 1717000000 is
  // 2024-05-29T16:26:40Z. The mirror path is passed through as given, though no m.sql exists.
  auto from_file = backup_status_of(db, dir.path(), dir.path() / "m.sql", info);
  ASSERT_TRUE(from_file.has_value());
  EXPECT_EQ(from_file->last_updated_at, "2024-05-29T16:26:40Z");
  EXPECT_EQ(from_file->live_bytes, 3u);
  EXPECT_EQ(from_file->mirror_path, (dir.path() / "m.sql").string());
  // One count that cannot be taken fails the whole status; no partial one is returned.
  test::exec_ok(db, "DROP TABLE local_overrides");
  auto failed = backup_status_of(db, dir.path(), std::nullopt, info);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "local database: no such table: local_overrides");
}

}  // namespace
}  // namespace qzt
