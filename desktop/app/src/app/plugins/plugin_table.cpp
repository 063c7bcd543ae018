/*
 * Holds the fixed table of plug-ins and feeds its rows to the application's command set. The
 * wrapper in each row goes with where it runs: job() for functions that take a Job and return an
 * Answer, handler() for those that take a HandlerCall and finish it themselves. The updater's
 * download is a HandlerJob, as it begins as a handler and then moves its work to a job. Argument
 * keys line up with the function's parameters after the first, as "title" and "body" do for
 * notification_notify. PluginHost::invoke looks a name up here only after finding it on the
 * window's permission list.
 */
#include "app/plugins/plugin_table.h"

#include "app/plugins/autostart_plugin.h"
#include "app/plugins/dialog_plugin.h"
#include "app/plugins/fs_plugin.h"
#include "app/plugins/http_plugin.h"
#include "app/plugins/notification_plugin.h"
#include "app/plugins/opener_plugin.h"
#include "app/plugins/process_plugin.h"
#include "app/plugins/updater_plugin.h"

namespace qzt::plugins {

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

// The table is built on the first call to plugin_table and then stays in place until the program
// ends, so its rows can be read at any time after this. A new plug-in needs only an entry in the
// table to be registered, but its commands also have to be on the list in window_permissions
// before a page can reach them.
void register_plugin_commands(CommandSet& commands) {
  // Plug-ins with an empty row list, "log" and "global-shortcut", pass through here and add no
  // command.
  for (const Plugin& plugin : plugin_table()) commands.add_all(plugin.commands);
}

}  // namespace qzt::plugins
