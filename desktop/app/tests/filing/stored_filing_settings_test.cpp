// Where the filing settings come from and where a save puts them.
#include "app/filing/stored_filing_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "db/meta.h"
#include "db/meta_keys.h"
#include "support/filing_fixture.h"

namespace qzt {
namespace {

// Checks where the filing settings are read from and where a save puts them. There are two copies:
// a value in the signed-in user's store and filing.json in the data folder. Loading tries the
// store, then the file, then falls back to the defaults; saving writes the store first and the
// file after it. store() and stored() reach the store's value directly and need a session, while
// root() makes settings that differ from the defaults only in root_dir, so a loaded value tells
// which copy it came from.
class StoredSettings : public testing::FilingFixture {
 protected:
  std::filesystem::path file() const { return data_dir() / "filing.json"; }

  void store(std::optional<std::string> text) {
    auto session = current_session(state());
    ASSERT_TRUE(session.has_value());
    ASSERT_TRUE(meta_set(*session->db.lock(), meta_key::kDeviceFiling, text).has_value());
  }
  std::optional<std::string> stored() {
    auto session = current_session(state());
    auto value = meta_get(*session->db.lock(), meta_key::kDeviceFiling);
    // Without this a failed read would look the same as no value.
    EXPECT_TRUE(value.has_value());
    return value ? *value : std::nullopt;
  }

  static FilingSettings root(std::string dir) {
    FilingSettings settings;
    settings.root_dir = std::move(dir);
    return settings;
  }
};

TEST_F(StoredSettings, TheStoreCopyThenTheFileThenTheDefaults) {
  const std::string file_text = filing_settings_text(root("/from/file"));
  struct Case {
    const char* what;
    bool signed_in;
    std::optional<std::string> store_text;  // none: no value
    std::optional<std::string> file_text;   // none: no file
    FilingSettings expected;
  };
  // A copy that cannot be read is passed over whole, and the next one is tried. A repeated key
  // makes a copy unreadable: neither of its two auto_save values is taken, and the file answers
  // instead.
  const Case cases[] = {
      {"signed out, no file", false, std::nullopt, std::nullopt, FilingSettings{}},
      {"signed out, the file", false, std::nullopt, file_text, root("/from/file")},
      {"signed out, an unreadable file", false, std::nullopt, "{\"auto_save\":null}",
       FilingSettings{}},
      {"a file with a byte-order mark", false, std::nullopt, "\xEF\xBB\xBF{}", FilingSettings{}},
      {"signed in, the store copy", true, filing_settings_text(root("/from/store")), file_text,
       root("/from/store")},
      {"signed in, nothing stored", true, std::nullopt, file_text, root("/from/file")},
      {"signed in, an unreadable store copy", true, "not json", file_text, root("/from/file")},
      {"signed in, a repeated key", true, R"({"auto_save":true,"auto_save":false})", file_text,
       root("/from/file")},
      {"signed in, neither reads", true, "[]x", "{", FilingSettings{}},
  };
  for (const auto& c : cases) {
    // Each case starts signed out and without a file, so nothing an earlier case left can answer
    // for it.
    sign_out();
    std::filesystem::remove(file());
    if (c.file_text) testing::write_file(file(), *c.file_text);
    if (c.signed_in) {
      sign_in();
      // Called for an empty value too, which clears whatever the store may still hold.
      store(c.store_text);
    }
    EXPECT_EQ(load_filing_settings(state()), c.expected) << c.what;
  }
}

TEST_F(StoredSettings, ASignedOutSaveWritesOnlyTheFileOwnerOnly) {
  FilingSettings settings = root("/srv/x");
  settings.custom_folders = {{"tax", "Taxes"}};
  ASSERT_TRUE(save_filing_settings(state(), settings).has_value());
  EXPECT_EQ(testing::read_file(file()), filing_settings_text(settings));
  EXPECT_EQ(testing::mode_of(file()), 0600);
  EXPECT_EQ(load_filing_settings(state()), settings);
  sign_in();
  // Signing in does not copy the file into the store; the load below falls through to the file.
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(load_filing_settings(state()), settings) << "the computer's file, for a new user";
}

TEST_F(StoredSettings, ASignedInSaveWritesTheStoreFirstThenTheFile) {
  sign_in();
  const FilingSettings settings = root("/srv/y");
  ASSERT_TRUE(save_filing_settings(state(), settings).has_value());
  EXPECT_EQ(stored(), filing_settings_text(settings));
  EXPECT_EQ(testing::read_file(file()), filing_settings_text(settings));
}

TEST_F(StoredSettings, AFailedStoreWriteChangesNeitherCopy) {
  testing::write_file(file(), "{\"auto_save\":false}");
  sign_in();
  store(filing_settings_text(root("/kept")));
  {
    // query_only makes SQLite refuse writes on this connection but still allow reads, so the last
    // check can load the kept value. It has to follow store(), which writes through the same
    // database.
    auto session = current_session(state());
    ASSERT_TRUE(session->db.lock()->exec("PRAGMA query_only = 1").has_value());
  }
  auto saved = save_filing_settings(state(), root("/new"));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "local database: attempt to write a readonly database");
  // The store comes first, and its failure ends the save before the file is touched. The other
  // order would leave the two copies disagreeing.
  EXPECT_EQ(testing::read_file(file()), "{\"auto_save\":false}");
  EXPECT_EQ(load_filing_settings(state()), root("/kept"));
}

TEST_F(StoredSettings, ALinkInTheFilesPlaceIsReplacedNotWrittenThrough) {
  // A sibling of the data folder, not something inside it.
  const std::filesystem::path outside = data_dir().string() + ".outside";
  // The two rounds catch different slips: writing through a live link would change the target,
  // writing through a dangling one would create it.
  for (const bool dangling : {false, true}) {
    std::filesystem::remove(file());
    std::filesystem::remove(outside);
    if (!dangling) {
      // The mode differs from the 0600 of the settings file, so a change of mode made through the
      // link would show as well.
      testing::write_file(outside, "keep me");
      ::chmod(outside.c_str(), 0644);
    }
    std::filesystem::create_symlink(outside, file());
    ASSERT_TRUE(save_filing_settings(state(), root("/srv/z")).has_value());
    EXPECT_FALSE(std::filesystem::is_symlink(file())) << dangling;
    EXPECT_EQ(testing::read_file(file()), filing_settings_text(root("/srv/z")));
    EXPECT_EQ(testing::mode_of(file()), 0600);
    if (dangling) {
      EXPECT_FALSE(std::filesystem::exists(outside));
    } else {
      EXPECT_EQ(testing::read_file(outside), "keep me");
      EXPECT_EQ(testing::mode_of(outside), 0644);
    }
  }
  // It lies beside the data folder, so the test removes it itself.
  std::filesystem::remove(outside);
}

TEST_F(StoredSettings, AFileThatCannotBeWrittenIsPassedOver) {
  // A folder in the file's place: the write fails, the save succeeds.
  std::filesystem::create_directory(file());
  ASSERT_TRUE(save_filing_settings(state(), root("/lost")).has_value());
  // Signed out, the file is the only copy, so the settings are lost although the save reported
  // success.
  EXPECT_EQ(load_filing_settings(state()), FilingSettings{});
  sign_in();
  // Signed in, the store's copy is enough, and the load never needs the file.
  ASSERT_TRUE(save_filing_settings(state(), root("/kept")).has_value());
  EXPECT_EQ(load_filing_settings(state()), root("/kept"));
}

}  // namespace
}  // namespace qzt
