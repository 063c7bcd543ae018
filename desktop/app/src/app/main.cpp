// The program's entry: `--help` and `--version` answered, else start-up on
// the WebKitGTK shell with the embedded interface files (built with
// QZT_DEV_PAGE: the developer page, with the web inspector). No program code
// runs at exit.
#include <cstdio>
#include <cstdlib>

#include "app/command_line.h"
#include "app/platform/gtk/gtk_shell.h"
#include "app/startup.h"
#ifdef QZT_DEV_PAGE
#include "dev_page_asset.h"
#else
#include "dist_asset.h"
#endif

namespace {
#ifdef QZT_DEV_PAGE
constexpr auto kAssets = qzt::platform::dev_page_asset;
constexpr qzt::platform::GtkShellOptions kShellOptions{.developer_extras = true};
#else
constexpr auto kAssets = qzt::platform::dist_asset;
constexpr qzt::platform::GtkShellOptions kShellOptions{};
#endif
}  // namespace

int main(int argc, char** argv) {
  qzt::RunOptions options;
  options.assets = kAssets;
  options.arguments.assign(argv, argv + argc);
  if (auto answer = qzt::command_line_answer(options.arguments)) {
    std::fputs(answer->c_str(), stdout);
    std::fflush(stdout);
    std::_Exit(0);
  }
  int status = qzt::run(
      [](qzt::platform::Config config) {
        return qzt::platform::make_gtk_shell(std::move(config), kShellOptions);
      },
      std::move(options));
  std::_Exit(status);
}
