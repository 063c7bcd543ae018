// A D-Bus daemon of the test's own: its socket and service folder in a
// private folder, stopped (by its pid) when the object goes.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

// The daemon is started with this process's environment, which posix_spawnp takes as an explicit
// argument.
extern char** environ;

namespace qzt::testing {

class PrivateBus {
 public:
  // `services` are written into the service folder before the bus starts:
  // file name and content.
  explicit PrivateBus(const std::filesystem::path& dir,
                      const std::vector<std::pair<std::string, std::string>>& service_files = {})
      : dir_(dir) {
    // Also creates dir_ itself, which must exist before bus.conf is written and the daemon puts
    // its socket there.
    std::filesystem::create_directories(services());
    for (const auto& [name, content] : service_files) std::ofstream(services() / name) << content;
    // With "unix:dir=" the daemon picks the socket's name itself, so the address is only known
    // once it has been read back.
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n  <type>session</type>\n  <listen>unix:dir="
        << dir_.string() << "</listen>\n  <servicedir>" << services().string()
        << "</servicedir>\n  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
    int fds[2];
    // Close-on-exec keeps both original pipe ends out of the daemon; only the copy made as
    // descriptor 3 reaches it, matching --print-address=3.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string config = "--config-file=" + (dir_ / "bus.conf").string();
    // With --nofork the daemon stays the process that was spawned, so pid_ is the one the
    // destructor has to stop.
    const char* argv[] = {"dbus-daemon", config.c_str(), "--nofork", "--print-address=3", nullptr};
    int rc =
        posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    EXPECT_EQ(rc, 0) << "dbus-daemon could not be started";
    char buffer[512];
    // Blocks until the daemon prints its address, which also means it is ready for clients. This
    // process has closed its own write end, so a daemon that exits early gives end of file rather
    // than an endless wait.
    ssize_t n = rc == 0 ? ::read(fds[0], buffer, sizeof buffer) : -1;
    ::close(fds[0]);
    if (n > 0) address_.assign(buffer, static_cast<size_t>(n));
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\0')) {
      address_.pop_back();
    }
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_FALSE(address_.empty()) << "dbus-daemon gave no address";
  }

  ~PrivateBus() {
    // The check matters because kill(-1) would signal every process this user may signal. Waiting
    // afterwards reaps the daemon, so it is gone before the folder is removed.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // A copy would stop and wait for the same pid a second time.
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  std::filesystem::path services() const { return dir_ / "services"; }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace qzt::testing
