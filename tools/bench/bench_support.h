// What a benchmark does when a step of its own set-up fails: it names the
// step after the program's name on standard error and ends with status 1.
#pragma once

#include <errno.h>  // program_invocation_short_name
#include <fmt/format.h>

#include <cstdlib>
#include <string>

#include "db/sqlite.h"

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

}  // namespace qzt::bench
