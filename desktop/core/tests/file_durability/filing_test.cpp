// A filed document is answered only once a power cut can no longer take it:
// whole under its final name, in folders that are there too, and never
// under that name while still being written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "file_durability/disk_journal.h"
#include "filing/writing.h"
#include "support/temp_dir.h"

namespace qzt {
namespace {

namespace fs = std::filesystem;
namespace disk = test::disk;

std::string slurp(const fs::path& path) {
  // Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty
  // string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no set order, so the names are sorted to be comparable with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

// Gives each test its own temporary folder and a request whose outcome is known. root_ is not
// created here, so each test decides which folders exist before the save.
class FiledDocument : public ::testing::Test {
 protected:
  FiledDocument() { settings_.group_by_business = false; }

  FilingRequest request(std::string name) const {
    FilingRequest r;
    r.bytes = bytes_;
    r.suggested_name = std::move(name);
    r.default_ext = "html";
    r.saved_at = "2024-05-01T10:00:00.000Z";
    r.activity = "receipts";
    return r;
  }

  // Must stay in step with request(): "receipts" and the 2024-05 of saved_at lead to
  // Receipts/2024-05.
  fs::path month() const { return root_ / "Receipts" / "2024-05"; }

  test::TempDir dir_;
  // Built from dir_, so it has to be declared after it.
  fs::path root_ = dir_ / "Quorvel";
  FilingSettings settings_;
  std::string bytes_ = std::string(64 * 1024, 'r');
};

TEST_F(FiledDocument, IsWholeUnderItsNameAfterAPowerCutOnceAnswered) {
  struct Case {
    const char* name;
    fs::path there;  // made before the save, under the test's folder
    const char* taken;
    const char* expected;
  } cases[] = {
      {"into folders that are there", "Quorvel/Receipts/2024-05", nullptr, "r.html"},
      {"into a new month folder", "Quorvel/Receipts", nullptr, "r.html"},
      {"into a new root", "", nullptr, "r.html"},
      {"beside a file of its name", "Quorvel/Receipts/2024-05", "r.html", "r-2.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    // With an empty path nothing is made, so Quorvel, Receipts and 2024-05 are all new names, and
    // each needs a sync of the folder above it.
    if (!c.there.empty()) fs::create_directories(dir_ / c.there);
    if (c.taken) std::ofstream(month() / c.taken) << "older";
    // Starts after the setup, so folders and files made above count as there before. It ends with
    // each pass, which keeps the next remove_all out of the journal.
    disk::Recording recording;
    auto entry = save_document_file(root_, settings_, request("r.html"));
    ASSERT_TRUE(entry.has_value()) << entry.error();
    EXPECT_EQ(entry->path, (month() / c.expected).string());
    EXPECT_EQ(disk::whole_after_power_cut(entry->path), "");
    EXPECT_EQ(disk::whole_whenever_named(entry->path), "");
    std::vector<std::string> expected_names = {c.expected};
    if (c.taken) expected_names.push_back(c.taken);
    std::sort(expected_names.begin(), expected_names.end());
    // Comparing the full listing also catches a temporary file left behind.
    EXPECT_EQ(names_in(month()), expected_names) << "nothing else is left in the folder";
  }
}

TEST_F(FiledDocument, FileSystemsThatCannotMoveWithoutReplacingStillKeepItWhole) {
  struct Case {
    const char* name;
    bool links;        // the file system has hard links
    bool named_whole;  // no reader finds part of it under its name
  } cases[] = {
      {"with hard links", true, true},
      {"without hard links either", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directories(month());
    std::ofstream(month() / "r.html") << "older";
    disk::Recording recording;
    // Set again in each pass, because the end of a Recording clears both refusals.
    disk::refuse_moves_without_replacing(true);
    disk::refuse_links(!c.links);
    auto entry = save_document_file(root_, settings_, request("r.html"));
    ASSERT_TRUE(entry.has_value()) << entry.error();
    EXPECT_EQ(entry->filename, "r-2.html");
    EXPECT_EQ(disk::whole_after_power_cut(entry->path), "");
    // Works both ways: without hard links the query has to report a loss, while the check above
    // still demands that the answered file survives a power cut.
    EXPECT_EQ(disk::whole_whenever_named(entry->path).empty(), c.named_whole);
    // '-' sorts before '.', so r-2.html comes first.
    EXPECT_EQ(names_in(month()), (std::vector<std::string>{"r-2.html", "r.html"}));
    EXPECT_EQ(slurp(month() / "r.html"), "older");
    EXPECT_EQ(slurp(entry->path), bytes_);
  }
}

TEST_F(FiledDocument, AFailedSyncFailsTheSaveAndLeavesNothing) {
  struct Case {
    const char* name;
    bool folder_itself;
  } cases[] = {
      {"the document's sync", false},
      {"the folder's sync", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directories(month());
    disk::Recording recording;
    // Has to follow the Recording, whose constructor drops any planned failure.
    disk::fail_next_sync(month(), c.folder_itself, EIO);
    auto entry = save_document_file(root_, settings_, request("r.html"));
    ASSERT_FALSE(entry.has_value());
    // EIO is 5 on Linux. The message names the final path, r.html, whichever of the two syncs
    // failed.
    EXPECT_EQ(entry.error(), "Couldn't save " + (month() / "r.html").string() +
                                 ": Input/output error (os error 5)");
    // The month folder was made before the save and stays, but neither the document nor a
    // temporary file may remain in it.
    EXPECT_TRUE(names_in(month()).empty());
  }
}

}  // namespace
}  // namespace qzt
