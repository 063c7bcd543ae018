#include "app/plugins/plugin_table.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/app.h"
#include "app/platform/shell_config.h"
#include "app/plugins/autostart_plugin.h"
#include "app/plugins/dialog_plugin.h"
#include "app/plugins/fs_plugin.h"
#include "app/plugins/http_plugin.h"
#include "app/plugins/notification_plugin.h"
#include "app/plugins/opener_plugin.h"
#include "app/plugins/process_plugin.h"
#include "app/plugins/updater_plugin.h"

namespace qzt::plugins {

bool is_plugin_command(std::string_view name) { return name.starts_with(kPluginPrefix); }

// Columns as in the program's table: name, where it runs, guards (none:
// plug-ins work without a session), argument keys, steps (none), entry.
const std::vector<Plugin>& plugin_table() {
  using enum Runs;
  using enum Needs;
  // clang-format off
  static const std::vector<Plugin> table = {
      // The native side's log lines (log.h); the page gets no command.
      {"log", {}},
      {"shell", {
          {"plugin:shell|open", Job, Nothing, {"path"}, {}, job(shell_open)},
      }},
      {"http", {
          {"plugin:http|fetch", Job, Nothing, {"method", "url", "headers", "body"}, {},
           job(http_fetch)},
      }},
      {"updater", {
          {"plugin:updater|check", Job, Nothing, {}, {}, job(updater_check)},
          {"plugin:updater|download_and_install", HandlerJob, Nothing, {}, {},
           handler(updater_download_and_install)},
      }},
      {"process", {
          {"plugin:process|exit", Handler, Nothing, {"code"}, {}, handler(process_exit)},
          {"plugin:process|restart", Handler, Nothing, {}, {}, handler(process_restart)},
      }},
      {"autostart", {
          {"plugin:autostart|enable", Job, Nothing, {}, {}, job(autostart_enable)},
          {"plugin:autostart|disable", Job, Nothing, {}, {}, job(autostart_disable)},
          {"plugin:autostart|is_enabled", Job, Nothing, {}, {}, job(autostart_is_enabled)},
      }},
      // The native side's shortcut (Shell::register_shortcut): a page that
      // could register shortcuts could take keys from every other program.
      {"global-shortcut", {}},
      {"dialog", {
          {"plugin:dialog|message", Handler, Nothing, {"message", "title", "kind"}, {},
           handler(dialog_message)},
          {"plugin:dialog|ask", Handler, Nothing, {"message", "title", "kind"}, {},
           handler(dialog_ask)},
          {"plugin:dialog|confirm", Handler, Nothing, {"message", "title", "kind"}, {},
           handler(dialog_confirm)},
          {"plugin:dialog|open", Handler, Nothing,
           {"title", "defaultPath", "directory", "multiple", "filters"}, {}, handler(dialog_open)},
          {"plugin:dialog|save", Handler, Nothing, {"title", "defaultPath", "filters"}, {},
           handler(dialog_save)},
      }},
      {"fs", {
          {"plugin:fs|read_file", Job, Nothing, {"path"}, {}, job(fs_read_file)},
          {"plugin:fs|read_text_file", Job, Nothing, {"path"}, {}, job(fs_read_text_file)},
          {"plugin:fs|read_dir", Job, Nothing, {"path"}, {}, job(fs_read_dir)},
          {"plugin:fs|exists", Job, Nothing, {"path"}, {}, job(fs_exists)},
          {"plugin:fs|stat", Job, Nothing, {"path"}, {}, job(fs_stat)},
      }},
      {"notification", {
          {"plugin:notification|is_permission_granted", Job, Nothing, {}, {},
           job(notification_is_permission_granted)},
          {"plugin:notification|request_permission", Job, Nothing, {}, {},
           job(notification_request_permission)},
          {"plugin:notification|notify", Job, Nothing, {"title", "body"}, {},
           job(notification_notify)},
      }},
  };
  // clang-format on
  return table;
}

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
  return window == platform::kMainWindowLabel ? main_list : none;
}

std::string not_allowed_text(std::string_view command, std::string_view window) {
  return fmt::format("{} isn't allowed in the window '{}'.", command, window);
}

void register_plugin_commands(CommandSet& commands) {
  for (const Plugin& plugin : plugin_table()) commands.add_all(plugin.commands);
}

bool invoke_plugin(App& app, const platform::Call& call, platform::Reply& reply) {
  const auto& allowed = window_permissions(call.window);
  if (std::find(allowed.begin(), allowed.end(), call.command) == allowed.end()) {
    reply.reject(not_allowed_text(call.command, call.window));
    return true;
  }
  const CommandRow* row = app.plugin_commands().find(call.command);
  if (row == nullptr) return false;
  row->entry.run(app, *row, call, reply);
  return true;
}

}  // namespace qzt::plugins
