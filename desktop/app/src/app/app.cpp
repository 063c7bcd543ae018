/*
 * Builds the application handle from the parts its builder passes in. The constructor takes each
 * part over, ends the process when a required one is null, and puts in a gate that refuses every
 * call when no plug-ins were given.
 */
#include "app/app.h"

#include <cstdio>
#include <cstdlib>

#include "log.h"

namespace qzt {

namespace {

// The seam, which the application cannot do without.
template <class Seam>
std::shared_ptr<Seam> required(std::shared_ptr<Seam> seam, const char* name) {
  if (!seam) {
    logger()->critical("the application was given no {}", name);
    // Flushed by hand, since abort runs no destructors or exit handlers.
    logger()->flush();
    std::fprintf(stderr, "the application was given no %s\n", name);
    std::abort();
  }
  return seam;
}

// The plug-ins of an App given none: it takes no plug-in call.
class NoPlugins final : public PluginGate {
 public:
  bool invoke(App&, const platform::Call&, platform::Reply&) override { return false; }
};

}  // namespace

App::App(platform::Shell& shell, std::filesystem::path data_dir,
         std::shared_ptr<platform::Keyring> keyring, std::shared_ptr<platform::Launcher> launcher,
         std::shared_ptr<PrintQueues> print_queues, Runtime::Options runtime,
         std::unique_ptr<PluginGate> plugins)
    : shell_(shell),
      state_(std::move(data_dir)),
      keyring_(required(std::move(keyring), "keyring")),
      launcher_(required(std::move(launcher), "launcher")),
      print_queues_(required(std::move(print_queues), "print queues")),
      plugins_(plugins ? std::move(plugins) : std::make_unique<NoPlugins>()),
      runtime_(runtime) {}

// Members go in reverse order of declaration: background_ waits for its threads while the runtime
// and the state still exist.
App::~App() = default;

}  // namespace qzt
