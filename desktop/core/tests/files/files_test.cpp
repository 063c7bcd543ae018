#include "files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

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

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

int mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 07777);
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
    EXPECT_EQ(mode_of(file), 0600) << "a plain file of its own";
    EXPECT_EQ(read_regular_file(outside), "keep");
    EXPECT_EQ(mode_of(outside), 0644);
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

}  // namespace
}  // namespace qzt
