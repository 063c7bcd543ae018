// The invariants the headers state, checked as the code runs: QZT_ASSERT(
// condition, "what") where a wrong state would otherwise go on silently. On
// when the build sets QZT_CHECKS to 1 (a build with the tests, a Debug
// build: CMake's option QZT_CHECKS), off in the program as shipped, where
// the condition is compiled but never evaluated, so it costs nothing and
// must have no effect the code relies on. A broken invariant prints
// "invariant broken: <what> (<condition>) at <file>:<line> in <function>"
// to standard error and aborts. State kept only for a check (who holds a
// lock, which parameters are bound) stands under `#if QZT_CHECKS`.
#pragma once

#ifndef QZT_CHECKS
#define QZT_CHECKS 0
#endif

namespace qzt {

[[noreturn, gnu::cold]] void invariant_broken(const char* what, const char* condition,
                                              const char* file, int line, const char* function);

}  // namespace qzt

#if QZT_CHECKS
#define QZT_ASSERT(condition, what)                                               \
  (__builtin_expect(static_cast<bool>(condition), 1)                              \
       ? static_cast<void>(0)                                                     \
       : ::qzt::invariant_broken(what, #condition, __FILE__, __LINE__, __func__))
#else
#define QZT_ASSERT(condition, what) static_cast<void>(sizeof(static_cast<bool>(condition)))
#endif
