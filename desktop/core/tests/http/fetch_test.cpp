// fetch() against the fake cloud server on 127.0.0.1: answers, redirects
// followed by hand and checked at each step, the body cap, cut-off answers,
// refused request forms and no proxy for the local machine.
#include "http/fetch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fake_cloud.h"

namespace qzt::http {

// Runs fetch() against a local server whose routes each test sets up, then checks both the answer
// and the server's record of requests. That record matters as much as the answer, because a
// refused address must not be contacted at all. A URL rule is passed to each call and applies to
// the first address and to every redirect. This printer gives readable failure output for headers
// and has to sit in the namespace of Header, where GoogleTest finds it by argument-dependent
// lookup.
void PrintTo(const Header& h, std::ostream* out) { *out << h.name << ": " << h.value; }

namespace {

using fake::FakeCloud;
using fake::Reply;

const std::vector<std::string> kHosts = {"api.quorvel.example", "quorvel.example"};

// The list of hosts has static lifetime, so the returned rule can use it without a capture and may
// outlive this call.
UrlRule interface_rule() {
  return [](const CURLU* url) { return check_interface_url(url, kHosts); };
}

Reply redirect(int status, std::string location) {
  Reply reply = Reply::empty(status);
  reply.headers.emplace_back("Location", std::move(location));
  return reply;
}

// GoogleTest builds a new fixture for each test, so routes and recorded requests do not carry over
// from one test to the next. Within a test they add up until clear_requests().
class FetchTest : public testing::Test {
 protected:
  std::expected<Response, FetchError> get(const std::string& path, Limits limits = {}) {
    return fetch(Request{"GET", cloud.site_url(path), {}, std::nullopt}, interface_rule(), limits);
  }
  // The paths the server was asked for, in order.
  std::vector<std::string> asked() const {
    std::vector<std::string> out;
    for (const auto& r : cloud.requests()) out.push_back(r.method + " " + r.path);
    return out;
  }

