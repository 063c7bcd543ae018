/*
 * Checks that known byte strings and their padded Base64 texts convert into each other, and that
 * malformed texts decode to no value.
 */
#include "text/base64.h"

#include <gtest/gtest.h>

namespace qzt {
namespace {

TEST(Base64, RoundTripsAndRefusesWhatIsNotPaddedStandardBase64) {
  // The explicit length 3 keeps the leading NUL byte; those bytes encode to both / and +.
  const std::pair<std::string, std::string> known[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {std::string("\0\xff\xfe", 3), "AP/+"}};
  for (const auto& [bytes, text] : known) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text), bytes) << text;
  }
  for (const char* bad :
       {"Zg", "Zg=", "Zm9v\n", " Zm9v", "Zm9v!", "Zm-v", "Zm_v", "Z===", "Zm9vZ"}) {
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace qzt
