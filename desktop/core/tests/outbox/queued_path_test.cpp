// The path rule for every queued write, and ids written as one segment.
#include "outbox/queued_path.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qzt {
namespace {

TEST(QueuedPath, AcceptsPathsThatNameOneResourceBelowTheBase) {
  // clang-format off
  const std::string accepted[] = {
      "/pos/shifts/",                      // one trailing "/"
      "/pos/shifts/1/cash-movements",
      "/pos/sales",
      "/a",
      "/pos/shifts/a%20b/cash-movements",  // a percent-encoded old id
      "/pos/shifts/caf%C3%A9",             // escapes of UTF-8 bytes
      "/pos/shifts/%25",                   // an escaped "%"
      "/pos/shifts/caf\u00e9",             // UTF-8 as it stands
      "/files/report.v2",                  // a dot inside a segment
      "/pos/shifts/...",                   // only "." and ".." are special
      "/pos/shifts/a;b=c,d+e~f!g$h&i'j(k)l*m",
  };
  // clang-format on
  for (const auto& path : accepted) EXPECT_TRUE(is_queueable_path(path)) << path;
}

TEST(QueuedPath, RefusesEveryWayOutOfThePathAndEveryHiddenCharacter) {
  // clang-format off
  const std::string refused[] = {
      "",
      "pos/shifts/1",
      "/",
      // empty segments
      "//evil.example/pos/shifts/1",
      "/pos//shifts/1",
      "/pos/shifts//",
      // dot segments
      "/pos/./shifts",
      "/pos/shifts/.",
      "/pos/shifts/..",
      "/pos/shifts/1/../../businesses/active",
      // escapes that decode to ".", "/", "\" or a control character
      "/pos/shifts/%2e%2e/%2e%2e/businesses/active",
      "/pos/shifts/%2E%2E/x",
      "/pos/shifts/%2e/x",
      "/pos/shifts/a%2eb",
      "/pos/shifts/a%2fb",
      "/pos/shifts/a%2Fb",
      "/pos/shifts/a%5cb",
      "/pos/shifts/a%00b",
      "/pos/shifts/a%0d%0aX-Injected:%201",
      "/pos/shifts/a%1f",
      "/pos/shifts/a%7F",
      // broken escapes
      "/pos/shifts/a%",
      "/pos/shifts/a%2",
      "/pos/shifts/a%zz",
      "/pos/shifts/a%g1",
      "/pos/shifts/%%32%65",
      // query, fragment, backslash, user info, scheme
      "/pos/shifts/1?x=1",
      "/pos/shifts/1#top",
      "/pos/shifts/a\\b",
      "/pos/shifts/user@host",
      "/pos/shifts/x://y",
      "/http://evil.example/",
      // white space and control characters
      "/pos/shifts/a b",
      "/pos/shifts/a\tb",
      "/pos/shifts/a\nb",
      "/pos/shifts/a\rb",
      "/pos/shifts/a\x7f",
      "/pos/shifts/a\u00a0b",  // no-break space
      "/pos/shifts/a\u2003b",  // em space
      "/pos/shifts/a\u3000b",  // ideographic space
      "/pos/shifts/a\u0085b",  // next line (C1)
      "/pos/shifts/a\u0090b",  // C1 control, not white space
      std::string("/pos/shifts/a\0b", 15),
      // bytes that are not UTF-8
      "/pos/shifts/\xff",
      "/pos/shifts/\xc3",
      "/pos/shifts/\xed\xa0\x80",  // an encoded surrogate
      "/pos/shifts/\xc0\xae\xc0\xae",  // overlong ".."
  };
  // clang-format on
  for (const auto& path : refused) EXPECT_FALSE(is_queueable_path(path)) << path;
}

// The ids of the server and of the previous version, as one segment: what
// path_segment gives is always a segment the rule takes, and an id that no
// coding keeps inside one segment gives none.
TEST(PathSegment, EncodesAllButUnreservedAndRefusesWhatThePathRuleRefuses) {
  struct Case {
    std::string id;
    std::optional<std::string> segment;
  };
  const Case cases[] = {
      {"p-1", "p-1"},
      {"Prod_2.a~b", "Prod_2.a~b"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"p-1?force=1", "p-1%3Fforce%3D1"},
      {"p-1#x", "p-1%23x"},
      {"a b%", "a%20b%25"},
      {"t x&w@h", "t%20x%26w%40h"},
      {"100%", "100%25"},
      {"caf\xc3\xa9", "caf%C3%A9"},
      {"\xff", "%FF"},  // not UTF-8, but one escaped byte
      {"...", "..."},
      {".x", ".x"},
      // Nothing that names a segment of its own.
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      // Bytes whose escapes the path rule refuses.
      {"a/b", std::nullopt},
      {"../admin", std::nullopt},
      {"a\\b", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"line\nbreak", std::nullopt},
      {"tab\t", std::nullopt},
      {"\x1f", std::nullopt},
      {"del\x7f", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto segment = path_segment(c.id);
    EXPECT_EQ(segment, c.segment) << c.id;
    if (!segment) continue;
    EXPECT_TRUE(is_path_segment(*segment)) << *segment;
    EXPECT_TRUE(is_queueable_path("/pos/sales/" + *segment + "/return")) << *segment;
  }
  // Every single byte: an id the encoder takes is one the rule sends.
  for (int byte = 0; byte < 256; ++byte) {
    const std::string id = "a" + std::string(1, static_cast<char>(byte));
    const auto segment = path_segment(id);
    EXPECT_EQ(segment.has_value(),
              is_queueable_path("/x/a%" + fmt::format("{:02X}", byte)) || byte == '.')
        << "byte " << byte;
    if (segment) {
      EXPECT_TRUE(is_path_segment(*segment)) << "byte " << byte;
    }
  }
}

}  // namespace
}  // namespace qzt
