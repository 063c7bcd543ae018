// The plug-ins against real desktop peers: GIO hands addresses and folders
// to the handler that the test's own XDG folders make the default, and the
// D-Bus notifier reaches a fake notification service on a bus of the test's
// own, owned or started on demand.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/commands.h"
#include "app/dispatcher.h"
#include "app/platform/launcher.h"
#include "app/platform/notifier.h"
#include "app/plugins/plugin_host.h"
#include "desktop_folders.h"
#include "fake_notification_service.h"
#include "private_bus.h"
#include "support/app_doubles.h"
#include "support/headless_shell.h"
#include "support/temp_dir.h"

namespace qzt {
namespace {

using namespace std::chrono_literals;
using testing::DesktopFolders;
using testing::FakeNotificationService;
using testing::PrivateBus;
using testing::ReceivedNotification;

// The application with the desktop's launcher on GIO and the D-Bus notifier
// of `bus`.
class DesktopApp {
 public:
  // Tests of the notifier pass the address of their own PrivateBus; the launcher test leaves it
  // empty because it sends no notification.
  explicit DesktopApp(std::optional<std::string> bus_address = std::nullopt) {
    data_dir_ = tmp_.path() / "data";
    std::filesystem::create_directories(data_dir_);
    plugins::PluginSettings settings = plugins::default_plugin_settings();
    settings.notifier = platform::make_dbus_notifier(std::move(bus_address));
    // The App is given shell_ and the doubles_ members, which this class owns, so they have to
    // outlive it.
    app_ = std::make_unique<App>(shell_, data_dir_, doubles_.keyring,
                                 platform::make_desktop_launcher(), doubles_.print_queues,
                                 Runtime::Options{},
                                 std::make_unique<plugins::PluginHost>(std::move(settings)));
    register_commands(*app_);
    // The handler captures this and reads app_ on each call, so app_ is filled and its commands
    // registered before the handler is installed and the shell runs.
    shell_.set_invoke_handler([this](const platform::Call& call, platform::Reply& reply) {
      return invoke_handler(*app_, call, reply);
    });
    shell_.run(nullptr);
  }
  // Arguments travel as JSON text, and the answer comes back as text too, which is why the tests
  // compare with strings such as "false".
  platform::HeadlessShell::Answer call(std::string_view command, const nlohmann::json& args) {
    return shell_.invoke("main", command, args.dump());
  }
  const std::filesystem::path& data_dir() const { return data_dir_; }

 private:
  test::TempDir tmp_;
  std::filesystem::path data_dir_;
  platform::HeadlessShell shell_;
  testing::AppDoubles doubles_;  // the keyring and the print queues
  // Declared last so that it is destroyed first, while the shell, the doubles and the data folder
  // it was built on still exist.
  std::unique_ptr<App> app_;
};

TEST(GioLauncher, AddressesAndFoldersReachTheDefaultHandler) {
  DesktopApp app;
  std::filesystem::create_directories(app.data_dir() / "Receipts");
  // The file really exists, so the refusal below cannot be put down to a missing path.
  std::ofstream(app.data_dir() / "receipt.pdf") << "%PDF";
  // GIO hands a local folder's file: URI to the handler as its path.
  std::vector<std::string> expected = {"https://quorvel.example/help", "http://localhost:8080/",
                                       "mailto:help@quorvel.example", "tel:+256700000001",
                                       (app.data_dir() / "Receipts").string()};
  for (const std::string& target :
       {std::string("https://quorvel.example/help"), std::string("http://localhost:8080/"),
        std::string("mailto:help@quorvel.example"), std::string("tel:+256700000001"),
        (app.data_dir() / "Receipts").string()}) {
    auto answer = app.call("plugin:shell|open", {{"path", target}});
    EXPECT_TRUE(answer.ok) << target << ": " << answer.text;
  }
  // Refused before the desktop is asked.
  EXPECT_FALSE(
      app.call("plugin:shell|open", {{"path", (app.data_dir() / "receipt.pdf").string()}}).ok);
  EXPECT_FALSE(app.call("plugin:shell|open", {{"path", "javascript:alert(1)"}}).ok);

  // The handler is a separate process that may still be writing after open has answered, so this
  // waits up to 20 seconds for five lines. The handler processes can finish in any order, so both
  // lists are sorted before they are compared.
  auto opened = DesktopFolders::instance().opened(expected.size(), 20s);
  std::sort(opened.begin(), opened.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(opened, expected);
}

TEST(DbusNotifier, NoServiceIsAClearFailure) {
  test::TempDir tmp;
  // This bus has no service files and nobody claims the notification name on it, so there is
  // neither an owner nor anything to start.
  PrivateBus bus(tmp.path() / "bus");
  DesktopApp app(bus.address());
  EXPECT_EQ(app.call("plugin:notification|is_permission_granted", nlohmann::json::object()).text,
            "false");
  auto answer = app.call("plugin:notification|notify", {{"title", "Synced"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(
      answer.text,
      "Couldn't show the notification: no notification service is running on the session bus");
}

TEST(DbusNotifier, AServiceThatOwnsTheNameReceivesTitleAndBody) {
  test::TempDir tmp;
  PrivateBus bus(tmp.path() / "bus");
  FakeNotificationService service(bus.address());
  // The constructor returns even when the name could not be taken, so ownership is checked before
  // the application depends on it.
  ASSERT_TRUE(service.ready());
  DesktopApp app(bus.address());
  // The answer is JSON, so the string granted arrives with its quotes.
  EXPECT_EQ(app.call("plugin:notification|request_permission", nlohmann::json::object()).text,
            "\"granted\"");
  auto answer =
      app.call("plugin:notification|notify", {{"title", "Synced"}, {"body", "3 sales sent"}});
  EXPECT_TRUE(answer.ok) << answer.text;
  // The fake stores a notification before it replies, which is what lets the list be read here
  // without waiting. The first field is the application's own name, not something the call passed
  // in.
  EXPECT_EQ(service.received(),
            (std::vector<ReceivedNotification>{{"QZT Desktop", "Synced", "3 sales sent"}}));
}

TEST(DbusNotifier, AnActivatableServiceIsStartedByTheBus) {
  test::TempDir tmp;
  const std::filesystem::path record = tmp.path() / "received";
  // The service file needs a full path to a program, and this test binary doubles as the service
  // when started with the right arguments.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // When the name is wanted, the bus runs this binary with --fake-notification-service and the
  // record path; main then serves notifications instead of running tests.
  PrivateBus bus(tmp.path() / "bus",
                 {{"org.freedesktop.Notifications.service",
                   "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=" + self +
                       " --fake-notification-service " + record.string() + "\n"}});
  DesktopApp app(bus.address());
  // Permission is expected although the test has started no service itself: a name the bus can
  // activate counts as available.
  EXPECT_EQ(app.call("plugin:notification|is_permission_granted", nlohmann::json::object()).text,
            "true");
  auto answer =
      app.call("plugin:notification|notify", {{"title", "Low stock"}, {"body", "Sugar: 2"}});
  EXPECT_TRUE(answer.ok) << answer.text;
  // The service lives in another process, so its in-memory list is out of reach and the record
  // file carries the result back.
  std::ifstream in(record);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "QZT Desktop\tLow stock\tSugar: 2");
}

}  // namespace
}  // namespace qzt
