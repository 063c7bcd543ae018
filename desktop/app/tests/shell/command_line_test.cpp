// The program's own command line: --help and --version are answered
// wherever they stand before "--"; every other argument starts the program.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_config.h"

namespace qzt {
namespace {

// Each row gives the arguments after the program name and the expected answer. The first of the
// two options decides when both are present: --version before --help gives the version, and the
// reverse gives the help. Matching is exact, so --help=1, -h and --HELP count as ordinary
// arguments.
TEST(CommandLine, HelpAndVersionAnswerEverythingElseStarts) {
  const std::string version = std::string("QZT Desktop ") + build::kVersion + "\n";
  struct Case {
    std::vector<std::string> args;  // after argv[0]
    const char* answer;             // "help", "version" or nullptr: start
  } cases[] = {
      {{}, nullptr},
      {{"--help"}, "help"},
      {{"--version"}, "version"},
      {{"--restarted", "--version"}, "version"},
      {{"--help", "--version"}, "help"},
      {{"--version", "--help"}, "version"},
      {{"--", "--help"}, nullptr},
      {{"--help=1"}, nullptr},
      {{"-h"}, nullptr},
      {{"help"}, nullptr},
      {{"--HELP"}, nullptr},
      {{"--display=:1", "whatever"}, nullptr},
  };
  for (const auto& c : cases) {
    // The function takes the whole argv, so the program name goes in front of the row's arguments.
    std::vector<std::string> argv{"qzt-desktop"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto answer = command_line_answer(argv);
    const std::string label = testing::PrintToString(c.args);
    if (c.answer == nullptr) {
      EXPECT_FALSE(answer.has_value()) << label;
    } else if (std::string(c.answer) == "version") {
      // The version is compared whole, including its line break, while the help is checked by its
      // usage line only.
      EXPECT_EQ(answer, version) << label;
    } else {
      ASSERT_TRUE(answer.has_value()) << label;
      EXPECT_TRUE(answer->starts_with("usage: qzt-desktop [--help | --version]\n")) << *answer;
    }
  }
  // An empty vector lacks even a program name and must still mean a plain start.
  EXPECT_FALSE(command_line_answer({}).has_value());
}

TEST(CommandLine, HelpNamesTheDataFolderAndTheAddressOfASignInWithoutOne) {
  const auto help = command_line_answer({"qzt-desktop", "--help"});
  ASSERT_TRUE(help.has_value());
  EXPECT_NE(help->find(std::string("$XDG_DATA_HOME/") + build::kAppIdentifier), std::string::npos);
  EXPECT_NE(help->find(build::kDefaultApiBase), std::string::npos);
  EXPECT_NE(help->find(build::kVersion), std::string::npos);
}

}  // namespace
}  // namespace qzt
