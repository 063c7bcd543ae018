// Writing filed documents: folders, names that never replace a file, and
// what a failure leaves.
#include "filing/writing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "support/fake_clock.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace qzt {
namespace {

namespace fs = std::filesystem;

// Saves documents into a temporary root and then inspects the disk, not just the returned entry.
// The fixture supplies settings and a request that each test adjusts before it calls
// save_document_file, and the helpers here read, create and list files. Together the tests cover
// where a document goes, how a taken name is numbered, what happens to leftover temporary files,
// and what a failure leaves behind. Several tests place files in the folder first, because the
// result depends on what is already there.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void touch(const fs::path& path, const std::string& text = "old") {
  std::ofstream(path, std::ios::binary) << text;
}

// Directory iteration has no fixed order, so the names are sorted to be compared with a list.
// Hidden files are included, which lets a test notice a leftover temporary file.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class SaveDocumentFile : public ::testing::Test {
 protected:
  // Both groupings are switched off so that a document lands directly in root/Invoices, the path
  // folder() gives. Tests that need a business or month level switch them on again.
  SaveDocumentFile() { settings_.group_by_business = settings_.group_by_month = false; }

  FilingRequest request(std::string name, std::string_view bytes = "content") const {
    FilingRequest r;
    r.bytes = bytes;
    r.suggested_name = std::move(name);
    r.default_ext = "pdf";
    r.saved_at = "2024-05-01T10:00:00.000Z";
    r.activity = "invoices";
    return r;
  }

  fs::path folder() const { return root_ / "Invoices"; }

  test::TempDir dir_;
  // Initialised from dir_, so it must stay declared after it. The root does not exist at first;
  // saving has to create it.
  fs::path root_ = dir_ / "root";
  FilingSettings settings_;
};

TEST_F(SaveDocumentFile, TheEntryDescribesWhatWasWritten) {
  settings_.group_by_business = settings_.group_by_month = true;
  // The key is the activity, "receipts", and the value replaces the folder name only: the file
  // name and the entry still say "receipts".
  settings_.custom_folders = {{"receipts", "Till Receipts"}};
  FilingRequest r = request("", "<html>receipt</html>");
  // With no activity set, the route "/till" decides it, and here that gives "receipts".
  r.activity.reset();
  r.route = "/till";
  r.default_ext = "html";
  r.business_name = "Corner Shop";
  auto entry = save_document_file(root_, settings_, r);
  ASSERT_TRUE(entry.has_value()) << entry.error();
  const fs::path expected_folder = root_ / "Corner Shop" / "Till Receipts" / "2024-05";
  // The levels nest as business, activity folder, month. With no suggested name the file is called
  // after the activity and the day. The size is in bytes: 6 for the opening tag, 7 for the word
  // and 7 for the closing tag make 20.
  EXPECT_EQ(*entry, (SavedEntry{(expected_folder / "receipts-2024-05-01.html").string(),
                                expected_folder.string(), "receipts-2024-05-01.html", "receipts",
                                "Till Receipts", 20, "2024-05-01T10:00:00.000Z"}));
  EXPECT_EQ(slurp(entry->path), "<html>receipt</html>");
}

TEST_F(SaveDocumentFile, TheSaveTimeGivesTheMonthAndTheDayOnlyWhenWhole) {
  settings_.group_by_month = true;
  struct Case {
    std::string saved_at;
    fs::path expected;  // relative to the root
  };
  // The month folder needs the shape "2024-05" at the start, and the day is the first ten
  // characters. "2024-05" has a month but only seven characters, so the name says "today".
  // "20240501T1000" has no month, yet its first ten characters, "20240501T1", still go into the
  // name.
  const Case cases[] = {
      {"2024-05-01T10:00:00.000Z", "Receipts/2024-05/receipts-2024-05-01.pdf"},
      {"2024-05", "Receipts/2024-05/receipts-today.pdf"},
      {"20240501T1000", "Receipts/receipts-20240501T1.pdf"},
      {"", "Receipts/receipts-today.pdf"},
  };
  for (const auto& c : cases) {
    FilingRequest r = request("");
    r.activity = "receipts";
    r.saved_at = c.saved_at;
    auto entry = save_document_file(root_, settings_, r);
    ASSERT_TRUE(entry.has_value()) << entry.error();
    EXPECT_EQ(entry->path, (root_ / c.expected).string()) << c.saved_at;
  }
}

