#include "app/startup.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "api/client.h"
#include "app/backup/backup_thread.h"
#include "app/commands.h"
#include "app/data_folder.h"
#include "app/dispatcher.h"
#include "app/instance_lock.h"
#include "app/platform/print_queues.h"
#include "app/platform/shell_config.h"
#include "app/plugins/process_plugin.h"
#include "app/session/credentials.h"
#include "app/session/sign_in.h"
#include "app/state.h"
#include "app/sync/sync_thread.h"
#include "app/tour/screenshot.h"
#include "build_config.h"
#include "files.h"
#include "http/transport.h"
#include "install_id.h"
#include "log.h"
#include "stored_session.h"

namespace qzt {

namespace {

[[noreturn]] void fatal(const char* message) {
  logger()->critical("{}", message);
  logger()->flush();
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

// Start-up cannot go on: the message goes to the log and standard error and
// the process ends with status 1.
[[noreturn]] void stop(const std::string& message) {
  logger()->critical("{}", message);
  logger()->flush();
  std::fprintf(stderr, "%s\n", message.c_str());
  std::_Exit(1);
}

void log_restore_failure(const std::string& reason) {
  logger()->error("couldn't restore the last session: {}", reason);
}

}  // namespace

void restore_last_session(App& app) {
  AppState& state = app.state();
  // Someone else could have written config.json, and with it the server
  // that the token would be sent to.
  if (state.data_dir_not_private) {
    log_restore_failure(*state.data_dir_not_private);
    return;
  }
  const Config config = read_config(state.data_dir);
  if (!config.user_id) return;
  const std::string& user_id = *config.user_id;
  const std::string server = config.server_url.value_or(build::kDefaultApiBase);
  // config.json is outside input: an address that sign-in would refuse is
  // not used for the token either.
  if (auto allowed = check_server_address(server); !allowed) {
    log_restore_failure(allowed.error());
    return;
  }
  auto token = keyring_get(app.keyring(), token_account(user_id));
  if (!token) {
    log_restore_failure(token.error());
    return;
  }
  if (!*token) return;
  auto db = open_user_store(app.keyring(), state.data_dir, user_id);
  if (!db) {
    log_restore_failure(db.error());
    return;
  }
  std::optional<Session> session;
  {
    auto store = db->lock();
    session = load_session_json(*store);
  }
  if (!session) return;  // the store closes with `db`
  CurrentSession restored(server, std::move(session->user), std::move(**token),
                          std::move(session->active_business), std::move(*db));
  restored.token_user_id = user_id;  // the entry the token was read from
  set_session(state, std::move(restored));
}

void setup(platform::Shell& shell, SetupOptions options, Running& running) {
  // 1. The data folder.
  std::optional<std::filesystem::path> data_dir = shell.app_data_dir();
  if (!data_dir) fatal("an app data directory");
  // 5, done first so that nothing is read from the folder before: the folder
  // itself, owner-only, also one that was there already. A folder that
  // cannot be made stops start-up; one that is not private is used without
  // the session it holds.
  auto prepared = prepare_data_folder(*data_dir);
  if (!prepared) stop(prepared.error());
  // 2 to 4. The identity every API request carries, set before any client
  // is made.
  http::init_http();
  api::set_app_info(build::kVersion, load_install_id(*data_dir));
  // 6. The application and its state, every slot empty, with its commands.
  auto app = std::make_unique<App>(
      shell, *data_dir, std::move(options.keyring), std::move(options.launcher),
      std::move(options.print_queues), options.runtime,
      std::make_unique<plugins::PluginHost>(std::move(options.plugins)));
  register_commands(*app);
  app->state().data_dir_not_private = std::move(*prepared);
  // 7. The last session, before any thread can look at it.
  restore_last_session(*app);
  // 8. The application is kept for the life of the process; handlers and
  // threads reach the state through it.
  running.app = std::move(app);
  App& a = *running.app;
  // 9. The sync thread "qzt-sync" with the receiving end of its wake
  // channel, the sender in its slot first (fatal "spawn the sync thread").
  {
    auto [sender, receiver] = make_wake_channel();
    set_sync_wake(a.state(), std::move(sender));
    if (options.start_sync) options.start_sync(a, std::move(receiver));
  }
  // 10. The SQL backup thread "qzt-sql-backup", owning the receiving end
  // (fatal "spawn sql backup thread").
  {
    auto [sender, receiver] = make_wake_channel();
    set_backup_wake(a.state(), std::move(sender));
    spawn_backup_thread(a, std::move(receiver), options.backup_pause);
  }
  // 11. The screenshot-tour watcher, "qzt-tour" (fatal "spawn screenshot
  // tour watcher").
  spawn_tour_watcher(a);
  // 12. The global quick-capture shortcut; start-up goes on without it.
  if (auto refused = shell.register_shortcut(kQuickCaptureShortcut)) {
    logger()->warn("global quick-capture shortcut unavailable: {}", *refused);
  }
  // 13. The first wakes: a restored session is synced and backed up at once.
  wake_sync(a.state());
  wake_backup(a.state());
}

platform::Config program_config(RunOptions options, std::function<App*()> app) {
  platform::Config config;
  config.app_id = build::kAppIdentifier;
  config.scheme = platform::kScheme;
  config.csp = platform::kContentSecurityPolicy;
  config.assets = std::move(options.assets);
  config.main_window = platform::main_window_spec();
  config.on_invoke = [app](const platform::Call& call, platform::Reply& reply) {
    App* running = app();
    return running != nullptr && invoke_handler(*running, call, reply);
  };
  config.on_shortcut = [app, hook = std::move(options.on_shortcut)](const std::string& accelerator,
                                                                    platform::ShortcutState state) {
    App* running = app();
    if (running != nullptr && hook) hook(*running, accelerator, state);
  };
  return config;
}

int run(ShellFactory make_shell, RunOptions options) {
  // libcurl's global set-up is not thread-safe: before the shell or the
  // runtime starts any thread.
  http::init_http();
  // After a restart, the web processes of the image before.
  plugins::reap_earlier_children();
  // Never destroyed once the shell runs: the process ends with std::_Exit
  // after the loop, and workers and jobs may still reach the application and
  // the shell then. Before that nothing has reached it.
  auto owned = std::make_unique<Running>();
  Running* running = owned.get();
  std::shared_ptr<platform::Keyring> keyring = options.keyring;
  if (!keyring) keyring = platform::make_secret_service_keyring(build::kAppIdentifier);
  std::shared_ptr<platform::Launcher> launcher = options.launcher;
  if (!launcher) launcher = platform::make_desktop_launcher();
  std::shared_ptr<PrintQueues> print_queues = options.print_queues;
  if (!print_queues) print_queues = platform::make_print_server_queues();
  // Read now: after an update has replaced the file, /proc/self/exe names
  // the old one as deleted.
  plugins::PluginSettings plugin_settings = plugins::default_plugin_settings();
  plugin_settings.program = plugins::running_program();
  plugin_settings.arguments = options.arguments;
  auto made =
      make_shell(program_config(std::move(options), [running] { return running->app.get(); }));
  if (!made) {
    std::fprintf(stderr, "couldn't start the window shell: %s\n", made.error().c_str());
    return 1;
  }
  platform::Shell* shell = made->release();
  (void)owned.release();
  // The log file lies in the data folder; without the folder the lines
  // still reach standard error (setup then says why and stops).
  std::optional<std::filesystem::path> dir = shell->app_data_dir();
  const bool have_folder = dir && platform::make_data_folder(*dir);
  init_logging(have_folder ? *dir : std::filesystem::path());
  // One data folder, one running program: a second start hands over to the
  // first and ends here, before it opens a window.
  if (have_folder) {
    auto claimed = claim_data_folder(*dir, [shell] { return bring_main_forward(*shell); });
    if (!claimed) {
      // Said once, plainly: the log's own line would repeat it on standard
      // error with its time and level.
      std::fprintf(stderr, "%s\n", claimed.error().message.c_str());
      return 1;
    }
    running->instance = std::move(*claimed);
  }
  const SetupOptions setup_options{keyring, launcher, print_queues, {}, plugin_settings};
  int status = shell->run(
      [running, setup_options](platform::Shell& s) { setup(s, setup_options, *running); });
  // The process ends with std::_Exit, which writes out no buffer: the log
  // file gets its last lines now.
  logger()->flush();
  if (running->app && plugins::host_of(*running->app).restart_requested()) {
    logger()->info("starting again");
    logger()->flush();
    std::string reason = plugins::exec_program(plugin_settings.program, plugin_settings.arguments);
    logger()->error("couldn't start again: {}", reason);
    logger()->flush();
  }
  return status;
}

}  // namespace qzt
