/*
 * Keeps windows, logged operations, events and dialogs in memory behind one mutex, so that a test
 * can drive the application and then read back what it asked for. Window, event, shortcut and
 * dialog operations first log themselves, then meet any planted failure or label check, and then
 * change the state. Handlers and dialog callbacks are taken out under the lock and run after it is
 * released, since they may call straight back into the shell. Events and dialogs each have a
 * condition variable, notified once their list has grown, for tests that wait on work done by
 * other threads.
 */
#include "support/headless_shell.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace qzt::platform {

namespace {

std::string no_window_text(std::string_view label) {
  return "no window labelled '" + std::string(label) + "'";
}

// `label` is whatever the operation acts on: a window, an event name or an accelerator.
std::string op(std::string_view name, std::string_view label) {
  return std::string(name) + " " + std::string(label);
}

}  // namespace

HeadlessShell::HeadlessShell() = default;

HeadlessShell::HeadlessShell(Config config) : config_(std::move(config)) {}

int HeadlessShell::run(Setup setup) {
  // A copy, so that filling in the label leaves the configuration as it was given.
  WindowSpec main = config_.main_window;
  if (main.label.empty()) main.label = "main";
  (void)create_window(main);
  // mutex_ must be free here: setup is handed the shell, and the operations it calls lock the
  // mutex themselves.
  if (setup) setup(*this);
  return 0;
}

std::optional<std::filesystem::path> HeadlessShell::app_data_dir() {
  std::lock_guard lock(mutex_);
  return data_dir_;
}

bool HeadlessShell::has_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  return find(label) != nullptr;
}

ShellError HeadlessShell::create_window(const WindowSpec& window_spec) {
  std::lock_guard lock(mutex_);
  // Logged before both checks, so a refused creation still shows in operations().
  log(op("create_window", window_spec.label));
  if (fail_create_) return fail_create_;
  if (find(window_spec.label))
    return "a window labelled '" + window_spec.label + "' already exists";
  // The new window takes the focus. With A focused, creating B leaves A unfocused and B focused,
  // so at most one window has it.
  for (auto& w : windows_) w.focused = false;
  // Positional, in the order of WindowState's members: spec, current title, visible, minimized,
  // focused. Reordering the members would silently swap the flags.
  windows_.push_back(WindowState{window_spec, window_spec.title, true, false, true});
  return std::nullopt;
}

ShellError HeadlessShell::set_title(std::string_view label, std::string_view title) {
  std::lock_guard lock(mutex_);
  log(op("set_title", label) + " " + std::string(title));
  auto* w = find(label);
  if (!w) return no_window_text(label);
  w->title = title;
  return std::nullopt;
}

ShellError HeadlessShell::show(std::string_view label) {
  std::lock_guard lock(mutex_);
  log(op("show", label));
  auto* w = find(label);
  if (!w) return no_window_text(label);
  w->visible = true;
  return std::nullopt;
}

ShellError HeadlessShell::unminimize(std::string_view label) {
  std::lock_guard lock(mutex_);
  log(op("unminimize", label));
  auto* w = find(label);
  if (!w) return no_window_text(label);
  w->minimized = false;
  return std::nullopt;
}

ShellError HeadlessShell::focus(std::string_view label) {
  std::lock_guard lock(mutex_);
  log(op("focus", label));
  auto* w = find(label);
  if (!w) return no_window_text(label);
  // The lookup comes before this loop, so an unknown label leaves the focus where it was. The
  // minimized flag is untouched: restoring a window takes unminimize() as well.
  for (auto& other : windows_) other.focused = false;
  w->focused = true;
  return std::nullopt;
}

ShellError HeadlessShell::close(std::string_view label) {
  std::lock_guard lock(mutex_);
  log(op("close", label));
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [&](const WindowState& w) { return w.window_spec.label == label; });
  if (it == windows_.end()) return no_window_text(label);
  // Closing the focused window hands the focus to no other; none is focused until focus() or
  // create_window() is called.
  windows_.erase(it);
  return std::nullopt;
}

ShellError HeadlessShell::open_print_dialog(std::string_view label) {
  std::lock_guard lock(mutex_);
  log(op("open_print_dialog", label));
  // An unknown window is reported ahead of a planted failure, whereas create_window() tests the
  // planted failure first.
  if (!find(label)) return no_window_text(label);
  if (fail_print_) return fail_print_;
  return std::nullopt;
}

ShellError HeadlessShell::emit(std::string_view event, std::string_view payload_json) {
  {
    // The inner scope drops the lock before notify_all(), so a woken waiter can take the mutex at
    // once.
    std::lock_guard lock(mutex_);
    log(op("emit", event));
    events_.push_back(Event{"*", std::string(event), std::string(payload_json)});
  }
  events_cv_.notify_all();
  return std::nullopt;
}

