/*
 * Ends the program, or replaces it in place with a fresh run. process_restart only leaves a mark
 * on the plug-in host and ends the event loop; exec_program does the replacing later, and
 * reap_earlier_children clears up in the new image, which keeps the old one's process id and
 * children.
 */
#include "app/plugins/process_plugin.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/plugins/plugin_host.h"
#include "files.h"
#include "log.h"

namespace qzt::plugins {

namespace {

void quit(platform::Shell& shell, int status) {
  if (auto error = shell.quit(status)) logger()->warn("the program couldn't end: {}", *error);
}

}  // namespace

std::string exec_program(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  std::string first = program.string();
  // Without arguments the path serves as argv[0]; `first` must live until the exec because argv
  // only points into it.
  if (arguments.empty()) argv.push_back(first.data());
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The log file, the display and the web processes' sockets are not handed on.
  ::close_range(3, UINT_MAX, CLOSE_RANGE_CLOEXEC);
  ::execv(program.c_str(), argv.data());
  // Reached only when execv failed, since success doesn't return.
  return errno_text(errno);
}

void reap_earlier_children() {
  // After an exec in place the children of the earlier image are this
  // thread's; a fresh start has none.
  std::ifstream list("/proc/self/task/" + std::to_string(::getpid()) + "/children");
  // Waiting for these ids alone, not for any child, leaves the exit status of children started
  // later to their own waiters.
  std::vector<pid_t> children;
  for (pid_t pid = 0; list >> pid;) children.push_back(pid);
  if (children.empty()) return;
  std::thread([children] {
    for (pid_t pid : children) {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }).detach();
}

void process_exit(HandlerCall call, std::optional<std::int32_t> code) {
  quit(call.shell(), code.value_or(0));
  std::move(call).finish(null_answer());
}

void process_restart(HandlerCall call) {
  App& app = call.app();
  // Tested before anything closes, so a refusal leaves the program running.
  if (host_of(app).settings().program.empty()) {
    return std::move(call).finish(failure("The program can't start again: its file is unknown."));
  }
  // Set before quitting, so the mark is there when the event loop ends.
  host_of(app).request_restart();
  quit(app.shell(), 0);
  std::move(call).finish(null_answer());
}

}  // namespace qzt::plugins
