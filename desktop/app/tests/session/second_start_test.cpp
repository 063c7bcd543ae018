// One data folder, one running program: a second start is refused with the
// folder's name and brings the first program's window forward; a lock left
// by a program that was killed never blocks a start; a program that the
// running one starts (a restart in place, the web processes) holds no lock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/instance_lock.h"
#include "app/startup.h"
#include "support/as_nobody.h"
#include "support/headless_shell.h"
#include "support/session_fixture.h"

extern char** environ;

namespace qzt {
namespace {

namespace fs = std::filesystem;
using platform::HeadlessShell;
using testing::TempDir;
using testing::TestKeyring;

struct Start {
  int status = -1;
  HeadlessShell* shell = nullptr;  // kept by run() for the life of the process
  std::string err;                 // what it wrote to standard error
};

// The program's start-up on the headless shell with `data_dir` as its folder.
Start start_on(const fs::path& data_dir) {
  Start start;
  RunOptions options;
  options.keyring = std::make_shared<TestKeyring>();
  ::testing::internal::CaptureStderr();
  start.status = run(
      [&](platform::Config config) -> std::expected<std::unique_ptr<platform::Shell>, std::string> {
        auto shell = std::make_unique<HeadlessShell>(std::move(config));
        shell->set_app_data_dir(data_dir);
        start.shell = shell.get();
        return shell;
      },
      std::move(options));
  start.err = ::testing::internal::GetCapturedStderr();
  return start;
}

std::string refusal(const fs::path& data_dir, bool brought_forward) {
  return "QZT Desktop is already running with the data folder " + data_dir.string() +
         (brought_forward ? "; its window has been brought to the front.\n" : ".\n");
}

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Also for a folder whose socket's path is longer than a socket address
// holds (108 bytes).
TEST(SecondStart, IsRefusedNamingTheFolderAndBringsTheFirstWindowForward) {
  TempDir dir;
  for (const fs::path& data_dir :
       {dir.path() / "data", dir.path() / std::string(120, 'd') / "data"}) {
    SCOPED_TRACE(data_dir.string());
    const Start first = start_on(data_dir);
    ASSERT_EQ(first.status, 0) << first.err;
    first.shell->user_minimizes("main");
    first.shell->clear_log();

    const Start second = start_on(data_dir);
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find(refusal(data_dir, true)), std::string::npos) << second.err;
    // Said once, not once more by the log on the same terminal.
    EXPECT_EQ(count_of(second.err, "is already running"), 1u) << second.err;
    EXPECT_TRUE(second.shell->window_labels().empty()) << "the second start opened a window";
    const auto main = first.shell->window("main");
    ASSERT_TRUE(main.has_value());
    EXPECT_FALSE(main->minimized);
    EXPECT_TRUE(main->focused);
    EXPECT_EQ(first.shell->operations(),
              (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
  }
}

TEST(SecondStart, ALockLeftByAKilledProgramNeverBlocksAStart) {
  TempDir dir;
  const fs::path data_dir = dir.path() / "data";
  fs::create_directories(data_dir);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // Another program on the folder, without a window to bring forward.
    auto claimed = claim_data_folder(data_dir, [] { return false; });
    const char said = claimed ? 'y' : 'n';
    (void)::write(ready[1], &said, 1);
    ::pause();
    ::_exit(0);
  }
  char said = 0;
  ASSERT_EQ(::read(ready[0], &said, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(said, 'y');

  const Start while_it_runs = start_on(data_dir);
  EXPECT_EQ(while_it_runs.status, 1);
  EXPECT_NE(while_it_runs.err.find(refusal(data_dir, false)), std::string::npos)
      << while_it_runs.err;

  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  // Another test's thread may reap it first (ECHILD): it has ended either way.
  const pid_t reaped = ::waitpid(holder, nullptr, 0);
  ASSERT_TRUE(reaped == holder || errno == ECHILD) << std::strerror(errno);
  // Its lock file and its socket are still there.
  ASSERT_TRUE(fs::exists(data_dir / kInstanceLockFile));
  ASSERT_TRUE(fs::exists(data_dir / kInstanceSocketFile));
  const Start after = start_on(data_dir);
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.shell->window_labels(), std::vector<std::string>{"main"});
  // The socket it left was replaced: the next start reaches this program.
  const Start next = start_on(data_dir);
  EXPECT_EQ(next.status, 1);
  EXPECT_NE(next.err.find(refusal(data_dir, true)), std::string::npos) << next.err;
}

// A lock file of the user's own that is read-only (a chmod, a restore from a
// read-only copy) locks the folder all the same: a lock needs no write
// access. Root may write to any file, so as root the test runs as nobody,
// for whom the read-write open is refused as it is for the folder's owner.
TEST(SecondStart, AReadOnlyLockFileStillLocksTheFolder) {
  TempDir dir;
  const fs::path data_dir = dir.path() / "data";
  const fs::path lock_file = data_dir / kInstanceLockFile;
  fs::create_directories(data_dir);
  testing::write_file(lock_file, "");
  ASSERT_EQ(::chmod(lock_file.c_str(), 0400), 0);
  auto starts = [&] {
    testing::LogCapture log;
    auto first = claim_data_folder(data_dir, [] { return true; });
    auto second = claim_data_folder(data_dir, [] { return true; });
    std::string out = first ? "first runs\n" : "first refused\n";
    out += second ? std::string("second runs\n") : second.error().message + "\n";
    for (const std::string& line : log.lines()) out += line + "\n";
    return out;
  };
  std::optional<std::string> outcome;
  if (const std::optional<uid_t> nobody = qzt::test::nobody_uid()) {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    for (const fs::path& path : {data_dir, lock_file}) {
      ASSERT_EQ(::chown(path.c_str(), *nobody, static_cast<gid_t>(-1)), 0);
    }
    outcome = qzt::test::run_as_nobody(starts);
  } else {
    outcome = starts();
  }
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, "first runs\n" + refusal(data_dir, true));
  EXPECT_EQ(testing::mode_of(lock_file), 0400);
}

TEST(SecondStart, AProgramTheRunningOneStartedHoldsNoLock) {
  TempDir dir;
  auto claimed = claim_data_folder(dir.path(), [] { return true; });
  ASSERT_TRUE(claimed.has_value()) << claimed.error().message;
  EXPECT_FALSE(claim_data_folder(dir.path(), [] { return true; }).has_value())
      << "a second claim in one process";
  // Inherits every descriptor that is not closed on exec.
  pid_t child = 0;
  char sleep_path[] = "/bin/sleep";
  char seconds[] = "60";
  char* argv[] = {sleep_path, seconds, nullptr};
  ASSERT_EQ(::posix_spawn(&child, sleep_path, nullptr, nullptr, argv, environ), 0);
  claimed->reset();
  auto again = claim_data_folder(dir.path(), [] { return true; });
  EXPECT_TRUE(again.has_value()) << again.error().message;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace qzt
