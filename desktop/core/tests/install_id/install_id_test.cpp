// The installation id: kept when valid, replaced (owner-only, never written
// through a link) when not, and still given when nothing can be kept.
#include "install_id.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace qzt {
namespace {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qzt-api-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool is_uuid_v4(const std::string& id) {
  static const std::regex pattern(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(id, pattern);
}

TEST(InstallId, ReusesAValidIdAndReplacesAnythingElse) {
  struct Case {
    std::string name;
    std::optional<std::string> content;  // none: no file
    std::optional<std::string> kept;     // none: a new id is made and written
  };
  const std::vector<Case> cases = {
      {"with line end", "abc-1234\n", "abc-1234"},
      {"white space around", " \t9f1c2d3e-aaaa-4bbb-8ccc-0123456789ab\r\n",
       "9f1c2d3e-aaaa-4bbb-8ccc-0123456789ab"},
      {"eight bytes", "ABCD-123", "ABCD-123"},
      {"seven bytes", "abc1234", std::nullopt},
      {"space inside", "abc 12345", std::nullopt},
      {"other character", "abc_12345", std::nullopt},
      {"non-ascii letter", "abc\u00e912345", std::nullopt},
      {"empty", "", std::nullopt},
      {"missing", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto file = dir.path() / "install-id";
    if (c.content) std::ofstream(file, std::ios::binary) << *c.content;
    std::string id = load_install_id(dir.path());
    if (c.kept) {
      EXPECT_EQ(id, *c.kept) << c.name;
      EXPECT_EQ(read_file(file), *c.content) << c.name << ": nothing is written";
    } else {
      EXPECT_TRUE(is_uuid_v4(id)) << c.name << ": " << id;
      EXPECT_EQ(read_file(file), id) << c.name << ": the id alone, no line end";
      EXPECT_EQ(load_install_id(dir.path()), id) << c.name << ": reused at the next start";
    }
  }
}

// A link in the file's place, to a file outside the folder that holds no
// valid id: the new id replaces the link; the file outside keeps its bytes
// and its mode.
TEST(InstallId, ALinkInItsPlaceIsReplacedNotWrittenThrough) {
  struct Case {
    const char* name;
    void (*link)(const std::filesystem::path& target, const std::filesystem::path& link);
  } cases[] = {
      {"symbolic link",
       [](const auto& target, const auto& link) { std::filesystem::create_symlink(target, link); }},
      {"hard link", [](const auto& target,
                       const auto& link) { std::filesystem::create_hard_link(target, link); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir outside, data;
    const auto target = outside.path() / "notes.txt";
    std::ofstream(target, std::ios::binary) << "not an id";
    std::filesystem::permissions(target, std::filesystem::perms(0644));
    const auto file = data.path() / "install-id";
    c.link(target, file);

    std::string id = load_install_id(data.path());
    EXPECT_TRUE(is_uuid_v4(id)) << id;
    EXPECT_EQ(read_file(target), "not an id");
    EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
    EXPECT_EQ(std::filesystem::hard_link_count(file), 1u);
    EXPECT_EQ(read_file(file), id);
  }
}

TEST(InstallId, CreatesTheMissingFolderOwnerOnly) {
  TempDir dir;
  auto data_dir = dir.path() / "a" / "b";
  std::string id = load_install_id(data_dir);
  EXPECT_TRUE(is_uuid_v4(id));
  EXPECT_EQ(read_file(data_dir / "install-id"), id);
  auto perms = std::filesystem::status(data_dir).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  auto file_perms = std::filesystem::status(data_dir / "install-id").permissions();
  EXPECT_EQ(file_perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(InstallId, AReplacedFileBecomesOwnerOnly) {
  TempDir dir;
  auto file = dir.path() / "install-id";
  std::ofstream(file, std::ios::binary) << "bad";
  std::filesystem::permissions(file, std::filesystem::perms(0644));
  std::string id = load_install_id(dir.path());
  EXPECT_EQ(read_file(file), id);
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(InstallId, AFolderThatCannotBeMadeStillGivesAnId) {
  TempDir dir;
  std::ofstream(dir.path() / "blocker") << "a file where the folder should be";
  auto data_dir = dir.path() / "blocker" / "data";
  std::string first = load_install_id(data_dir);
  std::string second = load_install_id(data_dir);
  EXPECT_TRUE(is_uuid_v4(first));
  EXPECT_TRUE(is_uuid_v4(second));
  EXPECT_NE(first, second) << "nothing could be kept, so each start makes another";
}

}  // namespace
}  // namespace qzt
