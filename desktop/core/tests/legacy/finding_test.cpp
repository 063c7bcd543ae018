// Where the previous version's database is looked for: the six candidates
// in their order, the first regular file among them, and the home folder
// taken from the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "legacy/locate.h"
#include "support/temp_dir.h"

namespace qzt {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The parent folders have to exist before the file can be written. An empty file is enough,
// because the search looks at the kind of the entry and not at its content.
void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  test::write_bytes(file, {});
}

TEST(LegacyCandidates, ComeForTheLowerCaseFolderFirstEachUnderAppdataConfigAndLibrary) {
  const std::vector<fs::path> with_appdata = {
      "/ad/qzt-desktop/qzt.db",
      "/h/.config/qzt-desktop/qzt.db",
      "/h/Library/Application Support/qzt-desktop/qzt.db",
      "/ad/QZT Desktop/qzt.db",
      "/h/.config/QZT Desktop/qzt.db",
      "/h/Library/Application Support/QZT Desktop/qzt.db",
  };
  // The folder name is the outer order and the place the inner one, so the three places under
  // qzt-desktop come before the first under QZT Desktop. Without an appdata folder its two entries
  // drop out and the other four keep their order.
  EXPECT_EQ(legacy_candidates("/h", fs::path("/ad")), with_appdata);
  const std::vector<fs::path> without = {
      "/h/.config/qzt-desktop/qzt.db",
      "/h/Library/Application Support/qzt-desktop/qzt.db",
      "/h/.config/QZT Desktop/qzt.db",
      "/h/Library/Application Support/QZT Desktop/qzt.db",
  };
  EXPECT_EQ(legacy_candidates("/h", std::nullopt), without);
}

TEST(FirstLegacyCandidate, TakesTheFirstRegularFileAndPassesOverFoldersAndBrokenLinks) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // relative to the temporary folder
    std::vector<std::string> folders;
    std::vector<std::pair<std::string, std::string>> links;  // link, target
    std::optional<std::string> found;
  };
  // Where a case lays out two entries, the wrong choice is there to be taken: the file of lower
  // rank, or a folder or dead link of higher rank that must not end the search. The last case has
  // the folder but no database in it.
  const Case cases[] = {
      {"both folder names under appdata",
       {"ad/qzt-desktop/qzt.db", "ad/QZT Desktop/qzt.db"},
       {},
       {},
       "ad/qzt-desktop/qzt.db"},
      {".config's qzt-desktop before appdata's QZT Desktop",
       {"h/.config/qzt-desktop/qzt.db", "ad/QZT Desktop/qzt.db"},
       {},
       {},
       "h/.config/qzt-desktop/qzt.db"},
      {"a folder named qzt.db is passed over",
       {"h/Library/Application Support/qzt-desktop/qzt.db"},
       {"ad/qzt-desktop/qzt.db"},
       {},
       "h/Library/Application Support/qzt-desktop/qzt.db"},
      {"a link to a file counts",
       {"elsewhere.db"},
       {},
       {{"ad/QZT Desktop/qzt.db", "elsewhere.db"}},
       "ad/QZT Desktop/qzt.db"},
      {"a broken link does not",
       {"h/.config/QZT Desktop/qzt.db"},
       {},
       {{"ad/qzt-desktop/qzt.db", "missing.db"}},
       "h/.config/QZT Desktop/qzt.db"},
      {"nothing there", {}, {"ad/qzt-desktop"}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, so files of an earlier case cannot be found by a later one.
    TempDir dir;
    for (const auto& file : c.files) touch(dir / file);
    for (const auto& folder : c.folders) fs::create_directories(dir / folder);
    for (const auto& [link, target] : c.links) {
      fs::create_directories((dir / link).parent_path());
      // Creating a link does not need its target to exist, which is how the broken link is made
      // from "missing.db".
      fs::create_symlink(dir / target, dir / link);
    }
    auto found = first_legacy_candidate(dir / "h", dir / "ad");
    if (c.found) {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(*found, dir / *c.found);
    } else {
      // The streamed `*found` is evaluated only when the expectation fails, that is, when there is
      // a value to show.
      EXPECT_FALSE(found.has_value()) << *found;
    }
  }
}

// Sets or unsets the three variables for one case and puts them back after.
class Environment {
 public:
  Environment(std::optional<fs::path> home, std::optional<fs::path> profile,
              std::optional<fs::path> appdata) {
    set("HOME", home);
    set("USERPROFILE", profile);
    set("APPDATA", appdata);
  }
  ~Environment() {
    // Each variable was saved once, before it was changed. One that was unset has to be unset
    // again, since setting it to an empty text would leave it present.
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  void set(const std::string& name, const std::optional<fs::path>& value) {
    // The old value is copied into a string before the variable changes, because the pointer from
    // getenv may no longer be valid after setenv or unsetenv.
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(FindLegacyDb, UsesHomeElseUserProfileAndFindsNothingWithoutEither) {
  TempDir dir;
  touch(dir / "home/.config/qzt-desktop/qzt.db");
  touch(dir / "profile/.config/QZT Desktop/qzt.db");
  touch(dir / "appdata/qzt-desktop/qzt.db");
  struct Case {
    const char* name;
    std::optional<fs::path> home, profile, appdata;
    std::optional<fs::path> found;
  };
  // The three databases exist during all the cases and only the variables differ. In the third
  // case HOME points at the profile folder, which has a database of its own, and appdata's still
  // wins. The last case has a database under appdata but no home folder, so nothing is found.
  const Case cases[] = {
      {"home wins over the profile", dir / "home", dir / "profile", std::nullopt,
       dir / "home/.config/qzt-desktop/qzt.db"},
      {"the profile without home", std::nullopt, dir / "profile", std::nullopt,
       dir / "profile/.config/QZT Desktop/qzt.db"},
      {"appdata comes first", dir / "profile", std::nullopt, dir / "appdata",
       dir / "appdata/qzt-desktop/qzt.db"},
      {"neither home variable: appdata is not looked at", std::nullopt, std::nullopt,
       dir / "appdata", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This must live until the lookup below is done; its destructor puts the variables back at the
    // end of each round, so no case sees the values of another.
    Environment environment(c.home, c.profile, c.appdata);
    EXPECT_EQ(find_legacy_db(), c.found);
  }
}

}  // namespace
}  // namespace qzt
