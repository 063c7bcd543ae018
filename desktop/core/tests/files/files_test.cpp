#include <gtest/gtest.h>
#include <sys/stat.h>

#include "files.h"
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

}  // namespace
}  // namespace qzt
