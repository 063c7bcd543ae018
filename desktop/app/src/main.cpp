// The program's entry: the window shell with the embedded interface.
// Stand-in until start-up (run, setup and the dispatcher) takes over here;
// for now only `app_info` is answered.
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "build_config.h"
#include "dist_asset.h"
#include "log.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/shell_config.h"

int main() {
  namespace p = qzt::platform;
  std::optional<std::filesystem::path> data_dir = p::xdg_app_data_dir(qzt::build::kAppIdentifier);
  if (data_dir) {
    std::error_code ec;
    std::filesystem::create_directories(*data_dir, ec);
  }
  qzt::init_logging(data_dir.value_or(std::filesystem::path()));

  p::Config config{
      .app_id = qzt::build::kAppIdentifier,
      .scheme = p::kScheme,
      .csp = p::kContentSecurityPolicy,
      .assets = p::dist_asset,
      .main_window = p::main_window_spec(),
      .on_invoke =
          [](const p::Call& call, p::Reply& reply) {
            if (call.command != "app_info") return false;
            nlohmann::ordered_json info = {{"name", qzt::build::kProductName},
                                           {"version", qzt::build::kVersion},
                                           {"platform", qzt::build::kOsName}};
            reply.resolve(info.dump());
            return true;
          },
      .on_shortcut = nullptr,
  };
  auto shell = p::make_gtk_shell(std::move(config));
  if (!shell) {
    qzt::logger()->critical("couldn't start the window shell: {}", shell.error());
    return 1;
  }
  int status = (*shell)->run(nullptr);
  qzt::logger()->flush();
  std::fflush(nullptr);
  std::_Exit(status);  // no program code runs at exit
}
