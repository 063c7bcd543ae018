#include "app/app.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "support/app_doubles.h"
#include "support/headless_shell.h"

namespace qzt {
namespace {

// A seam left out is a programming error: the application refuses to be
// made without it, instead of standing in a double that does nothing.
TEST(AppDeathTest, EverySeamMustBeGiven) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    bool keyring, launcher, print_queues;
    const char* line;
  } cases[] = {
      {false, true, true, "the application was given no keyring"},
      {true, false, true, "the application was given no launcher"},
      {true, true, false, "the application was given no print queues"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_DEATH(
        {
          platform::HeadlessShell shell;
          testing::AppDoubles doubles;
          App app(shell, std::filesystem::temp_directory_path(),
                  c.keyring ? doubles.keyring : nullptr, c.launcher ? doubles.launcher : nullptr,
                  c.print_queues ? doubles.print_queues : nullptr);
        },
        c.line);
  }
}

}  // namespace
}  // namespace qzt
