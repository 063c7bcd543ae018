#include "files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/as_nobody.h"
#include "support/temp_dir.h"

namespace qzt {
namespace {

TEST(Files, OnlyPlainFilesAreRead) {
  test::TempDir dir;
  ASSERT_TRUE(write_private_file(dir / "plain", "a\nb").has_value());
  EXPECT_EQ(read_regular_file(dir / "plain"), "a\nb");
  EXPECT_EQ(read_regular_file(dir / "missing"), std::nullopt);
  EXPECT_EQ(read_regular_file(dir.path()), std::nullopt);  // a folder
  // A pipe with no writer would block a plain open for ever.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(read_regular_file(dir / "pipe"), std::nullopt);
}

TEST(Files, APrivateWriteReplacesTheFileAndMakesItOwnerOnly) {
  test::TempDir dir;
  test::write_bytes(dir / "f", {'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't'});
  ASSERT_EQ(::chmod((dir / "f").c_str(), 0644), 0);
  ASSERT_TRUE(write_private_file(dir / "f", "new").has_value());
  EXPECT_EQ(read_regular_file(dir / "f"), "new");
  struct stat info {};
  ASSERT_EQ(::stat((dir / "f").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto refused = write_private_file(dir.path(), "x");  // a folder is no file
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(errno_text(refused.error()), "Is a directory");
}

TEST(Files, SystemErrorTextsCarryTheCode) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EEXIST), "File exists (os error 17)");
}

TEST(Files, FoldersAreCreatedWithTheirParentsAndTheSystemsReasonOtherwise) {
  test::TempDir dir;
  ASSERT_TRUE(create_folders(dir / "a/b/c").has_value());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
  EXPECT_TRUE(create_folders(dir / "a/b/c").has_value()) << "already there";
  EXPECT_TRUE(create_folders(dir.path() / "a" / "." / "b" / "d/").has_value());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/d"));
  test::write_bytes(dir / "file", {'x'});
  std::filesystem::create_directory_symlink(dir / "a", dir / "link");
  EXPECT_TRUE(create_folders(dir / "link/e").has_value()) << "a link to a folder is one";
  struct Case {
    std::string path;
    int code;
  };
  const Case cases[] = {{"file", EEXIST}, {"file/x", ENOTDIR}, {"file/x/y", ENOTDIR}};
  for (const auto& c : cases) {
    auto made = create_folders(dir / c.path);
    ASSERT_FALSE(made.has_value()) << c.path;
    EXPECT_EQ(made.error(), c.code) << c.path;
  }
}

TEST(Files, AFolderIsSyncedOrTheReasonItCannotBeIsAnswered) {
  test::TempDir dir;
  test::write_bytes(dir / "file", {'x'});
  struct Case {
    std::filesystem::path folder;
    int code;  // 0: synced
  };
  const Case cases[] = {
      {dir.path(), 0},
      {"", 0},  // the current folder
      {dir / "missing", ENOENT},
      {dir / "file", ENOTDIR},
  };
  for (const auto& c : cases) {
    auto synced = sync_folder(c.folder);
    EXPECT_EQ(synced ? 0 : synced.error(), c.code) << c.folder;
  }
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Files, APrivateFolderIsMadeOwnerOnlyAndTheFoldersAboveKeepTheirMode) {
  constexpr mode_t kFile = 0;  // a plain file, not a folder
  struct Entry {
    const char* path;
    mode_t mode;
  };
  struct Case {
    const char* name;
    std::vector<Entry> before;  // made first, in this order
    const char* path;           // the private folder asked for
    int code;                   // the errno answered; 0 for none
    std::vector<Entry> after;
  };
  const Case cases[] = {
      {"new, with missing parents", {}, "a/b/c", 0, {{"a", 0700}, {"a/b", 0700}, {"a/b/c", 0700}}},
      {"there already, open to all", {{"d", 0755}}, "d", 0, {{"d", 0700}}},
      {"below folders that are there",
       {{"e", 0755}, {"e/f", 0750}},
       "e/f/g",
       0,
       {{"e", 0755}, {"e/f", 0750}, {"e/f/g", 0700}}},
      {"a file in its place", {{"i", kFile}}, "i", EEXIST, {}},
      {"a file above it", {{"j", kFile}}, "j/k", ENOTDIR, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    for (const Entry& entry : c.before) {
      if (entry.mode == kFile) {
        test::write_bytes(dir / entry.path, {'x'});
        continue;
      }
      ASSERT_EQ(::mkdir((dir / entry.path).c_str(), 0700), 0);
      ASSERT_EQ(::chmod((dir / entry.path).c_str(), entry.mode), 0);
    }
    auto made = create_private_folder(dir / c.path);
    EXPECT_EQ(made ? 0 : made.error(), c.code);
    for (const Entry& entry : c.after) {
      EXPECT_EQ(mode_of(dir / entry.path), entry.mode) << entry.path;
    }
  }

  // Through a link to a folder, the folder it leads to is made owner-only.
  test::TempDir dir;
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir / "folder").c_str(), 0755), 0);
  std::filesystem::create_directory_symlink(dir / "folder", dir / "link");
  ASSERT_TRUE(create_private_folder(dir / "link").has_value());
  EXPECT_EQ(mode_of(dir / "folder"), 0700u);
}

// Private means the user's own folder that neither its group nor others may
// write in; another owner counts whatever the mode. Giving a folder away
// needs root, so those rows run only as root.
TEST(Files, AFolderIsPrivateOnlyWhenItIsTheUsersOwnAndNoOneElseMayWriteInIt) {
  const std::optional<uid_t> nobody = test::nobody_uid();
  struct Case {
    const char* name;
    mode_t mode;      // 0: a plain file in the folder's place
    bool given_away;  // owned by nobody
    std::expected<FolderPrivacy, int> privacy;
  } cases[] = {
      {"owner-only", 0700, false, FolderPrivacy::Private},
      {"others may read and enter", 0755, false, FolderPrivacy::Private},
      {"its group may write", 0770, false, FolderPrivacy::OthersMayWrite},
      {"others may write", 0702, false, FolderPrivacy::OthersMayWrite},
      {"open to all, sticky", 01777, false, FolderPrivacy::OthersMayWrite},
      {"another user's, owner-only", 0700, true, FolderPrivacy::OwnedByAnotherUser},
      {"another user's, open to all", 0777, true, FolderPrivacy::OwnedByAnotherUser},
      {"a file", 0, false, std::unexpected(ENOTDIR)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.given_away && !nobody) continue;
    test::TempDir dir;
    const std::filesystem::path folder = dir / "data";
    if (c.mode == 0) {
      test::write_bytes(folder, {'x'});
    } else {
      ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
      ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
      if (c.given_away) {
        ASSERT_EQ(::chown(folder.c_str(), *nobody, static_cast<gid_t>(-1)), 0);
      }
    }
    EXPECT_EQ(folder_privacy(folder), c.privacy);
  }
  test::TempDir dir;
  EXPECT_EQ(folder_privacy(dir / "missing"), std::unexpected(ENOENT));
}

// Whatever stands in the file's place, a link included, is replaced by a
// plain owner-only file: nothing outside the folder is truncated, written
// or re-moded through it.
TEST(Files, APrivateWriteReplacesALinkInsteadOfWritingThroughIt) {
  struct Case {
    const char* name;
    // Puts something at `at` that may lead to `outside`.
    void (*place)(const std::filesystem::path& at, const std::filesystem::path& outside);
  } cases[] = {
      {"a symbolic link to a file",
       [](const auto& at, const auto& outside) { std::filesystem::create_symlink(outside, at); }},
      {"a hard link to a file",
       [](const auto& at, const auto& outside) { std::filesystem::create_hard_link(outside, at); }},
      {"a link to a missing file",
       [](const auto& at, const auto& outside) {
         std::filesystem::create_symlink(outside.string() + ".missing", at);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir outside_dir, data;
    const auto outside = outside_dir / "precious";
    test::write_bytes(outside, {'k', 'e', 'e', 'p'});
    ASSERT_EQ(::chmod(outside.c_str(), 0644), 0);
    const auto file = data / "install-id";
    c.place(file, outside);

    ASSERT_TRUE(write_private_file(file, "new").has_value());
    EXPECT_EQ(read_regular_file(file), "new");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
    EXPECT_EQ(std::filesystem::hard_link_count(file), 1u) << "a file of its own";
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(read_regular_file(outside), "keep");
    EXPECT_EQ(mode_of(outside), 0644u);
    EXPECT_FALSE(std::filesystem::exists(outside.string() + ".missing"));
    EXPECT_EQ(names_in(outside_dir.path()), std::vector<std::string>{"precious"});
    EXPECT_EQ(names_in(data.path()), std::vector<std::string>{"install-id"});
  }
}

// A disk that fills up part-way through the write: the old file stays whole
// and no temporary file is left. The file size cap stands in for the full
// disk (it binds root too) and ends with the child that sets it.
TEST(Files, AWriteThatFailsPartWayKeepsTheOldFile) {
  test::TempDir dir;
  const auto file = dir / "screenshot-tour-done.json";
  ASSERT_TRUE(write_private_file(file, "old summary").has_value());
  pid_t child = ::fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);  // EFBIG instead of the signal
    const rlimit cap{100, 100};
    if (::setrlimit(RLIMIT_FSIZE, &cap) != 0) _exit(3);
    auto written = write_private_file(file, std::string(4096, 'x'));
    _exit(!written && written.error() == EFBIG ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write fails with EFBIG";
  EXPECT_EQ(read_regular_file(file), "old summary");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"screenshot-tour-done.json"});
}

TEST(ReplaceFile, NewAndExistingFilesKeepTheirModeAndLinksStayLinks) {
  test::TempDir dir;
  ASSERT_TRUE(replace_file(dir / "new", "one", 0600).has_value());
  EXPECT_EQ(read_regular_file(dir / "new"), "one");
  EXPECT_EQ(mode_of(dir / "new"), 0600u);

  test::write_bytes(dir / "old", {'a', 'b', 'c', 'd', 'e', 'f'});
  ASSERT_EQ(::chmod((dir / "old").c_str(), 0640), 0);
  ASSERT_TRUE(replace_file(dir / "old", "xy", 0600).has_value());
  EXPECT_EQ(read_regular_file(dir / "old"), "xy");
  EXPECT_EQ(mode_of(dir / "old"), 0640u);

  // A chain of links: the last target gets the content, each link stays.
  std::filesystem::create_directory(dir / "real");
  test::write_bytes(dir / "real" / "target", {'o', 'l', 'd'});
  std::filesystem::create_symlink("real/target", dir / "link1");
  std::filesystem::create_symlink(dir / "link1", dir / "link2");
  ASSERT_TRUE(replace_file(dir / "link2", "through", 0600).has_value());
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link2"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link1"));
  EXPECT_EQ(read_regular_file(dir / "real" / "target"), "through");
  // A dangling link: its target is created.
  std::filesystem::create_symlink("real/made", dir / "dangling");
  ASSERT_TRUE(replace_file(dir / "dangling", "made", 0600).has_value());
  EXPECT_EQ(read_regular_file(dir / "real" / "made"), "made");

  std::filesystem::create_symlink("loop", dir / "loop");
  auto looped = replace_file(dir / "loop", "x", 0600);
  ASSERT_FALSE(looped.has_value());
  EXPECT_EQ(looped.error(), ELOOP);
  auto folder = replace_file(dir / "real", "x", 0600);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), EISDIR);
  EXPECT_EQ(names_in(dir / "real"), (std::vector<std::string>{"made", "target"}));
  // Something that is no plain file is written in place; a pipe nobody
  // reads is refused at once.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  auto piped = replace_file(dir / "pipe", "x", 0600);
  ASSERT_FALSE(piped.has_value());
  EXPECT_EQ(piped.error(), ENXIO);
  EXPECT_TRUE(replace_file("/dev/null", "discarded", 0600).has_value());
}