TEST_F(SaveDocumentFile, TakenNamesGetTheNextNumberBeforeTheLastDot) {
  struct Step {
    std::string suggested, expected;
  };
  // The steps share one folder and must run in this order, as each name depends on the files saved
  // before it. "notes" first becomes "notes.pdf", so the later "notes.pdf" finds that name taken.
  const Step steps[] = {
      {"a.pdf", "a.pdf"},
      {"a.pdf", "a-2.pdf"},
      {"a.pdf", "a-3.pdf"},
      {"archive.tar.gz", "archive.tar.gz"},
      {"archive.tar.gz", "archive.tar-2.gz"},
      {"notes", "notes.pdf"},
      {"notes.pdf", "notes-2.pdf"},
  };
  for (const auto& s : steps) {
    // The content is the expected name, so reading the file back shows that each save reached its
    // own file and left the earlier ones alone.
    auto entry = save_document_file(root_, settings_, request(s.suggested, s.expected));
    ASSERT_TRUE(entry.has_value()) << entry.error();
    EXPECT_EQ(entry->filename, s.expected);
    EXPECT_EQ(slurp(entry->path), s.expected);
  }
}

TEST_F(SaveDocumentFile, ALinkInTheNamesPlaceIsNeverFollowed) {
  fs::create_directories(folder());
  const fs::path target = dir_ / "outside.pdf";
  // A check that follows links would report this name as free, since the target does not exist.
  // The link itself must count as a taken name, or the save would create the target outside the
  // folder.
  fs::create_symlink(target, folder() / "a.pdf");  // dangling
  fs::create_symlink(dir_ / "missing-dir" / "x.pdf", folder() / "a-2.pdf");
  auto entry = save_document_file(root_, settings_, request("a.pdf", "new"));
  ASSERT_TRUE(entry.has_value()) << entry.error();
  EXPECT_EQ(entry->filename, "a-3.pdf");
  EXPECT_FALSE(fs::exists(target)) << "nothing written through the link";
  EXPECT_TRUE(fs::is_symlink(folder() / "a.pdf"));
}

TEST_F(SaveDocumentFile, SavesOfOneNameAtOnceEachGetTheirOwnFile) {
  constexpr int kSavers = 16;
  std::vector<std::string> contents(kSavers), paths(kSavers), errors;
  // Each saver gets its own letter and length, from 2000 to 2015 bytes, so mixed or shortened
  // content would show up in the comparison.
  for (int i = 0; i < kSavers; ++i) contents[i] = std::string(2000 + i, static_cast<char>('a' + i));
  std::vector<std::thread> savers;
  std::mutex mutex;
  for (int i = 0; i < kSavers; ++i) {
    savers.emplace_back([&, i] {
      auto entry = save_document_file(root_, settings_, request("same.pdf", contents[i]));
      // The lock is taken only after the save has returned. Holding it earlier would make the
      // saves run one after another and the test would no longer exercise the race for a name.
      std::lock_guard lock(mutex);
      if (entry) {
        paths[i] = entry->path;
      } else {
        errors.push_back(entry.error());
      }
    });
  }
  for (auto& saver : savers) saver.join();
  ASSERT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), size_t{kSavers});
  for (int i = 0; i < kSavers; ++i) EXPECT_EQ(slurp(paths[i]), contents[i]) << paths[i];
  // Exactly one file for each saver also means that no temporary file stayed behind.
  EXPECT_EQ(names_in(folder()).size(), size_t{kSavers});
}

// A filing ended before its move leaves its temporary file in the folder;
// the next filing there removes such files once they have gone unchanged for
// a minute, and keeps a fresh one (another filing's, at work) and every file
// of another pattern.
TEST_F(SaveDocumentFile, LeftoversOfEndedFilingsAreRemovedAndAFreshOneKept) {
  fs::create_directories(folder());
  // Two minutes is past the one-minute age at which a leftover may be removed.
  const time_t old = ::time(nullptr) - 2 * 60;
  struct Case {
    const char* name;
    bool old;
    bool kept;
  } cases[] = {
      {".qzt-0123456789abcdef.tmp", true, false},
      {".qzt-fedcba9876543210.tmp", true, false},
      {".qzt-00112233445566ff.tmp", false, true},  // being written
      {".qzt-0123456789ABCDEF.tmp", true, true},
      {".qzt-0123.tmp", true, true},
      {".qzt-0123456789abcdef.tmp.pdf", true, true},
      {"receipt.tmp", true, true},
      {"qzt-shop-live.sql.tmp", true, true},  // the SQL backup's
      {"a.pdf", true, true},
  };
  for (const Case& c : cases) {
    touch(folder() / c.name);
    if (c.old) {
      // The first value is the access time and the second the modification time. This must follow
      // touch(), because writing the file sets its modification time to now.
      const struct timespec times[2] = {{old, 0}, {old, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (folder() / c.name).c_str(), times, 0), 0);
    }
  }
  auto entry = save_document_file(root_, settings_, request("b.pdf", "new"));
  ASSERT_TRUE(entry.has_value()) << entry.error();
  std::vector<std::string> expected{"b.pdf"};
  for (const Case& c : cases) {
    if (c.kept) expected.push_back(c.name);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(folder()), expected);
}

