// The page's reach into the data folder: paths that lead out of it or into
// the web view's folder by "..", by a link, or by a folder swapped for a link
// meanwhile, or too deep into it, for every command that takes a path; and
// the descriptor walk that opens them, beside the kernel's own resolution.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/plugins/beneath.h"
#include "plugin_fixture.h"
#include "support/open_file_limit.h"

namespace qzt {
namespace {

// Parent folders are created first because an ofstream does not make them. The stream is a
// temporary, so the bytes are written out and the file closed by the end of the statement.
void put(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// `depth` folders named "d" below `top`, each in the one before, and a file
// "f" holding "deep" in every one; made a step at a time from descriptors.
void dig(const std::filesystem::path& top, int depth) {
  std::filesystem::create_directories(top);
  // O_PATH yields a handle that serves only as a base for the *at calls below, which is all that
  // is needed here.
  plugins::Fd folder(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (int i = 0; i < depth; ++i) {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(::mkdirat(folder.get(), "d", 0700), 0) << i;
    // The next folder is opened relative to the current one before reset replaces it, so the loop
    // holds a few descriptors at most, whatever the depth.
    folder.reset(::openat(folder.get(), "d", O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder) << i;
    plugins::Fd file(::openat(folder.get(), "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_EQ(::write(file.get(), "deep", 4), 4) << i;
  }
}

// "d/d/.../d", `depth` of them.
std::string down(int depth) {
  // down(3) gives "d/d/d" and down(0) an empty string; there is no slash at either end, so callers
  // add their own.
  std::string path;
  for (int i = 0; i < depth; ++i) path += i == 0 ? "d" : "/d";
  return path;
}

// Lays out one readable file, the web view's folder, a folder outside, and one link to each of
// those two folders. The link linkout has an absolute target, while linkweb is relative and
// resolves from the data folder.
class DataFolderReach : public testing::PluginFixture {
 protected:
  DataFolderReach() {
    outside_ = tmp_.path() / "outside";
    put(data_dir_ / "config.json", "{}");
    put(data_dir_ / "webkit" / "cookies", "web view secret");
    put(outside_ / "secret.txt", "outside secret");
    std::filesystem::create_symlink(outside_, data_dir_ / "linkout");
    std::filesystem::create_symlink("webkit", data_dir_ / "linkweb");
  }

  // The JSON library builds the argument, so quotes or backslashes in a path are escaped.
  Answer call_path(const std::string& command, const std::filesystem::path& path) {
    return call(command, nlohmann::json{{"path", path.string()}}.dump());
  }

  std::filesystem::path outside_;
};

TEST_F(DataFolderReach, NeitherDotDotNorALinkLeadsOutOrIntoTheWebViewsFolder) {
  const std::filesystem::path d = data_dir_;
  // Each of these texts follows the requested path and one space.
  const std::string dotdot = "holds a \"..\" component, which is never followed.";
  const std::string out = "is outside the app's data folder.";
  const std::string web = "is in the web view's own folder.";
  struct Case {
    const char* command;
    std::filesystem::path path;
    std::string text;
  };
  // Dropping "config.json/.." or "nope/.." by text alone would leave a path through a link. The
  // first ten rows expect the ".." answer although their links also lead to forbidden places, so
  // that check has to win over the other two.
  const Case cases[] = {
      // ".." after a file, or after a name that is not there
      {"plugin:fs|read_text_file", d / "config.json/../linkout/secret.txt", dotdot},
      {"plugin:fs|stat", d / "config.json/../linkout/secret.txt", dotdot},
      {"plugin:fs|exists", d / "config.json/../linkout/secret.txt", dotdot},
      {"plugin:fs|read_dir", d / "config.json/../linkout", dotdot},
      {"plugin:shell|open", d / "config.json/../linkout", dotdot},
      {"plugin:fs|read_text_file", d / "nope/../linkweb/cookies", dotdot},
      {"plugin:fs|stat", d / "nope/../linkweb/cookies", dotdot},
      {"plugin:fs|exists", d / "nope/../linkweb/cookies", dotdot},
      {"plugin:fs|read_dir", d / "nope/../linkweb", dotdot},
      {"plugin:shell|open", d / "nope/../linkweb", dotdot},
      // the same links, named straight
      {"plugin:fs|read_text_file", d / "linkout/secret.txt", out},
      {"plugin:fs|stat", d / "linkout/secret.txt", out},
      {"plugin:fs|exists", d / "linkout/secret.txt", out},
      {"plugin:fs|read_dir", d / "linkout", out},
      {"plugin:shell|open", d / "linkout", out},
      {"plugin:fs|read_text_file", d / "linkweb/cookies", web},
      {"plugin:fs|stat", d / "linkweb/cookies", web},
      {"plugin:fs|exists", d / "linkweb/cookies", web},
      {"plugin:fs|read_dir", d / "linkweb", web},
      {"plugin:shell|open", d / "linkweb", web},
  };
  for (const Case& c : cases) {
    Answer answer = call_path(c.command, c.path);
    EXPECT_FALSE(answer.ok) << c.command << " " << c.path << ": " << answer.text;
    // The whole answer is compared, and it must name the path as the page spelled it, not where a
    // link led.
    EXPECT_EQ(answer.text, c.path.string() + " " + c.text) << c.command;
  }
  // A refused open must not reach the launcher either.
  EXPECT_TRUE(launcher_->opened_uris().empty());
}

TEST_F(DataFolderReach, ATreeTooDeepIsRefusedByEveryCommandWithoutRunningOutOfDescriptors) {
  // With "t" itself this makes 1501 nested folders below the data folder.
  dig(data_dir_ / "t", 1500);
  std::filesystem::create_symlink("t", data_dir_ / "ln");
  const std::string link = (data_dir_ / "ln").string();
  const std::string deep = link + "/" + down(1500);
  // The text begins with a space because the loop strips the path from the answer before comparing
  // the rest.
  const std::string too_deep = fmt::format(
      " lies more than {} folders down in the app's data folder; nothing that deep is opened.",
      plugins::kMaxDepth);
  struct Case {
    const char* command;
    std::string path;
    bool ok;
    std::string text;  // when refused, what follows the path
  };
  const Case cases[] = {
      {"plugin:fs|read_text_file", deep + "/f", false, too_deep},
      {"plugin:fs|read_file", deep + "/f", false, too_deep},
      {"plugin:fs|stat", deep + "/f", false, too_deep},
      {"plugin:fs|exists", deep + "/f", false, too_deep},
      {"plugin:fs|read_dir", deep, false, too_deep},
      {"plugin:shell|open", deep, false, too_deep},
      // "t" and the folders below it, as deep as is opened
      {"plugin:fs|read_text_file", link + "/" + down(plugins::kMaxDepth - 1) + "/f", true,
       "\"deep\""},
  };
  ASSERT_TRUE(call_path("plugin:fs|exists", data_dir_).ok);  // the app and its threads are up
  // Leaves room for one descriptor per allowed folder and 32 for everything else. It is set only
  // after the call above, so starting the app is not held to it. A command that kept more folders
  // open would fail with some other text than the expected one.
  const test::OpenFileLimit limit(plugins::kMaxDepth + 32);
  for (const Case& c : cases) {
    Answer answer = call_path(c.command, c.path);
    std::string_view text = answer.text;
    // These paths run to thousands of characters, so failure messages show only the last 100. The
    // min keeps the offset from wrapping below zero: a text of 40 characters starts at 0, one of
    // 3000 at 2900.
    const std::string_view end = text.substr(text.size() - std::min<size_t>(text.size(), 100));
    EXPECT_EQ(answer.ok, c.ok) << c.command << ": ..." << end;
    if (!c.ok) {
      EXPECT_TRUE(text.starts_with(c.path)) << c.command << ": ..." << end;
      // Tested again because EXPECT_TRUE does not stop the pass, and removing a prefix longer than
      // the text would be undefined.
      if (text.starts_with(c.path)) text.remove_prefix(c.path.size());
    }
    EXPECT_EQ(text, c.text) << c.command;
  }
  EXPECT_TRUE(launcher_->opened_uris().empty());
}

TEST_F(DataFolderReach, AFolderSwappedForALinkOutLetsNothingOut) {
  // The same file name exists in both folders with different contents, so the answer's text tells
  // which folder was read.
  put(data_dir_ / "box" / "secret.txt", "inside");
  put(outside_ / "box" / "secret.txt", "outside");
  std::filesystem::create_symlink(outside_ / "box", data_dir_ / "swap");
  const std::string box = (data_dir_ / "box").string();
  const std::string swap = (data_dir_ / "swap").string();
  const std::filesystem::path target = data_dir_ / "box" / "secret.txt";

  // The folder and the link change places over and over, each swap atomic.
  std::atomic<bool> done{false};
  // Written by the swapping thread and read here, hence atomic.
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    // The cap ends the thread even if done is never set; normally the flag ends it first.
    for (int i = 0; i < 2'000'000 && !done.load(); ++i) {
      // RENAME_EXCHANGE trades the two names in a single step, so "box" exists at every moment,
      // either as the real folder or as the link out. Two plain renames would leave a gap where it
      // is missing.
      if (::renameat2(AT_FDCWD, box.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0) {
        ++swaps;
      }
    }
  });
  // Every read falls into exactly one of these. Any successful answer other than the inside text
  // counts as leaked, even an empty one.
  int inside = 0, refused = 0, leaked = 0;
  for (int i = 0; i < 1500; ++i) {
    Answer answer = call_path("plugin:fs|read_text_file", target);
    if (!answer.ok) {
      ++refused;
    } else if (answer.text == "\"inside\"") {
      ++inside;
    } else {
      ++leaked;
    }
  }
  done = true;
  // Joined before the counts are checked, and before the strings and atomics that the thread holds
  // by reference go out of scope.
  swapper.join();
  EXPECT_EQ(leaked, 0) << inside << " read inside, " << refused << " refused";
  // The race was run: the folder did change places, and reads met the link.
  EXPECT_GT(swaps.load(), 0);
  // Without a single refusal, zero leaks could merely mean that no read ever met the link.
  EXPECT_GT(refused, 0);
}

// The walk on its own and the kernel's resolution, over one folder tree.
class Walk : public ::testing::Test {
 protected:
  // Builds one tree with links of each kind: absolute and relative, staying inside, climbing out,
  // circular and broken. Relative targets resolve from the folder that holds the link.
  Walk() {
    data_ = tmp_.path() / "data";
    put(data_ / "notes.txt", "notes");
    put(data_ / "sub" / "inner.txt", "inner");
    put(data_ / "webkit" / "cookies", "web view secret");
    put(tmp_.path() / "outside" / "secret.txt", "outside secret");
    // A second absolute name for the data folder, itself a link that lies outside it.
    std::filesystem::create_directory_symlink(data_, tmp_.path() / "alias");
    auto link = [&](const std::filesystem::path& target, const std::filesystem::path& at) {
      std::filesystem::create_symlink(target, data_ / at);
    };
    link(data_ / "notes.txt", "link-in");
    link(tmp_.path() / "alias" / "sub", "via-alias");
    // Resolved from "sub", so it leads to notes.txt in the data folder.
    link("../notes.txt", "sub/up");
    link("sub", "link-sub");
    // "sub/.." is back at the data folder, and the second ".." steps above it.
    link("sub/../..", "climb");
    link("../../outside/secret.txt", "sub/escape");
    link(tmp_.path() / "outside", "linkout");
    // Joining paths keeps the ".." as written, so the link's text climbs above the data folder
    // before coming back to it. The cases expect that to count as outside, although it ends at
    // notes.txt.
    link(data_ / ".." / "data" / "notes.txt", "dotdot-in-target");
    link("webkit", "linkweb");
    // An absolute link to the data folder itself, which is found as the empty path.
    link(data_, "home");
    link("loop-b", "loop-a");
    link("loop-a", "loop-b");
    link("missing.txt", "dangling");
    root_.reset(::open(data_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    ::stat((data_ / "webkit").c_str(), &info);
    // Takes the folder's descriptor, the two absolute names under which link targets may mention
    // it, and the identity of the web view's folder. via-alias uses the first name and link-in the
    // second.
    at_ = {root_.get(), {tmp_.path() / "alias", data_}, plugins::file_id(info)};
  }

  static void put(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // Declared first and therefore destroyed last, after the descriptor that points into it.
  test::TempDir tmp_;
  std::filesystem::path data_;
  // Owns the descriptor whose raw number is stored in at_, so it must stay open for as long as at_
  // is used.
  plugins::Fd root_;
  plugins::Beneath at_;
};

TEST_F(Walk, FollowsLinksThatStayBeneathAndAgreesWithTheKernel) {
  using plugins::Refusal;
  using plugins::Want;
  struct Case {
    const char* path;
    Want want;
    const char* found;  // where it is found, or null when it is not
    // A row that is not found sets either a refusal or an errno code, never both: leaving the
    // folder gives Outside with code 0, a circular link gives None with ELOOP.
    Refusal refusal = Refusal::None;
    int code = 0;
  };
  // Unlike the page's commands, these functions accept ".." as long as it stays beneath: "sub/.."
  // finds the data folder itself, shown as an empty path, while "sub/../.." is refused. Results
  // are spelled without links, doubled slashes or "." parts, so "./sub//inner.txt" is found as
  // "sub/inner.txt".
  const Case cases[] = {
      {"notes.txt", Want::File, "notes.txt"},
      {"sub/inner.txt", Want::Any, "sub/inner.txt"},
      {"", Want::Folder, ""},
      {"sub", Want::Folder, "sub"},
      {"sub/", Want::Folder, "sub"},
      {"./sub//inner.txt", Want::File, "sub/inner.txt"},
      {"sub/..", Want::Folder, ""},
      {"link-in", Want::File, "notes.txt"},
      {"via-alias/inner.txt", Want::File, "sub/inner.txt"},
      {"sub/up", Want::File, "notes.txt"},
      {"link-sub/inner.txt", Want::File, "sub/inner.txt"},
      {"home", Want::Folder, ""},
      {"home/link-sub/../notes.txt", Want::Any, "notes.txt"},
      {"..", Want::Folder, nullptr, Refusal::Outside},
      {"sub/../..", Want::Folder, nullptr, Refusal::Outside},
      {"climb", Want::Any, nullptr, Refusal::Outside},
      {"sub/escape", Want::File, nullptr, Refusal::Outside},
      {"linkout/secret.txt", Want::File, nullptr, Refusal::Outside},
      {"linkout", Want::Folder, nullptr, Refusal::Outside},
      {"dotdot-in-target", Want::File, nullptr, Refusal::Outside},
      {"webkit", Want::Folder, nullptr, Refusal::Fenced},
      {"webkit/cookies", Want::File, nullptr, Refusal::Fenced},
      {"linkweb/cookies", Want::File, nullptr, Refusal::Fenced},
      {"loop-a", Want::File, nullptr, Refusal::None, ELOOP},
      {"dangling", Want::Any, nullptr, Refusal::None, ENOENT},
      {"missing/x", Want::Any, nullptr, Refusal::None, ENOENT},
      {"notes.txt/x", Want::Any, nullptr, Refusal::None, ENOTDIR},
      {"notes.txt", Want::Folder, nullptr, Refusal::None, ENOTDIR},
  };
  // Pairs the identity of the open file with the path reported for it. Comparing both catches a
  // right path that comes with a descriptor for some other file.
  auto where = [](const auto& opened) -> std::pair<plugins::FileId, std::string> {
    struct stat info {};
    EXPECT_EQ(::fstat(opened->fd.get(), &info), 0);
    return {plugins::file_id(info), opened->path};
  };
  for (const Case& c : cases) {
    auto walked = plugins::open_beneath_walk(at_, c.path, c.want);
    auto opened = plugins::open_beneath(at_, c.path, c.want);
    if (c.found) {
      // Fatal, because the comparisons below dereference both results.
      ASSERT_TRUE(walked) << c.path << ": " << walked.error().code;
      ASSERT_TRUE(opened) << c.path << ": " << opened.error().code;
      struct stat info {};
      ::stat((data_ / c.found).c_str(), &info);
      // The expected identity comes from a separate stat of the plain path, so the walk is not
      // measured only against open_beneath.
      EXPECT_EQ(where(walked), std::make_pair(plugins::file_id(info), std::string(c.found)))
          << c.path;
      EXPECT_EQ(where(opened), where(walked)) << c.path;
    } else {
      ASSERT_FALSE(walked) << c.path << " found at " << walked->path;
      ASSERT_FALSE(opened) << c.path << " found at " << opened->path;
      EXPECT_EQ(walked.error().refusal, c.refusal) << c.path;
      EXPECT_EQ(walked.error().code, c.code) << c.path;
      EXPECT_EQ(opened.error().refusal, c.refusal) << c.path;
      EXPECT_EQ(opened.error().code, c.code) << c.path;
    }
  }
}

TEST_F(Walk, WhatIsOpenedServesItsUse) {
  using plugins::Want;
  ::mkfifo((data_ / "pipe").c_str(), 0600);
  // Both functions share one signature, so each check runs once with either of them.
  for (auto open_at : {plugins::open_beneath_walk, plugins::open_beneath}) {
    auto file = open_at(at_, "link-in", Want::File);
    ASSERT_TRUE(file);
    char bytes[16] = {};
    // Reading five bytes shows that a file opened through a link comes with a descriptor that can
    // be read, not just a handle to its place.
    EXPECT_EQ(::read(file->fd.get(), bytes, sizeof bytes), 5);
    // The buffer starts zeroed and is longer than the text, so the string is terminated.
    EXPECT_STREQ(bytes, "notes");
    auto folder = open_at(at_, "link-sub", Want::Folder);
    ASSERT_TRUE(folder);
    // A folder's descriptor has to work as the base for looking up names inside it.
    EXPECT_EQ(::faccessat(folder->fd.get(), "inner.txt", F_OK, 0), 0);
    EXPECT_TRUE(open_at(at_, "pipe", Want::File));  // opened without waiting for a writer
    EXPECT_TRUE(open_at(at_, "pipe", Want::Any));
  }
}

TEST_F(Walk, HoldsNoMoreFoldersThanItsDepthAllowsWithOrWithoutALink) {
  using plugins::kMaxDepth;
  using plugins::Refusal;
  using plugins::Want;
  dig(data_ / "t", 1500);
  std::filesystem::create_symlink("t", data_ / "ln");
  // "t" is a folder too: "t" and kMaxDepth - 1 below it are as deep as is opened.
  std::filesystem::create_symlink("t/" + down(kMaxDepth - 1), data_ / "mid");
  const std::string most = "t/" + down(kMaxDepth - 1);
  std::string back_and_forth = "ln";  // more names than the bound, never more than two folders down
  // Each round goes down one folder and back up, so the path names about four times kMaxDepth
  // parts but never gets below "t/d". It must be found, which shows that the bound applies to the
  // current depth, not to the names passed.
  for (int i = 0; i < 2 * kMaxDepth; ++i) back_and_forth += "/d/..";
  struct Case {
    const char* name;
    std::string path;
    Want want;
    std::string found;  // where it is found; empty when it lies too deep
  };
  const Case cases[] = {
      {"a file as deep as the bound", "ln/" + down(kMaxDepth - 1) + "/f", Want::File, most + "/f"},
      {"a folder as deep as the bound", "ln/" + down(kMaxDepth - 1), Want::Folder, most},
      {"a link to the deepest folder", "mid/f", Want::Any, most + "/f"},
      {"down and back up again", back_and_forth + "/d/f", Want::File, "t/d/f"},
      {"no link, as deep as the bound", most + "/f", Want::File, most + "/f"},
      {"a folder one below the bound", "ln/" + down(kMaxDepth), Want::Folder, ""},
      {"a file one below the bound", "ln/" + down(kMaxDepth) + "/f", Want::File, ""},
      {"one below a link to the deepest", "mid/d/f", Want::Any, ""},
      {"far below the bound", "ln/" + down(1500) + "/f", Want::File, ""},
      {"no link, one below the bound", "t/" + down(kMaxDepth), Want::Folder, ""},
      {"no link, far below the bound", "t/" + down(1500) + "/f", Want::Any, ""},
  };
  // Set after the tree is dug. Holding many more descriptors than the bound allows would give an
  // errno code where TooDeep or a result is expected.
  const test::OpenFileLimit limit(kMaxDepth + 32);
  for (const Case& c : cases) {
    for (auto open_at : {plugins::open_beneath_walk, plugins::open_beneath}) {
      // Names the function in failure messages, since both run over the same rows.
      const char* by = open_at == plugins::open_beneath_walk ? "walked" : "opened";
      auto opened = open_at(at_, c.path, c.want);
      if (!opened) {
        EXPECT_TRUE(c.found.empty()) << c.name << ", " << by << ": " << opened.error().code;
        EXPECT_EQ(opened.error().refusal, c.found.empty() ? Refusal::TooDeep : Refusal::None)
            << c.name << ", " << by << ": " << opened.error().code;
      } else {
        // Compared inside EXPECT_TRUE so that a failure prints the number of names and not two
        // very long paths.
        EXPECT_TRUE(opened->path == c.found)
            << c.name << ", " << by << ": found, " << std::ranges::count(opened->path, '/') + 1
            << " names long";
      }
    }
  }
}

TEST_F(Walk, AFolderSwappedForALinkOutDuringTheWalkLetsNothingOut) {
  put(data_ / "box" / "secret.txt", "inside");
  put(tmp_.path() / "outside" / "box" / "secret.txt", "outside");
  std::filesystem::create_symlink(tmp_.path() / "outside" / "box", data_ / "swap");
  const std::string box = (data_ / "box").string();
  const std::string swap = (data_ / "swap").string();
  std::atomic<bool> done{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    for (int i = 0; i < 2'000'000 && !done.load(); ++i) {
      if (::renameat2(AT_FDCWD, box.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0) {
        ++swaps;
      }
    }
  });
  int leaked = 0, refused = 0;
  for (int i = 0; i < 5000; ++i) {
    // Calls the walk directly, so that the swaps fall between its own steps.
    auto file = plugins::open_beneath_walk(at_, "box/secret.txt", plugins::Want::File);
    char bytes[8] = {};
    if (!file) {
      // A refusal is an accepted outcome, because the link may be in place when "box" is reached.
      ++refused;
    } else if (::read(file->fd.get(), bytes, sizeof bytes - 1) > 0 &&
               std::string_view(bytes) != "inside") {
      // The read takes at most seven bytes, which fits "outside" whole and leaves the last byte as
      // terminator. A read that yields nothing is counted neither here nor as a refusal.
      ++leaked;
    }
  }
  done = true;
  swapper.join();
  EXPECT_EQ(leaked, 0);
  EXPECT_GT(swaps.load(), 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace qzt
