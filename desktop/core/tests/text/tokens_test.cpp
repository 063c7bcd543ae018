#include "text/tokens.h"

#include <gtest/gtest.h>

namespace qzt {
namespace {

TEST(Tokens, OnlyWholeTokensAreReplaced) {
  struct Case {
    std::string text, token, replacement, expected;
  };
  const Case cases[] = {
      {"/products/local-prod-1/stock-receipts", "local-prod-1", "p-9", "/products/p-9/stock-receipts"},
      {"/products/local-prod-12", "local-prod-1", "p-9", "/products/local-prod-12"},
      {"/products/xlocal-prod-1", "local-prod-1", "p-9", "/products/xlocal-prod-1"},
      {"/a/local-prod-1_b", "local-prod-1", "p-9", "/a/local-prod-1_b"},
      {"/a/local-prod-1-b", "local-prod-1", "p-9", "/a/local-prod-1-b"},
      {"local-prod-1", "local-prod-1", "p-9", "p-9"},
      {"local-prod-1/local-prod-1", "local-prod-1", "p-9", "p-9/p-9"},
      // A bordered occurrence does not hide a whole one right after it.
      {"local-prod-1local-prod-1 local-prod-1", "local-prod-1", "N",
       "local-prod-1local-prod-1 N"},
      {"{\"id\":\"local-c1x\"}", "local-c1x", "c-7", "{\"id\":\"c-7\"}"},
      // An escape's last hex digit borders the token like any letter.
      {"/x%2Flocal-c1x", "local-c1x", "c-7", "/x%2Flocal-c1x"},
      {"/x%20/local-c1x", "local-c1x", "c-7", "/x%20/c-7"},
      {"/x/local-c1x.", "local-c1x", "c-7", "/x/c-7."},
      {"no match here", "local-c1x", "c-7", "no match here"},
      {"", "local-c1x", "c-7", ""},
      {"/a/b", "", "c-7", "/a/b"},
      // The replacement may itself contain the token.
      {"/local-a1/local-a1", "local-a1", "local-a1-new", "/local-a1-new/local-a1-new"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replace_whole_token(c.text, c.token, c.replacement), c.expected)
        << c.text << " / " << c.token;
  }
}

}  // namespace
}  // namespace qzt
