// Filing a document through save_document and the recent-saves list.
#include "app/filing/save_document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "db/meta.h"
#include "db/meta_keys.h"
#include "json/json.h"
#include "support/filing_fixture.h"
#include "timefmt.h"

namespace qzt {
namespace {

// Files documents through save_document and checks its three effects: the file on disk, the entry
// in the recent-saves list and the event that announces it. save() fixes everything but the name,
// the bytes and the quiet flag. store_recent and stored_recent go past the list's own functions to
// the stored text, so a test can plant unreadable text or compare exactly what was written; both
// need a signed-in session, whose store holds the list.
class SaveDocument : public testing::FilingFixture {
 protected:
  std::expected<SavedEntry, std::string> save(std::string name, bool quiet = false,
                                              std::string_view bytes = "doc") {
    return save_document(*app_, DocumentToFile{bytes, std::move(name), "pdf", "invoices", {}, {}},
                         quiet);
  }

  void store_recent(std::optional<std::string> text) {
    auto session = current_session(state());
    ASSERT_TRUE(meta_set(*session->db.lock(), meta_key::kDeviceRecentSaves, text).has_value());
  }
  // A failed read and a missing value both come back as none.
  std::optional<std::string> stored_recent() {
    auto session = current_session(state());
    return meta_get(*session->db.lock(), meta_key::kDeviceRecentSaves).value_or(std::nullopt);
  }

