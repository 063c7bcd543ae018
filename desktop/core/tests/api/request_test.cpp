// request(), request_list() and send_request() against the fake cloud server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stop_token>
#include <thread>

#include "api/client.h"
#include "fake_cloud.h"
#include "support/proxy_trap.h"

extern char** environ;

namespace qzt::api {
namespace {

using fake::FakeCloud;
using fake::Reply;

// The headers that the application itself sets, in the order received.
std::vector<std::string> app_headers(const fake::Request& request) {
  static const std::vector<std::string> kOwn = {"X-QZT-Platform", "X-QZT-Install",
                                                "Idempotency-Key", "Authorization", "Content-Type"};
  std::vector<std::string> out;
  for (const auto& name : request.header_names()) {
    if (std::find(kOwn.begin(), kOwn.end(), name) != kOwn.end()) out.push_back(name);
  }
  return out;
}

class RequestTest : public testing::Test {
 protected:
  ApiClient client(std::optional<std::string> token = std::nullopt, Timeouts timeouts = {}) {
    return new_api_client(cloud.base_url(), std::move(token), timeouts);
  }
  fake::Request only_request() {
    auto log = cloud.requests();
    EXPECT_EQ(log.size(), 1u);
    return log.empty() ? fake::Request{} : log.front();
  }

  FakeCloud cloud;
};

// The identity is process-wide and filled once, so this one test covers the
// requests both before and after start-up fills it.
TEST_F(RequestTest, HeadersBeforeAndAfterTheIdentityIsFilled) {
  ASSERT_EQ(client_identity().get(), nullptr) << "no other test fills the identity";
  cloud.answer("POST", "/echo", Reply::json(200, {{"ok", true}}));
  auto early = client();
  ASSERT_FALSE(request(early, Method::Get, "/auth/me").has_value());  // 401 without a token
  {
    auto sent = only_request();
    EXPECT_EQ(sent.header("User-Agent"), "QZT-Desktop/0.0.0");
    EXPECT_EQ(sent.header("X-QZT-Platform"), platform_string());
    EXPECT_EQ(app_headers(sent), std::vector<std::string>{"X-QZT-Platform"});
  }

  set_app_info("2.0.6", "9f1c2d3e-aaaa-4bbb-8ccc-0123456789ab");
  set_app_info("9.9.9", "ignored-install-id");
  cloud.clear_requests();
  auto late = client("tok-123");
  auto answer =
      request(late, Method::Post, "/echo",
              nlohmann::json{{"zeta", 1}, {"alpha", {{"b", 2}, {"a", "x"}}}}, "dsk-0b7e3c1a");
  ASSERT_TRUE(answer.has_value()) << api_error_text(answer.error());
  EXPECT_EQ(*answer, (nlohmann::json{{"ok", true}}));
  {
    auto sent = only_request();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/v1/echo");
    EXPECT_EQ(app_headers(sent),
              (std::vector<std::string>{"X-QZT-Platform", "X-QZT-Install", "Idempotency-Key",
                                        "Authorization", "Content-Type"}));
    EXPECT_EQ(sent.header("User-Agent"), "QZT-Desktop/2.0.6");
    EXPECT_EQ(sent.header("X-QZT-Install"), "9f1c2d3e-aaaa-4bbb-8ccc-0123456789ab");
    EXPECT_EQ(sent.header("Idempotency-Key"), "dsk-0b7e3c1a");
    EXPECT_EQ(sent.header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.body, R"({"alpha":{"a":"x","b":2},"zeta":1})");
  }

  // A client made before the identity was filled keeps its user agent but
  // now carries the installation id.
  cloud.clear_requests();
  (void)request(early, Method::Get, "/auth/me");
  auto sent = only_request();
  EXPECT_EQ(sent.header("User-Agent"), "QZT-Desktop/0.0.0");
  EXPECT_EQ(sent.header("X-QZT-Install"), "9f1c2d3e-aaaa-4bbb-8ccc-0123456789ab");
}

TEST_F(RequestTest, AuthorizationOnlyWithATokenContentTypeOnlyWithABody) {
  struct Case {
    Method method;
    std::optional<std::string> token;
    std::optional<nlohmann::json> body;
  };
  const std::vector<Case> cases = {
      {Method::Get, std::nullopt, std::nullopt},
      {Method::Get, "tok", std::nullopt},
      {Method::Post, std::nullopt, std::nullopt},
      {Method::Post, "tok", nlohmann::json{{"a", 1}}},
      {Method::Put, "tok", std::nullopt},
      {Method::Patch, std::nullopt, nlohmann::json::array()},
      {Method::Delete, "tok", std::nullopt},
  };
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    cloud.answer(method, "/thing", Reply::empty(204));
  }
  for (const auto& c : cases) {
    cloud.clear_requests();
    std::string label = std::string(method_name(c.method)) + (c.token ? " with token" : "") +
                        (c.body ? " with body" : "");
    auto answer = request(client(c.token), c.method, "/thing", c.body);
    ASSERT_TRUE(answer.has_value()) << label << ": " << api_error_text(answer.error());
    auto sent = only_request();
    EXPECT_EQ(sent.method, method_name(c.method)) << label;
    EXPECT_EQ(sent.header("Authorization").has_value(), c.token.has_value()) << label;
    EXPECT_EQ(sent.header("Content-Type").has_value(), c.body.has_value()) << label;
    EXPECT_FALSE(sent.header("Idempotency-Key").has_value()) << label;
    EXPECT_EQ(sent.body, c.body ? c.body->dump() : "") << label;
  }
}

TEST_F(RequestTest, AGivenIdempotencyKeyIsSentEvenWhenBlank) {
  cloud.answer("POST", "/sales", Reply::empty(204));
  for (std::string key : {"", " "}) {
    cloud.clear_requests();
    ASSERT_TRUE(request(client("tok"), Method::Post, "/sales", nlohmann::json::object(), key));
    auto sent = only_request();
    EXPECT_EQ(sent.header("Idempotency-Key"), std::optional<std::string>("")) << "[" << key << "]";
    auto names = app_headers(sent);
    names.erase(std::remove(names.begin(), names.end(), "X-QZT-Install"), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"X-QZT-Platform", "Idempotency-Key", "Authorization",
                                               "Content-Type"}));
  }
}

