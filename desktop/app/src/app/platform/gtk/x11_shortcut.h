// Global shortcuts through an X11 key grab on the root window, reporting
// presses and releases. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/platform/shell.h"

namespace qzt::platform {

class X11Shortcuts {
 public:
  explicit X11Shortcuts(ShortcutHandler handler) : handler_(std::move(handler)) {}
  X11Shortcuts(const X11Shortcuts&) = delete;
  X11Shortcuts& operator=(const X11Shortcuts&) = delete;

  // Grabs the key combination; a reason when the display is not X11, the
  // text is not understood or another program holds the combination.
  ShellError add(std::string_view accelerator);

  // X server time of the last shortcut key event (0 before the first).
  std::uint32_t last_event_time() const { return last_time_; }

  // Called by the event filter with an XEvent; true when it was ours.
  bool handle(const void* xevent);

 private:
  struct Grab {
    std::string accelerator;
    unsigned keycode = 0;
    unsigned modifiers = 0;
    bool down = false;
  };
  ShortcutHandler handler_;
  std::vector<Grab> grabs_;
  bool filter_installed_ = false;
  std::uint32_t last_time_ = 0;
};

}  // namespace qzt::platform