  // The first seven characters of the time are year and month: "2031-04-09T..." gives "2031-04",
  // the name of the innermost folder.
  std::string month() const { return now_rfc3339().substr(0, 7); }
};

TEST_F(SaveDocument, SignedInItIsFiledUnderTheBusinessListedAndAnnounced) {
  sign_in();
  auto entry = save("inv-1.pdf");
  ASSERT_TRUE(entry.has_value()) << entry.error();
  // Below the root the levels are business, activity and month.
  const auto folder = default_root() / "Corner Shop" / "Invoices" / month();
  EXPECT_EQ(entry->path, (folder / "inv-1.pdf").string());
  EXPECT_EQ(testing::read_file(entry->path), "doc");
  EXPECT_EQ(recent_paths(), std::vector<std::string>{entry->path});
  // The event carries the same JSON text as the list's element; the stored list only wraps it in
  // an array.
  EXPECT_EQ(saved_events(), std::vector<std::string>{json::write(*entry)});
  EXPECT_EQ(stored_recent(), json::write(std::vector<SavedEntry>{*entry}));
}

TEST_F(SaveDocument, QuietOnlyKeepsTheEventBack) {
  sign_in();
  auto entry = save("inv-1.pdf", true);
  ASSERT_TRUE(entry.has_value()) << entry.error();
  EXPECT_TRUE(std::filesystem::exists(entry->path));
  EXPECT_EQ(recent_paths(), std::vector<std::string>{entry->path});
  EXPECT_TRUE(saved_events().empty());
}

TEST_F(SaveDocument, SignedOutOrWithoutABusinessThereIsNoBusinessFolder) {
  auto signed_out = save("a.pdf");
  ASSERT_TRUE(signed_out.has_value()) << signed_out.error();
  EXPECT_EQ(signed_out->folder, (default_root() / "Invoices" / month()).string());
  EXPECT_EQ(saved_events().size(), 1u) << "announced";
  // The list lives in the session's store, so a signed-out save has nowhere to be listed.
  EXPECT_TRUE(recent_saves(state()).empty()) << "not listed";

  sign_in(std::nullopt);
  auto no_business = save("b.pdf");
  ASSERT_TRUE(no_business.has_value()) << no_business.error();
  EXPECT_EQ(no_business->folder, (default_root() / "Invoices" / month()).string());
  // Only the second file: signing in does not bring in the save made before it.
  EXPECT_EQ(recent_paths(), std::vector<std::string>{no_business->path});
  EXPECT_EQ(saved_events().size(), 2u);
}

TEST_F(SaveDocument, TheListKeepsTheThirtyNewestFirst) {
  sign_in();
  std::vector<std::string> paths;
  // One save more than the list holds, doc-0 to doc-30. Each path goes to the front of the
  // expected list, which therefore runs newest first.
  for (int i = 0; i < 31; ++i) {
    auto entry = save("doc-" + std::to_string(i) + ".pdf", true);
    ASSERT_TRUE(entry.has_value()) << entry.error();
    paths.insert(paths.begin(), entry->path);
  }
  paths.pop_back();  // doc-0, the oldest, is gone
  EXPECT_EQ(recent_paths(), paths);
}

TEST_F(SaveDocument, OnePathIsListedOnceAndFirst) {
  sign_in();
  // Entries made by hand will do: remembering one does not require its file to exist.
  const SavedEntry a{"/x/a.pdf", "/x", "a.pdf", "documents", "Documents & Exports", 1, "t1"};
  const SavedEntry b{"/x/b.pdf", "/x", "b.pdf", "documents", "Documents & Exports", 2, "t2"};
  SavedEntry a_again = a;
  a_again.saved_at = "t3";
  SavedEntry other_case = a;
  other_case.path = "/x/A.pdf";
  // After a and b the list is b, a. The second a has the same path, so it replaces the first and
  // moves to the front: a_again, b. "/x/A.pdf" differs in case, so it is a path of its own and
  // goes before both.
  for (const auto& entry : {a, b, a_again, other_case}) remember_saved_entry(state(), entry);
  EXPECT_EQ(recent_saves(state()), (std::vector<SavedEntry>{other_case, a_again, b}));
}

TEST_F(SaveDocument, AnUnreadableListReadsEmptyAndIsReplaced) {
  sign_in();
  const SavedEntry entry{"/x/a.pdf", "/x", "a.pdf", "documents", "Documents & Exports", 1, "t"};
  const std::string good = json::write(entry);
  // One bad element spoils the whole list, even after a good one as in the third case. A negative
  // size is refused, and the array form must have exactly seven values.
  const std::string cases[] = {
      "not json",
      "{}",
      "[" + good +
          R"(,{"path":"/p","folder":"/","filename":"p","activity":"documents",)"
          R"("activity_folder":"D","bytes":1}])",  // no saved_at
      R"([{"path":"/p","folder":"/","filename":"p","activity":"documents",)"
      R"("activity_folder":"D","bytes":-1,"saved_at":"t"}])",
      R"([["/p","/","p","documents","D",1]])",  // six of seven values
  };
  for (const auto& text : cases) {
    store_recent(text);
    EXPECT_TRUE(recent_saves(state()).empty()) << text;
  }
  store_recent(R"([["/p","/","p","documents","D",1,"t",1]])");
  EXPECT_TRUE(recent_saves(state()).empty()) << "eight values";
  // The eight-value text is still stored here, so the new entry must start a fresh list in its
  // place.
  remember_saved_entry(state(), entry);
  EXPECT_EQ(stored_recent(), "[" + good + "]");
  // The array form of an element reads too.
  store_recent(R"([["/p","/","p","documents","D",1,"t"]])");
  ASSERT_EQ(recent_saves(state()).size(), 1u);
  EXPECT_EQ(recent_saves(state())[0].path, "/p");
}

TEST_F(SaveDocument, AFailedSaveChangesNothing) {
  sign_in();
  auto first = save("a.pdf", true);
  ASSERT_TRUE(first.has_value());
  const auto before = stored_recent();
  // A plain file in the root's path makes creating the folder fail whatever the user's rights.
  testing::write_file(home_.path() / "file", "x");
  use_settings({{"root_dir", (home_.path() / "file" / "root").string()}});
  auto failed = save("b.pdf");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("Couldn't create folder " +
                                         (home_.path() / "file" / "root").string()))
      << failed.error();
  EXPECT_TRUE(failed.error().ends_with(": Not a directory (os error 20)")) << failed.error();
  // Compares the raw text, so not even a rewrite of the first entry goes unnoticed.
  EXPECT_EQ(stored_recent(), before);
  EXPECT_TRUE(saved_events().empty());
}

TEST_F(SaveDocument, SavesAtOnceAreAllListed) {
  sign_in();
  constexpr int kSavers = 12;
  std::vector<std::thread> savers;
  // Everyone asks for the same name with a different length, 100 to 111 bytes, so each needs a
  // path of its own, and no update of the list may overwrite another's.
  for (int i = 0; i < kSavers; ++i) {
    savers.emplace_back([this, i] {
      // The temporary string lives until save returns, which is long enough for the view that save
      // takes of it.
      auto entry = save("same.pdf", true, std::string(100 + i, 'x'));
      EXPECT_TRUE(entry.has_value());
    });
  }
  for (auto& saver : savers) saver.join();
  auto paths = recent_paths();
  std::sort(paths.begin(), paths.end());
  // Counts the distinct paths. Twelve is below the limit of thirty, so a smaller number means a
  // lost entry or a shared path.
  EXPECT_EQ(std::unique(paths.begin(), paths.end()) - paths.begin(), kSavers);
}

}  // namespace
}  // namespace qzt
