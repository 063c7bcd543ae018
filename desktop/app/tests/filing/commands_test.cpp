// The filing commands as the interface calls them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/filing/save_document.h"
#include "filing/settings.h"
#include "support/filing_fixture.h"
#include "timefmt.h"

namespace qzt {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the filing commands by name with JSON arguments through the fixture's call and call_with,
// then checks each answer against the files on disk, the saved events and the list of recent
// saves. The tables hold one row per rule, and their tests run every row in a single fixture, so
// whatever an earlier row left behind has to be cleared or counted first. Some tests sign in and
// others stay signed out: a session with a business adds a folder level named after it, and recent
// saves are only listed with a session. status() reads the state back after a change.
class FilingCommands : public testing::FilingFixture {
 protected:
  // An EXPECT is used because ASSERT macros need a function returning void. After a failed answer
  // the parse still runs, and throws if the text isn't JSON, which also fails the test.
  json status() {
    auto answer = call("filing_status");
    EXPECT_TRUE(answer.ok) << answer.text;
    return json::parse(answer.text);
  }

  // Counts regular files only, so folders made along the way don't change the result. The check
  // for a missing folder comes first because the iterator would throw on one, and the default root
  // doesn't exist before the first save.
  std::size_t files_under(const fs::path& folder) {
    std::size_t count = 0;
    if (!fs::exists(folder)) return 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      count += entry.is_regular_file() ? 1 : 0;
    }
    return count;
  }

  // The year and month, the first seven characters of an RFC 3339 time (YYYY-MM), which name the
  // month folder below an activity's folder.
  std::string month() const { return now_rfc3339().substr(0, 7); }
};

TEST_F(FilingCommands, SaveDocumentFilesWhenForcedOrWhenAutoSaveAndDownloadsAreOn) {
  struct Case {
    std::optional<bool> force;  // none: absent
    bool auto_save, save_downloads, filed;
  };
  // The rows amount to: filed = force, or auto_save and save_downloads together. A force of false
  // acts like an absent one, so it doesn't stop a save that the settings allow (fourth row), while
  // true files even with both settings off (seventh row).
  const Case cases[] = {
      {std::nullopt, true, true, true},   {std::nullopt, true, false, false},
      {std::nullopt, false, true, false}, {false, true, true, true},
      {false, false, true, false},        {false, true, false, false},
      {true, false, false, true},         {true, true, false, true},
  };
  sign_in();
  for (const auto& c : cases) {
    // save_prints plays no part.
    use_settings(
        {{"auto_save", c.auto_save}, {"save_downloads", c.save_downloads}, {"save_prints", false}});
    // Without this the events of earlier rows would still be in the log, and the comparison with
    // exactly one event below would fail.
    shell_.clear_log();
    // Files of earlier rows stay on disk, so a row that must not file is checked against this
    // count and not against zero.
    const std::size_t before = files_under(default_root());
    json args = {{"bytes", bytes_of("%PDF")}, {"suggestedName", "Scan.pdf"}};
    // The key is left out altogether for an absent force, which is a different input from sending
    // false.
    if (c.force) args["force"] = *c.force;
    auto answer = call_with("filing_save_document", args);
    ASSERT_TRUE(answer.ok) << answer.text;
    const std::string what = "force " + (c.force ? std::to_string(*c.force) : "absent") + " auto " +
                             std::to_string(c.auto_save) + " downloads " +
                             std::to_string(c.save_downloads);
    if (c.filed) {
      auto entry = json::parse(answer.text);
      EXPECT_EQ(testing::read_file(entry["path"].get<std::string>()), "%PDF") << what;
      // The event carries the same text as the answer, compared as a string, so key order counts
      // too.
      EXPECT_EQ(saved_events(), std::vector<std::string>{answer.text}) << what;
      EXPECT_EQ(recent_paths().front(), entry["path"]) << what;
    } else {
      EXPECT_EQ(answer.text, "null") << what;
      EXPECT_TRUE(saved_events().empty()) << what;
      EXPECT_EQ(files_under(default_root()), before) << what;
    }
  }
  // Four of the eight rows file. They all suggest "Scan.pdf", and a path saved twice is listed
  // once, so four entries also mean that each save got a path of its own.
  EXPECT_EQ(recent_paths().size(), 4u);
}

