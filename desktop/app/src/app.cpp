/*
 * Builds the application handle and hands the command table to its command set.
 */
#include "app.h"

#include "commands.h"

namespace qzt {

App::App(platform::Shell& shell, std::filesystem::path data_dir, Runtime::Options runtime)
    : shell_(shell), state_(std::move(data_dir)), runtime_(runtime) {
  commands_.add_all(command_table());
}

}  // namespace qzt