TEST_F(RequestTest, PathIsAppendedToTheBaseUrlWithoutItsTrailingSlashes) {
  for (const std::string& base :
       {cloud.base_url(), cloud.base_url() + "/", cloud.base_url() + "//"}) {
    cloud.clear_requests();
    (void)request(new_api_client(base, std::nullopt), Method::Get, "/auth/me");
    EXPECT_EQ(only_request().target, "/v1/auth/me") << base;
  }
  cloud.clear_requests();
  (void)request(new_api_client(cloud.base_url() + "/api", std::nullopt), Method::Get, "/auth/me");
  EXPECT_EQ(only_request().target, "/v1/api/auth/me");
}

TEST_F(RequestTest, EmptyAnswersAreNullAndNotAList) {
  const std::vector<std::pair<std::string, Reply>> cases = {
      {"204", Reply::empty(204)},
      {"200 without body", Reply::empty(200)},
      {"200 of white space", Reply::text(200, " \r\n\t ", "application/json")},
  };
  for (const auto& [name, reply] : cases) {
    cloud.answer("GET", "/empty", reply);
    auto value = request(client(), Method::Get, "/empty");
    ASSERT_TRUE(value.has_value()) << name << ": " << api_error_text(value.error());
    EXPECT_TRUE(value->is_null()) << name;
    auto same = send_request(client(), Method::Get, "/empty");
    ASSERT_TRUE(same.has_value()) << name;
    EXPECT_TRUE(same->is_null()) << name;
    auto list = request_list(client(), Method::Get, "/empty");
    ASSERT_FALSE(list.has_value()) << name;
    EXPECT_EQ(list.error().kind, ApiError::Kind::Unexpected) << name;
  }

  cloud.answer("GET", "/list", Reply::json(200, nlohmann::json::parse(R"([1,{"a":null},"x"])")));
  auto list = request_list(client(), Method::Get, "/list");
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[1], nlohmann::json::parse(R"({"a":null})"));
}

