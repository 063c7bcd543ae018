// Reaching a plug-in from the page: the names, the windows that may call
// them, the list of `main`, and argument errors worded as for the program's
// own commands.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/commands.h"
#include "app/plugin_gate.h"
#include "app/plugins/permissions.h"
#include "app/plugins/plugin_table.h"
#include "plugin_fixture.h"

namespace qzt {
namespace {

using plugins::not_allowed_text;

// Adds nothing to the shared fixture; it only gives these tests their own group name.
class Gate : public testing::PluginFixture {};

// Checks the two command tables and the list of main against each other, so a command added to one
// place alone fails here.
TEST_F(Gate, PluginNamesNeverMeetTheProgramsCommands) {
  std::set<std::string> plugin_names;
  std::vector<std::string_view> order;
  for (const auto& plugin : plugins::plugin_table()) {
    order.push_back(plugin.name);
    for (const auto& row : plugin.commands) {
      // The prefix is built from the plug-in's own name, so a row filed under the wrong plug-in
      // fails too.
      EXPECT_TRUE(row.name.starts_with("plugin:" + std::string(plugin.name) + "|")) << row.name;
      plugin_names.emplace(row.name);
    }
  }
  // The order matters as well as the names: moving or adding a plug-in means changing this list.
  EXPECT_EQ(order, (std::vector<std::string_view>{"log", "shell", "http", "updater", "process",
                                                  "autostart", "global-shortcut", "dialog", "fs",
                                                  "notification"}));
  for (const auto& row : command_table()) {
    EXPECT_FALSE(is_plugin_command(row.name)) << row.name;
    // With neither separator in its name, a command of the program cannot be spelled like
    // "plugin:fs|exists".
    EXPECT_EQ(row.name.find_first_of(":|"), std::string_view::npos) << row.name;
  }
  // main's list names plug-in commands only, every one of them registered.
  std::set<std::string> listed;
  for (auto name : plugins::window_permissions("main")) listed.emplace(name);
  // Equality works both ways: a listed name without a command fails, and so does a command that is
  // not listed.
  EXPECT_EQ(listed, plugin_names);
}

TEST_F(Gate, OnlyMainMayCallAndOnlyWhatItsListNames) {
  struct Case {
    const char* window;
    const char* command;
    bool reaches_it;
  };
  // Names must match exactly, so a trailing space or a capital letter is enough for a refusal. The
  // "print" and "display" rows use a command that main may call, so there the window alone
  // decides.
  const Case cases[] = {
      {"main", "plugin:autostart|is_enabled", true},
      {"print", "plugin:autostart|is_enabled", false},
      {"display", "plugin:autostart|is_enabled", false},
      {"other", "plugin:fs|exists", false},
      {"main", "plugin:log|log", false},
      {"main", "plugin:global-shortcut|register", false},
      {"main", "plugin:fs|write_file", false},
      {"main", "plugin:autostart|is_enabled ", false},
      {"main", "plugin:Autostart|is_enabled", false},
      {"main", "plugin:", false},
  };
  // Both windows are really created, so their refusals do not come from a missing window. "other"
  // is never created and gets the same text.
  shell_.create_window({"print", "print.html", "Print", 400, 300, 0, 0});
  shell_.create_window({"display", "display.html", "Display", 400, 300, 0, 0});
  for (const Case& c : cases) {
    Answer answer = call(c.command, "{}", c.window);
    if (c.reaches_it) {
      EXPECT_TRUE(answer.ok) << c.window << " " << c.command << ": " << answer.text;
    } else {
      EXPECT_FALSE(answer.ok) << c.window << " " << c.command;
      // An unknown command and a known one called from the wrong window are answered with the same
      // wording.
      EXPECT_EQ(answer.text, not_allowed_text(c.command, c.window));
    }
  }
  EXPECT_EQ(not_allowed_text("plugin:fs|exists", "print"),
            "plugin:fs|exists isn't allowed in the window 'print'.");
  // The program's own commands answer in every window as before.
  EXPECT_TRUE(call("app_info", "{}", "print").ok);
}

TEST_F(Gate, ArgumentErrorsAreWordedAsForTheProgramsCommands) {
  const std::pair<const char*, const char*> cases[] = {
      {"{}", "invalid argument `path` of command `plugin:fs|exists`: missing required key"},
      {R"({"path":7})",
       "invalid argument `path` of command `plugin:fs|exists`: invalid type: integer, expected a "
       "string"},
  };
  // A missing key and a wrong type are told apart in the text, and both name the argument and the
  // full command.
  for (const auto& [args, text] : cases) {
    Answer answer = call("plugin:fs|exists", args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, text);
  }
  // The type is right here but the value is not one of the accepted words, so the answer lists
  // them.
  Answer kind = call("plugin:dialog|message", R"({"message":"x","kind":"loud"})");
  EXPECT_EQ(kind.text,
            "invalid argument `kind` of command `plugin:dialog|message`: expected one of info, "
            "warning, error");
  // A number in quotes is not converted. The call fails on its argument, so the exit is not
  // carried out and the test goes on.
  Answer code = call("plugin:process|exit", R"({"code":"3"})");
  EXPECT_EQ(code.text,
            "invalid argument `code` of command `plugin:process|exit`: invalid type: string, "
            "expected an integer from -2147483648 to 2147483647");
}

}  // namespace
}  // namespace qzt