TEST_F(FilingCommands, SaveDocumentPassesItsArgumentsOn) {
  struct Case {
    json args;
    std::string filename;
    std::string folder;  // under the default root, before the month
  };
  // An absent or null defaultExt gives "bin", but an empty one gives "html". An empty name is
  // built from the activity and today's date. The folder follows the activity when one is given;
  // in the other rows the route or the title picks it, and "Documents & Exports" is used when
  // neither is there.
  const Case cases[] = {
      {{{"suggestedName", "scan"}}, "scan.bin", "Documents & Exports"},
      {{{"suggestedName", "scan2"}, {"defaultExt", nullptr}}, "scan2.bin", "Documents & Exports"},
      {{{"suggestedName", "scan3"}, {"defaultExt", ""}}, "scan3.html", "Documents & Exports"},
      {{{"suggestedName", ""}, {"defaultExt", "png"}, {"activity", "screenshots"}},
       "screenshots-" + now_rfc3339().substr(0, 10) + ".png",
       "Screenshots"},
      {{{"suggestedName", "list.csv"}, {"route", "/customers"}}, "list.csv", "Customers & Credit"},
      {{{"suggestedName", "x.csv"}, {"title", "Balance sheet"}}, "x.csv", "Reports & Statements"},
  };
  for (const auto& c : cases) {
    json args = c.args;
    // An empty array is a valid document: it is filed as an empty file, and the record says 0
    // bytes.
    args["bytes"] = json::array();
    auto answer = call_with("filing_save_document", args);
    ASSERT_TRUE(answer.ok) << answer.text;
    auto entry = json::parse(answer.text);
    EXPECT_EQ(entry["filename"], c.filename) << c.args;
    // Nobody is signed in here, so the activity's folder sits directly under the default root with
    // no business folder between them.
    EXPECT_EQ(entry["folder"], (default_root() / c.folder / month()).string()) << c.args;
    EXPECT_EQ(entry["bytes"], 0) << c.args;
  }
}

TEST_F(FilingCommands, ArgumentsOfTheWrongShapeAreRefusedBeforeAnyWork) {
  // Each byte must be an integer from 0 to 255, so 256 and -1 fail, as does a string in place of
  // the array. Nothing is converted: 1 is no boolean for force, and null is none for auto_save.
  // Settings given as an array are read by position, and the one here has eleven elements where
  // ten are expected.
  const std::pair<const char*, json> cases[] = {
      {"filing_save_document", {{"bytes", {1, 256}}, {"suggestedName", "a"}}},
      {"filing_save_document", {{"bytes", {1, -1}}, {"suggestedName", "a"}}},
      {"filing_save_document", {{"bytes", "AQI="}, {"suggestedName", "a"}}},
      {"filing_save_document", {{"bytes", json::array()}}},
      {"filing_save_document", {{"bytes", json::array()}, {"suggestedName", "a"}, {"force", 1}}},
      {"filing_write_explicit", {{"bytes", json::array()}}},
      {"filing_save_settings", {{"settings", {{"auto_save", nullptr}}}}},
      {"filing_save_settings",
       {{"settings", json::array({nullptr, true, true, true, true, true, true, true, true,
                                  json::object(), true})}}},
      {"filing_save_settings", {{"settings", {{"auto_save", false}}}, {"createFolders", "no"}}},
      {"filing_open_path", {{"path", 7}}},
  };
  for (const auto& [command, args] : cases) {
    auto answer = call_with(command, args);
    EXPECT_FALSE(answer.ok) << command << " " << args;
    EXPECT_TRUE(answer.text.starts_with("invalid argument `")) << answer.text;
  }
  // The reader's messages name the record.
  auto answer = call_with("filing_save_settings", {{"settings", 7}});
  EXPECT_EQ(answer.text,
            "invalid argument `settings` of command `filing_save_settings`: "
            "invalid type: integer, expected struct FilingSettings");
  // Also eleven elements, but the last is a number: the message is about the length, whatever type
  // the extra element has.
  answer = call_with("filing_save_settings",
                     {{"settings", json::array({nullptr, true, true, true, true, true, true, true,
                                                true, json::object(), 1})}});
  EXPECT_NE(answer.text.find("expected struct FilingSettings with 10 elements"), std::string::npos)
      << answer.text;
  // The refused calls included saves and settings changes, so a missing settings file, a missing
  // root and an empty event list show that none of them got as far as writing.
  EXPECT_FALSE(fs::exists(data_dir() / "filing.json"));
  EXPECT_FALSE(fs::exists(default_root()));
  EXPECT_TRUE(saved_events().empty());
}