ShellError HeadlessShell::emit_to(std::string_view label, std::string_view event,
                                  std::string_view payload_json) {
  {
    std::lock_guard lock(mutex_);
    log(op("emit_to", label) + " " + std::string(event));
    // The label is not looked up, so an event for a window that does not exist is recorded and
    // succeeds. emit_to("print", "job", "{}") logs "emit_to print job" and stores the three texts
    // as one Event.
    events_.push_back(Event{std::string(label), std::string(event), std::string(payload_json)});
  }
  events_cv_.notify_all();
  return std::nullopt;
}

ShellError HeadlessShell::register_shortcut(std::string_view accelerator) {
  std::lock_guard lock(mutex_);
  log(op("register_shortcut", accelerator));
  if (fail_shortcut_) return fail_shortcut_;
  // Registering an accelerator twice succeeds and keeps one entry, though operations() shows both
  // calls.
  if (std::find(shortcuts_.begin(), shortcuts_.end(), accelerator) == shortcuts_.end()) {
    shortcuts_.emplace_back(accelerator);
  }
  return std::nullopt;
}

ShellError HeadlessShell::quit(int status) {
  std::lock_guard lock(mutex_);
  log("quit " + std::to_string(status));
  quit_status_ = status;
  // Shortcuts, events and open dialogs outlive the windows, so a test can still inspect them after
  // quitting.
  windows_.clear();
  return std::nullopt;
}

ShellError HeadlessShell::show_message(MessageDialog dialog, MessageDone done) {
  {
    std::lock_guard lock(mutex_);
    log(op("show_message", dialog.window));
    // On either refusal `done` is not called and the dialog is not recorded; the returned error is
    // all the caller gets. Both checks must precede the move below, which empties `dialog`.
    if (fail_dialogs_) return fail_dialogs_;
    if (!find(dialog.window)) return no_window_text(dialog.window);
    message_dialogs_.push_back(std::move(dialog));
    // The dialog stays in the history for message_dialogs(), while its callback waits in a queue
    // that answer_message() takes from the front.
    open_messages_.push_back(std::move(done));
  }
  dialogs_cv_.notify_all();
  return std::nullopt;
}

ShellError HeadlessShell::choose_files(FileDialog dialog, FilesDone done) {
  {
    std::lock_guard lock(mutex_);
    log(op("choose_files", dialog.window));
    if (fail_dialogs_) return fail_dialogs_;
    if (!find(dialog.window)) return no_window_text(dialog.window);
    file_dialogs_.push_back(std::move(dialog));
    open_file_dialogs_.push_back(std::move(done));
  }
  dialogs_cv_.notify_all();
  return std::nullopt;
}

std::optional<int> HeadlessShell::quit_status() const {
  std::lock_guard lock(mutex_);
  return quit_status_;
}

std::vector<MessageDialog> HeadlessShell::message_dialogs() const {
  std::lock_guard lock(mutex_);
  return message_dialogs_;
}

std::vector<FileDialog> HeadlessShell::file_dialogs() const {
  std::lock_guard lock(mutex_);
  return file_dialogs_;
}

// Counts dialogs ever shown, answered or not: one message already answered and one open file
// dialog satisfy a count of 2. The condition is tested before sleeping, so earlier dialogs count
// too; false means the limit ran out first.
bool HeadlessShell::wait_for_dialogs(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return dialogs_cv_.wait_for(
      lock, limit, [&] { return message_dialogs_.size() + file_dialogs_.size() >= count; });
}

bool HeadlessShell::answer_message(bool accepted) {
  MessageDone done;
  {
    std::lock_guard lock(mutex_);
    if (open_messages_.empty()) return false;
    // The callback leaves the queue before it runs, so a dialog it opens in turn lines up behind
    // those still open.
    done = std::move(open_messages_.front());
    open_messages_.pop_front();
  }
  // Called without the lock: a callback that shows another dialog or emits an event would
  // otherwise deadlock on mutex_.
  done(accepted);
  return true;
}

bool HeadlessShell::answer_files(std::optional<std::vector<std::string>> paths) {
  FilesDone done;
  {
    std::lock_guard lock(mutex_);
    if (open_file_dialogs_.empty()) return false;
    done = std::move(open_file_dialogs_.front());
    open_file_dialogs_.pop_front();
  }
  // An empty optional and an empty list reach the callback as different values.
  done(std::move(paths));
  return true;
}

// One switch covers message and file dialogs. Those already open can still be answered while it is
// set.
void HeadlessShell::fail_dialogs(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  fail_dialogs_ = std::move(error);
}

void HeadlessShell::set_invoke_handler(InvokeHandler handler) {
  std::lock_guard lock(mutex_);
  config_.on_invoke = std::move(handler);
}

void HeadlessShell::set_shortcut_handler(ShortcutHandler handler) {
  std::lock_guard lock(mutex_);
  config_.on_shortcut = std::move(handler);
}

void HeadlessShell::set_app_data_dir(std::optional<std::filesystem::path> dir) {
  std::lock_guard lock(mutex_);
  data_dir_ = std::move(dir);
}