// The sweep reads the folder at its first filing in the run only, so that
// filing into a folder of many receipts costs what filing into an empty one
// does: a leftover that turns up later (another program's) waits for the
// next run.
TEST_F(SaveDocumentFile, AFolderIsReadForLeftoversAtItsFirstFilingInTheRunOnly) {
  fs::create_directories(folder());
  // This first save uses up the folder's one sweep, so the file planted next is not looked at even
  // though it is old enough and fits the pattern.
  ASSERT_TRUE(save_document_file(root_, settings_, request("a.pdf")).has_value());
  const std::string later = ".qzt-0123456789abcdef.tmp";
  touch(folder() / later);
  const time_t old = ::time(nullptr) - 2 * 60;
  const struct timespec times[2] = {{old, 0}, {old, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder() / later).c_str(), times, 0), 0);
  ASSERT_TRUE(save_document_file(root_, settings_, request("b.pdf")).has_value());
  // A dot sorts before the letters, so the leftover comes first.
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{later, "a.pdf", "b.pdf"}));
}

TEST_F(SaveDocumentFile, AfterTheLastNumberTheTimeInMillisecondsAndThenAFailure) {
  fs::create_directories(folder());
  touch(folder() / "r.pdf");
  // Together with r.pdf this takes every name up to r-9999.pdf, so no number is left to try.
  for (int n = 2; n <= 9999; ++n) touch(folder() / ("r-" + std::to_string(n) + ".pdf"));
  // The clock stands still, which makes the name built from the time predictable. It is declared
  // before the scope that installs it and so outlives that scope.
  FakeClock clock(std::chrono::system_clock::time_point(std::chrono::milliseconds(1714557600123)));
  ScopedProcessClock scoped(clock);
  auto entry = save_document_file(root_, settings_, request("r.pdf", "new"));
  ASSERT_TRUE(entry.has_value()) << entry.error();
  EXPECT_EQ(entry->filename, "r-1714557600123.pdf");
  EXPECT_EQ(slurp(entry->path), "new");

  // The time has not moved on, so the same name is tried again and is now taken. The save then
  // fails instead of replacing the file.
  auto taken = save_document_file(root_, settings_, request("r.pdf", "newer"));
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error(), "Couldn't save " + (folder() / "r-1714557600123.pdf").string() +
                               ": File exists (os error 17)");
  EXPECT_EQ(slurp(entry->path), "new") << "the file that was there stays";
}

TEST_F(SaveDocumentFile, AFolderThatCannotBeMadeWritesNothing) {
  // A plain file stands where a parent folder is needed, so creating the folders fails with "Not a
  // directory".
  touch(dir_ / "file");
  auto entry = save_document_file(dir_ / "file" / "root", settings_, request("a.pdf"));
  ASSERT_FALSE(entry.has_value());
  EXPECT_EQ(entry.error(), "Couldn't create folder " +
                               (dir_ / "file" / "root" / "Invoices").string() +
                               ": Not a directory (os error 20)");
}

TEST_F(SaveDocumentFile, AFailedWriteLeavesNoPartOfTheFile) {
  const std::string big(100000, 'x');
  // Declared outside the block so that the result outlives the limit, which is lifted before the
  // checks run. The document has 100000 bytes against a limit of 4096, so the write fails part of
  // the way through.
  std::expected<SavedEntry, std::string> entry;
  {
    test::FileSizeLimit limit(4096);
    entry = save_document_file(root_, settings_, request("big.pdf", big));
  }
  ASSERT_FALSE(entry.has_value());
  EXPECT_EQ(entry.error(),
            "Couldn't save " + (folder() / "big.pdf").string() + ": File too large (os error 27)");
  EXPECT_TRUE(fs::is_directory(folder())) << "the folders stay";
  // Neither the document nor its temporary file may remain.
  EXPECT_TRUE(names_in(folder()).empty());
}

}  // namespace
}  // namespace qzt
