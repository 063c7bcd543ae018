// The request log's text as a terminal gets it: what a request brought is
// shown as it is when it is plain UTF-8 text, and escaped byte by byte when
// it could steer the terminal or is not UTF-8.
#include "request_log.h"

#include <gtest/gtest.h>

#include <string>

namespace qzt::fake {
namespace {

TEST(RequestLog, TextARequestBroughtIsShownEscapedWhereATerminalWouldActOnIt) {
  struct Case {
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"/v1/pos/sales", "/v1/pos/sales"},
      {"/v1/caf\u00e9/\u4e2d/\U0001F600", "/v1/caf\u00e9/\u4e2d/\U0001F600"},
      {"/a\x1b[2Jb", "/a\\x1b[2Jb"},       // clears the screen
      {"/a\rforged", "/a\\x0dforged"},      // writes over the line
      {"/a\nb\tc\x7f", "/a\\x0ab\\x09c\\x7f"},
      {std::string("/a\0b", 4), "/a\\x00b"},
      {"/\xc2\x9b" "2J", "/\\xc2\\x9b2J"},  // C1 CSI, a control in UTF-8 form
      {"/\xff\xfe", "/\\xff\\xfe"},         // no UTF-8
      {"/\xe4\xb8", "/\\xe4\\xb8"},         // a character cut short
      {"/\xc0\xaf", "/\\xc0\\xaf"},         // overlong "/"
      {"/\xed\xa0\x80", "/\\xed\\xa0\\x80"},  // a surrogate
      {"/a\\x1b", "/a\\\\x1b"},             // a backslash cannot forge an escape
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminal_text(c.bytes), c.shown) << testing::PrintToString(c.bytes);
  }
}

TEST(RequestLog, ALineShowsTheTimeMethodPathKeyAndAnswer) {
  Request request;
  request.method = "POST";
  request.target = "/v1/pos/sales?x=\x1b";
  request.headers = {{"idempotency-key", "dsk-\r1"}};
  Reply reply = Reply::json(201, {});
  const auto noon = std::chrono::system_clock::from_time_t(0) + std::chrono::milliseconds(7);
  const std::string line = request_log_line(request, reply, noon);
  EXPECT_TRUE(line.ends_with(".007 POST /v1/pos/sales Idempotency-Key dsk-\\x0d1 -> 201\n"))
      << line;
  EXPECT_TRUE(request_log_line(request, Reply::closed(), noon)
                  .ends_with(" -> no answer, connection closed\n"));
}

}  // namespace
}  // namespace qzt::fake
