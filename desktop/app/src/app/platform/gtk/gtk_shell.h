// The window shell on GTK 3 and WebKitGTK 4.1. No GTK or WebKit header is
// included here, so the application can make the shell without them.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "app/platform/shell.h"

namespace qzt::platform {

struct GtkShellOptions {
  // The web inspector (right click, "Inspect Element").
  bool developer_extras = false;
  // The pages' console messages on standard output.
  bool console_to_stdout = false;
  // Sets WEBKIT_DISABLE_DMABUF_RENDERER=1 unless the variable is already set:
  // about 100 MB less memory and a quicker first frame, with no visible change.
  bool disable_dmabuf_renderer = true;
  // Runs the web processes in the bubblewrap sandbox (WebKitGTK depends on
  // bubblewrap, so it is always there).
  bool sandbox = true;
};

// Failure texts of the command bridge; the page receives them as the
// message of the rejected promise. {} is the command name. A command the
// invoke handler does not take gets unknown_command_text() of the seam.
inline constexpr std::string_view kArgsNotObjectText =
    "Invalid arguments for {}: expected a JSON object";
// Argument text that is not JSON: the command, then the core JSON reader's
// reason with its place ("number out of range at line 1 column 11").
inline constexpr std::string_view kArgsNotJsonText = "Invalid arguments for {}: {}";
inline constexpr std::string_view kMalformedCallText =
    "Malformed call: expected an object with a text \"cmd\" and a JSON text \"args\"";
inline constexpr std::string_view kForeignPageText =
    "Commands are only available to the app's own pages.";
inline constexpr std::string_view kCommandFailedText = "Command {} failed: {}";

// Makes the shell. Call it on the thread that will call run() (the process's
// main thread): it opens the display there. Fails with a reason when the
// display cannot be opened, the configuration lacks a scheme, the files or
// the main window's label, or the data folder or its webkit/ cannot be made
// (make_data_folder's text).
//
// run() returns once the last window has closed; further requests from other
// threads are then refused. The caller should end the process at once with
// std::_Exit, so that no program code runs at exit and no worker is joined.
std::expected<std::unique_ptr<Shell>, std::string> make_gtk_shell(Config config,
                                                                  GtkShellOptions options = {});

}  // namespace qzt::platform
