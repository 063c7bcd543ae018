// The process plug-in: ending with a code, asking for a restart, and the
// exec that a restart ends in.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "app/plugins/process_plugin.h"
#include "plugin_fixture.h"

namespace qzt {
namespace {

// Checks how the exit and restart commands end the shell's loop, and what exec_program does to the
// process that calls it. The command tests read the quit status and the host's restart flag after
// the answer; the exec tests run in child processes and judge them by exit code.
class Process : public testing::PluginFixture {};

TEST_F(Process, ExitAnswersThenEndsTheLoopWithTheCode) {
  const std::pair<const char*, int> cases[] = {
      {R"({"code":3})", 3}, {"{}", 0}, {R"({"code":-1})", -1}};
  for (const auto& [args, status] : cases) {
    // call starts the application only when there is none, and the previous round has ended the
    // loop, so each round starts anew.
    start();
    EXPECT_EQ(call("plugin:process|exit", args).text, "null");
    EXPECT_EQ(shell_.quit_status(), status) << args;
    EXPECT_TRUE(shell_.window_labels().empty());
    EXPECT_FALSE(plugins::host_of(*app_).restart_requested());
  }
}

TEST_F(Process, RestartIsAskedOfRunAndEndsTheLoop) {
  EXPECT_EQ(call("plugin:process|restart").text, "null");
  EXPECT_TRUE(plugins::host_of(*app_).restart_requested());
  EXPECT_EQ(shell_.quit_status(), 0);
}

TEST_F(Process, NoRestartWithoutTheProgramsFile) {
  // This must come before the first call, which builds the plug-in host from the settings.
  settings_.program.clear();
  Answer answer = call("plugin:process|restart");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "The program can't start again: its file is unknown.");
  EXPECT_FALSE(plugins::host_of(*app_).restart_requested());
  EXPECT_EQ(shell_.quit_status(), std::nullopt);
}

// The exec runs in a child the death-test machinery starts afresh.
TEST(ExecProgram, RunsTheFileWithTheArgumentsAndHandsOnNoDescriptor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With sh -c the words after the script become $0 and $1. The script exits with 7 if both match
  // and the descriptor is gone, otherwise with 1; 2 means that exec_program came back.
  EXPECT_EXIT(
      {
        int fd = ::open("/dev/null", O_RDONLY);  // inherited unless closed
        std::string test = "[ \"$0\" = qzt ] && [ \"$1\" = --flag ] && [ ! -e /proc/self/fd/" +
                           std::to_string(fd) + " ] && exit 7; exit 1";
        plugins::exec_program("/bin/sh", {"sh", "-c", test, "qzt", "--flag"});
        std::_Exit(2);
      },
      ::testing::ExitedWithCode(7), "");
  // A failed exec returns the system's reason; 5 stands for the expected text, 6 for another.
  EXPECT_EXIT(
      {
        std::string reason = plugins::exec_program("/nonexistent/qzt", {"qzt"});
        std::_Exit(reason == "No such file or directory" ? 5 : 6);
      },
      ::testing::ExitedWithCode(5), "");
}

}  // namespace
}  // namespace qzt
