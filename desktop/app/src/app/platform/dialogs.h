// The seam to the desktop's dialogs: message, ask and confirm dialogs and
// the file choosers, each shown over a window and answered later through a
// callback, so the main loop never waits for the user.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/shell.h"

namespace qzt::platform {

enum class MessageKind { Info, Warning, Error };
enum class MessageButtons { Ok, OkCancel, YesNo };

struct MessageDialog {
  std::string window;  // the label of the window it belongs to
  std::string title;
  std::string message;  // shown as plain text
  MessageKind kind = MessageKind::Info;
  MessageButtons buttons = MessageButtons::Ok;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "pdf", "csv"
};

enum class FileDialogMode { Open, OpenMultiple, OpenFolder, Save };

struct FileDialog {
  std::string window;
  std::string title;
  FileDialogMode mode = FileDialogMode::Open;
  // A folder to start in, or (to save) a suggested file, absolute or a name.
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
};

// True for OK or Yes; false for Cancel, No or a dialog closed otherwise.
using MessageDone = std::move_only_function<void(bool accepted)>;
// The chosen paths, or none when the user cancelled.
using FilesDone = std::move_only_function<void(std::optional<std::vector<std::string>> paths)>;

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Shows the dialog and returns at once; `done` is called once, on the
  // shell's main thread, when the user answers or the window goes. When the
  // dialog cannot be shown the error is answered and `done` is not called.
  virtual ShellError show_message(MessageDialog dialog, MessageDone done) = 0;
  virtual ShellError choose_files(FileDialog dialog, FilesDone done) = 0;
};

}  // namespace qzt::platform