TEST_F(RequestTest, StatusesOutside2xxAreRefusalsWithTheServersMessage) {
  struct Case {
    std::string name;
    Reply reply;
    std::string message;
    uint16_t status;
  };
  const std::vector<Case> cases = {
      {"plain text", Reply::text(502, "Bad Gateway"), "Bad Gateway", 502},
      {"html page", Reply::text(500, "<html>" + std::string(2048, 'x') + "</html>", "text/html"),
       "The server said no (HTTP 500).", 500},
      {"detail list",
       Reply::json(422, nlohmann::json::parse(
                            R"({"detail":[{"msg":"Value error, Name is required"},
                                          {"msg":"Price too low"}]})")),
       "Name is required; Price too low", 422},
      {"detail text", Reply::json(409, {{"detail", "Already returned"}}), "Already returned", 409},
      {"empty body", Reply::empty(404), "The server said no (HTTP 404).", 404},
      // Redirects are not followed: the token never goes to the new address.
      {"redirect",
       [&] {
         Reply r = Reply::empty(302);
         r.headers = {{"Location", cloud.base_url() + "/auth/me"}};
         return r;
       }(),
       "The server said no (HTTP 302).", 302},
  };
  for (const auto& c : cases) {
    cloud.clear_requests();
    cloud.answer("POST", "/sales", c.reply);
    auto value = request(client("tok"), Method::Post, "/sales", nlohmann::json::object());
    ASSERT_FALSE(value.has_value()) << c.name;
    EXPECT_EQ(value.error().kind, ApiError::Kind::Http) << c.name;
    EXPECT_EQ(value.error().status, c.status) << c.name;
    EXPECT_EQ(api_error_text(value.error()), c.message) << c.name;
    EXPECT_EQ(cloud.request_count(), 1u) << c.name << ": sent once, nothing followed or retried";
  }
}

// A request that reaches no server names the address it tried, without a
// user name or password the address may carry.
TEST_F(RequestTest, RefusedConnectionIsNoConnection) {
  // A socket that is bound but not listening refuses every connection.
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::string base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/v1";

  const std::string port = std::to_string(ntohs(addr.sin_port));
  const struct {
    std::string base;
    std::string shown;
  } cases[] = {
      {"http://127.0.0.1:" + port + "/v1", "http://127.0.0.1:" + port + "/v1"},
      {"http://127.0.0.1:" + port + "/v1/", "http://127.0.0.1:" + port + "/v1"},
      {"http://ann:s3cret@127.0.0.1:" + port + "/v1", "http://127.0.0.1:" + port + "/v1"},
  };
  for (const auto& c : cases) {
    auto value = request(new_api_client(c.base, "tok"), Method::Get, "/auth/me");
    ASSERT_FALSE(value.has_value()) << c.base;
    EXPECT_EQ(value.error().kind, ApiError::Kind::Network);
    EXPECT_EQ(api_error_text(value.error()),
              "can't reach the server: no connection (tried " + c.shown + ")");
  }
  ::close(sock);
}

TEST_F(RequestTest, AServerThatNeverAnswersTakesTooLong) {
  Reply slow = Reply::json(200, {{"late", true}});
  slow.delay = std::chrono::seconds(20);
  cloud.answer("GET", "/slow", slow);
  auto started = std::chrono::steady_clock::now();
  auto value =
      request(client(std::nullopt, {std::chrono::seconds(8), std::chrono::milliseconds(300)}),
              Method::Get, "/slow");
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(api_error_text(value.error()),
            "can't reach the server: it took too long to answer (tried " + cloud.base_url() + ")");
  EXPECT_LT(took, std::chrono::seconds(5));
}