TEST_F(FilingCommands, SaveSettingsCreatesFoldersOnlyWhenAskedAndAllowed) {
  struct Case {
    json create_folders;  // null: absent
    // absent separates a missing createFolders key from one sent as null; create_folders is
    // nullptr in both cases. Both count as true, so folders are made unless the key is false or
    // auto_save is off.
    bool absent, auto_save, created;
  };
  const Case cases[] = {
      {nullptr, true, true, true}, {nullptr, false, true, true},  {true, false, true, true},
      {false, false, true, false}, {nullptr, true, false, false}, {true, false, false, false},
  };
  sign_in();
  for (const auto& c : cases) {
    // Folders made by the previous row would otherwise make "exists" true in a row that must
    // create none.
    fs::remove_all(default_root());
    json args = {{"settings", {{"auto_save", c.auto_save}, {"group_by_month", false}}}};
    if (!c.absent) args["createFolders"] = c.create_folders;
    auto answer = call_with("filing_save_settings", args);
    ASSERT_TRUE(answer.ok) << answer.text;
    auto answered = json::parse(answer.text);
    EXPECT_EQ(answered["settings"]["auto_save"], c.auto_save) << args;
    EXPECT_EQ(answered["folders"][0]["exists"], c.created) << args;
    EXPECT_EQ(fs::is_directory(default_root() / "Corner Shop" / "Tax & EFRIS"), c.created) << args;
    EXPECT_EQ(answered, status()) << "the answer is the status after the work";
  }
  EXPECT_TRUE(shell_.events().empty()) << "no event, no session event";
}

TEST_F(FilingCommands, AFolderFailureIsAnsweredAndTheSettingsStay) {
  testing::write_file(home_.path() / "file", "x");
  // The parent of this root is a regular file, so no directory can be made there and the system
  // reports error 20.
  const std::string root = (home_.path() / "file" / "root").string();
  auto answer = call_with("filing_save_settings", {{"settings", {{"root_dir", root}}}});
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "Couldn't create " + root + ": Not a directory (os error 20)");
  // The settings are stored before the folders are made, so the failed command still leaves the
  // new root in force. That is why filing_ensure_folders fails below with the very same text.
  EXPECT_EQ(status()["settings"]["root_dir"], root);
  EXPECT_EQ(status()["resolved_root"], root);

  auto ensured = call("filing_ensure_folders");
  ASSERT_FALSE(ensured.ok);
  EXPECT_EQ(ensured.text, answer.text);
}

TEST_F(FilingCommands, EnsureFoldersCreatesThemWhateverAutoSaveSays) {
  // The custom name is trimmed and its slash becomes a dash, giving the single folder
  // "Till-Receipts" and not "Receipts" nested inside "Till".
  use_settings({{"auto_save", false}, {"custom_folders", {{"receipts", " Till/Receipts "}}}});
  // Storing the settings made no folders, so those found below come from the command itself.
  EXPECT_FALSE(fs::exists(default_root()));
  auto answer = call("filing_ensure_folders");
  ASSERT_TRUE(answer.ok) << answer.text;
  auto answered = json::parse(answer.text);
  EXPECT_EQ(answered["folders"].size(), 12u);
  for (const auto& folder : answered["folders"]) EXPECT_TRUE(folder["exists"]) << folder;
  EXPECT_EQ(answered["folders"][0]["folder_name"], "Till-Receipts");
  EXPECT_TRUE(fs::is_directory(default_root() / "Till-Receipts" / month()));
  EXPECT_EQ(answered["business_name"], nullptr);
}

