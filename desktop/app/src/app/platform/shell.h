// The seam between the application and the window shell: windows by label,
// the command bridge, events to the pages, the print dialog, the app data
// folder, the global shortcut, ending the loop and the dialogs. JSON stays
// text here, so the application parses arguments and writes answers with
// its own JSON layer.
//
// Threading: every operation may be called from any thread; the shell does
// the work on its main thread in the order asked. A call that needs a result
// blocks the calling thread until the main thread has done it (on the main
// thread itself it runs inline).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace qzt::platform {

class Dialogs;

struct WindowSpec {
  std::string label;
  std::string route;  // page under the app's origin, for example "index.html"
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

// The answer channel of one call from a page. Move-only; answered exactly
// once, from any thread. A reply dropped unanswered rejects with
// kDroppedText, so the page never waits forever.
class Reply {
 public:
  // Receives the outcome: ok with a JSON text, or a failure text.
  using Sink = std::function<void(bool ok, std::string text)>;

  static constexpr std::string_view kDroppedText = "the command ended without an answer";

  Reply() = default;
  explicit Reply(Sink sink) : sink_(std::move(sink)) {}
  Reply(Reply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  // Answers with a JSON text. Later answers are ignored.
  void resolve(std::string json_text);
  // Answers with a failure text, shown by the page unchanged.
  void reject(std::string message);
  bool answered() const { return sink_ == nullptr; }

 private:
  void answer(bool ok, std::string text);
  Sink sink_;
};

// One call from a page: the calling window's label, the command name and
// the arguments as JSON text.
struct Call {
  std::string window;
  std::string command;
  std::string args_json;
};

enum class ShortcutState { Pressed, Released };

// Called on the main thread; answers false for a command it does not know
// (the shell then refuses the call as unknown). A taken call is answered
// through the reply, now or later.
using InvokeHandler = std::function<bool(const Call& call, Reply& reply)>;
using ShortcutHandler = std::function<void(const std::string& accelerator, ShortcutState state)>;

// An embedded interface file, gzip-compressed.
struct Asset {
  std::string_view mime;
  std::span<const unsigned char> gzip_bytes;
};
using AssetLookup = std::function<std::optional<Asset>(std::string_view path)>;

struct Config {
  std::string app_id;
  std::string scheme;  // "qzt": pages load from qzt://localhost/
  std::string csp;     // sent with every page as Content-Security-Policy
  AssetLookup assets;
  WindowSpec main_window;
  InvokeHandler on_invoke;
  ShortcutHandler on_shortcut;
};

// Holds the shell's error text when an operation failed.
using ShellError = std::optional<std::string>;

class Shell {
 public:
  using Setup = std::function<void(Shell& shell)>;

  virtual ~Shell() = default;

  // Creates the window `main`, calls setup once on the main thread, then
  // runs the event loop until the last window closes. Answers the process
  // exit status.
  virtual int run(Setup setup) = 0;

  // The per-user application-data folder of the app identifier; none when
  // it cannot be named.
  virtual std::optional<std::filesystem::path> app_data_dir() = 0;

  virtual bool has_window(std::string_view label) = 0;
  virtual ShellError create_window(const WindowSpec& window_spec) = 0;
  virtual ShellError set_title(std::string_view label, std::string_view title) = 0;
  virtual ShellError show(std::string_view label) = 0;
  virtual ShellError unminimize(std::string_view label) = 0;
  virtual ShellError focus(std::string_view label) = 0;
  virtual ShellError close(std::string_view label) = 0;
  // Starts the system print dialog of the window without waiting for it.
  virtual ShellError open_print_dialog(std::string_view label) = 0;

  // Events with a JSON payload text, to every window or to one.
  virtual ShellError emit(std::string_view event, std::string_view payload_json) = 0;
  virtual ShellError emit_to(std::string_view label, std::string_view event,
                             std::string_view payload_json) = 0;

  // Registers a global shortcut such as "CommandOrControl+Shift+Space";
  // presses and releases go to the config's shortcut handler.
  virtual ShellError register_shortcut(std::string_view accelerator) = 0;

  // Closes every window, so the event loop ends and run() answers `status`.
  virtual ShellError quit(int status) = 0;

  // The message dialogs and file choosers shown over the shell's windows.
  virtual Dialogs& dialogs() = 0;
};

// The text with which a shell refuses a call that the invoke handler did not
// take.
std::string unknown_command_text(std::string_view command);

// $XDG_DATA_HOME (else $HOME/.local/share) joined with the identifier; none
// when neither variable names an absolute folder.
std::optional<std::filesystem::path> xdg_app_data_dir(std::string_view app_id);

// Makes the application-data folder (or one inside it) owner-only with
// create_private_folder. Fails with "The data folder {} can't be made: " and
// the system's reason when no folder is there afterwards (a file in its
// place or above it, no permission to make it). A folder that is there but
// could not be made owner-only is no failure: the errno code of that is
// answered instead (none when the folder was made owner-only).
std::expected<std::optional<int>, std::string> make_data_folder(const std::filesystem::path& dir);

}  // namespace qzt::platform
