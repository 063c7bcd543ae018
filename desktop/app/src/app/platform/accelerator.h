// Shortcut texts such as "CommandOrControl+Shift+Space": modifiers joined
// with "+" and one key last. Names are matched without regard to case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qzt::platform {

struct Accelerator {
  bool control = false;  // "CommandOrControl", "CmdOrCtrl", "Control", "Ctrl"
  bool shift = false;    // "Shift"
  bool alt = false;      // "Alt", "Option"
  bool super = false;    // "Super", "Meta", "Command", "Cmd"
  // The key in X keysym spelling: "a".."z", "0".."9", "F1".."F24", "space",
  // "Tab", "Return", "Escape", "BackSpace", "Delete", "Insert", "Home",
  // "End", "Prior", "Next", "Up", "Down", "Left", "Right".
  std::string key;
  bool operator==(const Accelerator&) const = default;
};

// None when a modifier or the key is not known, a part is empty, or there
// is no key.
std::optional<Accelerator> parse_accelerator(std::string_view text);

}  // namespace qzt::platform
