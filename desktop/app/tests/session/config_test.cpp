// config.json read and written, and the file name of a user's store.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/session/credentials.h"
#include "support/session_fixture.h"

namespace qzt {
namespace {

using testing::LogCapture;
using testing::mode_of;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

using Text = std::optional<std::string>;

// Whatever makes the file unusable costs all of it, not just the bad key. With server_url an
// object and user_id "u", the result is a Config with neither value. A key given twice does the
// same, where many JSON readers would keep the last one, "v". Null and a missing key both read as
// no value.
TEST(ConfigFile, ReadingIsLenientAboutOrderAndUnknownKeysAndStrictAboutTheRest) {
  struct Case {
    const char* what;
    Text file;  // none: no config.json
    Config expected;
  } cases[] = {
      {"no file", std::nullopt, {}},
      {"both keys",
       R"({"server_url":"https://a.example/v1","user_id":"u-1"})",
       {"https://a.example/v1", "u-1"}},
      {"keys in the other order, indented",
       "{\n  \"user_id\": \"u-1\",\n  \"server_url\": \"https://a.example/v1/\"\n}",
       {"https://a.example/v1/", "u-1"}},
      {"user_id null and an unknown key", R"({"user_id":null,"theme":{"dark":true}})", {}},
      {"server_url only", R"({"server_url":"https://a.example/v1"})", {"https://a.example/v1", {}}},
      {"empty object", "{}", {}},
      {"white space after the object", "{\"user_id\":\"u\"} \t\r\n", {{}, "u"}},
      {"text after the object", R"({"user_id":"u"} x)", {}},
      {"a second object after it", R"({"user_id":"u"}{})", {}},
      {"a key twice", R"({"user_id":"u","user_id":"v"})", {}},
      {"wrong type", R"({"user_id":42})", {}},
      {"server_url an object", R"({"server_url":{},"user_id":"u"})", {}},
      {"not an object", R"("u-1")", {}},
      {"not JSON", "user_id=u-1", {}},
      {"empty file", "", {}},
      {"cut short", R"({"user_id":"u")", {}},
      {"escapes", R"({"user_id":"a\"b\\c\u00e9"})", {{}, "a\"b\\c\xc3\xa9"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // No text and empty text are different cases: std::nullopt writes no file at all, while ""
    // writes one of zero bytes.
    if (c.file) write_file(dir.path() / "config.json", *c.file);
    EXPECT_EQ(read_config(dir.path()), c.expected) << c.what;
  }
  // A folder where the file should be reads as empty too.
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "config.json");
  EXPECT_EQ(read_config(dir.path()), Config{});
}

TEST(ConfigFile, AFileThatIsThereButCannotBeUsedIsLoggedOnceWithItsPath) {
  struct Case {
    const char* what;
    Text file;           // none: no config.json; "/": a folder in its place
    const char* reason;  // in the warning; none: no warning
  } cases[] = {
      {"no file", std::nullopt, nullptr},
      {"a valid file", R"({"user_id":"u"})", nullptr},
      {"not JSON", "user_id=u-1", "expected value"},
      {"wrong type", R"({"user_id":42})", "invalid type"},
      {"empty file", "", "EOF while parsing"},
      {"a folder in its place", "/", "it can't be read as a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto path = dir.path() / "config.json";
    // "/" is only a mark in the table and is never written as file content.
    if (c.file && *c.file == "/") {
      std::filesystem::create_directory(path);
    } else if (c.file) {
      write_file(path, *c.file);
    }
    // The capture starts after the file is in place and covers both reads, so the count below is
    // for the two together.
    LogCapture log;
    // Every sign-in reads it again; the log says it once.
    read_config(dir.path());
    read_config(dir.path());
    // Only lines that name config.json are counted, so other log output can't change the result.
    std::vector<std::string> warnings;
    for (const auto& line : log.lines()) {
      if (line.find("config.json") != std::string::npos) warnings.push_back(line);
    }
    // Comparing with an empty vector prints any stray warning on failure. The continue is needed
    // because there is no warnings[0] to look at in these cases.
    if (c.reason == nullptr) {
      EXPECT_EQ(warnings, std::vector<std::string>{});
      continue;
    }
    // This has to be an ASSERT, as the lines below index warnings[0], which is undefined on an
    // empty vector.
    ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(warnings[0].starts_with("warning ")) << warnings[0];
    EXPECT_NE(warnings[0].find(path.string() + " is not used"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find(c.reason), std::string::npos) << warnings[0];
  }
}

TEST(ConfigFile, WritesTheIndentedFormWithBothKeysAndNoFinalLineBreak) {
  struct Case {
    Config config;
    const char* bytes;
  } cases[] = {
      {{"https://a.example/v1", "u-1"},
       "{\n  \"server_url\": \"https://a.example/v1\",\n  \"user_id\": \"u-1\"\n}"},
      {{"https://a.example/v1", std::nullopt},
       "{\n  \"server_url\": \"https://a.example/v1\",\n  \"user_id\": null\n}"},
      {{}, "{\n  \"server_url\": null,\n  \"user_id\": null\n}"},
      // Only the quotation mark, the backslash and control characters are escaped.
      {{"https://h/\xc3\xa9/\x7f", "a\"b\\c\n\x01/"},
       "{\n  \"server_url\": \"https://h/\xc3\xa9/\x7f\",\n  \"user_id\": "
       "\"a\\\"b\\\\c\\n\\u0001/\"\n}"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ASSERT_TRUE(write_config(dir.path(), c.config).has_value());
    // The comparison is byte for byte, so key order, the two-space indent and the missing final
    // line break all count.
    EXPECT_EQ(read_file(dir.path() / "config.json"), c.bytes);
    // Reading back closes the circle: a missing value is written as null and null reads as
    // missing, so the third case returns to an empty Config.
    EXPECT_EQ(read_config(dir.path()), c.config);
  }
}

TEST(ConfigFile, ReplacesTheFileWholeOwnerOnlyAndLeavesNoTemporaryFile) {
  TempDir dir;
  // The old file is 4098 bytes, far longer than the new text. If the new text were laid over it
  // without cutting the rest, the spaces and "{}" would still follow, and a second object after
  // the first makes the whole file read as empty.
  write_file(dir.path() / "config.json", std::string(4096, ' ') + "{}");
  // The wider mode is set first so that 0600 below can only come from the write, not from what was
  // there before.
  std::filesystem::permissions(dir.path() / "config.json", std::filesystem::perms(0644));
  ASSERT_TRUE(write_config(dir.path(), Config{"https://a.example/v1", "u"}).has_value());
  // The parentheses around Config keep the macro from taking the comma inside the braces as one
  // between its own arguments.
  EXPECT_EQ(read_config(dir.path()), (Config{"https://a.example/v1", "u"}));
  EXPECT_EQ(mode_of(dir.path() / "config.json"), 0600);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  // The list must match exactly, so a temporary file left beside config.json would show up here
  // under whatever name it has.
  EXPECT_EQ(names, std::vector<std::string>{"config.json"});
}

TEST(ConfigFile, AFailedWriteGivesTheSystemsReasonAndKeepsTheOldFile) {
  TempDir dir;
  // The data folder is not created here.
  auto missing = write_config(dir.path() / "gone", Config{});
  ASSERT_FALSE(missing.has_value());
  // The message is a fixed opening followed by the system's own text for the error, here the one
  // for ENOENT.
  EXPECT_EQ(missing.error(), "couldn't save settings: No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "gone"));

  // A folder in the file's place cannot be replaced.
  std::filesystem::create_directory(dir.path() / "config.json");
  auto blocked = write_config(dir.path(), Config{{}, "u"});
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), "couldn't save settings: Is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "config.json"));
  // One entry means just the folder made above: a write that fails also has to remove whatever it
  // put down on the way.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

// Filtering goes byte by byte, so a letter outside ASCII disappears with all its UTF-8 bytes: the
// two of \xc3\xbc drop out and "J" meets "rgen". The last literal is split because a 1 straight
// after \xac would be read as part of the hex escape.
TEST(UserStoreName, KeepsOnlyAsciiLettersDigitsAndHyphens) {
  struct Case {
    const char* id;
    const char* safe;
  } cases[] = {
      {"ab_c.9-Z", "abc9-Z"},
      {"usr_7f3a", "usr7f3a"},
      {"", ""},
      {"_./\\ ", ""},
      {"../../etc/passwd", "etcpasswd"},
      {"J\xc3\xbcrgen-\xe2\x82\xac"
       "1",
       "Jrgen-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_safe_user_id(c.id), c.safe) << c.id;
  // The length is given because a plain C string would end at the NUL. The NUL is dropped like
  // other bytes and the "b" after it is kept.
  EXPECT_EQ(file_safe_user_id(std::string("a\0b", 3)), "ab");
  EXPECT_EQ(user_store_path("/data", "ab_c.9-Z"), std::filesystem::path("/data/qzt-abc9-Z.db"));
  EXPECT_EQ(user_store_path("/data", "_"), std::filesystem::path("/data/qzt-.db"));
  // Account names carry the id unfiltered, with underscore and dot, unlike the file name above.
  EXPECT_EQ(db_key_account("ab_c.9-Z"), "dbkey:ab_c.9-Z");
  EXPECT_EQ(token_account("ab_c.9-Z"), "token:ab_c.9-Z");
}

}  // namespace
}  // namespace qzt
