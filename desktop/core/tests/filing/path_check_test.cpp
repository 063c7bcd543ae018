// Resolved forms of paths and the component-wise comparisons behind the
// opening check.
#include "filing/path_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace qzt {
namespace {

namespace fs = std::filesystem;

// Checks how paths are compared and resolved before a file is opened. lies_within and
// same_components compare whole components of the text, while resolved_target works on the real
// file system and follows links. The second test therefore builds a small tree with a link that
// leads out of its root.
TEST(PathCheck, ComponentsMatchWhole) {
  struct Case {
    fs::path path, base;
    bool within;
  };
  // "/a/b2" begins with the text "/a/b" but is another folder, so a plain prefix test would fail
  // here. An empty base contains nothing.
  const Case cases[] = {
      {"/a/b", "/a/b", true},  {"/a/b/c.pdf", "/a/b", true}, {"/a/b/", "/a/b", true},
      {"/a/b", "/a/b/", true}, {"/a/b2", "/a/b", false},     {"/a/b2/c", "/a/b", false},
      {"/a", "/a/b", false},   {"/A/b", "/a/b", false},      {"/x", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lies_within(c.path, c.base), c.within) << c.path << " in " << c.base;
  }
  EXPECT_TRUE(same_components("/a//b/./c/", "/a/b/c"));
  EXPECT_FALSE(same_components("/a/B/c", "/a/b/c"));
  // A backslash is an ordinary character in a name here, not a separator.
  EXPECT_FALSE(same_components("/a/b\\c", "/a/b/c"));
}

TEST(PathCheck, ResolvedFormsFollowLinksAndRefuseDotDot) {
  test::TempDir dir;
  // The temporary folder may itself be reached through a link, so the expected paths start from
  // its resolved form.
  const fs::path real = fs::canonical(dir.path());
  fs::create_directories(real / "root" / "in");
  fs::create_directories(real / "outside");
  fs::create_directory_symlink(real / "outside", real / "root" / "out");
  struct Case {
    std::string path;
    std::optional<fs::path> expected;
  };
  const std::string root = (real / "root").string();
  // Parts that do not exist yet are kept after the resolved existing part. Any ".." gives no
  // result, even "/../root/in", which would end inside the root.
  const Case cases[] = {
      {root, real / "root"},
      {root + "/in/missing/deeper", real / "root" / "in" / "missing" / "deeper"},
      {root + "/./in//x.pdf", real / "root" / "in" / "x.pdf"},
      {root + "/out", real / "outside"},
      {root + "/out/missing", real / "outside" / "missing"},
      {root + "/../root/in", std::nullopt},
      {root + "/in/../../outside", std::nullopt},
      {root + "/missing/../../outside", std::nullopt},
      {"..", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolved_target(c.path), c.expected) << c.path;

  // A relative path is taken from the working folder.
  const fs::path before = fs::current_path();
  // The working folder belongs to the whole process, so it is put back below; EXPECT_EQ does not
  // return on failure, so that line is reached.
  fs::current_path(real / "root");
  EXPECT_EQ(resolved_target("in/x.pdf"), real / "root" / "in" / "x.pdf");
  fs::current_path(before);
}

}  // namespace
}  // namespace qzt
