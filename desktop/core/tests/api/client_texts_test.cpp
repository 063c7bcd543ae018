// The API client's pure parts: refusal messages, URL confinement and the
// identity.
#include <gtest/gtest.h>

#include "api/client.h"

namespace qzt::api {
namespace {

// One refusal as received, its body and status, and the message the user should see for it.
struct MessageCase {
  std::string name;
  std::string body;
  uint16_t status;
  std::string expected;
};

TEST(HttpErrorMessage, FollowsTheBodyForm) {
  // 2074 bytes in all, far past the 300 that a plain text body may have, so the page is replaced
  // by the general message with the status.
  const std::string html = "<html><body>" + std::string(2048, 'x') + "</body></html>";
  // The limit counts the bytes before trimming. This body is 1 + 298 + 1 = 300 bytes and is used,
  // giving 298 letters. The next is 2 + 297 + 2 = 301 and is not used, although its trimmed text
  // would be shorter.
  const std::string exactly_300 = " " + std::string(298, 'a') + " ";
  const std::string just_301 = "  " + std::string(297, 'b') + "  ";
  // Guards the two edge cases: with a wrong length they could still pass or fail, but no longer at
  // the limit.
  ASSERT_EQ(exactly_300.size(), 300u);
  ASSERT_EQ(just_301.size(), 301u);
  // A body that parses as JSON is not shown raw, however short: "404" is a number, so it gives the
  // general message. Just a "detail" in a top-level object counts, as text or as a list. Detail
  // text is taken untouched, spaces included and even when empty, while plain text is trimmed and
  // a blank one falls back to the general message. Messages from a list are joined with "; ".
  const std::vector<MessageCase> cases = {
      {"plain text", "Bad Gateway", 502, "Bad Gateway"},
      {"plain text trimmed", " \tBad Gateway\r\n", 502, "Bad Gateway"},
      {"unicode white space trimmed", "\u00a0Service down\u3000", 503, "Service down"},
      {"html page", html, 500, "The server said no (HTTP 500)."},
      {"300 bytes used", exactly_300, 500, std::string(298, 'a')},
      {"301 bytes not used", just_301, 500, "The server said no (HTTP 500)."},
      {"empty", "", 503, "The server said no (HTTP 503)."},
      {"blank", " \n\t ", 503, "The server said no (HTTP 503)."},
      {"ill-formed utf-8 replaced", "caf\xE9 closed", 503, "caf\uFFFD closed"},
      {"detail text", R"({"detail":"Email already used"})", 409, "Email already used"},
      {"detail text kept as is", R"({"detail":"  spaced  "})", 409, "  spaced  "},
      {"empty detail text", R"({"detail":""})", 400, ""},
      {"detail list",
       R"({"detail":[{"msg":"Value error, Name is required"},{"msg":"Price too low"}]})", 422,
       "Name is required; Price too low"},
      {"detail list with no messages", R"({"detail":[{"loc":["body"]},{"msg":7},"x"]})", 422,
       "The server said no (HTTP 422)."},
      {"empty detail list", R"({"detail":[]})", 400, "The server said no (HTTP 400)."},
      {"detail number", R"({"detail":5})", 400, "The server said no (HTTP 400)."},
      {"detail object", R"({"detail":{"msg":"x"}})", 400, "The server said no (HTTP 400)."},
      {"no detail", R"({"error":"nope"})", 400, "The server said no (HTTP 400)."},
      {"json string", R"("just a string")", 400, "The server said no (HTTP 400)."},
      {"json list", R"([{"detail":"x"}])", 400, "The server said no (HTTP 400)."},
      {"json number", "404", 404, "The server said no (HTTP 404)."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http_error_message(c.body, c.status), c.expected) << c.name;
  }
}

TEST(DetailMessages, TakesTextMessagesAndDropsLeadingValueErrors) {
  // The prefix is removed as often as it leads, so the doubled one leaves "twice". It must match
  // exactly, with its capital, comma and space, and stand at the start. Four of the ten entries
  // have no text message and are skipped, but one that is nothing except the prefix stays as an
  // empty string, which leaves six.
  auto list = nlohmann::json::parse(R"([
    {"msg": "Value error, Value error, twice"},
    {"msg": "value error, lower case kept"},
    {"msg": "Value error,no space kept"},
    {"msg": "A Value error, inside kept"},
    {"msg": null}, {"loc": ["body"]}, "text", 5,
    {"msg": "Value error, "},
    {"msg": "last", "type": "x"}
  ])");
  EXPECT_EQ(detail_messages(list),
            (std::vector<std::string>{"twice", "value error, lower case kept",
                                      "Value error,no space kept", "A Value error, inside kept", "",
                                      "last"}));
  EXPECT_TRUE(detail_messages(nlohmann::json::array()).empty());
}

TEST(ApiErrorText, ShowsEachKind) {
  EXPECT_EQ(api_error_text(ApiError::network("no connection")),
            "can't reach the server: no connection");
  // A refusal is shown as it is, even when empty; the other two kinds get a prefix that says what
  // went wrong.
  EXPECT_EQ(api_error_text(ApiError::http("Bad Gateway", 502)), "Bad Gateway");
  EXPECT_EQ(api_error_text(ApiError::http("", 400)), "");
  EXPECT_EQ(api_error_text(ApiError::unexpected("missing field `id`")),
            "the server sent something unexpected: missing field `id`");
  EXPECT_EQ(ApiError::http("x", 401).status, 401);
}

// The path is added to the base URL's own path and does not replace it, so "/v1" and "/api" stay.
// A query string may be part of the path.
TEST(ConfinedUrl, AppendsThePathToTheBaseUrl) {
  EXPECT_EQ(confined_url("http://127.0.0.1:8080/v1", "/auth/me").value(),
            "http://127.0.0.1:8080/v1/auth/me");
  EXPECT_EQ(confined_url("https://cloud.example/api", "/auth/me").value(),
            "https://cloud.example/api/auth/me");
  EXPECT_EQ(confined_url("https://cloud.example", "/pos/sales?limit=5").value(),
            "https://cloud.example/pos/sales?limit=5");
}

TEST(ConfinedUrl, RefusesPathsThatCouldLeaveTheServer) {
  struct Case {
    std::string base;
    std::string path;
  };
  // The first three would extend the host part, as their base has no path. The "/v1" ones are
  // refused for a missing leading slash, or for white space, control characters or bytes that are
  // not UTF-8. The path with a NUL is built with its length, 8, because a plain C string would end
  // at "/auth" and be valid.
  const std::vector<Case> cases = {
      {"https://cloud.example", "@evil.example/x"},  // user info: host becomes evil.example
      {"https://cloud.example", ".evil.example/x"},  // host becomes cloud.example.evil.example
      {"https://cloud.example", ":8443/x"},          // another port
      {"https://cloud.example/v1", "auth/me"},
      {"https://cloud.example/v1", ""},
      {"https://cloud.example/v1", "/auth/me x"},
      {"https://cloud.example/v1", "/auth\tme"},
      {"https://cloud.example/v1", "/auth/me\r\nX-Evil: 1"},
      {"https://cloud.example/v1", std::string("/auth\0me", 8)},
      {"https://cloud.example/v1", "/auth\x7fme"},
      {"https://cloud.example/v1", "/auth\u00a0me"},  // no-break space
      {"https://cloud.example/v1", "/auth\u2028me"},  // line separator
      {"https://cloud.example/v1", "/auth\u0085me"},  // C1 control
      {"https://cloud.example/v1", "/auth\xffme"},    // not UTF-8
      // The path begins with "/", but the base URL names no host, so the
      // joined URL would: its host is not the base URL's.
      {"http:/", "/evil.example/x"},
      {"not a url", "/auth/me"},
  };
  for (const auto& c : cases) {
    auto url = confined_url(c.base, c.path);
    EXPECT_FALSE(url.has_value()) << c.base << " + " << c.path << " gave " << url.value_or("");
  }
}

// Paths must begin with "/", so a slash left on the base URL would be doubled when the two are
// joined.
TEST(NewApiClient, RemovesEveryTrailingSlashAndKeepsTheFixedTimeOuts) {
  EXPECT_EQ(new_api_client("https://cloud.example/v1//", std::nullopt).base_url(),
            "https://cloud.example/v1");
  EXPECT_EQ(new_api_client("https://cloud.example/", std::nullopt).base_url(),
            "https://cloud.example");
  // No time-outs are passed here, so the values checked are the defaults: 8 seconds to connect, 30
  // for the whole request.
  auto client = new_api_client("https://cloud.example/v1", "tok");
  EXPECT_EQ(client.token(), "tok");
  EXPECT_EQ(client.timeouts().connect, std::chrono::seconds(8));
  EXPECT_EQ(client.timeouts().whole, std::chrono::seconds(30));
}

TEST(Platform, NamesTheBuildTarget) {
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(platform_string(), "linux-x86_64");
#else
  // Skipping reports that nothing was checked on this target, where an empty test would count as
  // passed.
  GTEST_SKIP() << "built for another target";
#endif
}

TEST(ClientIdentity, IsFilledOnce) {
  ClientIdentity identity;
  EXPECT_EQ(identity.get(), nullptr);
  EXPECT_TRUE(identity.set("2.0.6", "install-1234"));
  // The second call must report false and leave the first values in place, as the checks below
  // show.
  EXPECT_FALSE(identity.set("9.9.9", "other-5678"));
  ASSERT_NE(identity.get(), nullptr);
  EXPECT_EQ(identity.get()->version, "2.0.6");
  EXPECT_EQ(identity.get()->install_id, "install-1234");
}

}  // namespace
}  // namespace qzt::api
