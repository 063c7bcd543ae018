// Which paths may be opened, and how opening and revealing reach the
// launcher.
#include "app/filing/opening.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "app/startup.h"
#include "support/filing_fixture.h"
#include "support/recording_launcher.h"
#include "support/recording_print_queues.h"

namespace qzt {
namespace {

namespace fs = std::filesystem;
using Launch = platform::RecordingLauncher::Launch;
using nlohmann::json;

// Checks which paths the filing commands accept and what then reaches the launcher. SetUp puts a
// receipt under the default root and points root_dir at a second folder, so the configured root,
// the default root and the data folder serve as separate bases. Some tests ask is_filing_path
// directly; others go through open(), which sends the filing_open_path command, and then read back
// what the recording launcher kept. The last test leaves the fixture's application aside and
// starts two of its own, through setup and through run.
class Opening : public testing::FilingFixture {
 protected:
  void SetUp() override {
    fs::create_directories(default_root() / "Receipts");
    testing::write_file(default_root() / "Receipts" / "r.html", "r");
    root_ = home_.path() / "Filing";
    fs::create_directories(root_ / "Invoices");
    use_settings({{"root_dir", root_.string()}});
  }

  platform::HeadlessShell::Answer open(const std::string& path, json reveal = nullptr) {
    json args = {{"path", path}};
    // A null leaves the key out altogether, so the cases can tell an absent reveal from an
    // explicit false.
    if (!reveal.is_null()) args["reveal"] = reveal;
    return call_with("filing_open_path", args);
  }

  // weakly_canonical resolves links in the part of the path that exists and only tidies the rest,
  // so it also serves for files that are gone. Expected paths built with it still match when the
  // temporary folder is itself reached through a link.
  fs::path real(const fs::path& path) { return fs::weakly_canonical(path); }

