// The desktop-services tests run in folders of their own: private XDG
// folders with a recording handler made the default for web addresses and
// folders, and a session bus of their own, all set before the first GLib
// call. Run with --fake-notification-service FILE, the program is instead
// the notification service a test's bus starts on demand.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "desktop_folders.h"
#include "fake_notification_service.h"
#include "private_bus.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--fake-notification-service") {
    const char* address = std::getenv("DBUS_STARTER_ADDRESS");
    return qzt::testing::FakeNotificationService::serve_until_bus_closes(address ? address : "",
                                                                         argv[2]);
  }
  qzt::testing::DesktopFolders folders;
  qzt::testing::PrivateBus session(folders.root() / "session-bus");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", session.address().c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
