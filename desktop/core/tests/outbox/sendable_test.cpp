// The push's rule for sending a queued row, on the row as queued and as its
// id rewrite would send it.
#include "outbox/sendable.h"

#include <gtest/gtest.h>

namespace qzt {
namespace {

constexpr char kBase[] = "http://127.0.0.1:8787/v1";

TEST(MaySend, TheRowAsQueuedAndAsRewrittenMustBothPass) {
  struct Case {
    const char* what;
    RowToSend row;
    std::optional<api::Method> sent;
  } cases[] = {
      {"a sale", {"POST", "dsk-1", "/pos/sales", "/pos/sales"}, api::Method::Post},
      {"a rewritten id",
       {"PUT", "dsk-1", "/products/local-prod-1", "/products/p-1"},
       api::Method::Put},
      {"a delete", {"DELETE", "dsk-1", "/products/p", "/products/p"}, api::Method::Delete},
      {"GET", {"GET", "dsk-1", "/pos/sales", "/pos/sales"}, std::nullopt},
      {"lower case", {"delete", "dsk-1", "/products/p", "/products/p"}, std::nullopt},
      {"a blank reference", {"POST", " ", "/pos/sales", "/pos/sales"}, std::nullopt},
      {"a line break in the reference", {"POST", "a\nb", "/pos/sales", "/pos/sales"}, std::nullopt},
      {"a server id that climbs",
       {"POST", "dsk-1", "/products/local-prod-1", "/products/.."},
       std::nullopt},
      {"a server id with a slash escape",
       {"POST", "dsk-1", "/products/local-prod-1", "/products/a%2Fb"},
       std::nullopt},
      // "%lo" is no escape; the server id would make "%41" of it.
      {"a rewrite that mends a refused path",
       {"POST", "dsk-1", "/products/a%local-prod-1", "/products/a%41"},
       std::nullopt},
      {"another host",
       {"POST", "dsk-1", "@127.0.0.2/pos/sales", "@127.0.0.2/pos/sales"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(may_send(kBase, c.row), c.sent) << c.what;
  }
}

}  // namespace
}  // namespace qzt
