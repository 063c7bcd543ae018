#include "support/headless_shell.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qzt::platform {
namespace {

using Answer = HeadlessShell::Answer;

// Path and sizes are fixed, so tests vary just the label and, to tell two attempts at one label
// apart, the title.
WindowSpec window_spec(std::string label, std::string title = "Print") {
  return WindowSpec{std::move(label), "/print", std::move(title), 920, 920, 420, 480};
}

TEST(Reply, IsAnsweredExactlyOnce) {
  std::vector<std::pair<bool, std::string>> got;
  Reply reply([&](bool ok, std::string text) { got.emplace_back(ok, std::move(text)); });
  reply.resolve("1");
  // The first answer wins: this rejection and the resolve after it are ignored without an error,
  // so the sink runs once.
  reply.reject("late");
  reply.resolve("2");
  EXPECT_TRUE(reply.answered());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], std::make_pair(true, std::string("1")));
}

TEST(Reply, RejectsWhenDroppedOrOverwrittenUnanswered) {
  std::vector<std::pair<bool, std::string>> got;
  auto sink = [&](bool ok, std::string text) { got.emplace_back(ok, std::move(text)); };
  { Reply dropped(sink); }
  {
    Reply target(sink);
    // Assigning over an unanswered reply must reject the old one first, or its caller would never
    // hear back.
    target = Reply(sink);  // the first reply is dropped here
    Reply moved = std::move(target);
    moved.resolve("null");
  }
  // Three replies were made, so three answers arrive: one from the scope end, one from the
  // overwrite and one from the resolve. The moved-from target adds no fourth.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], std::make_pair(false, std::string(Reply::kDroppedText)));
  EXPECT_EQ(got[1], std::make_pair(false, std::string(Reply::kDroppedText)));
  EXPECT_EQ(got[2], std::make_pair(true, std::string("null")));
}

TEST(Reply, CanBeAnsweredFromAnotherThread) {
  HeadlessShell shell;
  shell.set_invoke_handler([](const Call&, Reply& reply) {
    // The reply moves into the thread and outlives the handler. The lambda is mutable because
    // resolve needs a non-const reply. Returning true claims the call although no answer exists
    // yet, and invoke still delivers the late one.
    std::thread([r = std::move(reply)]() mutable { r.resolve("\"late\""); }).detach();
    return true;
  });
  auto answer = shell.invoke("main", "anything", "{}");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "\"late\"");
}

TEST(HeadlessShell, RefusesCallsTheHandlerDoesNotTakeAndRejectsDroppedReplies) {
  HeadlessShell shell;
  // Returning false means the command is unknown. For "kept" the handler returns true but never
  // answers, so the caller gets the dropped-reply text instead of waiting forever.
  shell.set_invoke_handler([](const Call& call, Reply&) { return call.command == "kept"; });
  Answer unknown = shell.invoke("main", "missing", "{}");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.text, unknown_command_text("missing"));
  Answer dropped = shell.invoke("main", "kept", "{}");
  EXPECT_FALSE(dropped.ok);
  EXPECT_EQ(dropped.text, Reply::kDroppedText);
}

TEST(HeadlessShell, RecordsWindowsAndWhatIsAskedOfThem) {
  Config config;
  config.main_window = WindowSpec{"main", "index.html", "QZT Desktop", 1366, 820, 1100, 680};
  HeadlessShell shell(config);
  shell.run(nullptr);
  ASSERT_TRUE(shell.has_window("main"));
  EXPECT_EQ(shell.window("main")->title, "QZT Desktop");

  EXPECT_FALSE(shell.create_window(window_spec("print")));
  // The second attempt reports an error and leaves one "print" window, yet it is still logged
  // below.
  EXPECT_TRUE(shell.create_window(window_spec("print", "Again")));  // taken label
  EXPECT_EQ(shell.window_labels(), (std::vector<std::string>{"main", "print"}));
  EXPECT_TRUE(shell.window("print")->focused);
  EXPECT_FALSE(shell.window("main")->focused);

  shell.user_minimizes("print");
  EXPECT_TRUE(shell.window("print")->minimized);
  EXPECT_FALSE(shell.set_title("print", "QZT Desktop · Receipt"));
  EXPECT_FALSE(shell.show("print"));
  EXPECT_FALSE(shell.unminimize("print"));
  EXPECT_FALSE(shell.focus("print"));
  // This copies the window record, so the checks below see its state after the four calls.
  auto print = *shell.window("print");
  EXPECT_EQ(print.title, "QZT Desktop · Receipt");
  EXPECT_FALSE(print.minimized);
  EXPECT_TRUE(print.focused);
  EXPECT_EQ(print.window_spec.width, 920);

  shell.user_closes("print");
  EXPECT_FALSE(shell.has_window("print"));
  // Once the user has closed the window, operations on its label return errors.
  EXPECT_TRUE(shell.focus("print").has_value());
  EXPECT_TRUE(shell.open_print_dialog("print").has_value());

  // Failed calls are in the log too: the second create_window and the last two entries. What the
  // user does, minimizing and closing, is not.
  std::vector<std::string> expected = {"create_window main",
                                       "create_window print",
                                       "create_window print",
                                       "set_title print QZT Desktop · Receipt",
                                       "show print",
                                       "unminimize print",
                                       "focus print",
                                       "focus print",
                                       "open_print_dialog print"};
  EXPECT_EQ(shell.operations(), expected);
}

