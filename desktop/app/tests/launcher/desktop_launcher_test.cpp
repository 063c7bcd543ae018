// The desktop launcher on the real GIO and a private session bus: revealing
// through a stand-in FileManager1 service, the fall-back to the parent
// folder, and opening paths and addresses through a recording handler made
// the default in the test's own XDG folders. run_launcher_tests.sh runs each test in a process
// and a D-Bus session of its own.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/commands.h"
#include "app/dispatcher.h"
#include "app/platform/launcher.h"
#include "support/app_doubles.h"
#include "support/headless_shell.h"

namespace qzt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives the launcher from make_desktop_launcher and judges it by what other processes leave on
// disk. SetUp plants a shell script as the default handler; its launches go to one log, which
// launches() parses and launched() polls, since a handler may write after open has returned.
// Reveal is checked against a forked or bus-activated service that writes the calls it gets to
// record_. While such a service is to be stopped, service_ holds its pid, so that TearDown can end
// it when a test stops early.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Waits until `done` holds, at most `limit` (generous: CI machines are busy).
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 20s) {
  // The condition is asked before the clock, so one that already holds returns without a sleep,
  // and one that comes true during the last sleep still counts.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a line break ends at the text's end; start then passes the size and the
    // loop stops. "a\n\nb" gives "a", "" and "b", while "a\n" gives just "a".
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Children of this process that have ended and were not reaped.
std::vector<pid_t> zombie_children() {
  std::vector<pid_t> zombies;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Processes are the entries of /proc with all-digit names; the rest, such as "self" or
    // "meminfo", are passed over.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_text(entry.path() / "stat");
    // The program name stands in parentheses and may hold blanks or a ')' of its own, so the
    // fields are counted from the last one. In "42 (sh) Z 7" it is at 6, the state at 8 and the
    // parent's pid from 10.
    const std::size_t close = stat.rfind(')');
    // A process that ended since the listing reads as empty text and is skipped here.
    if (close == std::string::npos || close + 4 > stat.size()) continue;
    char state = stat[close + 2];
    pid_t parent = static_cast<pid_t>(std::atol(stat.c_str() + close + 4));
    if (parent == ::getpid() && state == 'Z') zombies.push_back(std::stoi(name));
  }
  return zombies;
}

