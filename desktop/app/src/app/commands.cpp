#include "app/commands.h"

#include "app/app.h"
#include "app/backup/backup_commands.h"
#include "app/catalog/catalog_commands.h"
#include "app/filing/filing_commands.h"
#include "app/filing/opening.h"
#include "app/legacy/legacy_commands.h"
#include "app/local_cache/local_cache_commands.h"
#include "app/outbox/outbox_commands.h"
#include "app/plugins/plugin_table.h"
#include "app/print/print_commands.h"
#include "app/print/print_sale.h"
#include "app/print/print_window.h"
#include "app/session/business_commands.h"
#include "app/session/device_settings_commands.h"
#include "app/session/lock.h"
#include "app/session/session_status.h"
#include "app/session/sign_in.h"
#include "app/sync/sync_commands.h"
#include "app/till/till_commands.h"
#include "app/till/hold_commands.h"
#include "app/till/pending_money_commands.h"
#include "app/till/return_commands.h"
#include "app/till/sale_commands.h"
#include "app/tour/screenshot.h"
#include "build_config.h"

namespace qzt {

// Columns: name, where it runs, the guards it takes, its argument keys in
// decoding order, what follows a success, and its entry. Conditional events
// (those the owning module sends only in some cases) are the module's own
// and noted beside the row. The entry is job(fn), handler(fn) or on_main(fn).
const std::vector<CommandRow>& command_table() {
  using enum Runs;
  using enum Needs;
  // clang-format off
  static const std::vector<CommandRow> table = {
      // Application
      {"app_info", Main, Nothing, {}, {}, on_main(app_info)},
      // Session status
      {"session", Job, Nothing, {}, {}, job(session_command)},
      {"web_session", Job, Nothing, {}, {}, job(web_session_command)},
      // Sign-in and sign-out
      {"sign_in", Job, Nothing, {"email", "password", "serverUrl"},
       {kWakeSync, kWakeBackup, kEmitSession}, job(sign_in_command)},
      {"sign_out", Job, Nothing, {}, {kEmitSession}, job(sign_out_command)},
      // Businesses
      {"businesses", Job, Session, {}, {}, job(businesses)},
      {"switch_business", Job, Session, {"businessId"}, {kWakeSync, kWakeBackup, kEmitSession},
       job(switch_business)},
      // Device settings
      {"device_setting_get", Job, Session, {"key"}, {}, job(device_setting_get)},
      {"device_setting_set", Job, Session, {"key", "value"}, {}, job(device_setting_set)},
      // PIN lock
      {"lock_unlock", HandlerJob, Session, {"pin"}, {}, handler(lock_unlock)},
      {"lock_set_pin", HandlerJob, Session, {"pin", "current"}, {}, handler(lock_set_pin)},
      {"lock_has_pin", Handler, Session, {}, {}, handler(lock_has_pin)},
      // Screenshot tour
      {"capture_workspace_screenshot", Handler, Nothing,
       {"suggestedName", "route", "title", "quiet", "copyDir"}, {},
       handler(capture_workspace_screenshot)},
      {"finish_screenshot_tour", Handler, Nothing, {"summary"}, {},
       handler(finish_screenshot_tour)},
      // Outbox and sync
      {"outbox_pending", Job, Business, {}, {}, job(outbox_pending)},
      {"outbox_retry", Job, Business, {"clientRef"}, {kWakeSync, kEmitSession},
       job(outbox_retry)},
      {"outbox_enqueue", Job, Business, {"kind", "path", "payload"},
       {kWakeSync, kWakeBackup, kEmitSession}, job(outbox_enqueue)},
      // The pass takes its own guards.
      {"sync_now", Job, Nothing, {}, {kEmitSessionAlways}, job(sync_now)},
      {"sync_log", Job, Business, {"limit"}, {}, job(sync_log)},
      // Catalog
      {"products", Job, Business, {}, {}, job(products)},
      {"customers", Job, Business, {}, {}, job(customers)},
      {"money_locations", Job, Business, {}, {}, job(money_locations)},
      // Local cache of the web interface; the event `session` of the first
      // two is sent by the module when a change calls for it, and the backup
      // wake of local_cache_snapshot only when it stored something.
      {"local_apply_mutation", Job, LocalCache, {"event"}, {kJobWakeBackup},
       job(local_apply_mutation)},
      {"local_cache_snapshot", Job, LocalCache, {"path", "data"}, {}, job(local_cache_snapshot)},
      {"local_queue_drained", Job, LocalCache, {}, {kJobWakeBackup, kJobWakeSync},
       job(local_queue_drained)},
      {"local_remap_id", Job, LocalCache, {"oldId", "newId", "entity"},
       {kJobWakeBackup, kJobWakeSync, kEmitSession}, job(local_remap_id)},
      // Till
      {"charge", Job, Business, {"request"}, {kWakeSync, kWakeBackup, kEmitSession}, job(charge)},
      {"sale", Job, Business, {"clientRef"}, {}, job(sale)},
      {"recent_sales", Job, Business, {"since", "limit"}, {}, job(recent_sales)},
      {"pending_money", Job, Business, {}, {}, job(pending_money)},
      {"cash_rounding", Job, Session, {}, {}, job(cash_rounding)},
      // The reason is checked before the session; the job takes the guards.
      {"sale_return", Job, Nothing, {"clientRef", "reason"},
       {kWakeSync, kWakeBackup, kEmitSession}, job(sale_return)},
      {"holds", Job, Business, {}, {}, job(holds)},
      {"hold_save", Job, Business, {"label", "customerName", "lines"}, {kWakeBackup},
       job(hold_save)},
      // The backup is woken also when no ticket had that id.
      {"hold_take", Job, Business, {"id"}, {kWakeBackup}, job(hold_take)},
      // Printing; "print:job" goes to the print window when a job is shown.
      {"get_print_job", Main, Nothing, {}, {}, on_main(get_print_job)},
      {"print_webview", Main, Nothing, {"label"}, {}, on_main(print_webview)},
      {"list_printers", Job, Nothing, {}, {}, job(list_printers)},
      {"open_print_preview", Handler, Nothing,
       {"html", "title", "suggestedName", "activity", "route", "width", "height", "triggerPrint",
        "preparing"},
       {}, handler(open_print_preview)},
      {"open_drawer", HandlerJob, Nothing, {"target"}, {}, handler(open_drawer)},
      {"print_test_page", HandlerJob, Nothing,
       {"target", "label", "printedAt", "paper", "kickDrawer"}, {}, handler(print_test_page)},
      // "today" is decoded (any value) and ignored.
      {"print_shift_report", HandlerJob, Nothing, {"report", "target", "paper", "today"}, {},
       handler(print_shift_report)},
      {"print_docket", HandlerJob, Nothing, {"docket", "target", "paper"}, {},
       handler(print_docket)},
      {"print_receipt", HandlerJob, Nothing,
       {"receipt", "target", "template", "options", "logoPng"}, {}, handler(print_receipt)},
      {"print_sale", HandlerJob, Business, {"clientRef", "printedAt", "openDrawer"}, {},
       handler(print_sale)},
      // Filing; "qzt:file-saved" is sent by the module when a file was written.
      {"filing_status", Job, Nothing, {}, {}, job(filing_status)},
      {"filing_save_settings", Job, Nothing, {"settings", "createFolders"}, {},
       job(filing_save_settings)},
      {"filing_ensure_folders", Job, Nothing, {}, {}, job(filing_ensure_folders)},
      {"filing_save_document", Job, Nothing,
       {"bytes", "suggestedName", "defaultExt", "activity", "route", "title", "force"}, {},
       job(filing_save_document)},
      {"filing_write_explicit", Job, Nothing, {"path", "bytes", "activity"}, {},
       job(filing_write_explicit)},
      {"filing_open_path", Job, Nothing, {"path", "reveal"}, {}, job(filing_open_path)},
      // Backup and legacy import; "qzt:sql-backup" and "qzt:file-saved" are
      // sent by the module with its records.
      {"backup_status", Job, Session, {}, {}, job(backup_status)},
      {"backup_run_now", Job, Nothing, {}, {}, job(backup_run_now)},  // its own signed-out text
      // The path (export) and the file (import) are checked before the session.
      {"backup_export_sql", Job, Nothing, {"path"}, {}, job(backup_export_sql)},
      {"backup_import_sql", Job, Nothing, {"path"}, {kJobWakeBackup, kJobWakeSync, kEmitSession},
       job(backup_import_sql)},
      {"legacy_inspect", Job, Nothing, {}, {}, job(legacy_inspect)},
      // The old file is looked for before the session and the business.
      {"legacy_import", Job, Nothing, {}, {kWakeSync, kWakeBackup, kEmitSession},
       job(legacy_import)},
  };
  // clang-format on
  return table;
}

void register_commands(App& app) {
  app.commands().add_all(command_table());
  plugins::register_plugin_commands(app.plugin_commands());
  register_session_step(app.commands());
}

AppInfo app_info_value() { return AppInfo{build::kProductName, build::kVersion, build::kOsName}; }

Answer app_info(App&) { return json::write(app_info_value()); }

}  // namespace qzt