TEST_F(FilingCommands, StatusShowsTheSettingsRootsBusinessFoldersAndRecentSaves) {
  json signed_out = status();
  EXPECT_EQ(signed_out["settings"], json::parse(filing_settings_text(FilingSettings{})));
  EXPECT_EQ(signed_out["resolved_root"], default_root().string());
  EXPECT_EQ(signed_out["default_root"], default_root().string());
  EXPECT_EQ(signed_out["business_name"], nullptr);
  EXPECT_EQ(signed_out["folders"][0]["path"], (default_root() / "Receipts").string());
  EXPECT_EQ(signed_out["recent"], json::array());
  for (const auto& folder : signed_out["folders"]) EXPECT_FALSE(folder["exists"]);

  // A session alone isn't enough: signed in this way, the status still has no business name.
  sign_in(std::nullopt);
  EXPECT_EQ(status()["business_name"], nullptr);
  sign_in();
  // The blanks around the root are dropped before use, as resolved_root shows below. default_root
  // stays what it was.
  use_settings({{"root_dir", "  " + (home_.path() / "Elsewhere").string() + " "}});
  auto saved = call_with("filing_save_document",
                         {{"bytes", bytes_of("x")}, {"suggestedName", "a.txt"}, {"force", true}});
  ASSERT_TRUE(saved.ok) << saved.text;
  json signed_in = status();
  EXPECT_EQ(signed_in["resolved_root"], (home_.path() / "Elsewhere").string());
  EXPECT_EQ(signed_in["default_root"], default_root().string());
  EXPECT_EQ(signed_in["business_name"], "Corner Shop");
  // Entry 11 is the last of the twelve folders. Its path stops at the activity's folder, without
  // the month.
  EXPECT_EQ(signed_in["folders"][11]["path"],
            (home_.path() / "Elsewhere" / "Corner Shop" / "Documents & Exports").string());
  EXPECT_TRUE(signed_in["folders"][11]["exists"]);
  EXPECT_EQ(signed_in["recent"], json::array({json::parse(saved.text)}));
  // The record's keys, in order.
  auto answer = call("filing_status");
  // Checked on the raw text because nlohmann::json sorts object keys when it parses, which would
  // hide their order.
  EXPECT_TRUE(answer.text.starts_with("{\"settings\":{\"root_dir\":")) << answer.text;
  EXPECT_NE(answer.text.find("},\"resolved_root\":\""), std::string::npos);
  EXPECT_NE(
      answer.text.find("\",\"business_name\":\"Corner Shop\",\"folders\":[{\"key\":\"receipts\","
                       "\"folder_name\":\"Receipts\",\"default_name\":\"Receipts\","
                       "\"description\":\"Till sale receipts, reprints and issued customer "
                       "receipts\",\"path\":"),
      std::string::npos)
      << answer.text;
}

