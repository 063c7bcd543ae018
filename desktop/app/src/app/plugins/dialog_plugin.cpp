/*
 * Shows message and file dialogs and answers the waiting call once the user is done. The `dialog_`
 * functions describe the dialog and pass it to `show_message` or `choose`, which move the call
 * into a slot, start the dialog and return without waiting. The dialog's callback and the error
 * path share that slot, and `answer` empties it, so the call is finished at most once.
 */
#include "app/plugins/dialog_plugin.h"

#include <fmt/format.h>

#include <memory>

#include "app/app.h"
#include "app/platform/dialogs.h"
#include "build_config.h"

namespace qzt::plugins {

namespace {

using platform::FileDialog;
using platform::FileDialogMode;
using platform::MessageButtons;
using platform::MessageDialog;
using platform::MessageKind;

// A missing kind counts as "info", but an unknown one gives none, which `show_message` reports as
// an argument error instead of falling back.
std::optional<MessageKind> kind_of(const std::optional<std::string>& kind) {
  if (!kind || *kind == "info") return MessageKind::Info;
  if (*kind == "warning") return MessageKind::Warning;
  if (*kind == "error") return MessageKind::Error;
  return std::nullopt;
}

// The call waits in a shared slot: the dialog's callback answers it, or
// the failure to show the dialog does.
using Slot = std::shared_ptr<std::optional<HandlerCall>>;

// Shared, because the callback may run long after the function that started the dialog has
// returned; the call lives until the last holder lets go.
Slot hold(HandlerCall call) {
  return std::make_shared<std::optional<HandlerCall>>(std::move(call));
}

// The slot is emptied before `finish` runs, so a second answer, even one made from within
// `finish`, finds nothing and is dropped.
void answer(const Slot& slot, Answer value) {
  if (!*slot) return;
  HandlerCall call = std::move(**slot);
  slot->reset();
  std::move(call).finish(std::move(value));
}

void show_message(HandlerCall call, std::string message, std::optional<std::string> title,
                  std::optional<std::string> kind, MessageButtons buttons) {
  // Checked while `call` is still whole, since the error needs its command name and finishes it
  // directly.
  auto message_kind = kind_of(kind);
  if (!message_kind) {
    std::string error =
        detail::argument_error(call.command(), "kind", "expected one of info, warning, error");
    return std::move(call).finish(failure(std::move(error)));
  }
  MessageDialog dialog{call.window(), title.value_or(build::kProductName), std::move(message),
                       *message_kind, buttons};
  // Taken before `hold` moves the call away; the same goes for the window above.
  platform::Shell& shell = call.shell();
  Slot slot = hold(std::move(call));
  // With a single OK button there is nothing to tell apart, so `accepted` is ignored and the
  // answer is null.
  auto error = shell.dialogs().show_message(std::move(dialog), [slot, buttons](bool accepted) {
    answer(slot, buttons == MessageButtons::Ok ? null_answer()
                                               : json_answer(accepted ? "true" : "false"));
  });
  // Does nothing if the callback has already answered.
  if (error) answer(slot, failure(fmt::format("Couldn't show the dialog: {}", *error)));
}

// No filters and an empty list come out the same: an empty list.
std::vector<platform::FileFilter> filters_of(std::optional<std::vector<FilterArg>> filters) {
  std::vector<platform::FileFilter> out;
  for (auto& f : filters.value_or(std::vector<FilterArg>{})) {
    out.push_back({std::move(f.name), std::move(f.extensions)});
  }
  return out;
}

void choose(HandlerCall call, FileDialog dialog) {
  // Read now, because `dialog` is moved into `choose_files` before the callback needs it.
  const bool many = dialog.mode == FileDialogMode::OpenMultiple;
  platform::Shell& shell = call.shell();
  Slot slot = hold(std::move(call));
  auto error = shell.dialogs().choose_files(
      std::move(dialog), [slot, many](std::optional<std::vector<std::string>> paths) {
        // Null stands for a cancelled dialog; an empty list counts as one too, which also keeps
        // `front` valid below.
        if (!paths || paths->empty()) return answer(slot, null_answer());
        // The shape follows the mode, not the number of picks: one file chosen with OpenMultiple
        // is still a list of one.
        answer(slot, many ? json::write(*paths) : json::write(paths->front()));
      });
  if (error) answer(slot, failure(fmt::format("Couldn't show the dialog: {}", *error)));
}

}  // namespace

void dialog_message(HandlerCall call, std::string message, std::optional<std::string> title,
                    std::optional<std::string> kind) {
  show_message(std::move(call), std::move(message), std::move(title), std::move(kind),
               MessageButtons::Ok);
}

void dialog_ask(HandlerCall call, std::string message, std::optional<std::string> title,
                std::optional<std::string> kind) {
  show_message(std::move(call), std::move(message), std::move(title), std::move(kind),
               MessageButtons::YesNo);
}

void dialog_confirm(HandlerCall call, std::string message, std::optional<std::string> title,
                    std::optional<std::string> kind) {
  show_message(std::move(call), std::move(message), std::move(title), std::move(kind),
               MessageButtons::OkCancel);
}

void dialog_open(HandlerCall call, std::optional<std::string> title,
                 std::optional<std::string> default_path, std::optional<bool> directory,
                 std::optional<bool> multiple, std::optional<std::vector<FilterArg>> filters) {
  // `directory` wins over `multiple`: with both true one folder is chosen, and the answer is a
  // single path.
  FileDialogMode mode = directory.value_or(false)  ? FileDialogMode::OpenFolder
                        : multiple.value_or(false) ? FileDialogMode::OpenMultiple
                                                   : FileDialogMode::Open;
  FileDialog dialog{call.window(), title.value_or(build::kProductName), mode,
                    std::move(default_path), filters_of(std::move(filters))};
  choose(std::move(call), std::move(dialog));
}

void dialog_save(HandlerCall call, std::optional<std::string> title,
                 std::optional<std::string> default_path,
                 std::optional<std::vector<FilterArg>> filters) {
  // Save is not OpenMultiple, so `choose` answers with one path or null.
  FileDialog dialog{call.window(), title.value_or(build::kProductName), FileDialogMode::Save,
                    std::move(default_path), filters_of(std::move(filters))};
  choose(std::move(call), std::move(dialog));
}

}  // namespace qzt::plugins