// A request under way, waiting for an answer that comes late, is given up
// soon after the stop; later requests are not sent at all.
TEST_F(RequestTest, AnAbandonedClientGivesUpItsRequestAndSendsNoOther) {
  Reply slow = Reply::json(200, {{"late", true}});
  slow.delay = std::chrono::seconds(20);
  cloud.answer("GET", "/slow", slow);
  std::stop_source stop;
  ApiClient own = client();
  abandon_on(own, stop.get_token());
  std::thread stopper([&] {
    while (cloud.request_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  auto value = request(own, Method::Get, "/slow");
  const auto took = std::chrono::steady_clock::now() - started;
  stopper.join();
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().kind, ApiError::Kind::Network);
  EXPECT_EQ(value.error().message, kAbandonedText);
  EXPECT_LT(took, std::chrono::seconds(4));
  EXPECT_TRUE(own.abandoned());

  auto later = request(own, Method::Get, "/slow");
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().message, kAbandonedText);
  EXPECT_EQ(cloud.request_count(), 1u);
}

TEST_F(RequestTest, HeaderValuesWithControlCharactersAreRefusedBeforeSending) {
  struct Case {
    std::string name;
    std::optional<std::string> token;
    std::optional<std::string> key;
    std::string header;
  };
  const std::vector<Case> cases = {
      {"token with CR LF", "tok\r\nX-Evil: 1", std::nullopt, "Authorization"},
      {"token with LF", "tok\nX-Evil: 1", std::nullopt, "Authorization"},
      {"token with NUL", std::string("tok\0rest", 8), std::nullopt, "Authorization"},
      {"token with DEL", "tok\x7f", std::nullopt, "Authorization"},
      {"key with CR LF", "tok", "dsk-1\r\nAuthorization: Bearer stolen", "Idempotency-Key"},
      {"key with vertical tab", std::nullopt, "dsk-1\v", "Idempotency-Key"},
  };
  for (const auto& c : cases) {
    auto value = request(client(c.token), Method::Post, "/auth/me", nlohmann::json::object(),
                         c.key ? std::optional<std::string_view>(*c.key) : std::nullopt);
    ASSERT_FALSE(value.has_value()) << c.name;
    EXPECT_EQ(value.error().kind, ApiError::Kind::Network) << c.name;
    std::string text = api_error_text(value.error());
    EXPECT_NE(text.find(c.header), std::string::npos) << c.name << ": " << text;
    EXPECT_EQ(text.find("tok"), std::string::npos) << c.name << ": the value is not shown";
  }
  EXPECT_EQ(cloud.request_count(), 0u) << "nothing reaches the server";

  // A tab is allowed.
  cloud.answer("GET", "/tab", Reply::empty(204));
  ASSERT_TRUE(request(client("a\tb"), Method::Get, "/tab").has_value());
  EXPECT_EQ(only_request().header("Authorization"), "Bearer a\tb");
}

TEST_F(RequestTest, PathsThatWouldCarryTheTokenElsewhereAreRefused) {
  const std::string port = std::to_string(cloud.port());
  struct Case {
    std::string base;
    std::string path;
  };
  // Joined blindly, each of these would reach the fake server, which is not
  // the host that the base URL names.
  const std::vector<Case> cases = {
      {"http://cloud.example", "@127.0.0.1:" + port + "/v1/auth/me"},
      {"http://127.0.0", ".1:" + port + "/v1/auth/me"},
      {"http://127.0.0.1", ":" + port + "/v1/auth/me"},
      {"http:/", "/127.0.0.1:" + port + "/v1/auth/me"},
      // And these stay on the server but are not paths.
      {cloud.base_url(), "auth/me"},
      {cloud.base_url(), "/auth/me HTTP/1.1\r\nX-Evil: 1"},
      {cloud.base_url(), "/auth/me\t"},
  };
  for (const auto& c : cases) {
    auto value = request(new_api_client(c.base, "secret-token"), Method::Get, c.path);
    ASSERT_FALSE(value.has_value()) << c.base << " + " << c.path;
    EXPECT_EQ(value.error().kind, ApiError::Kind::Network) << c.base << " + " << c.path;
    EXPECT_EQ(api_error_text(value.error()).find("secret-token"), std::string::npos);
  }
  EXPECT_EQ(cloud.request_count(), 0u) << "nothing was sent";
}

// A proxy named in the environment never sees a request to this computer:
// it would read the password and the token in the clear and could answer
// in the server's place. HTTPS to another host still goes through it, and
// the proxy then sees only the tunnel's CONNECT.
TEST_F(RequestTest, ProxiesFromTheEnvironmentSeeNothingOfALoopbackRequest) {
  test::ProxyTrap trap;
  const std::string port = std::to_string(cloud.port());
  const std::string socks = "socks5h://127.0.0.1:" + std::to_string(trap.port());
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> variables;
    std::string base;
    bool answered;           // the fake server answers
    const char* proxy_sees;  // the one request head's first line, or none
  };
  const std::vector<Case> cases = {
      {"http_proxy", {{"http_proxy", trap.url()}}, cloud.base_url(), true, nullptr},
      {"ALL_PROXY", {{"ALL_PROXY", trap.url()}}, cloud.base_url(), true, nullptr},
      {"all_proxy to localhost",
       {{"all_proxy", trap.url()}},
       "http://localhost:" + port + "/v1",
       true,
       nullptr},
      {"a SOCKS proxy",
       {{"ALL_PROXY", socks}, {"http_proxy", socks}},
       cloud.base_url(),
       true,
       nullptr},
      // The fake server speaks no TLS, so these fail, but not at the proxy.
      {"https to localhost",
       {{"https_proxy", trap.url()}, {"HTTPS_PROXY", trap.url()}, {"ALL_PROXY", trap.url()}},
       "https://localhost:" + port + "/v1",
       false,
       nullptr},
      {"https to 127.0.0.1",
       {{"https_proxy", trap.url()}, {"all_proxy", trap.url()}},
       "https://127.0.0.1:" + port + "/v1",
       false,
       nullptr},
      {"https to another host",
       {{"https_proxy", trap.url()}},
       "https://cloud.invalid/v1",
       false,
       "CONNECT cloud.invalid:443 HTTP/1.1"},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.clear_requests();
    cloud.answer("POST", "/auth/login-email", Reply::json(200, {{"ok", true}}));
    {
      test::ProxyVariables set(c.variables);
      auto value = request(new_api_client(c.base, "secret-token"), Method::Post,
                           "/auth/login-email", nlohmann::json{{"password", "open sesame"}});
      EXPECT_EQ(value.has_value(), c.answered)
          << (value ? value->dump() : api_error_text(value.error()));
    }
    if (c.answered && cloud.request_count() == 1) {
      EXPECT_EQ(only_request().header("Authorization"), "Bearer secret-token");
    }
    // Only what this case sent to the trap.
    auto received = trap.received();
    std::vector<std::string> heads(received.begin() + static_cast<std::ptrdiff_t>(seen),
                                   received.end());
    seen = received.size();
    if (!c.proxy_sees) {
      EXPECT_EQ(heads, std::vector<std::string>{});
      continue;
    }
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].substr(0, heads[0].find("\r\n")), c.proxy_sees);
    EXPECT_EQ(heads[0].find("secret-token"), std::string::npos);
    EXPECT_EQ(heads[0].find("open sesame"), std::string::npos);
  }
}

