// Versions by their precedence, the release manifest, and replacing the
// program's file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "update/install.h"
#include "update/manifest.h"
#include "update/minisign_tool.h"
#include "update/version.h"

namespace qzt::update {
namespace {

// Neighbours are compared in both directions, so a comparison that always answers "less" fails.
// The list holds pairs that plain text order gets wrong: beta.2 before beta.11, 2.0.6 before
// 2.0.10, and 2.1.0 before 10.0.0. A pre-release comes before its release, and a numeric part
// before a word.
TEST(Versions, ParseAndPrecedence) {
  // Each is lower than the next.
  const char* ordered[] = {"1.9.9",      "2.0.0-alpha",  "2.0.0-alpha.1", "2.0.0-alpha.beta",
                           "2.0.0-beta", "2.0.0-beta.2", "2.0.0-beta.11", "2.0.0-rc.1",
                           "2.0.0",      "2.0.6",        "2.0.10",        "2.1.0",
                           "10.0.0"};
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = parse_version(ordered[i]);
    auto b = parse_version(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[i + 1];
    EXPECT_EQ(compare(*a, *b), std::strong_ordering::less) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_EQ(compare(*b, *a), std::strong_ordering::greater) << ordered[i + 1];
  }
  // Build metadata after "+" is parsed but has no weight in the order.
  EXPECT_EQ(compare(*parse_version("2.0.6+build.7"), *parse_version("2.0.6")),
            std::strong_ordering::equal);
  // Near misses of the grammar: too few or too many numbers, leading zeros (also in a numeric
  // pre-release part), empty parts, surrounding spaces, and a major number too large for 64 bits.
  for (const char* bad :
       {"", "2", "2.0", "2.0.6.1", "v2.0.6", "02.0.6", "2.0.6-", "2.0.6-01", "2.0.6+", "2.0.x",
        " 2.0.6", "2.0.6 ", "-1.0.0", "2.0.6-a..b", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_version(bad).has_value()) << bad;
  }
}

// A faulty entry for one target doesn't spoil the manifest: the aarch64 entry with a number as its
// url passes read_manifest and fails only when package_for is asked for it.
TEST(Manifest, ReadingAndTheTargetsPackage) {
  auto manifest = read_manifest(R"({"version":"2.1.0","notes":"x","platforms":{
      "linux-x86_64":{"url":"https://quorvel.example/p","signature":"c2ln"},
      "windows-x86_64":{"url":"https://quorvel.example/w.msi","signature":"d2lu"},
      "linux-aarch64":{"url":7}}})");
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  EXPECT_EQ(manifest->version, "2.1.0");
  auto linux = package_for(*manifest, "linux-x86_64");
  // Two layers: the outer one fails for a malformed entry, the inner one is empty when the
  // manifest has no such target.
  ASSERT_TRUE(linux.has_value() && linux->has_value());
  EXPECT_EQ((*linux)->url, "https://quorvel.example/p");
  EXPECT_EQ((*linux)->signature, "c2ln");
  auto missing = package_for(*manifest, "linux-riscv64");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
  EXPECT_FALSE(package_for(*manifest, "linux-aarch64").has_value());

  // The version must have all three numbers, and platforms must be present as an object. A
  // repeated version key is refused, so neither 2.1.0 nor 9.0.0 is picked silently.
  for (const char* bad : {R"({"platforms":{}})", R"({"version":"2.1","platforms":{}})",
                          R"({"version":"2.1.0"})", R"({"version":"2.1.0","platforms":[]})",
                          "not json", R"({"version":"2.1.0","version":"9.0.0","platforms":{}})"}) {
    EXPECT_FALSE(read_manifest(bad).has_value()) << bad;
  }
}

class Install : public testing::Test {
 protected:
  // The program's file and folder belong to a user other than root (root
  // itself may always write them, so the rename works in the test).
  static constexpr uid_t kUser = 4242;

  // Mode 0751 has execute bits, which a newly created file doesn't get by default, so a
  // replacement that forgot to copy the mode would show.
  Install() {
    folder_ = tmp_.path() / "bin";
    std::filesystem::create_directories(folder_);
    program_ = folder_ / "qzt-desktop";
    test::spill(program_, "old program");
    ::chmod(program_.c_str(), 0751);
  }

  // Returns void because the skip and assert macros leave by a plain return, and they leave only
  // this helper. lchown changes a link itself and not its target; group -1 keeps the group.
  void own(const std::filesystem::path& path, uid_t user) {
    if (::geteuid() != 0 && user != ::geteuid()) GTEST_SKIP() << "needs root to give files away";
    ASSERT_EQ(::lchown(path.c_str(), user, static_cast<gid_t>(-1)), 0);
  }

  test::TempDir tmp_;
  std::filesystem::path folder_;
  std::filesystem::path program_;
};

TEST_F(Install, ReplacesTheFileWithTheOldModeAndLeavesNoTemporaryFile) {
  // Without root the test runs as the current user, so own() never has to give a file away and
  // doesn't skip.
  uid_t user = ::geteuid() == 0 ? kUser : ::geteuid();
  own(program_, user);
  own(folder_, user);
  auto done = install_program(program_, "new program", user);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(test::slurp(program_), "new program");
  struct stat info {};
  ASSERT_EQ(::stat(program_.c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
  EXPECT_EQ(info.st_mode & 07777, 0751u);
  // Counts the folder's entries: a temporary file left behind would make it 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(Install, OnlyTheOwnerOfFileAndFolderWhoIsNotRootReplacesIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  struct Case {
    const char* name;
    uid_t file_owner;
    uid_t folder_owner;
    uid_t user;
  };
  // The test process is root and could write in each case, so the refusal has to come from
  // install_program's own checks on the user it is given. In the first case all owners match and
  // user 0 is still refused.
  const Case cases[] = {
      {"root", 0, 0, 0},
      {"the file belongs to another user", 1000, kUser, kUser},
      {"the folder belongs to another user", kUser, 1000, kUser},
      {"neither", 0, 0, kUser},
  };
  for (const Case& c : cases) {
    own(program_, c.file_owner);
    own(folder_, c.folder_owner);
    auto done = install_program(program_, "new program", c.user);
    ASSERT_FALSE(done.has_value()) << c.name;
    EXPECT_EQ(done.error(), kPackageManagerText) << c.name;
    // The cases share one file, so each has to leave the old content for the next.
    EXPECT_EQ(test::slurp(program_), "old program") << c.name;
  }
  // A link in the program's place is not followed.
  std::filesystem::path link = folder_ / "link";
  std::filesystem::create_symlink(program_, link);
  // File, folder and link all go to kUser, so no owner check can be the cause and only the link
  // itself is left to refuse.
  own(program_, kUser);
  own(folder_, kUser);
  own(link, kUser);
  EXPECT_FALSE(install_program(link, "new", kUser).has_value());
  EXPECT_EQ(test::slurp(program_), "old program");
}

}  // namespace
}  // namespace qzt::update
