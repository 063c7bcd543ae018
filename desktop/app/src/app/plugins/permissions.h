// Who may call the shell's plug-ins: only the window `main`, and only the
// commands on its list; `print`, `display` and every other window get a
// refusal, and so does a name that is not on the list. The program's own
// commands are not affected.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qzt::plugins {

// The plug-in commands the page in a window may call.
const std::vector<std::string_view>& window_permissions(std::string_view window);

// "plugin:fs|read_file isn't allowed in the window 'print'."
std::string not_allowed_text(std::string_view command, std::string_view window);

}  // namespace qzt::plugins
