// Set-up for test programs whose client talks to a fake server on
// 127.0.0.1: no proxy from the developer's shell in the way, and libcurl
// initialised before any thread starts.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "http/transport.h"

namespace qzt::testing {

inline void prepare_http_tests() {
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy"}) {
    ::unsetenv(name);
  }
  http::init_http();
}

class HttpEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { prepare_http_tests(); }
};

}  // namespace qzt::testing