class DesktopLauncher : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, but TearDown still runs, which is why that
    // checks service_ first.
    if (const char* why = std::getenv("QZT_NO_SESSION_BUS")) GTEST_SKIP() << why;
    const char* services = std::getenv("QZT_BUS_SERVICES");
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (!services || !data || !config || !home || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      GTEST_SKIP() << "needs the private session of run_launcher_tests.sh";
    }
    services_ = services;
    home_ = home;
    // The recording handler, default for folders, text and PDF files, set
    // up before this process's first GLib call.
    recorder_log_ = home_ / "launched.log";
    const fs::path recorder = fs::path(data) / "qzt-recorder";
    // The script gathers its whole record before one append, so the lines of a launch stay
    // together. Opening "/a b" as one argument logs "argc 1" and "arg /a b"; a path split at its
    // blank would show as two arguments.
    write_text(recorder,
               "#!/bin/sh\nout=\"argc $#\n\"\nfor a in \"$@\"; do out=\"${out}arg $a\n\"; done\n"
               "printf '%s' \"$out\" >> '" +
                   recorder_log_.string() + "'\n");
    // A file written through a stream isn't executable, and the Exec lines below run the script
    // directly.
    fs::permissions(recorder, fs::perms::owner_all);
    // %f stands for a single local path, so this entry logs plain paths where the next one, with
    // %u, logs URIs.
    write_text(fs::path(data) / "applications" / "qzt-recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder.string() +
                   " %f\nMimeType=inode/directory;text/plain;application/pdf;\nNoDisplay=true\n");
    // The same recorder takes web and mail addresses, handed over as URIs.
    write_text(fs::path(data) / "applications" / "qzt-uri-recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=URI Recorder\nExec=" + recorder.string() +
                   " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n"
                   "NoDisplay=true\n");
    write_text(fs::path(config) / "mimeapps.list",
               "[Default Applications]\ninode/directory=qzt-recorder.desktop\n"
               "text/plain=qzt-recorder.desktop\napplication/pdf=qzt-recorder.desktop\n"
               "x-scheme-handler/https=qzt-uri-recorder.desktop\n"
               "x-scheme-handler/mailto=qzt-uri-recorder.desktop\n");
    // Blanks and accented letters in both the folder and the file name put the URI encoding and
    // the passing of arguments to the test.
    folder_ = home_ / "Gefilte Dokumente" / "Reçus été";
    file_ = folder_ / "Quittung für Café 7.txt";
    write_text(file_, "receipt");
    launcher_ = platform::make_desktop_launcher();
  }

  void TearDown() override {
    if (service_) stop_service();
  }

  // The stand-in file manager, started by this test and stopped by its pid.
  void start_service(const std::string& mode) {
    const fs::path ready = home_ / "ready";
    // The ready file outlives the service that wrote it. Left in place, it would end the wait
    // below before a second service was up.
    fs::remove(ready);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // execl returns only when it fails. The child then leaves through _exit, so that it doesn't
    // run the parent's exit handlers or go on with the tests.
    if (child == 0) {
      ::execl(QZT_FAKE_FILE_MANAGER, QZT_FAKE_FILE_MANAGER, record_.c_str(), ready.c_str(),
              mode.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Kept before the wait, so that TearDown stops the child even if it never becomes ready.
    service_ = child;
    ASSERT_TRUE(eventually([&] { return fs::exists(ready); })) << "the service never came up";
  }

  // Waits for the end as well as asking for it: the next service then doesn't compete with this
  // one for the bus name, and no zombie stays behind. It suits a child of this process only, as
  // waitpid can't reap another's.
  void stop_service() {
    ::kill(*service_, SIGTERM);
    int status = 0;
    ::waitpid(*service_, &status, 0);
    service_.reset();
  }

  // The recorded launches: one list of arguments each.
  std::vector<std::vector<std::string>> launches() {
    std::vector<std::vector<std::string>> out;
    for (const std::string& line : lines_of(read_text(recorder_log_))) {
      // An argc line begins a launch and the arg lines after it fill it; the number itself isn't
      // read. A launch without arguments stays in the result as an empty list.
      if (line.starts_with("argc ")) {
        out.emplace_back();
      } else if (line.starts_with("arg ") && !out.empty()) {
        out.back().push_back(line.substr(4));
      }
    }
    return out;
  }

  // Takes more launches than asked for as well, so tests that need an exact number compare
  // launches() afterwards.
  bool launched(std::size_t count) {
    return eventually([&] { return launches().size() >= count; });
  }

  // GLib returns null for a URI that isn't a local file's; the empty string made of it then fails
  // the comparison with the real path. The returned buffer is the caller's to free.
  static std::string path_of_uri(const std::string& uri) {
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    std::string out = path ? path : "";
    g_free(path);
    return out;
  }

  fs::path services_, home_, recorder_log_, folder_, file_;
  fs::path record_ = fs::temp_directory_path() / ("qzt-fm-" + std::to_string(::getpid()));
  std::optional<pid_t> service_;
  std::unique_ptr<platform::Launcher> launcher_;
};

TEST_F(DesktopLauncher, RevealSendsTheFileManagerOneUriThatTurnsBackIntoThePath) {
  start_service("answer");
  auto shown = launcher_->reveal(file_);
  ASSERT_TRUE(shown.has_value()) << shown.error();
  const auto calls = lines_of(read_text(record_));
  fs::remove(record_);
  // One ShowItems line and one uri line: a second call or a second item would make more.
  ASSERT_EQ(calls.size(), 2u) << read_text(record_);
  // The blank at the end is the service's separator, followed by an empty startup id.
  EXPECT_EQ(calls[0], "ShowItems ");
  ASSERT_TRUE(calls[1].starts_with("uri file:///")) << calls[1];
  // The search starts at 4 to step over the blank that belongs to the "uri " prefix.
  EXPECT_EQ(calls[1].find(' ', 4), std::string::npos) << "blanks are encoded: " << calls[1];
  EXPECT_EQ(path_of_uri(calls[1].substr(4)), file_.string());
  EXPECT_TRUE(launches().empty()) << "the folder was not opened as well";
}

// This test starts no service, so the recorder has to be given the folder that holds file_, not
// the file.
TEST_F(DesktopLauncher, WithoutAFileManagerRevealOpensTheParentFolder) {
  auto shown = launcher_->reveal(file_);
  ASSERT_TRUE(shown.has_value()) << shown.error();
  ASSERT_TRUE(launched(1));
  EXPECT_EQ(launches(), (std::vector<std::vector<std::string>>{{folder_.string()}}));
}

TEST_F(DesktopLauncher, AFileManagerThatFailsOrDoesNotAnswerGivesWayToTheParentFolder) {
  std::size_t expected = 0;
  // "fail" replies with a D-Bus error, while "hang" sends no reply, so there reveal must give up
  // waiting by itself.
  for (const char* mode : {"fail", "hang"}) {
    start_service(mode);
    auto shown = launcher_->reveal(file_);
    ASSERT_TRUE(shown.has_value()) << mode << ": " << shown.error();
    EXPECT_TRUE(read_text(record_).starts_with("ShowItems")) << mode << ": it was asked first";
    fs::remove(record_);
    // The log isn't cleared between the modes: the first round waits for one launch, the second
    // for two, and the last entry is the round's own.
    ASSERT_TRUE(launched(++expected)) << mode;
    EXPECT_EQ(launches().back(), std::vector<std::string>{folder_.string()}) << mode;
    stop_service();
  }
}

TEST_F(DesktopLauncher, AnActivatableFileManagerIsStartedByTheBus) {
  const fs::path ready = home_ / "activated";
  // Exec passes no mode, so the service falls back to "answer".
  write_text(services_ / "org.freedesktop.FileManager1.service",
             "[D-BUS Service]\nName=org.freedesktop.FileManager1\nExec=" +
                 std::string(QZT_FAKE_FILE_MANAGER) + " " + record_.string() + " " +
                 ready.string() + "\n");
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  // Asks the bus daemon to read its configuration again, so that it knows the service file just
  // written before reveal calls that name.
  GVariant* reloaded = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReloadConfig",
      nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  ASSERT_NE(reloaded, nullptr);
  g_variant_unref(reloaded);
  g_object_unref(bus);

  auto shown = launcher_->reveal(file_);
  ASSERT_TRUE(shown.has_value()) << shown.error();
  ASSERT_TRUE(eventually([&] { return fs::exists(ready); }));
  // The bus started this process, so its pid is known only from the ready file, which appears
  // under its name with the pid already in it.
  service_ = static_cast<pid_t>(std::stol(read_text(ready)));
  const auto calls = lines_of(read_text(record_));
  fs::remove(record_);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(path_of_uri(calls[1].substr(4)), file_.string());
  EXPECT_TRUE(launches().empty());
  ::kill(*service_, SIGTERM);  // the bus's child: stopped by its pid, reaped by the bus
  // Cleared so that TearDown doesn't signal the pid again and wait for a process that isn't its
  // child.
  service_.reset();
}

TEST_F(DesktopLauncher, OpenHandsTheDefaultHandlerThePathAsOneArgument) {
  ASSERT_TRUE(launcher_->open(file_).has_value());
  // Waiting between the two opens fixes the order of the log, as the handlers are separate
  // processes.
  ASSERT_TRUE(launched(1));
  ASSERT_TRUE(launcher_->open(folder_).has_value());
  ASSERT_TRUE(launched(2));
  EXPECT_EQ(launches(),
            (std::vector<std::vector<std::string>>{{file_.string()}, {folder_.string()}}));
}

TEST_F(DesktopLauncher, OpenUriHandsTheSchemesHandlerTheAddressAsOneArgument) {
  // The query, the fragment and the escapes must arrive unchanged: "%20" may not turn into a
  // blank, nor "&" end the argument.
  const std::vector<std::string> uris = {"https://quorvel.example/help?a=1&b=%20x#top",
                                         "mailto:help@quorvel.example?subject=Till%207"};
  for (std::size_t i = 0; i < uris.size(); ++i) {
    auto opened = launcher_->open_uri(uris[i]);
    ASSERT_TRUE(opened.has_value()) << uris[i] << ": " << opened.error();
    ASSERT_TRUE(launched(i + 1)) << uris[i];
  }
  EXPECT_EQ(launches(), (std::vector<std::vector<std::string>>{{uris[0]}, {uris[1]}}));

  auto refused = launcher_->open_uri("x-qzt-nothing:abc");
  ASSERT_FALSE(refused.has_value()) << "no program takes that scheme";
  EXPECT_FALSE(refused.error().empty());
  EXPECT_EQ(launches().size(), 2u);
}

TEST_F(DesktopLauncher, NoZombieAfterThreeOpens) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(launcher_->open(file_).has_value());
  ASSERT_TRUE(launched(3));
  // Polled, because a handler writes its log line before it exits and can be reaped only after
  // that.
  EXPECT_TRUE(eventually([] { return zombie_children().empty(); }, 10s))
      << zombie_children().size() << " children left unreaped";
}

