// A shell without windows for tests. It records windows, every operation
// asked of it and every event sent; it can be told to fail window creation,
// shortcut registration, the print dialog or the dialogs; and a test plays
// the page with invoke(), which blocks until the command is answered, and
// plays the user with press()/release(), user_minimizes(), user_closes()
// and by answering the dialogs shown.
//
// The thread calling invoke() stands in for the shell's main thread: the
// invoke handler runs on it. Every other operation may come from any thread
// and takes effect at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/dialogs.h"
#include "app/platform/shell.h"

namespace qzt::platform {

class HeadlessShell : public Shell, private Dialogs {
 public:
  struct WindowState {
    WindowSpec window_spec;
    std::string title;  // the current title (window_spec.title until set_title)
    bool visible = true;
    bool minimized = false;
    bool focused = false;
  };

  struct Event {
    std::string target;  // a window label, or "*" for every window
    std::string name;
    std::string payload_json;
    bool operator==(const Event&) const = default;
  };

  struct Answer {
    bool ok = false;
    std::string text;  // the JSON answer, or the failure text
  };

  HeadlessShell();
  explicit HeadlessShell(Config config);

  // Shell
  int run(Setup setup) override;  // creates `main`, calls setup, returns 0 at once
  std::optional<std::filesystem::path> app_data_dir() override;
  bool has_window(std::string_view label) override;
  ShellError create_window(const WindowSpec& window_spec) override;
  ShellError set_title(std::string_view label, std::string_view title) override;
  ShellError show(std::string_view label) override;
  ShellError unminimize(std::string_view label) override;
  ShellError focus(std::string_view label) override;
  ShellError close(std::string_view label) override;
  ShellError open_print_dialog(std::string_view label) override;
  ShellError emit(std::string_view event, std::string_view payload_json) override;
  ShellError emit_to(std::string_view label, std::string_view event,
                     std::string_view payload_json) override;
  ShellError register_shortcut(std::string_view accelerator) override;
  ShellError quit(int status) override;  // closes every window, keeps the status
  Dialogs& dialogs() override { return *this; }

  // Set-up for a test.
  void set_invoke_handler(InvokeHandler handler);
  void set_shortcut_handler(ShortcutHandler handler);
  void set_app_data_dir(std::optional<std::filesystem::path> dir);
  // With a text, the next calls of that operation fail with it; with none
  // they succeed again.
  void fail_create_window(std::optional<std::string> error);
  void fail_register_shortcut(std::optional<std::string> error);
  void fail_print_dialog(std::optional<std::string> error);
  void fail_dialogs(std::optional<std::string> error);

  // The page: calls a command from a window and waits for its answer (at
  // most `limit`; then the answer is a failure naming the timeout). A call
  // the handler does not take is refused with unknown_command_text().
  Answer invoke(std::string_view window, std::string_view command, std::string_view args_json,
                std::chrono::milliseconds limit = std::chrono::seconds(60));
  // The same without waiting: the handler has run when this returns.
  std::future<Answer> invoke_async(std::string_view window, std::string_view command,
                                   std::string_view args_json);

  // The user: the registered shortcut is pressed or released (false when it
  // is not registered); a window is minimized or closed by hand.
  bool press(std::string_view accelerator);
  bool release(std::string_view accelerator);
  void user_minimizes(std::string_view label);
  void user_closes(std::string_view label);

  // What happened.
  std::optional<WindowState> window(std::string_view label) const;
  std::vector<std::string> window_labels() const;  // in creation order
  std::vector<std::string> operations() const;     // "show print", "emit session", ...
  std::vector<Event> events() const;
  std::vector<Event> events_named(std::string_view name) const;
  std::vector<std::string> shortcuts() const;
  std::optional<int> quit_status() const;  // the status of the last quit()
  // Every dialog shown so far, in order.
  std::vector<MessageDialog> message_dialogs() const;
  std::vector<FileDialog> file_dialogs() const;
  // Blocks until at least `count` dialogs of both kinds have been shown.
  bool wait_for_dialogs(std::size_t count, std::chrono::milliseconds limit);
  // The user answers the oldest open dialog of that kind (on the calling
  // thread, standing for the main thread); false when none is open.
  bool answer_message(bool accepted);
  bool answer_files(std::optional<std::vector<std::string>> paths);
  void clear_log();  // forgets operations and events
  // Blocks until at least `count` events have been sent (at most `limit`).
  bool wait_for_events(std::size_t count, std::chrono::milliseconds limit);

 private:
  // Dialogs
  ShellError show_message(MessageDialog dialog, MessageDone done) override;
  ShellError choose_files(FileDialog dialog, FilesDone done) override;

  WindowState* find(std::string_view label);
  const WindowState* find(std::string_view label) const;
  void log(std::string entry);
  bool shortcut_event(std::string_view accelerator, ShortcutState state);

  mutable std::mutex mutex_;
  std::condition_variable events_cv_;
  Config config_;
  std::optional<std::filesystem::path> data_dir_;
  std::vector<WindowState> windows_;
  std::vector<std::string> operations_;
  std::vector<Event> events_;
  std::vector<std::string> shortcuts_;
  std::optional<std::string> fail_create_;
  std::optional<std::string> fail_shortcut_;
  std::optional<std::string> fail_print_;
  std::optional<std::string> fail_dialogs_;
  std::optional<int> quit_status_;
  std::vector<MessageDialog> message_dialogs_;
  std::vector<FileDialog> file_dialogs_;
  std::deque<MessageDone> open_messages_;
  std::deque<FilesDone> open_file_dialogs_;
  std::condition_variable dialogs_cv_;
};

}  // namespace qzt::platform