TEST(ReplaceFile, AFailedWriteLeavesTheOldFileWholeAndNoTemporaryFile) {
  test::TempDir dir;
  const std::string old_content(3000, 'o');
  ASSERT_TRUE(write_private_file(dir / "f", old_content).has_value());
  std::expected<void, int> replaced;
  {
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit limit = old_limit;
    limit.rlim_cur = 1000;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    replaced = replace_file(dir / "f", std::string(5000, 'n'), 0600);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);
  }
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error(), EFBIG);
  EXPECT_EQ(read_regular_file(dir / "f"), old_content);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f"});
}

// The temporary files an ended writer left beside the file go once they
// have gone unchanged for a minute; a fresh one, another writer's, stays.
TEST(ReplaceFile, RemovesTheLeftoversOfEndedWritersInItsFolder) {
  test::TempDir dir;
  const std::filesystem::path stale = dir / ".qzt-0123456789abcdef.tmp";
  const std::filesystem::path fresh = dir / ".qzt-fedcba9876543210.tmp";
  test::write_bytes(stale, {'x'});
  test::write_bytes(fresh, {'x'});
  const time_t old = ::time(nullptr) - 2 * 60;
  const struct timespec times[2] = {{old, 0}, {old, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, stale.c_str(), times, 0), 0);
  ASSERT_TRUE(replace_file(dir / "report.pdf", "new", 0600).has_value());
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{".qzt-fedcba9876543210.tmp", "report.pdf"}));
}

