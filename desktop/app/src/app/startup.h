// Start-up: `run` builds the window shell from the program's configuration
// and hands the main thread to its event loop; the shell calls `setup` once,
// on the main thread, after the window `main` exists and before any command
// is dispatched. `setup` prepares the data folder, the identity the API
// client sends, the application with its state and its commands
// (register_commands), the last session restored from disk (no server
// call), the wake channels, the sync thread, the SQL backup thread, the
// screenshot-tour watcher, the global shortcut and the first wakes.
//
// The program's entry (the WebKitGTK shell provides make_gtk_shell and the
// embedded files):
//
//   int main(int argc, char** argv) {
//     qzt::RunOptions options;
//     options.assets = qzt::platform::dist_asset;
//     options.arguments.assign(argv, argv + argc);  // for a restart
//     int status = qzt::run(
//         [](qzt::platform::Config c) { return qzt::platform::make_gtk_shell(std::move(c)); },
//         std::move(options));
//     std::_Exit(status);  // no program code runs at exit
//   }
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/backup/backup_thread.h"
#include "app/instance_lock.h"
#include "app/platform/keyring.h"
#include "app/platform/launcher.h"
#include "app/platform/shell.h"
#include "app/plugins/plugin_host.h"
#include "app/runtime.h"
#include "app/sync/sync_thread.h"
#include "app/tour/screenshot.h"
#include "app/wake.h"

namespace qzt {

// The global quick-capture shortcut that setup registers.
inline constexpr char kQuickCaptureShortcut[] = "CommandOrControl+Shift+Space";

// Starts the sync thread with the application and the receiving end of its
// wake channel.
using SyncStarter = std::function<void(App& app, WakeReceiver wakes)>;

// What setup needs besides the shell. The three seams must be given: App
// ends the process, naming the missing one, when any of them is empty.
struct SetupOptions {
  std::shared_ptr<platform::Keyring> keyring;    // the users' tokens and store keys
  std::shared_ptr<platform::Launcher> launcher;  // opens documents, folders and addresses
  std::shared_ptr<PrintQueues> print_queues;     // the print system's queues
  Runtime::Options runtime{};
  plugins::PluginSettings plugins = plugins::default_plugin_settings();
  // The program's starts "qzt-sync"; a test that must not reach a server
  // keeps the receiver instead.
  SyncStarter start_sync = [](App& app, WakeReceiver wakes) {
    spawn_sync_thread(app, std::move(wakes));
  };
  // How long the SQL backup thread lets a burst of wakes settle (tests
  // lengthen or shorten it).
  std::chrono::milliseconds backup_pause = kBackupPause;
};

// What start-up leaves for the life of the process.
struct Running {
  std::unique_ptr<InstanceLock> instance;  // the data folder, this program's alone
  std::unique_ptr<App> app;                // dropped first (in tests)
};

// Start-up, in order. Ends the process with "an app data directory" when
// the shell names no data folder, and with the text of prepare_data_folder
// (on standard error and in the log, status 1) when no folder can be made
// there; every other failure is logged or ignored. A data folder that is not
// private is logged and restores no session (restore_last_session).
// The application goes into `running.app` before any wake sender is stored.
void setup(platform::Shell& shell, SetupOptions options, Running& running);

// Restores the session that config.json names, from the credential store and
// the user's store, without asking the server. Ends signed out when any part
// is missing; a data folder that is not private (nothing is read from it), a
// failing credential store, a store that does not open or a stored server
// address that breaks the scheme rule is logged as "couldn't restore the
// last session: " and the reason. Changes no file and
// no credential; a store opened here is closed again when it ends signed out.
void restore_last_session(App& app);

// Makes the window shell from its configuration.
using ShellFactory = std::function<std::expected<std::unique_ptr<platform::Shell>, std::string>(
    platform::Config config)>;
// The handler of the global shortcut's presses and releases.
using ShortcutHook =
    std::function<void(App& app, const std::string& accelerator, platform::ShortcutState state)>;

struct RunOptions {
  platform::AssetLookup assets;  // the embedded interface files
  // The shortcut's handler; on_global_shortcut unless replaced (none:
  // presses are ignored).
  ShortcutHook on_shortcut = on_global_shortcut;
  // The credential store; none: the Secret Service under the app identifier.
  std::shared_ptr<platform::Keyring> keyring;
  // Opens and reveals filed documents; none: the desktop's (GIO).
  std::shared_ptr<platform::Launcher> launcher{};
  // The print system's queues; none: the print server's (libcups).
  std::shared_ptr<PrintQueues> print_queues{};
  // The program's arguments, argv[0] first, for a restart.
  std::vector<std::string> arguments{};
};

// The shell configuration of the program: identifier, the "qzt" scheme, the
// content security policy, the window `main`, and the two handlers.
platform::Config program_config(RunOptions options, std::function<App*()> app);

// Initialises the HTTP client, builds the shell with `make_shell`, takes the
// data folder (claim_data_folder), runs the shell with setup and answers the
// exit status once its loop has ended. A shell that cannot be built ends the
// process with its reason (status 1). When another program runs on the data
// folder, its window is brought to the front and run answers 1 at once,
// without a window of its own, the message of AlreadyRunning on standard
// error and in the log. When the page asked for a restart, the program's
// file as /proc/self/exe named it at start-up (so an installed update) is
// started in this process's place with the same arguments.
int run(ShellFactory make_shell, RunOptions options);

}  // namespace qzt
