// The command line of every benchmark, of the two kinds:
//   - those that take counts (counts()): `--help` prints the usage and exits
//     0; anything else must be a whole number of at least the benchmark's
//     smallest;
//   - those on the benchmark library (take_benchmark_arguments()): `--help`
//     prints what the program measures, then the library's own options, and
//     exits 0; anything else must be one of the library's options.
// Otherwise a message and the usage go to standard error and the process
// exits with status 2.
#pragma once

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qzt::bench {

struct Usage {
  const char* name;      // "qzt_till_bench"
  const char* text;      // the usage, ending in a newline
  int smallest;          // the smallest count taken
  std::size_t most = 1;  // how many counts it takes
};

inline std::optional<int> whole_number(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

[[noreturn]] inline void refuse(const Usage& usage, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", usage.name, why.c_str());
  std::fputs(usage.text, stderr);
  std::exit(2);
}

// The counts given, in order (none: the benchmark's defaults).
inline std::vector<int> counts(int argc, char** argv, const Usage& usage) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help") {
      std::fputs(usage.text, stdout);
      std::exit(0);
    }
  }
  std::vector<int> out;
  for (int i = 1; i < argc; ++i) {
    if (out.size() == usage.most)
      refuse(usage, "too many arguments (from \"" + std::string(argv[i]) + "\")");
    const std::optional<int> value = whole_number(argv[i]);
    if (!value || *value < usage.smallest) {
      refuse(usage, "a count is a whole number of at least " + std::to_string(usage.smallest) +
                        ", not \"" + argv[i] + "\"");
    }
    out.push_back(*value);
  }
  return out;
}

// Leaves in argv only what the library did not take (argv[0]).
inline void take_benchmark_arguments(int& argc, char** argv, const char* name, const char* text) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help") std::fputs(text, stdout);  // the library's follow
  }
  benchmark::Initialize(&argc, argv);
  if (argc > 1) {
    std::fprintf(stderr, "%s: unknown argument \"%s\" (the --benchmark_... options of --help)\n",
                 name, argv[1]);
    std::fputs(text, stderr);
    std::exit(2);
  }
}

}  // namespace qzt::bench