void HeadlessShell::fail_create_window(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  fail_create_ = std::move(error);
}

void HeadlessShell::fail_register_shortcut(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  fail_shortcut_ = std::move(error);
}

void HeadlessShell::fail_print_dialog(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  fail_print_ = std::move(error);
}

std::future<HeadlessShell::Answer> HeadlessShell::invoke_async(std::string_view window,
                                                               std::string_view command,
                                                               std::string_view args_json) {
  // Shared, so the callback keeps the promise alive when the handler answers after this function
  // has returned.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  Reply reply([promise](bool ok, std::string text) {
    promise->set_value(Answer{ok, std::move(text)});
  });
  InvokeHandler handler;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock and called outside it, so the handler can use the shell, and replacing
    // it meanwhile does not disturb this call.
    handler = config_.on_invoke;
  }
  Call call{std::string(window), std::string(command), std::string(args_json)};
  // Having no handler counts the same as one that returns false: both end in the rejection below.
  bool taken = handler && handler(call, reply);
  if (!taken) reply.reject(unknown_command_text(call.command));
  // A taken call whose reply is still here was answered inside the handler
  // or is dropped now, which rejects it.
  return future;
}

HeadlessShell::Answer HeadlessShell::invoke(std::string_view window, std::string_view command,
                                            std::string_view args_json,
                                            std::chrono::milliseconds limit) {
  auto future = invoke_async(window, command, args_json);
  // The limit starts after the handler has returned, since invoke_async() runs it on this thread.
  // A handler that blocks for two seconds and then answers still succeeds with a limit of one
  // second.
  if (future.wait_for(limit) != std::future_status::ready) {
    return Answer{false, "headless shell: no answer to " + std::string(command) + " in time"};
  }
  return future.get();
}

bool HeadlessShell::shortcut_event(std::string_view accelerator, ShortcutState state) {
  ShortcutHandler handler;
  {
    std::lock_guard lock(mutex_);
    // The text must match the registered one exactly; no spelling variants are recognised.
    if (std::find(shortcuts_.begin(), shortcuts_.end(), accelerator) == shortcuts_.end()) {
      return false;
    }
    handler = config_.on_shortcut;
  }
  if (handler) handler(std::string(accelerator), state);
  // True means registered, even when no handler is set to hear of it.
  return true;
}

bool HeadlessShell::press(std::string_view accelerator) {
  return shortcut_event(accelerator, ShortcutState::Pressed);
}

bool HeadlessShell::release(std::string_view accelerator) {
  return shortcut_event(accelerator, ShortcutState::Released);
}

// Leaves no log entry, because the user acts here and not the application. An unknown label does
// nothing.
void HeadlessShell::user_minimizes(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (auto* w = find(label)) {
    w->minimized = true;
    w->focused = false;
  }
}

// Unlike close(), this neither logs nor reports an unknown label.
void HeadlessShell::user_closes(std::string_view label) {
  std::lock_guard lock(mutex_);
  std::erase_if(windows_, [&](const WindowState& w) { return w.window_spec.label == label; });
}

std::optional<HeadlessShell::WindowState> HeadlessShell::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  // A copy, which later operations do not update; a test asks again after each step.
  if (auto* w = find(label)) return *w;
  return std::nullopt;
}

std::vector<std::string> HeadlessShell::window_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& w : windows_) labels.push_back(w.window_spec.label);
  return labels;
}

std::vector<std::string> HeadlessShell::operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}

std::vector<HeadlessShell::Event> HeadlessShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<HeadlessShell::Event> HeadlessShell::events_named(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<Event> out;
  for (const auto& e : events_) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

std::vector<std::string> HeadlessShell::shortcuts() const {
  std::lock_guard lock(mutex_);
  return shortcuts_;
}

// Windows, shortcuts and the dialog history stay. wait_for_events() counts from zero again
// afterwards, but wait_for_dialogs() does not.
void HeadlessShell::clear_log() {
  std::lock_guard lock(mutex_);
  operations_.clear();
  events_.clear();
}

bool HeadlessShell::wait_for_events(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return events_cv_.wait_for(lock, limit, [&] { return events_.size() >= count; });
}

// The caller must hold mutex_. The pointer is good until windows_ next grows or shrinks, so it
// must not leave the locked scope.
HeadlessShell::WindowState* HeadlessShell::find(std::string_view label) {
  for (auto& w : windows_) {
    if (w.window_spec.label == label) return &w;
  }
  return nullptr;
}

const HeadlessShell::WindowState* HeadlessShell::find(std::string_view label) const {
  for (const auto& w : windows_) {
    if (w.window_spec.label == label) return &w;
  }
  return nullptr;
}

// Expects the caller to hold mutex_; locking it here again would deadlock.
void HeadlessShell::log(std::string entry) { operations_.push_back(std::move(entry)); }

}  // namespace qzt::platform
