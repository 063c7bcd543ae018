// Start with the system: the XDG autostart entry, its Exec line, and the
// three commands in a private config folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/plugins/autostart_plugin.h"
#include "plugin_fixture.h"
#include "support/session_fixture.h"

namespace qzt {
namespace {

using plugins::desktop_exec_argument;

// Two layers of escaping stack up here. A quote, backtick or dollar sign takes a backslash that is
// itself doubled, so /a"b becomes "/a\\"b" with two backslashes, and one backslash becomes four. A
// percent sign is doubled, a newline becomes backslash and n, and UTF-8 letters pass unchanged.
TEST(DesktopEntry, TheProgramPathIsQuotedByTheDesktopEntryRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/qzt/qzt-desktop", R"("/opt/qzt/qzt-desktop")"},
      {"/home/ada/My Apps/qzt", R"("/home/ada/My Apps/qzt")"},
      {"/a\"b", R"("/a\\"b")"},
      {"/a`b", R"("/a\\`b")"},
      {"/a$HOME", R"("/a\\$HOME")"},
      {"/a\\b", R"("/a\\\\b")"},
      {"/100%/qzt", R"("/100%%/qzt")"},
      {"/a;b&c|d", R"("/a;b&c|d")"},
      {"/caf\xc3\xa9", "\"/caf\xc3\xa9\""},
      {"/line\nbreak", R"("/line\nbreak")"},
  };
  for (const auto& [path, exec] : cases) {
    EXPECT_EQ(desktop_exec_argument(path), std::string(exec)) << path;
  }
  // A byte that is not valid UTF-8, or a bell character, gives no value at all instead of a partly
  // escaped line.
  EXPECT_FALSE(desktop_exec_argument("/bad\xff").has_value());
  EXPECT_FALSE(desktop_exec_argument(std::string("/bell\a")).has_value());
}

class Autostart : public testing::PluginFixture {
 protected:
  // Dereferences autostart_dir, so it may be called only while that setting holds a folder.
  std::filesystem::path entry() const {
    return *settings_.autostart_dir / "com.tarnviklabs.qzt.desktop.desktop";
  }
};

TEST_F(Autostart, EnableDisableAndIsEnabled) {
  // These two calls must come before the first enable, so that they meet a missing entry.
  EXPECT_EQ(call("plugin:autostart|is_enabled").text, "false");
  EXPECT_EQ(call("plugin:autostart|disable").text, "null");  // nothing to remove

  ASSERT_EQ(call("plugin:autostart|enable").text, "null");
  EXPECT_EQ(call("plugin:autostart|is_enabled").text, "true");
  EXPECT_EQ(testing::read_file(entry()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=QZT Desktop\n"
            "Exec=\"/opt/qzt/qzt-desktop\"\n"
            "Terminal=false\n");
  // Enabling again replaces the entry; no temporary file is left beside it.
  ASSERT_EQ(call("plugin:autostart|enable").text, "null");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(*settings_.autostart_dir),
                          std::filesystem::directory_iterator()),
            1);

  ASSERT_EQ(call("plugin:autostart|disable").text, "null");
  EXPECT_EQ(call("plugin:autostart|is_enabled").text, "false");
  EXPECT_FALSE(std::filesystem::exists(entry()));
}

TEST_F(Autostart, TheFolderComesFromXdgConfigHomeAtEachCall) {
  // Without the setting, the folder has to come from the environment.
  settings_.autostart_dir.reset();
  const char* before = std::getenv("XDG_CONFIG_HOME");
  // Copied, because setenv may invalidate the pointer that getenv returned.
  std::string saved = before ? before : "";
  ::setenv("XDG_CONFIG_HOME", (tmp_.path() / "xdg").c_str(), 1);
  // A non-fatal check, so that the variable is still restored below when it fails.
  EXPECT_EQ(call("plugin:autostart|enable").text, "null");
  EXPECT_TRUE(std::filesystem::is_regular_file(tmp_.path() / "xdg" / "autostart" /
                                               "com.tarnviklabs.qzt.desktop.desktop"));
  // The environment belongs to the whole process and later tests see it. An unset variable is
  // unset again, not left empty.
  if (before) {
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

TEST_F(Autostart, AFailureIsAnsweredAndChangesNothing) {
  // A file where the folder should be.
  std::filesystem::create_directories(settings_.autostart_dir->parent_path());
  // A plain file under the folder's name makes enabling fail.
  std::ofstream(*settings_.autostart_dir) << "not a folder";
  Answer answer = call("plugin:autostart|enable");
  EXPECT_FALSE(answer.ok);
  // Only the start is compared; the reason after the colon is left open.
  EXPECT_TRUE(answer.text.starts_with("Couldn't turn on start with the system: ")) << answer.text;
  EXPECT_EQ(call("plugin:autostart|is_enabled").text, "false");
}

}  // namespace
}  // namespace qzt
