// The file-system plug-in: reads confined to the data folder without the
// web view's folder, paths resolved before they are checked, plain files
// only, the size cap.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "plugin_fixture.h"
#include "text/base64.h"

namespace qzt {
namespace {

// Creates the parent folders first, and binary mode keeps the bytes exactly as given.
void put(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Sets up one example of each thing a read can meet: plain and nested files, one file too large,
// the web view's folder, links inside and outside, and a pipe.
class FsPlugin : public testing::PluginFixture {
 protected:
  FsPlugin() {
    // big.txt below has 65 bytes, one more than this cap.
    settings_.fs_max_read = 64;
    // Seven bytes: three letters, two for the accented one, a space, and a last byte that is not
    // valid UTF-8.
    put(data_dir_ / "notes.txt", "caf\xc3\xa9 \xff");
    // The length is given because the data starts with a zero byte, where a plain C string would
    // already end.
    put(data_dir_ / "sub" / "inner.bin", std::string("\x00\x01\x02", 3));
    put(data_dir_ / "big.txt", std::string(65, 'b'));
    put(data_dir_ / "webkit" / "cookies", "secret");
    put(tmp_.path() / "outside.txt", "outside");
    std::filesystem::create_symlink(tmp_.path() / "outside.txt", data_dir_ / "link-out");
    std::filesystem::create_symlink(data_dir_ / "notes.txt", data_dir_ / "link-in");
    // Links to a whole folder, so a path can pass through the link and not just end at it.
    std::filesystem::create_symlink(tmp_.path(), data_dir_ / "dir-out");
    ::mkfifo((data_dir_ / "pipe").c_str(), 0600);
  }

  std::string args(const std::filesystem::path& path) {
    return nlohmann::json{{"path", path.string()}}.dump();
  }
};

TEST_F(FsPlugin, ReadsAreConfinedToTheDataFolder) {
  const std::filesystem::path d = data_dir_;
  struct Case {
    std::string path;
    bool readable;
    const char* why;
  };
  // Some refusals rest on where a path leads and others on what it finds. A pipe or a folder
  // inside the data folder is still refused, and any ".." is refused even where the target could
  // be read directly.
  const Case cases[] = {
      {(d / "notes.txt").string(), true, "a file of the data folder"},
      {(d / "sub" / ".." / "notes.txt").string(), false, "a `..`, even one that stays inside"},
      {(d / "link-in").string(), true, "a link to a file inside"},
      {(d / ".." / "outside.txt").string(), false, "a `..` that leaves"},
      {(d / "sub" / ".." / ".." / "outside.txt").string(), false, "two `..` that leave"},
      {(d / "link-out").string(), false, "a link to a file outside"},
      {(d / "dir-out" / "outside.txt").string(), false, "through a linked folder outside"},
      {(d / "webkit" / "cookies").string(), false, "the web view's own folder"},
      {(d / "sub" / ".." / "webkit" / "cookies").string(), false, "the web view's folder by `..`"},
      {(d / "pipe").string(), false, "a pipe"},
      {(d / "sub").string(), false, "a folder"},
      {(d / "missing.txt").string(), false, "a file that is not there"},
      {(d / "big.txt").string(), false, "a file above the cap"},
      {"notes.txt", false, "a relative path"},
      {"", false, "nothing"},
      {"/etc/passwd", false, "elsewhere"},
  };
  for (const Case& c : cases) {
    Answer answer = call("plugin:fs|read_text_file", nlohmann::json{{"path", c.path}}.dump());
    // Only success or failure is compared here, with the reason for each row in the message; the
    // exact texts follow below.
    EXPECT_EQ(answer.ok, c.readable) << c.why << ": " << answer.text;
  }
  // The answer repeats the path with its ".." still in it, as the page sent it.
  EXPECT_EQ(
      call("plugin:fs|read_text_file", args(d / ".." / "outside.txt")).text,
      (d / ".." / "outside.txt").string() + " holds a \"..\" component, which is never followed.");
  EXPECT_EQ(call("plugin:fs|read_text_file", args(d / "dir-out" / "outside.txt")).text,
            (d / "dir-out" / "outside.txt").string() + " is outside the app's data folder.");
  EXPECT_EQ(call("plugin:fs|read_text_file", args(d / "webkit" / "cookies")).text,
            (d / "webkit" / "cookies").string() + " is in the web view's own folder.");
  EXPECT_EQ(call("plugin:fs|read_text_file", args(d / "pipe")).text,
            (d / "pipe").string() + " is not a plain file.");
  EXPECT_EQ(call("plugin:fs|read_text_file", args(d / "big.txt")).text,
            (d / "big.txt").string() + " is larger than 64 bytes.");
  EXPECT_EQ(call("plugin:fs|read_text_file", R"({"path":"notes.txt"})").text,
            "The path must be absolute.");
}

TEST_F(FsPlugin, WhatEachCommandAnswers) {
  // The invalid last byte comes back as EF BF BD, the replacement character, while the valid
  // accented letter is kept.
  EXPECT_EQ(call("plugin:fs|read_text_file", args(data_dir_ / "notes.txt")).text,
            "\"caf\xc3\xa9 \xef\xbf\xbd\"");
  // Raw bytes travel as base64, since a JSON string cannot carry arbitrary bytes.
  EXPECT_EQ(call("plugin:fs|read_file", args(data_dir_ / "sub" / "inner.bin")).text,
            "\"" + base64_encode(std::string("\x00\x01\x02", 3)) + "\"");
  EXPECT_EQ(call("plugin:fs|exists", args(data_dir_ / "notes.txt")).text, "true");
  // A missing name answers false, but the two paths below are refused as failures, so the page is
  // not told whether anything is there.
  EXPECT_EQ(call("plugin:fs|exists", args(data_dir_ / "nothing")).text, "false");
  EXPECT_EQ(call("plugin:fs|exists", args(data_dir_ / "link-out")).ok, false);
  EXPECT_EQ(call("plugin:fs|exists", args(data_dir_ / "webkit")).ok, false);

  auto listing = nlohmann::json::parse(call("plugin:fs|read_dir", args(data_dir_)).text);
  std::vector<std::string> names;
  for (const auto& e : listing) names.push_back(e["name"]);
  // The names are expected in sorted order, and the indexes 1, 2 and 6 below depend on it. The web
  // view's folder is listed by name although it cannot be opened.
  EXPECT_EQ(names, (std::vector<std::string>{"big.txt", "dir-out", "link-in", "link-out",
                                             "notes.txt", "pipe", "sub", "webkit"}));
  // A link that stays inside is described by its target and also marked as a link, so is_file and
  // is_symlink are both true.
  EXPECT_EQ(listing[2],
            (nlohmann::json{
                {"name", "link-in"}, {"is_dir", false}, {"is_file", true}, {"is_symlink", true}}));
  EXPECT_EQ(listing[1],  // a link out is listed, but not as what lies outside
            (nlohmann::json{
                {"name", "dir-out"}, {"is_dir", false}, {"is_file", false}, {"is_symlink", true}}));
  EXPECT_EQ(listing[6],
            (nlohmann::json{
                {"name", "sub"}, {"is_dir", true}, {"is_file", false}, {"is_symlink", false}}));
  EXPECT_FALSE(call("plugin:fs|read_dir", args(data_dir_ / "dir-out")).ok);
  // Being listed in the parent does not make the folder itself readable.
  EXPECT_FALSE(call("plugin:fs|read_dir", args(data_dir_ / "webkit")).ok);

  ::chmod((data_dir_ / "notes.txt").c_str(), 0444);
  auto info = nlohmann::json::parse(call("plugin:fs|stat", args(data_dir_ / "notes.txt")).text);
  EXPECT_EQ(info["is_file"], true);
  EXPECT_EQ(info["is_dir"], false);
  // The size on disk, not that of the text answer, where the replaced byte takes three bytes and
  // makes nine in all.
  EXPECT_EQ(info["size"], 7);
  // Follows from the 0444 mode set just before.
  EXPECT_EQ(info["readonly"], true);
  // The time differs from run to run, so only the length of its text is fixed.
  EXPECT_EQ(info["modified_at"].get<std::string>().size(), 24u);
}

}  // namespace
}  // namespace qzt
