// The dialogs on GTK 3: message dialogs and GtkFileChooserNative, shown
// without a nested loop and answered from their "response" signal. Main
// thread only.
#pragma once

#include <gtk/gtk.h>

#include "app/platform/dialogs.h"

namespace qzt::platform {

void show_message_dialog(GtkWindow* parent, MessageDialog dialog, MessageDone done);
void show_file_chooser(GtkWindow* parent, FileDialog dialog, FilesDone done);

}  // namespace qzt::platform
