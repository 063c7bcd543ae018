// The dialog plug-in on the headless shell: what is shown, what each answer
// gives the page, and that other calls are answered while a dialog is open.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "plugin_fixture.h"

namespace qzt {
namespace {

using namespace std::chrono_literals;
using platform::FileDialogMode;
using platform::MessageButtons;
using platform::MessageKind;

// A dialog command answers only after the user does, so ask returns a future and the test plays
// the user on the shell in between. The usual order is ask, wait for the dialog, inspect it,
// answer it, then wait for the result.
class Dialog : public testing::PluginFixture {
 protected:
  Dialog() { start(); }
  std::future<Answer> ask(std::string_view command, std::string_view args) {
    return shell_.invoke_async("main", command, args);
  }
  // Takes the answer out of the future, so it can be called once for each ask. The check reports a
  // call that is still open after ten seconds.
  Answer wait(std::future<Answer>& answer) {
    EXPECT_EQ(answer.wait_for(10s), std::future_status::ready);
    return answer.get();
  }
};

TEST_F(Dialog, MessageDialogsAndWhatTheirButtonsAnswer) {
  struct Case {
    const char* command;
    const char* args;
    bool accept;
    const char* answer;
    MessageButtons buttons;
    MessageKind kind;
    const char* title;
  };
  // Rows without a title expect the app's name, and rows without a kind expect Info. ask and
  // confirm both answer true or false and differ in their buttons, while message answers null.
  const Case cases[] = {
      {"plugin:dialog|message", R"({"message":"Saved."})", true, "null", MessageButtons::Ok,
       MessageKind::Info, "QZT Desktop"},
      {"plugin:dialog|ask", R"({"message":"Delete?","title":"Held tickets","kind":"warning"})",
       true, "true", MessageButtons::YesNo, MessageKind::Warning, "Held tickets"},
      {"plugin:dialog|ask", R"({"message":"Delete?"})", false, "false", MessageButtons::YesNo,
       MessageKind::Info, "QZT Desktop"},
      {"plugin:dialog|confirm", R"({"message":"Go on?","kind":"error"})", true, "true",
       MessageButtons::OkCancel, MessageKind::Error, "QZT Desktop"},
      {"plugin:dialog|confirm", R"({"message":"Go on?"})", false, "false", MessageButtons::OkCancel,
       MessageKind::Info, "QZT Desktop"},
  };
  // A running total over all rows: the third row waits for three dialogs, so one left from an
  // earlier row cannot pass for the new one.
  size_t shown = 0;
  for (const Case& c : cases) {
    auto pending = ask(c.command, c.args);
    ASSERT_TRUE(shell_.wait_for_dialogs(++shown, 10s)) << c.args;
    auto dialog = shell_.message_dialogs().back();
    EXPECT_EQ(dialog.window, "main");
    EXPECT_EQ(dialog.buttons, c.buttons) << c.args;
    EXPECT_EQ(dialog.kind, c.kind) << c.args;
    EXPECT_EQ(dialog.title, c.title) << c.args;
    // The timeout is the wanted result, since the page must hear nothing while the dialog is still
    // open.
    EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout) << "answered before the user";
    // Must come before the wait, because nothing else closes the dialog.
    ASSERT_TRUE(shell_.answer_message(c.accept));
    Answer answer = wait(pending);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, c.answer) << c.args;
  }
}

TEST_F(Dialog, OtherCallsAreAnsweredWhileADialogIsOpen) {
  auto pending = ask("plugin:dialog|message", R"({"message":"Wait"})");
  ASSERT_TRUE(shell_.wait_for_dialogs(1, 10s));
  // One of the program's own commands and one plug-in command, both called while the dialog is
  // open. If the dialog held up the thread that serves calls, neither could answer.
  EXPECT_TRUE(call("app_info").ok);
  EXPECT_TRUE(call("plugin:autostart|is_enabled").ok);
  ASSERT_TRUE(shell_.answer_message(true));
  EXPECT_EQ(wait(pending).text, "null");
}

TEST_F(Dialog, FileChoosersAndTheirAnswers) {
  struct Case {
    const char* command;
    const char* args;
    // No value stands for a cancelled chooser, which the page sees as null.
    std::optional<std::vector<std::string>> chosen;
    const char* answer;
    FileDialogMode mode;
  };
  // A single choice comes back as a plain JSON string, and "multiple" turns the answer into an
  // array. Cancelling gives null in either mode, not an empty array.
  const Case cases[] = {
      {"plugin:dialog|open", R"({})", std::vector<std::string>{"/home/a/x.csv"},
       R"("/home/a/x.csv")", FileDialogMode::Open},
      {"plugin:dialog|open", R"({"multiple":true})",
       std::vector<std::string>{"/home/a/x.csv", "/home/a/y.csv"},
       R"(["/home/a/x.csv","/home/a/y.csv"])", FileDialogMode::OpenMultiple},
      {"plugin:dialog|open", R"({"directory":true})", std::vector<std::string>{"/home/a"},
       R"("/home/a")", FileDialogMode::OpenFolder},
      {"plugin:dialog|open", R"({"multiple":true})", std::nullopt, "null",
       FileDialogMode::OpenMultiple},
      {"plugin:dialog|save", R"({"defaultPath":"/home/a/backup.sql"})",
       std::vector<std::string>{"/home/a/backup.sql"}, R"("/home/a/backup.sql")",
       FileDialogMode::Save},
      {"plugin:dialog|save", R"({})", std::nullopt, "null", FileDialogMode::Save},
  };
  size_t shown = 0;
  for (const Case& c : cases) {
    auto pending = ask(c.command, c.args);
    ASSERT_TRUE(shell_.wait_for_dialogs(++shown, 10s)) << c.args;
    // The chooser's mode follows from the arguments: "directory" selects OpenFolder and "multiple"
    // selects OpenMultiple.
    EXPECT_EQ(shell_.file_dialogs().back().mode, c.mode) << c.args;
    ASSERT_TRUE(shell_.answer_files(c.chosen));
    Answer answer = wait(pending);
    EXPECT_EQ(answer.text, c.answer) << c.command << " " << c.args;
  }
  // The line break falls between two JSON members, where whitespace is allowed.
  auto pending = ask("plugin:dialog|save", R"({"title":"Export","defaultPath":"/tmp/a.sql",
      "filters":[{"name":"SQL backup","extensions":["sql"]}]})");
  ASSERT_TRUE(shell_.wait_for_dialogs(++shown, 10s));
  auto dialog = shell_.file_dialogs().back();
  EXPECT_EQ(dialog.title, "Export");
  EXPECT_EQ(dialog.default_path, "/tmp/a.sql");
  // Fatal, because the next lines index the first filter.
  ASSERT_EQ(dialog.filters.size(), 1u);
  EXPECT_EQ(dialog.filters[0].name, "SQL backup");
  EXPECT_EQ(dialog.filters[0].extensions, std::vector<std::string>{"sql"});
  // Cancelled so that no call is still waiting when the test ends; what it answers is not checked.
  shell_.answer_files(std::nullopt);
  wait(pending);
}

TEST_F(Dialog, ADialogThatCannotBeShownIsAFailure) {
  shell_.fail_dialogs("the display is gone");
  // A plain blocking call is enough here, as no user has to answer a dialog that fails to show.
  Answer answer = call("plugin:dialog|confirm", R"({"message":"x"})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "Couldn't show the dialog: the display is gone");
}

}  // namespace
}  // namespace qzt