TEST_F(RequestTest, MalformedAnswersAreErrorsAndNothingIsRetried) {
  struct Case {
    std::string name;
    Reply reply;
    ApiError::Kind kind;
  };
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::vector<Case> cases = {
      {"truncated body",
       Reply::bytes("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 50\r\n"
                    "\r\n{\"user\":"),
       ApiError::Kind::Network},
      {"hung up", Reply::closed(), ApiError::Kind::Network},
      {"not HTTP", Reply::bytes("hello there\r\n\r\n"), ApiError::Kind::Network},
      {"truncated JSON", Reply::text(200, R"({"user":{"id":)", "application/json"),
       ApiError::Kind::Unexpected},
      {"html", Reply::text(200, "<html>sign in</html>", "text/html"), ApiError::Kind::Unexpected},
      {"two values", Reply::text(200, "{} {}", "application/json"), ApiError::Kind::Unexpected},
      {"not UTF-8", Reply::text(200, "\"caf\xE9\"", "application/json"),
       ApiError::Kind::Unexpected},
      {"refusal cut short",
       Reply::bytes("HTTP/1.1 500 Oops\r\nContent-Length: 400\r\n\r\n{\"detail\":"),
       ApiError::Kind::Network},
  };
  for (const auto& c : cases) {
    cloud.clear_requests();
    cloud.answer("POST", "/bad", c.reply);
    auto value = request(client("tok"), Method::Post, "/bad", nlohmann::json::object());
    ASSERT_FALSE(value.has_value()) << c.name;
    EXPECT_EQ(value.error().kind, c.kind) << c.name << ": " << api_error_text(value.error());
    EXPECT_FALSE(api_error_text(value.error()).empty()) << c.name;
    EXPECT_EQ(cloud.request_count(), 1u) << c.name << ": not retried";
  }

  // Deep nesting is refused, not followed down the stack.
  cloud.answer("GET", "/deep", Reply::text(200, deep, "application/json"));
  auto value = request(client(), Method::Get, "/deep");
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().kind, ApiError::Kind::Unexpected);
}