TEST(HeadlessShell, SwitchesMakeOperationsFail) {
  HeadlessShell shell;
  shell.fail_create_window("no display");
  EXPECT_EQ(shell.create_window(window_spec("print")), ShellError("no display"));
  EXPECT_FALSE(shell.has_window("print"));
  // Passing nullopt switches the failure off again, so the same label can now be created.
  shell.fail_create_window(std::nullopt);
  EXPECT_FALSE(shell.create_window(window_spec("print")));

  shell.fail_print_dialog("no printers");
  // The print window exists by now, so the error comes from the switch and not from a missing
  // window.
  EXPECT_EQ(shell.open_print_dialog("print"), ShellError("no printers"));

  shell.fail_register_shortcut("held by another program");
  EXPECT_EQ(shell.register_shortcut("CommandOrControl+Shift+Space"),
            ShellError("held by another program"));
  // A refused registration must leave nothing behind, and so pressing the keys reports that nobody
  // took them.
  EXPECT_TRUE(shell.shortcuts().empty());
  EXPECT_FALSE(shell.press("CommandOrControl+Shift+Space"));
}

TEST(HeadlessShell, ShortcutPressesAndReleasesReachTheHandler) {
  HeadlessShell shell;
  std::vector<ShortcutState> seen;
  shell.set_shortcut_handler([&](const std::string& accel, ShortcutState state) {
    EXPECT_EQ(accel, "CommandOrControl+Shift+Space");
    seen.push_back(state);
  });
  EXPECT_FALSE(shell.register_shortcut("CommandOrControl+Shift+Space"));
  EXPECT_TRUE(shell.press("CommandOrControl+Shift+Space"));
  EXPECT_TRUE(shell.release("CommandOrControl+Shift+Space"));
  // This accelerator was never registered: press returns false and the handler is not called, so
  // seen keeps two entries.
  EXPECT_FALSE(shell.press("Ctrl+Q"));
  EXPECT_EQ(seen, (std::vector<ShortcutState>{ShortcutState::Pressed, ShortcutState::Released}));
}

TEST(HeadlessShell, RecordsEventsToEveryWindowOrToOne) {
  HeadlessShell shell;
  shell.emit("session", "{\"signed_in\":false}");
  shell.emit_to("print", "print:job", "{}");
  using Event = HeadlessShell::Event;
  // An event sent to every window is recorded with "*" as its target.
  EXPECT_EQ(shell.events(), (std::vector<Event>{{"*", "session", "{\"signed_in\":false}"},
                                                {"print", "print:job", "{}"}}));
  EXPECT_EQ(shell.events_named("print:job").size(), 1u);
  // Both events are already recorded, so the shortest wait is enough.
  EXPECT_TRUE(shell.wait_for_events(2, std::chrono::milliseconds(1)));
  shell.clear_log();
  EXPECT_TRUE(shell.events().empty());
  EXPECT_TRUE(shell.operations().empty());
}

TEST(AppDataDir, FollowsXdgDataHomeThenHome) {
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  const char* old_home = std::getenv("HOME");
  // The values are copied because setenv and unsetenv may invalidate the pointers that getenv
  // returned.
  std::string saved_xdg = old_xdg ? old_xdg : "", saved_home = old_home ? old_home : "";
  setenv("XDG_DATA_HOME", "/x/data", 1);
  EXPECT_EQ(xdg_app_data_dir("com.example.app"), std::filesystem::path("/x/data/com.example.app"));
  // A relative XDG_DATA_HOME is ignored and the folder under HOME is used. With neither variable
  // set there is no folder at all.
  setenv("XDG_DATA_HOME", "relative", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(xdg_app_data_dir("a"), std::filesystem::path("/home/u/.local/share/a"));
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  EXPECT_EQ(xdg_app_data_dir("a"), std::nullopt);
  // A variable that was unset before stays unset, rather than coming back as an empty string.
  if (old_xdg) setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
  if (old_home) setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace qzt::platform