TEST_F(DesktopLauncher, WhatGioRefusesIsAnsweredWithItsMessage) {
  // PDF files have a default handler here, so the refusal can't come from the lack of one.
  const fs::path missing = folder_ / "gone.pdf";
  auto opened = launcher_->open(missing);
  ASSERT_FALSE(opened.has_value());
  EXPECT_FALSE(opened.error().empty());

  // Through the command: the data folder is an allowed base.
  platform::HeadlessShell shell;
  testing::AppDoubles doubles;  // the keyring and the print queues
  App app(shell, home_ / "data", doubles.keyring,
          std::shared_ptr<platform::Launcher>(platform::make_desktop_launcher()),
          doubles.print_queues);
  register_commands(app);
  shell.set_invoke_handler([&](const platform::Call& call, platform::Reply& reply) {
    return invoke_handler(app, call, reply);
  });
  shell.run(nullptr);
  // Only the folder is created, so the command gets as far as the launcher and fails on the file.
  const fs::path gone = home_ / "data" / "sql_backups" / "gone.sql";
  fs::create_directories(gone.parent_path());
  auto answer =
      shell.invoke("main", "filing_open_path", nlohmann::json{{"path", gone.string()}}.dump());
  ASSERT_FALSE(answer.ok);
  const std::string prefix = "Couldn't open " + gone.string() + ": ";
  EXPECT_TRUE(answer.text.starts_with(prefix)) << answer.text;
  // Something must follow the prefix: the launcher's reason has to reach the answer.
  EXPECT_GT(answer.text.size(), prefix.size()) << answer.text;
  EXPECT_TRUE(launches().empty());
}

}  // namespace
}  // namespace qzt
