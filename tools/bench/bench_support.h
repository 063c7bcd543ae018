// What the benchmarks share: when a step of a benchmark's own set-up fails,
// it names the step after the program's name on standard error and ends with
// status 1; the machine's load printed beside each figure; a work folder of
// the benchmark's own, removed when it ends; and the receipt copy that the
// charge files.
#pragma once

#include <errno.h>  // program_invocation_short_name
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "filing/writing.h"
#include "timefmt.h"

namespace qzt::bench {

[[noreturn]] inline void fail(const std::string& what) {
  fmt::print(stderr, "{}: {}\n", program_invocation_short_name, what);
  std::exit(1);
}

// Fails with the step and the store's text when the result is a failure.
template <class T>
void check(const DbResult<T>& result, const char* what) {
  if (!result) fail(fmt::format("{}: {}", what, db_error_text(result.error())));
}

// "load average 1.20 3.40 5.60", of /proc/loadavg.
inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return fmt::format("load average {} {} {}", one, five, fifteen);
}

// The running program's folder (in the build folder, on its disk), else the
// current folder.
inline std::filesystem::path program_folder() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path() : self.parent_path();
}

// A new folder "<name>-<pid>" in `parent`, removed with all it holds when
// the program ends (by returning from main or by exit()). One per program.
inline std::filesystem::path own_work_folder(const std::filesystem::path& parent,
                                             std::string_view name) {
  static std::filesystem::path folder;
  folder = parent / fmt::format("{}-{}", name, ::getpid());
  std::filesystem::create_directories(folder);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  return folder;
}

// The charge's receipt copy of the sale numbered `number` ("C-00001"), as it
// is handed to save_document_file, filed now.
inline FilingRequest receipt_copy_request(std::string_view page, const std::string& number) {
  return {page,
          "Receipt-" + number + ".html",
          "html",
          now_rfc3339(),
          std::string("receipts"),
          std::string("/till"),
          "Receipt " + number,
          std::string("Corner Shop")};
}

}  // namespace qzt::bench