TEST_F(RequestTest, ClientsOnManyThreadsDoNotInterfere) {
  cloud.route("GET", "/echo/{n}", [](const fake::Request& r) {
    return Reply::json(200, {{"n", r.params.at("n")}, {"token", r.bearer_token().value_or("")}});
  });
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      auto own = new_api_client(cloud.base_url(), "tok-" + std::to_string(t));
      for (int i = 0; i < 10; ++i) {
        auto value = request(own, Method::Get, "/echo/" + std::to_string(t * 100 + i));
        if (!value || (*value)["n"] != std::to_string(t * 100 + i) ||
            (*value)["token"] != "tok-" + std::to_string(t)) {
          ++failures[static_cast<size_t>(t)];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
  EXPECT_EQ(cloud.request_count(), 80u);
}

// A TLS server whose certificate no system root vouches for: `openssl
// s_server` with a fresh self-signed certificate, on 127.0.0.1.
class SelfSignedServer {
 public:
  SelfSignedServer() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qzt-tls-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    std::string make =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -days 1 -keyout " +
        (dir_ / "key.pem").string() + " -out " + (dir_ / "cert.pem").string() + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return;
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string cert = (dir_ / "cert.pem").string();
    std::string key = (dir_ / "key.pem").string();
    std::vector<std::string> args = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                                     cert,      "-key",     key,       "-www"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // It prints "ACCEPT 127.0.0.1:<port>" once it listens.
    read_fd_ = out[0];
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd fd{read_fd_, POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      char chunk[256];
      ssize_t n = ::read(read_fd_, chunk, sizeof chunk);
      if (n <= 0) break;
      text.append(chunk, static_cast<size_t>(n));
      auto at = text.find("ACCEPT 127.0.0.1:");
      if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
        port_ = std::atoi(text.c_str() + at + 17);
        break;
      }
    }
  }
  ~SelfSignedServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (read_fd_ >= 0) ::close(read_fd_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  int port() const { return port_; }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  int read_fd_ = -1;
};

TEST(TlsVerification, AnUntrustedCertificateIsRefused) {
  SelfSignedServer server;
  if (server.port() == 0) GTEST_SKIP() << "openssl could not start a test server";
  auto client = new_api_client("https://127.0.0.1:" + std::to_string(server.port()), "tok");
  auto value = request(client, Method::Get, "/auth/me");
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().kind, ApiError::Kind::Network);
  EXPECT_NE(api_error_text(value.error()).find("certificate"), std::string::npos)
      << api_error_text(value.error());
}

}  // namespace
}  // namespace qzt::api