  FakeCloud cloud;
};

TEST_F(FetchTest, AnyStatusIsAnAnswerWithItsHeadersInOrderAndItsBytes) {
  // The length is given because the text starts with a NUL, which would otherwise end it at once.
  // There are twelve bytes, the same number as in the Content-Length below.
  const std::string bytes("\x00\x01\xff binary\r\n", 12);
  cloud.route_site("GET", "/thing", [bytes](const fake::Request&) {
    // The whole answer is written by hand to control the order, the repeated Set-Cookie and the
    // spaces around a value.
    return Reply::bytes(
        "HTTP/1.1 404 Not Found\r\nX-Second: 2\r\nSet-Cookie: a=1\r\nX-First:  1 \r\n"
        "Set-Cookie: b=2\r\nContent-Length: 12\r\n\r\n" +
        bytes);
  });

  auto answer = get("/thing");
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(answer->status, 404);
  EXPECT_EQ(answer->body, bytes);
  EXPECT_EQ(answer->url, cloud.site_url("/thing"));
  // Repeated names stay separate entries in the order they arrived, and the spaces around "1" are
  // gone.
  EXPECT_EQ(answer->headers, (std::vector<Header>{{"X-Second", "2"},
                                                  {"Set-Cookie", "a=1"},
                                                  {"X-First", "1"},
                                                  {"Set-Cookie", "b=2"},
                                                  {"Content-Length", "12"}}));
}

TEST_F(FetchTest, TheRequestGoesOutAsGiven) {
  // The echo tells an empty header from an absent one: an absent X-Empty would end the text with
  // "missing". libcurl drops a header written as a name and colon with no value, so an empty one
  // needs its own form.
  cloud.route_site("PATCH", "/echo", [](const fake::Request& r) {
    return Reply::text(200, r.body + "|" + r.header("Content-Type").value_or("none") + "|" +
                                r.header("X-Empty").value_or("missing"));
  });
  // The method is given in lower case and must arrive as "PATCH".
  Request request{"patch",
                  cloud.site_url("/echo"),
                  {{"X-Empty", ""}, {"Content-Type", "application/json"}},
                  "{\"a\":1}"};
  auto answer = fetch(request, interface_rule(), Limits{});
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(answer->body, "{\"a\":1}|application/json|");
  EXPECT_EQ(asked(), std::vector<std::string>{"PATCH /echo"});
}

// The method and the body as libcurl is told them: a body-less POST, PUT or
// PATCH still says "Content-Length: 0", and no request gets a Content-Type
// that it did not give.
TEST_F(FetchTest, EachMethodGoesOutWithItsBodyAndNoMadeUpType) {
  struct Case {
    const char* method;
    std::optional<std::string> body;
    std::optional<std::string> length;  // the Content-Length sent
  } cases[] = {
      {"GET", std::nullopt, std::nullopt},
      {"HEAD", std::nullopt, std::nullopt},
      {"DELETE", std::nullopt, std::nullopt},
      {"OPTIONS", std::nullopt, std::nullopt},
      {"POST", std::nullopt, "0"},
      {"PUT", std::nullopt, "0"},
      {"PATCH", std::nullopt, "0"},
      {"POST", "a=1&b=2", "7"},
      {"DELETE", "{}", "2"},
  };
  for (const Case& c : cases) {
    // Clears the record of the previous row, so that exactly one request is expected below.
    cloud.clear_requests();
    cloud.route_site(c.method, "/m", [](const fake::Request&) { return Reply::empty(204); });
    auto answer =
        fetch(Request{c.method, cloud.site_url("/m"), {}, c.body}, interface_rule(), Limits{});
    ASSERT_TRUE(answer.has_value()) << c.method << ": " << answer.error().message;
    const auto requests = cloud.requests();
    ASSERT_EQ(requests.size(), 1u) << c.method;
    const fake::Request& sent = requests.front();
    EXPECT_EQ(sent.method, c.method);
    // Both sides are optional, so a row with no length requires the header to be absent, which is
    // different from "0".
    EXPECT_EQ(sent.header("Content-Length"), c.length) << c.method;
    EXPECT_EQ(sent.header("Content-Type"), std::nullopt) << c.method;
    EXPECT_EQ(sent.body, c.body.value_or("")) << c.method;
  }
}

TEST_F(FetchTest, RedirectsAreFollowedAndEachLocationIsChecked) {
  struct Case {
    const char* name;
    std::string location;
    bool reaches_final;
  };
  const std::string local_origin = "http://localhost:" + std::to_string(cloud.port());
  // Plain http is accepted for this machine only. The look-alike begins with a permitted host
  // name, so hosts have to be compared whole. The address with user-info points at the fake server
  // itself and is still refused.
  const Case cases[] = {
      {"a relative location", "/final", true},
      {"this machine by name", local_origin + "/final", true},
      {"plain http to another host", "http://example.com/final", false},
      {"a look-alike of the maker's host", "https://api.quorvel.example.evil/final", false},
      {"user-info", "http://user:pw@127.0.0.1:" + std::to_string(cloud.port()) + "/final", false},
      {"a file", "file:///etc/passwd", false},
      {"white space", "/fin al", false},
  };
  cloud.route_site("GET", "/final",
                   [](const fake::Request&) { return Reply::text(200, "arrived"); });
  for (const Case& c : cases) {
    cloud.clear_requests();
    // The location is copied into the handler, which the server keeps and calls later.
    cloud.route_site("GET", "/start", [location = c.location](const fake::Request&) {
      return redirect(302, location);
    });
    auto answer = get("/start");
    if (c.reaches_final) {
      ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error().message;
      EXPECT_EQ(answer->body, "arrived") << c.name;
      EXPECT_EQ(asked(), (std::vector<std::string>{"GET /start", "GET /final"})) << c.name;
    } else {
      ASSERT_FALSE(answer.has_value()) << c.name;
      EXPECT_EQ(answer.error().kind, FetchError::Kind::Refused) << c.name;
      // Only the first request was made: the new address is checked before anything is sent to it.
      EXPECT_EQ(asked(), std::vector<std::string>{"GET /start"}) << c.name;
    }
  }
}

TEST_F(FetchTest, FiveRedirectsAreFollowedASixthIsNot) {
  // Each hop leads to the next, hop0 to hop1 and so on up to hop5, which leads to hop6. The choice
  // of starting point sets the number of redirects: five from hop1 and six from hop0.
  for (int i = 0; i < 6; ++i) {
    cloud.route_site("GET", "/hop" + std::to_string(i), [i](const fake::Request&) {
      return redirect(307, "/hop" + std::to_string(i + 1));
    });
  }
  cloud.route_site("GET", "/hop6", [](const fake::Request&) { return Reply::text(200, "end"); });

  auto five = get("/hop1");  // hop1 .. hop5 redirect, hop6 answers
  ASSERT_TRUE(five.has_value()) << five.error().message;
  EXPECT_EQ(five->body, "end");

  cloud.clear_requests();
  auto six = get("/hop0");
  ASSERT_FALSE(six.has_value());
  EXPECT_EQ(six.error().kind, FetchError::Kind::TooManyRedirects);
  EXPECT_EQ(cloud.request_count(), 6u);  // hop0 .. hop5; hop6 is never asked for
}

TEST_F(FetchTest, RedirectStatusesKeepOrDropTheMethodAndBody) {
  struct Case {
    int status;
    const char* method;
    const char* then;  // what reaches /final: method and body
  };
  // A POST turns into a GET without a body on 301, 302 and 303. A PUT does so on 303 only and
  // keeps its method and body on 302. 307 and 308 change nothing. "GET " ends in a space because
  // the body after it is empty.
  const Case cases[] = {
      {301, "POST", "GET "},    {302, "POST", "GET "},      {303, "POST", "GET "},
      {303, "PUT", "GET "},     {307, "POST", "POST data"}, {308, "PUT", "PUT data"},
      {302, "PUT", "PUT data"},
  };
  for (const char* m : {"GET", "POST", "PUT"}) {
    cloud.route_site(m, "/final", [](const fake::Request& r) {
      std::string type = r.header("Content-Type").value_or("");
      // A Content-Type is added to the text only if one arrives. The requests give none, so a
      // made-up type would break the comparison.
      return Reply::text(200, r.method + " " + r.body + (type.empty() ? "" : " [" + type + "]"));
    });
  }
  for (const Case& c : cases) {
    cloud.route_site(c.method, "/moved", [status = c.status](const fake::Request&) {
      return redirect(status, "/final");
    });
    Request request{c.method, cloud.site_url("/moved"), {}, "data"};
    auto answer = fetch(request, interface_rule(), Limits{});
    ASSERT_TRUE(answer.has_value()) << c.status << " " << c.method;
    EXPECT_EQ(answer->body, c.then) << c.status << " " << c.method;
  }
}

TEST_F(FetchTest, CredentialsStayWithTheirOrigin) {
  cloud.route_site("GET", "/final", [](const fake::Request& r) {
    return Reply::text(200, r.header("Authorization").value_or("-") + " " +
                                r.header("Cookie").value_or("-") + " " +
                                r.header("X-Trace").value_or("-"));
  });
  const Headers headers = {{"Authorization", "Bearer t0k3n"}, {"Cookie", "s=1"}, {"X-Trace", "7"}};
  const std::string here = cloud.site_url("/final");
  // The same server and port under another host name count as another origin. Authorization and
  // Cookie are dropped on the way there, while an ordinary header such as X-Trace goes along.
  const std::string elsewhere = "http://localhost:" + std::to_string(cloud.port()) + "/final";
  for (const auto& [location, expected] :
       {std::pair{here, "Bearer t0k3n s=1 7"}, std::pair{elsewhere, "- - 7"}}) {
    cloud.route_site("GET", "/start",
                     [location](const fake::Request&) { return redirect(302, location); });
    auto answer = fetch(Request{"GET", cloud.site_url("/start"), headers, std::nullopt},
                        interface_rule(), Limits{});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->body, expected) << location;
  }
}

TEST_F(FetchTest, ABodyAboveTheCapStopsTheRequest) {
  Limits limits;
  // The cap is inclusive: a body of 1000 bytes passes and one of 1001 does not.
  limits.max_body = 1000;
  cloud.route_site("GET", "/announced",
                   [](const fake::Request&) { return Reply::text(200, std::string(1001, 'x')); });
  cloud.route_site("GET", "/exact",
                   [](const fake::Request&) { return Reply::text(200, std::string(1000, 'x')); });
  // No length announced: the bytes are counted as they come.
  cloud.route_site("GET", "/chunked", [](const fake::Request&) {
    // Each chunk has 600 bytes, 258 in hex, and is below the cap by itself. Only the running total
    // of 1200 exceeds it.
    std::string chunk(600, 'y');
    return Reply::bytes("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n258\r\n" + chunk +
                        "\r\n258\r\n" + chunk + "\r\n0\r\n\r\n");
  });
  auto exact = get("/exact", limits);
  ASSERT_TRUE(exact.has_value()) << exact.error().message;
  EXPECT_EQ(exact->body.size(), 1000u);
  for (const char* path : {"/announced", "/chunked"}) {
    auto answer = get(path, limits);
    ASSERT_FALSE(answer.has_value()) << path;
    EXPECT_EQ(answer.error().kind, FetchError::Kind::TooLarge) << path;
    EXPECT_EQ(answer.error().message, "the answer is larger than 1000 bytes");
  }
}

TEST_F(FetchTest, AnAnswerCutShortIsAFailure) {
  cloud.route_site("GET", "/cut", [](const fake::Request&) {
    // The server promises 1000 bytes and sends ten. The part that arrived must not be passed off
    // as a complete answer, even though the status was 200.
    return Reply::bytes("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(10, 'z'));
  });
  auto answer = get("/cut");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind, FetchError::Kind::Network);
}

TEST_F(FetchTest, RefusedRequestFormsSendNothing) {
  // The reserved headers would let a caller contradict the host or the body framing, and a line
  // break in a value would add a header of its own. The NUL case needs an explicit length, or the
  // value would end at "v". "trace" in lower case shows that the method check does not depend on
  // case.
  const std::pair<Request, const char*> cases[] = {
      {{"GET", cloud.site_url("/x"), {{"Host", "evil.example"}}, {}}, "Host"},
      {{"POST", cloud.site_url("/x"), {{"Content-Length", "3"}}, "abc"}, "Content-Length"},
      {{"POST", cloud.site_url("/x"), {{"Transfer-Encoding", "chunked"}}, "abc"},
       "Transfer-Encoding"},
      {{"GET", cloud.site_url("/x"), {{"Bad Name", "v"}}, {}}, "a name with a space"},
      {{"GET", cloud.site_url("/x"), {{"X-A", "v\r\nX-Injected: 1"}}, {}}, "a line break"},
      {{"GET", cloud.site_url("/x"), {{"X-A", std::string("v\0w", 3)}}, {}}, "a NUL"},
      {{"GE T", cloud.site_url("/x"), {}, {}}, "a method with a space"},
      {{"CONNECT", cloud.site_url("/x"), {}, {}}, "CONNECT"},
      {{"trace", cloud.site_url("/x"), {}, {}}, "TRACE"},
      {{"GET", "https://evil.example/", {}, {}}, "another host"},
  };
  for (const auto& [request, what] : cases) {
    auto answer = fetch(request, interface_rule(), Limits{});
    ASSERT_FALSE(answer.has_value()) << what;
    EXPECT_EQ(answer.error().kind, FetchError::Kind::Refused) << what;
  }
  // Checked once after all the rows: not one of them reached the server.
  EXPECT_EQ(cloud.request_count(), 0u);
}

TEST_F(FetchTest, TheLocalMachineIsReachedWithoutTheProxy) {
  cloud.route_site("GET", "/direct",
                   [](const fake::Request&) { return Reply::text(200, "direct"); });
  // A proxy that refuses every connection: a request through it would fail.
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("no_proxy", "", 1);
  // no_proxy is set to empty so that an exemption in the tester's own environment cannot make this
  // pass. Both variables are removed before the first ASSERT, which returns on failure and would
  // leave them set for later tests.
  auto answer = get("/direct");
  ::unsetenv("http_proxy");
  ::unsetenv("no_proxy");
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(answer->body, "direct");
}

TEST_F(FetchTest, ProgressCountsTheBodyAgainstItsLength) {
  cloud.route_site("GET", "/big",
                   [](const fake::Request&) { return Reply::text(200, std::string(300000, 'b')); });
  std::vector<Progress> seen;
  auto answer = fetch(Request{"GET", cloud.site_url("/big"), {}, std::nullopt}, interface_rule(),
                      Limits{}, [&](const Progress& p) { seen.push_back(p); });
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(seen.empty());
  // Each report must show more bytes than the one before, so a repeated count is a failure too.
  // The last one has to equal the full length.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i].received, seen[i - 1].received);
  EXPECT_EQ(seen.back().received, 300000u);
  EXPECT_EQ(seen.back().total, 300000u);
}

}  // namespace
}  // namespace qzt::http
