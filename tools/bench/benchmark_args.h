// The command line of the benchmarks on the benchmark library: `--help`
// prints what the program measures, then the library's own options, and
// exits 0; an argument that is none of the library's options gets a message
// and the usage on standard error and exit status 2.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace qzt::bench {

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
