// The shell plug-in: what the page may open and what reaches the desktop.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "plugin_fixture.h"

namespace qzt {
namespace {

// Asks the shell plug-in to open targets and compares what the recording launcher was handed. open
// wraps a target into the command's path argument; an accepted one reaches the launcher as a URI,
// a refused one gives an error text and leaves the launcher untouched. The last test lets the
// launcher itself fail.
class Opener : public testing::PluginFixture {
 protected:
  Answer open(const std::string& target) {
    return call("plugin:shell|open", nlohmann::json{{"path", target}}.dump());
  }
};

TEST_F(Opener, AddressesAndDataFoldersReachTheDefaultHandler) {
  // The folder must exist, as a missing one is refused; its space tests the escaping.
  std::filesystem::create_directories(data_dir_ / "Receipts" / "2024 06");
  // Each pair is a target and the URI expected for it. HTTPS becomes lower case while the host
  // Example.com keeps its capital, and a folder's path becomes a file URI with the space as %20.
  const std::pair<std::string, std::string> cases[] = {
      {"https://quorvel.example/help?a=1#top", "https://quorvel.example/help?a=1#top"},
      {"http://localhost:8080/", "http://localhost:8080/"},
      {"HTTPS://Example.com/X", "https://Example.com/X"},
      {"mailto:help@quorvel.example?subject=Till", "mailto:help@quorvel.example?subject=Till"},
      {"tel:+256700000001", "tel:+256700000001"},
      {data_dir_.string(), "file://" + data_dir_.string()},
      {(data_dir_ / "Receipts" / "2024 06").string(),
       "file://" + (data_dir_ / "Receipts" / "2024%2006").string()},
  };
  for (const auto& [target, uri] : cases) {
    Answer answer = open(target);
    EXPECT_TRUE(answer.ok) << target << ": " << answer.text;
  }
  // The launcher's record grows over the calls, so the comparison covers their order and shows one
  // launch for each target.
  std::vector<std::string> expected;
  for (const auto& c : cases) expected.push_back(c.second);
  EXPECT_EQ(launcher_->opened_uris(), expected);
}

TEST_F(Opener, FilesOtherSchemesAndRelativePathsAreRefused) {
  std::ofstream(data_dir_ / "receipt.pdf") << "%PDF";
  std::filesystem::create_directories(data_dir_ / "webkit");
  // The link sits in the data folder but leads to its parent, so a check of the path's text alone
  // would accept it.
  std::filesystem::create_symlink(tmp_.path(), data_dir_ / "out");
  const std::pair<std::string, const char*> cases[] = {
      {(data_dir_ / "receipt.pdf").string(),
       "is a file; only folders and web addresses are opened."},
      {"file://" + data_dir_.string(), "Files are not opened; give a folder's path."},
      {"javascript:alert(1)", "Addresses of the kind javascript: are not opened."},
      {"smb://server/share", "Addresses of the kind smb: are not opened."},
      {"ftp://quorvel.example/", "Addresses of the kind ftp: are not opened."},
      {"x-scheme-handler:evil", "Addresses of the kind x-scheme-handler: are not opened."},
      {"Receipts", "Relative paths are not opened."},
      {"./Receipts", "Relative paths are not opened."},
      {"~/Receipts", "Relative paths are not opened."},
      {"", "Nothing to open."},
      {"/etc", "/etc is outside the app's data folder."},
      {(data_dir_ / "out").string(), "is outside the app's data folder."},
      {(data_dir_ / "webkit").string(), "is in the web view's own folder."},
      {(data_dir_ / "missing").string(), "doesn't exist."},
      {"https://quorvel.example/a b", "The web address is not valid"},
      {"https://quorvel.example/\n--new-window", "The address holds a control character."},
      {"mailto:a b@example.com", "The mailto address is not valid."},
      {"http://", "The web address is not valid"},
  };
  for (const auto& [target, text] : cases) {
    Answer answer = open(target);
    EXPECT_FALSE(answer.ok) << target;
    // Some targets hold a temporary path that changes from run to run, so only a fixed part of the
    // text is compared.
    EXPECT_NE(answer.text.find(text), std::string::npos) << target << ": " << answer.text;
  }
  EXPECT_TRUE(launcher_->opened_uris().empty());
}

TEST_F(Opener, TheDesktopsFailureIsAnswered) {
  // The address itself is acceptable, so the failure comes from the launcher, and its reason
  // follows the colon in the answer.
  launcher_->fail_open_uri("no program is set for this kind of address");
  Answer answer = open("https://quorvel.example/");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text,
            "Couldn't open https://quorvel.example/: no program is set for this kind of address");
}

}  // namespace
}  // namespace qzt
