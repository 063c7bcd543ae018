// The program's entry: start-up on the WebKitGTK shell with the embedded
// interface files. No program code runs at exit.
#include <cstdlib>

#include "app/startup.h"
#include "app/platform/gtk/gtk_shell.h"
#include "dist_asset.h"

int main(int argc, char** argv) {
  qzt::RunOptions options;
  options.assets = qzt::platform::dist_asset;
  options.arguments.assign(argv, argv + argc);
  int status = qzt::run(
      [](qzt::platform::Config config) { return qzt::platform::make_gtk_shell(std::move(config)); },
      std::move(options));
  std::_Exit(status);
}
