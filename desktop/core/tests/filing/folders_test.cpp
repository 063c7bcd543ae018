// The filing tree: Documents folder, root, category folders, and creating
// and listing them.
#include "filing/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace qzt {
namespace {

namespace fs = std::filesystem;

// Follows a filing path from its base to its last folder: the user's documents folder, the root
// under it, then business, category and month. The early tests compute paths from settings and
// text, while the later ones list and create real folders under a temporary directory. Listing
// only reports what is there, whereas ensuring creates the tree and answers with the same kind of
// entries, so the two are compared on one tree. This helper writes the files those tests need,
// making parent folders first; its stream is a temporary, so the text is flushed and closed before
// the next statement reads it.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(DocumentsDir, UserDirsThenHomeThenDataFolder) {
  test::TempDir dir;
  // Not created before the table runs, so the expected paths under it show that the answer does
  // not depend on the folder being there.
  const fs::path home = dir / "home";
  const fs::path data = dir / "data";
  const std::string config = (dir / "config").string();
  struct Case {
    std::string user_dirs;  // empty: no file
    fs::path expected;
  };
  // The last valid-looking entry wins, so A then B gives B. A trailing slash is dropped, and
  // backslash escapes are undone inside the quotes. "$HOME" counts only as a whole name, so
  // "$HOMEWORK/x" is passed over like a relative path, and both end at the default. A missing end
  // quote still yields the rest of the text.
  const Case cases[] = {
      {"", home / "Documents"},
      {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
       home / "Dokumente"},
      {"  XDG_DOCUMENTS_DIR = \"/srv/docs/\"\n", "/srv/docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/My\\\"Docs\\\\\"\n", home / "My\"Docs\\"},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", home},
      {"XDG_DOCUMENTS_DIR=\"$HOME/A\"\nXDG_DOCUMENTS_DIR=\"$HOME/B\"\n", home / "B"},
      {"XDG_DOCUMENTS_DIR=\"relative/docs\"\n", home / "Documents"},
      {"XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"\n", home / "Documents"},
      {"#XDG_DOCUMENTS_DIR=\"/commented\"\n", home / "Documents"},
      {"XDG_DOCUMENTS_DIR_X=\"/other\"\n", home / "Documents"},
      {"XDG_DOCUMENTS_DIR=\"/no end quote", "/no end quote"},
  };
  for (const auto& c : cases) {
    // Clears the previous row's file, or the row without one would read it. Removing a file that
    // is not there is no error, which the first row relies on.
    fs::remove(fs::path(config) / "user-dirs.dirs");
    if (!c.user_dirs.empty()) write_text(fs::path(config) / "user-dirs.dirs", c.user_dirs);
    EXPECT_EQ(documents_dir_from(home.c_str(), config.c_str(), data), c.expected) << c.user_dirs;
  }
  // Without XDG_CONFIG_HOME the file is looked for in $HOME/.config.
  write_text(home / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
  EXPECT_EQ(documents_dir_from(home.c_str(), nullptr, data), home / "Papers");
  // A relative config folder is treated as if none were given, so the file under home is read
  // again.
  EXPECT_EQ(documents_dir_from(home.c_str(), "relative", data), home / "Papers");
  // Without a usable HOME, a "$HOME" entry cannot be used: the data folder's.
  write_text(fs::path(config) / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
  // The config file is found here, but its entry needs a home folder that is not known.
  EXPECT_EQ(documents_dir_from(nullptr, config.c_str(), data), data / "Documents");
  EXPECT_EQ(documents_dir_from("", nullptr, data), data / "Documents");
  // A relative home is as unusable as a null or empty one.
  EXPECT_EQ(documents_dir_from("home", nullptr, data), data / "Documents");
}

TEST(FilingRoot, TrimmedRootDirElseTheDefault) {
  const fs::path documents = "/home/u/Documents";
  FilingSettings settings;
  EXPECT_EQ(resolve_root(settings, documents), "/home/u/Documents/Quorvel");
  // The no-break space counts as blank too. A blank root must not become a path of its own; a real
  // one is used as it stands, without "Quorvel" added.
  for (const char* blank : {"", "   ", "\t\u00A0"}) {
    settings.root_dir = blank;
    EXPECT_EQ(resolve_root(settings, documents), "/home/u/Documents/Quorvel");
  }
  settings.root_dir = "  /srv/filing  ";
  EXPECT_EQ(resolve_root(settings, documents), "/srv/filing");
}

// The month is the first seven bytes, with "-" as the fifth. "2024-5" has only six, and in the row
// with the accented letter the seventh byte is the first half of a two-byte character.
TEST(FilingRoot, MonthOfTheSaveTime) {
  EXPECT_EQ(month_of("2024-05-01T10:00:00.000Z"), "2024-05");
  EXPECT_EQ(month_of("2024-05"), "2024-05");
  EXPECT_EQ(month_of("2024-5"), std::nullopt);
  EXPECT_EQ(month_of("20240501"), std::nullopt);      // the fifth byte is no "-"
  EXPECT_EQ(month_of("2024-0\u00E9"), std::nullopt);  // a character cut in two
  EXPECT_EQ(month_of(""), std::nullopt);
}

TEST(CategoryFolders, BusinessAndMonthOnlyWhenGroupedGivenAndNotEmpty) {
  const fs::path root = "/r";
  FilingSettings settings;
  struct Case {
    bool by_business, by_month;
    std::optional<std::string> business, month;
    fs::path expected;
  };
  // Business and month are cleaned like folder names, so "../../etc" shrinks to "etc" and cannot
  // climb out of the root. Names made only of dots vanish, and their level is left out instead of
  // becoming an empty folder.
  const Case cases[] = {
      {true, true, "Corner: Shop", "2024-05", "/r/Corner- Shop/Receipts/2024-05"},
      {false, true, "Corner Shop", "2024-05", "/r/Receipts/2024-05"},
      {true, false, "Corner Shop", "2024-05", "/r/Corner Shop/Receipts"},
      {true, true, std::nullopt, std::nullopt, "/r/Receipts"},
      {true, true, "...", "..", "/r/Receipts"},
      {true, true, "../../etc", "2024-05", "/r/etc/Receipts/2024-05"},
  };
  for (const auto& c : cases) {
    settings.group_by_business = c.by_business;
    settings.group_by_month = c.by_month;
    EXPECT_EQ(category_folder(root, settings, c.business, DocCategory::receipts, c.month),
              c.expected);
  }
}

TEST(CategoryFolders, ListedInOrderCreatedOnceAndWithoutMonths) {
  test::TempDir dir;
  const fs::path root = dir / "root";
  FilingSettings settings;
  settings.custom_folders = {{"tax", "Taxes"}};
  auto listed = list_category_folders(root, settings, "Shop", "2024-05");
  ASSERT_EQ(listed.size(), 12u);
  EXPECT_FALSE(fs::exists(root)) << "listing creates nothing";
  for (const auto& entry : listed) EXPECT_FALSE(entry.exists) << entry.key;
  // Entries follow the category table, where tax is the tenth key, hence index 9.
  EXPECT_EQ(listed[9].key, "tax");
  EXPECT_EQ(listed[9].folder_name, "Taxes");
  EXPECT_EQ(listed[9].default_name, "Tax & EFRIS");
  EXPECT_EQ(listed[9].path, (root / "Shop" / "Taxes").string()) << "never the month";

  // The month folders are made on disk, but each entry's path still stops at the category, so the
  // check below adds the month itself.
  auto made = ensure_category_folders(root, settings, "Shop", "2024-05");
  ASSERT_TRUE(made.has_value()) << made.error();
  for (const auto& entry : *made) {
    EXPECT_TRUE(entry.exists) << entry.key;
    EXPECT_TRUE(fs::is_directory(fs::path(entry.path) / "2024-05")) << entry.key;
  }
  auto again = ensure_category_folders(root, settings, "Shop", "2024-05");
  ASSERT_TRUE(again.has_value());
  // A second run over an existing tree succeeds and answers the same entries.
  EXPECT_EQ(*again, *made);

  // A file named like a category folder is no folder; a link to a folder is one.
  fs::remove_all(root / "Shop" / "Invoices");
  write_text(root / "Shop" / "Invoices", "x");
  // The real folder has to go first, as a link cannot be made over an existing name.
  fs::remove_all(root / "Shop" / "Receipts");
  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", root / "Shop" / "Receipts");
  listed = list_category_folders(root, settings, "Shop", std::nullopt);
  EXPECT_TRUE(listed[0].exists);
  EXPECT_FALSE(listed[1].exists);
  // Receipts passes through its link, but Invoices is a file, so the month below it fails with
  // code 20. The message names the full month path, not just the category.
  auto blocked = ensure_category_folders(root, settings, "Shop", "2024-05");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), "Couldn't create " +
                                 (root / "Shop" / "Invoices" / "2024-05").string() +
                                 ": Not a directory (os error 20)");
}

TEST(CategoryFolders, ARootThatCannotBeMadeIsNamed) {
  test::TempDir dir;
  write_text(dir / "file", "x");
  // The root is named in the error, not a category folder below it. Here a file stands above the
  // root, giving code 20; in the next call the root itself is the file, giving code 17.
  auto made =
      ensure_category_folders(dir / "file" / "root", FilingSettings{}, std::nullopt, std::nullopt);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), "Couldn't create " + (dir / "file" / "root").string() +
                              ": Not a directory (os error 20)");
  auto on_file =
      ensure_category_folders(dir / "file", FilingSettings{}, std::nullopt, std::nullopt);
  ASSERT_FALSE(on_file.has_value());
  EXPECT_EQ(on_file.error(),
            "Couldn't create " + (dir / "file").string() + ": File exists (os error 17)");
}

}  // namespace
}  // namespace qzt
