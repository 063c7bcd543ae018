/*
 * Chooses the list of plug-in commands by the window's label and words the refusal.
 * PluginHost::invoke searches the chosen list before it looks a command up, and rejects the call
 * with not_allowed_text when the name is absent.
 */
#include "app/plugins/permissions.h"

#include <fmt/format.h>

#include "app/platform/shell_config.h"

namespace qzt::plugins {

// Names are matched whole, so a command added to the plug-in table stays refused until it is
// listed here as well.
const std::vector<std::string_view>& window_permissions(std::string_view window) {
  // Everything the interface uses; nothing of the logging or shortcut
  // plug-ins and none of the program's own commands.
  static const std::vector<std::string_view> main_list = {
      "plugin:shell|open",
      "plugin:http|fetch",
      "plugin:updater|check",
      "plugin:updater|download_and_install",
      "plugin:process|exit",
      "plugin:process|restart",
      "plugin:autostart|enable",
      "plugin:autostart|disable",
      "plugin:autostart|is_enabled",
      "plugin:dialog|message",
      "plugin:dialog|ask",
      "plugin:dialog|confirm",
      "plugin:dialog|open",
      "plugin:dialog|save",
      "plugin:fs|read_file",
      "plugin:fs|read_text_file",
      "plugin:fs|read_dir",
      "plugin:fs|exists",
      "plugin:fs|stat",
      "plugin:notification|is_permission_granted",
      "plugin:notification|request_permission",
      "plugin:notification|notify",
  };
  static const std::vector<std::string_view> none;
  // Both lists are static because a reference is returned; an unknown label gets the empty one.
  return window == platform::kMainWindowLabel ? main_list : none;
}

std::string not_allowed_text(std::string_view command, std::string_view window) {
  return fmt::format("{} isn't allowed in the window '{}'.", command, window);
}

}  // namespace qzt::plugins