  fs::path root_;
};

TEST_F(Opening, TheThreeBasesAndWhatLiesInThem) {
  fs::create_directories(home_.path() / "outside");
  testing::write_file(home_.path() / "outside" / "secret.txt", "s");
  // The two links are opposites: link-out is spelled as if under the root but leads outside,
  // link-in is spelled outside but leads in. Their cases show that the target decides, not the
  // spelling.
  fs::create_directory_symlink(home_.path() / "outside", root_ / "link-out");
  fs::create_directory_symlink(root_ / "Invoices", home_.path() / "link-in");
  // "Filing2" begins with the same text as the root "Filing", so comparing plain string prefixes
  // would let it in; only whole path components may match.
  fs::create_directories(home_.path() / "Filing2");
  struct Case {
    std::string path;
    bool allowed;
  };
  // A path need not exist to be allowed, as Missing/Folder shows. A ".." is refused even where it
  // would land inside: Invoices/.. is the root itself and still counts as false. Empty and
  // relative paths are refused too.
  const Case cases[] = {
      {root_.string(), true},
      {default_root().string(), true},
      {data_dir().string(), true},
      {(root_ / "Invoices").string(), true},
      {(root_ / "Missing" / "Folder").string(), true},
      {(default_root() / "Receipts" / "r.html").string(), true},
      {(data_dir() / "sql_backups").string(), true},
      {(home_.path() / "link-in").string(), true},  // a link leading in
      {(home_.path() / "Filing2").string(), false},
      {(home_.path() / "Filing2" / "x").string(), false},
      {(root_ / "link-out").string(), false},
      {(root_ / "link-out" / "secret.txt").string(), false},
      {(root_ / "link-out" / "missing").string(), false},
      {(root_ / ".." / "outside").string(), false},
      {(root_ / "Missing" / ".." / ".." / "outside").string(), false},
      {(root_ / "Invoices" / "..").string(), false},
      {"/etc/passwd", false},
      {home_.path().string(), false},
      {"", false},
      {"relative/path", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_filing_path(*app_, c.path), c.allowed) << c.path;
}

TEST_F(Opening, RecentSavesCountOnlyWhileSignedIn) {
  sign_in();
  use_settings({{"root_dir", root_.string()}});
  const fs::path elsewhere = home_.path() / "chosen" / "copy.html";
  // The target lies outside the three bases, so only its entry among the recent saves can make it
  // openable.
  auto written =
      call_with("filing_write_explicit", {{"path", elsewhere.string()}, {"bytes", bytes_of("x")}});
  ASSERT_TRUE(written.ok) << written.text;
  // With the folder gone, the answers below must come from the list and not from what is on disk.
  fs::remove_all(elsewhere.parent_path());  // deleted since
  EXPECT_TRUE(is_filing_path(*app_, elsewhere.string()));
  EXPECT_TRUE(is_filing_path(*app_, elsewhere.parent_path().string()));
  // A doubled slash and a "." are tidied away before comparing. Letter case still counts, a ".."
  // is refused although it names the same folder, and a saved file vouches for itself and its
  // folder but not for a sibling such as other.html.
  EXPECT_TRUE(is_filing_path(*app_, home_.path().string() + "//chosen/./copy.html"));
  EXPECT_FALSE(is_filing_path(*app_, (home_.path() / "chosen" / "other.html").string()));
  EXPECT_FALSE(is_filing_path(*app_, (home_.path() / "Chosen" / "copy.html").string()));
  EXPECT_FALSE(is_filing_path(*app_, (elsewhere.parent_path() / ".." / "chosen").string()));

  // The deleted file has an extension: nothing is created, it is opened.
  auto opened = open(elsewhere.string());
  ASSERT_TRUE(opened.ok) << opened.text;
  EXPECT_FALSE(fs::exists(elsewhere.parent_path()));
  // The deleted folder is created again and opened.
  opened = open(elsewhere.parent_path().string());
  ASSERT_TRUE(opened.ok) << opened.text;
  EXPECT_TRUE(fs::is_directory(elsewhere.parent_path()));
  // The whole history is compared, so this also proves the order and that each open launched once.
  EXPECT_EQ(launcher().launches(),
            (std::vector<Launch>{{Launch::Kind::Open, real(elsewhere)},
                                 {Launch::Kind::Open, real(elsewhere.parent_path())}}));

  // The recent saves belong to the session: once it ends, the same path is refused while the roots
  // go on counting.
  sign_out();
  EXPECT_FALSE(is_filing_path(*app_, elsewhere.string()));
  EXPECT_TRUE(is_filing_path(*app_, root_.string())) << "the roots still count";
  EXPECT_TRUE(is_filing_path(*app_, data_dir().string()));
}

TEST_F(Opening, OpenAndRevealReachTheLauncherWithTheResolvedPath) {
  const fs::path file = default_root() / "Receipts" / "r.html";
  struct Case {
    std::string path;
    json reveal;
    Launch expected;
  };
  // Blanks around the path are trimmed. Reveal takes effect only for an existing file: a folder,
  // or a file that is gone, is opened instead. For gone.pdf the resolved root is joined with the
  // remaining names, since the file itself cannot be resolved.
  const Case cases[] = {
      {"  " + file.string() + "\t", nullptr, {Launch::Kind::Open, real(file)}},
      {file.string(), true, {Launch::Kind::Reveal, real(file)}},
      {file.string(), false, {Launch::Kind::Open, real(file)}},
      {(root_ / "Invoices").string(), true, {Launch::Kind::Open, real(root_ / "Invoices")}},
      {(root_ / "Invoices" / "gone.pdf").string(),
       true,
       {Launch::Kind::Open, real(root_) / "Invoices" / "gone.pdf"}},
      {(root_ / "./Invoices/").string(), nullptr, {Launch::Kind::Open, real(root_ / "Invoices")}},
  };
  for (const auto& c : cases) {
    auto answer = open(c.path, c.reveal);
    ASSERT_TRUE(answer.ok) << c.path << ": " << answer.text;
    EXPECT_EQ(answer.text, "null");
    // Stops the test here, because back() on an empty vector is undefined.
    ASSERT_FALSE(launcher().launches().empty());
    // Launches pile up over the cases, so only the newest belongs to this one.
    EXPECT_EQ(launcher().launches().back(), c.expected) << c.path;
  }
  EXPECT_FALSE(fs::exists(root_ / "Invoices" / "gone.pdf")) << "a missing file is not made";
}

TEST_F(Opening, AMissingFolderUnderARootIsCreatedThenOpened) {
  // Two levels are missing, and both must be made. The spaces and the ampersand must come through
  // unchanged.
  const fs::path missing = root_ / "Corner Shop" / "Tax & EFRIS";
  auto answer = open(missing.string());
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_TRUE(fs::is_directory(missing));
  EXPECT_EQ(launcher().launches(), (std::vector<Launch>{{Launch::Kind::Open, real(missing)}}));
  // ".hidden" has no extension either.
  ASSERT_TRUE(open((root_ / ".hidden").string()).ok);
  EXPECT_TRUE(fs::is_directory(root_ / ".hidden"));
}

TEST_F(Opening, RefusalsAndFailuresAreAnswered) {
  // A plain file where a folder is needed: creating file/sub fails with "Not a directory", which
  // is error 20 on Linux.
  testing::write_file(root_ / "file", "x");
  fs::create_directories(home_.path() / "outside");
  fs::create_directory_symlink(home_.path() / "outside", root_ / "link-out");
  const std::string outside = kOutsideLocationsText;
  // The wording is spelled out once, so that a change to the constant shows up here and not only
  // in the comparisons that use it.
  EXPECT_EQ(outside, "That folder is outside QZT Desktop's configured locations.");
  struct Case {
    std::string path;
    json reveal;
    std::string expected;
  };
  const Case cases[] = {
      {"/etc/passwd", true, outside},
      {(root_ / ".." / "x").string(), nullptr, outside},
      {(root_ / "link-out" / "made").string(), nullptr, outside},
      {(root_ / "file" / "sub").string(), nullptr,
       "Couldn't create " + (root_ / "file" / "sub").string() + ": Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    auto answer = open(c.path, c.reveal);
    EXPECT_FALSE(answer.ok) << c.path;
    EXPECT_EQ(answer.text, c.expected) << c.path;
  }
  // The check must come before the creation. Otherwise link-out/made would appear in the outside
  // folder through the link, and ../x beside the root.
  EXPECT_FALSE(fs::exists(home_.path() / "outside" / "made"));
  EXPECT_FALSE(fs::exists(home_.path() / "x"));
  EXPECT_TRUE(launcher().launches().empty());

  // Set only after the cases above, whose refusals must come from the path check and the folder
  // creation, not from the launcher.
  launcher().fail_open("No application is registered as handling this file");
  launcher().fail_reveal("Failed to open folder");
  auto opened = open((root_ / "Invoices").string());
  // The message repeats the path as the caller gave it, not the resolved one that the launcher
  // receives.
  EXPECT_EQ(opened.text, "Couldn't open " + (root_ / "Invoices").string() +
                             ": No application is registered as handling this file");
  // The file exists, so this goes to reveal; a missing one would be opened instead and meet the
  // other failure.
  auto revealed = open((root_ / "file").string(), true);
  EXPECT_EQ(revealed.text, "Couldn't reveal file: Failed to open folder");
}

TEST_F(Opening, SetupAndRunCarryTheLauncher) {
  auto launcher = std::make_shared<platform::RecordingLauncher>();
  testing::TempDir dir;
  platform::HeadlessShell shell;
  shell.set_app_data_dir(dir.path() / "data");
  Running running;
  shell.run([&](platform::Shell& s) {
    setup(s,
          SetupOptions{std::make_shared<testing::TestKeyring>(), launcher,
                       std::make_shared<RecordingPrintQueues>()},
          running);
  });
  ASSERT_NE(running.app, nullptr);
  // Compares addresses: the application must use this very launcher, not another of the same kind.
  EXPECT_EQ(&running.app->launcher(), launcher.get());

  RunOptions options;
  options.keyring = std::make_shared<testing::TestKeyring>();
  options.launcher = launcher;
  platform::HeadlessShell* made = nullptr;
  int status = run(
      [&](platform::Config config) -> std::expected<std::unique_ptr<platform::Shell>, std::string> {
        auto shell_made = std::make_unique<platform::HeadlessShell>(std::move(config));
        // A data folder of its own, so the second start-up finds nothing left by the first.
        shell_made->set_app_data_dir(dir.path() / "run");
        made = shell_made.get();
        return shell_made;
      },
      std::move(options));
  ASSERT_EQ(status, 0);
  fs::create_directories(dir.path() / "run" / "sql_backups");
  auto answer = made->invoke("main", "filing_open_path",
                             json{{"path", (dir.path() / "run" / "sql_backups").string()}}.dump());
  ASSERT_TRUE(answer.ok) << answer.text;
  // Both start-ups share this recorder, so a count of one also shows that neither launched
  // anything by itself.
  EXPECT_EQ(launcher->launches().size(), 1u) << "run hands its launcher to the application";
}

}  // namespace
}  // namespace qzt
