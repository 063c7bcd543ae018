#include "invariant.h"

#include <cstdio>
#include <cstdlib>

namespace qzt {

void invariant_broken(const char* what, const char* condition, const char* file, int line,
                      const char* function) {
  // Nothing of the program's own (the loggers, fmt) is trusted with a state
  // that is known to be wrong: one write to standard error, then the end.
  std::fprintf(stderr, "invariant broken: %s (%s) at %s:%d in %s\n", what, condition, file, line,
               function);
  std::fflush(stderr);
  std::abort();
}

}  // namespace qzt