// A file of the pattern stamped `age` ago.
void plant(const std::filesystem::path& path, std::chrono::seconds age) {
  test::write_bytes(path, {'x'});
  const time_t stamp = ::time(nullptr) - age.count();
  const struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Each folder is read once in a run (a sweeps object stands for one): what
// appears after its sweep waits for the next run, while another folder is
// swept at its own first writer.
TEST(LeftoverSweeps, EachFolderIsReadOnceInARun) {
  test::TempDir dir;
  const auto a = dir / "a", b = dir / "b";
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(b);
  LeftoverSweeps run(is_temp_file_name);
  plant(a / ".qzt-0000000000000001.tmp", std::chrono::minutes(2));
  run.sweep(a);
  EXPECT_EQ(names_in(a), std::vector<std::string>{});
  plant(a / ".qzt-0000000000000002.tmp", std::chrono::minutes(2));
  plant(b / ".qzt-0000000000000003.tmp", std::chrono::minutes(2));
  run.sweep(a);
  run.sweep(b);
  EXPECT_EQ(names_in(a), std::vector<std::string>{".qzt-0000000000000002.tmp"});
  EXPECT_EQ(names_in(b), std::vector<std::string>{});
  LeftoverSweeps next_run(is_temp_file_name);
  next_run.sweep(a);
  EXPECT_EQ(names_in(a), std::vector<std::string>{});
}

// A fresh file of the pattern (a writer at work, or one that ended just
// now) is kept, and brings its folder back for one more sweep once it has
// gone unchanged for the age; until then the folder is not read again.
TEST(LeftoverSweeps, AFreshFileBringsItsFolderBackOnceItIsOldEnough) {
  using namespace std::chrono_literals;
  test::TempDir dir;
  const std::string fresh = ".qzt-00000000000000f1.tmp", old = ".qzt-00000000000000f2.tmp",
                    later = ".qzt-00000000000000f3.tmp";
  LeftoverSweeps run(is_temp_file_name, 2s);
  plant(dir / fresh, 0s);
  run.sweep(dir.path());
  plant(dir / old, 1min);
  run.sweep(dir.path());
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{fresh, old}));
  // Its age is counted in whole seconds of its stamp.
  std::this_thread::sleep_for(3100ms);
  run.sweep(dir.path());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
  plant(dir / later, 1min);
  run.sweep(dir.path());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{later});
}

// In a folder where no new file can be made, a file that may be written is
// written in place. Run as a user without the right to write the folder (as
// root, a child process that drops to "nobody").
TEST(ReplaceFile, WithoutRoomBesideItTheFileIsWrittenInPlace) {
  test::TempDir dir;
  const std::filesystem::path folder = dir / "locked";
  std::filesystem::create_directory(folder);
  test::write_bytes(folder / "f", {'o', 'l', 'd'});
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((folder / "f").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    auto replaced = replace_file(folder / "f", "new content", 0600);
    auto refused = replace_file(folder / "g", "x", 0600);
    bool ok = replaced.has_value() && !refused.has_value() && refused.error() == EACCES;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod(folder.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_regular_file(folder / "f"), "new content");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"f"});
}

}  // namespace
}  // namespace qzt