TEST_F(FilingCommands, WriteExplicitWritesThePathAsGiven) {
  sign_in();
  use_settings({{"custom_folders", {{"receipts", "Till"}}}});
  // Neither "new" nor "folders" exists yet; the command makes the missing parents itself.
  const fs::path target = home_.path() / "new" / "folders" / "copy.html";
  auto answer =
      call_with("filing_write_explicit",
                {{"path", target.string()}, {"bytes", bytes_of("<p>")}, {"activity", "receipts"}});
  ASSERT_TRUE(answer.ok) << answer.text;
  auto entry = json::parse(answer.text);
  EXPECT_EQ(testing::read_file(target), "<p>");
  EXPECT_EQ(entry["path"], target.string());
  EXPECT_EQ(entry["folder"], target.parent_path().string());
  EXPECT_EQ(entry["filename"], "copy.html");
  EXPECT_EQ(entry["activity"], "receipts");
  // The custom name is only reported here. The file stays at the path given and isn't moved into a
  // "Till" folder.
  EXPECT_EQ(entry["activity_folder"], "Till");
  EXPECT_EQ(entry["bytes"], 3);
  EXPECT_EQ(saved_events(), std::vector<std::string>{answer.text});
  EXPECT_EQ(recent_paths(), std::vector<std::string>{target.string()});

  // Again over the same file, empty, without an activity: the name decides.
  const fs::path invoice = home_.path() / "inv-7.pdf";
  testing::write_file(invoice, "old content");
  // An unusual mode, so that the check below can tell an overwrite that keeps the file's
  // permissions from one that resets them.
  ASSERT_EQ(::chmod(invoice.c_str(), 0640), 0);
  answer =
      call_with("filing_write_explicit", {{"path", invoice.string()}, {"bytes", json::array()}});
  ASSERT_TRUE(answer.ok) << answer.text;
  entry = json::parse(answer.text);
  EXPECT_EQ(testing::read_file(invoice), "");
  EXPECT_EQ(testing::mode_of(invoice), 0640);
  EXPECT_EQ(entry["activity"], "invoices");
  EXPECT_EQ(entry["activity_folder"], "Invoices");
  EXPECT_EQ(entry["bytes"], 0);
  answer =
      call_with("filing_write_explicit", {{"path", target.string()}, {"bytes", json::array()}});
  ASSERT_TRUE(answer.ok) << answer.text;
  // Writing the first path again moves it to the front and leaves no second entry. Without an
  // activity, "copy.html" falls back to documents, while "inv-7.pdf" was taken for an invoice.
  EXPECT_EQ(recent_paths(), (std::vector<std::string>{target.string(), invoice.string()}));
  EXPECT_EQ(json::parse(answer.text)["activity"], "documents");
}

TEST_F(FilingCommands, WriteExplicitFailuresNameThePathAndRecordNothing) {
  sign_in();
  testing::write_file(home_.path() / "file", "x");
  fs::create_directory(home_.path() / "folder");
  const fs::path kept = home_.path() / "kept.txt";
  testing::write_file(kept, "whole");
  struct Case {
    std::string path, expected;
  };
  // The error depends on where the path breaks. For "file/x.pdf" the parent itself exists as a
  // regular file (17); for "file/a/x.pdf" the parent would lie below that file (20). A path that
  // is a folder passes the parent step and fails on the write (21), and a trailing slash is kept
  // in the message.
  const Case cases[] = {
      {"", "No destination path given."},
      {(home_.path() / "file" / "x.pdf").string(),
       "Couldn't create folder: File exists (os error 17)"},
      {(home_.path() / "file" / "a" / "x.pdf").string(),
       "Couldn't create folder: Not a directory (os error 20)"},
      {(home_.path() / "folder").string(),
       "Couldn't save " + (home_.path() / "folder").string() + ": Is a directory (os error 21)"},
      {(home_.path() / "folder").string() + "/",
       "Couldn't save " + (home_.path() / "folder").string() + "/: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    auto answer =
        call_with("filing_write_explicit", {{"path", c.path}, {"bytes", bytes_of("new")}});
    EXPECT_FALSE(answer.ok) << c.path;
    EXPECT_EQ(answer.text, c.expected) << c.path;
  }
  EXPECT_TRUE(saved_events().empty());
  EXPECT_TRUE(recent_paths().empty());
  EXPECT_EQ(testing::read_file(kept), "whole");
}

TEST_F(FilingCommands, WriteExplicitTakesBlanksAsAFileName) {
  // The path "   " is relative, so the test moves into the home folder to catch the file there.
  // The working directory belongs to the whole process, so it is restored before the first ASSERT,
  // which could leave the test early.
  const fs::path before = fs::current_path();
  fs::current_path(home_.path());
  auto answer = call_with("filing_write_explicit", {{"path", "   "}, {"bytes", bytes_of("b")}});
  fs::current_path(before);
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(testing::read_file(home_.path() / "   "), "b");
  auto entry = json::parse(answer.text);
  // Unlike root_dir, an explicit path isn't trimmed: only a truly empty one counts as missing.
  // With no parent in the path, the recorded folder is empty.
  EXPECT_EQ(entry["path"], "   ");
  EXPECT_EQ(entry["folder"], "");
  EXPECT_EQ(entry["filename"], "   ");
  EXPECT_EQ(saved_events().size(), 1u) << "announced while signed out";
  EXPECT_TRUE(recent_paths().empty()) << "not listed while signed out";
}

}  // namespace
}  // namespace qzt
