/*
 * Shows message dialogs and native file choosers on GTK 3 without waiting for the user. Each show
 * function builds its dialog, moves the caller's callback to the heap and connects it to the
 * "response" signal, then shows the dialog and returns. The connection owns that heap copy and
 * frees it when the dialog goes. A handler takes the callback out and empties the shared copy
 * before calling it, so no later signal can answer again.
 */
#include "app/platform/gtk/gtk_dialogs.h"

#include <filesystem>
#include <memory>
#include <utility>

namespace qzt::platform {

namespace {

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning:
      return GTK_MESSAGE_WARNING;
    case MessageKind::Error:
      return GTK_MESSAGE_ERROR;
    case MessageKind::Info:
      break;
  }
  // Info leaves the switch to end here, as would a value outside the enum. With no default label,
  // a compiler can warn when a new kind is not handled.
  return GTK_MESSAGE_INFO;
}

GtkButtonsType buttons_type(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::OkCancel:
      return GTK_BUTTONS_OK_CANCEL;
    case MessageButtons::YesNo:
      return GTK_BUTTONS_YES_NO;
    case MessageButtons::Ok:
      break;
  }
  return GTK_BUTTONS_OK;
}

// Upper- and lower-case forms, since GTK 3 patterns are case-sensitive.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) {
      // "pdf" gives "*.pdf" and "*.PDF", but a file ending in ".Pdf" matches neither. An extension
      // without ASCII letters, such as "001", gives one pattern.
      std::string lower = ext, upper = ext;
      for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
      for (char& c : upper) c = static_cast<char>(g_ascii_toupper(c));
      gtk_file_filter_add_pattern(filter, ("*." + lower).c_str());
      if (upper != lower) gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// To save, "/tmp/out.csv" opens /tmp with "out.csv" filled in; if the folder is missing, just the
// name is suggested. To open, a relative path that is not a folder is ignored, since GTK needs an
// absolute one.
void start_at(GtkFileChooser* chooser, const FileDialog& dialog) {
  if (!dialog.default_path || dialog.default_path->empty()) return;
  std::filesystem::path path(*dialog.default_path);
  // With an error code, is_directory does not throw on a path that can't be read; it counts as no
  // folder.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  if (dialog.mode == FileDialogMode::Save) {
    if (path.has_parent_path() && std::filesystem::is_directory(path.parent_path(), ec)) {
      gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    }
    gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
  } else if (path.is_absolute()) {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

}  // namespace

void show_message_dialog(GtkWindow* parent, MessageDialog dialog, MessageDone done) {
  // The message is an argument to "%s", not the format itself, so a '%' in it is shown as it is.
  GtkWidget* widget = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      message_type(dialog.kind), buttons_type(dialog.buttons), "%s", dialog.message.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
  auto* pending = new MessageDone(std::move(done));
  g_signal_connect_data(
      widget, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
        auto* callback = static_cast<MessageDone*>(p);
        if (*callback) {
          // Emptied by hand, since a moved-from function has no specified state. The destroy below
          // emits "destroy", whose handler must find nothing left to answer.
          MessageDone answer = std::move(*callback);
          *callback = nullptr;
          // The dialog is still on screen while the callback runs. Closing it from the title bar
          // gives GTK_RESPONSE_DELETE_EVENT, so false.
          answer(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
        }
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      pending, [](gpointer p, GClosure*) { delete static_cast<MessageDone*>(p); },
      static_cast<GConnectFlags>(0));
  // A dialog destroyed without an answer (its window went) answers false.
  g_signal_connect_data(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                          // Borrowed from the "response" connection, which frees it; a free
                          // function here as well would delete it twice.
                          auto* callback = static_cast<MessageDone*>(p);
                          if (*callback) {
                            MessageDone answer = std::move(*callback);
                            *callback = nullptr;
                            answer(false);
                          }
                        }),
                        pending, nullptr, static_cast<GConnectFlags>(0));
  gtk_widget_show(widget);
}

void show_file_chooser(GtkWindow* parent, FileDialog dialog, FilesDone done) {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* accept = "_Open";
  if (dialog.mode == FileDialogMode::OpenFolder) {
    action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    accept = "_Select";
  } else if (dialog.mode == FileDialogMode::Save) {
    action = GTK_FILE_CHOOSER_ACTION_SAVE;
    accept = "_Save";
  }
  // A native chooser is not a widget, and GTK does not keep it alive: this reference must last
  // until the response handler drops it.
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(dialog.title.c_str(), parent, action, accept, "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  // Open and OpenMultiple share the action and button above and differ just here.
  gtk_file_chooser_set_select_multiple(chooser, dialog.mode == FileDialogMode::OpenMultiple);
  if (dialog.mode == FileDialogMode::Save)
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, dialog.filters);
  start_at(chooser, dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  auto* pending = new FilesDone(std::move(done));
  g_signal_connect_data(
      native, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
        auto* callback = static_cast<FilesDone*>(p);
        std::optional<std::vector<std::string>> paths;
        if (response == GTK_RESPONSE_ACCEPT) {
          paths.emplace();
          // The list and its strings belong to the caller. GTK leaves out files without a local
          // path, so an accepted answer can hold an empty list, which is not the same as a
          // cancelled one.
          GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
          for (GSList* it = files; it != nullptr; it = it->next) {
            paths->emplace_back(static_cast<char*>(it->data));
          }
          g_slist_free_full(files, g_free);
        }
        if (*callback) {
          FilesDone answer = std::move(*callback);
          *callback = nullptr;
          answer(std::move(paths));
        }
        g_object_unref(d);  // the reference kept while it was shown
      }),
      pending, [](gpointer p, GClosure*) { delete static_cast<FilesDone*>(p); },
      static_cast<GConnectFlags>(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace qzt::platform
