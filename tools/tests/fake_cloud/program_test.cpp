// qzt-fake-cloud run as a program, the way it is tried by hand: its
// arguments, what it prints, the sample shop it serves to a pull signed in
// with the printed credentials, a fixed port no second one can share, and
// SIGTERM ending it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/account_calls.h"
#include "catalog/pull.h"
#include "support/temp_dir.h"

namespace qzt {
namespace {

using namespace std::chrono_literals;

// One run of the program: standard output through a pipe, standard error
// into a file. Killed and reaped at the end if it still runs.
class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2 failed";
      return;
    }
    stdout_ = out[0];
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files, out[1], 1);
    posix_spawn_file_actions_addopen(&files, 2, stderr_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::string program = QZT_FAKE_CLOUD_PROGRAM;
    std::vector<char*> argv{program.data()};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, program.c_str(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    ::close(out[1]);
    if (spawned != 0) {
      ADD_FAILURE() << "could not start " << program;
      pid_ = -1;
    }
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) ::close(stdout_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The next line of standard output without its line break; none when none
  // comes within 10 s.
  std::optional<std::string> line() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      if (auto end = out_.find('\n'); end != std::string::npos) {
        std::string line = out_.substr(0, end);
        out_.erase(0, end + 1);
        return line;
      }
      if (!read_some(deadline)) return std::nullopt;
    }
  }

  // The rest of standard output, up to its end (within 10 s).
  std::string rest() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (read_some(deadline)) {
    }
    return std::exchange(out_, {});
  }

  std::string errors() const {
    const auto bytes = test::read_bytes(stderr_path());
    return {bytes.begin(), bytes.end()};
  }

  // The exit status once it has ended by itself within `limit`; -1 when it
  // was ended by a signal; none while it still runs.
  std::optional<int> exit_code(std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
  }

  void signal(int number) { ::kill(pid_, number); }

  // The most memory it has held at once ("VmHWM" of its status), in KiB.
  long peak_kib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
  }

 private:
  std::filesystem::path stderr_path() const { return dir_ / "stderr"; }

  // Appends what arrives before `deadline`; false at the end or the deadline.
  bool read_some(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{stdout_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::read(stdout_, chunk, sizeof chunk);
    if (n <= 0) return false;
    out_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  test::TempDir dir_;
  pid_t pid_ = -1;
  int stdout_ = -1;
  std::string out_;
};

// The base URL of the first line, "fake cloud listening on <url>".
std::string address_of(const std::optional<std::string>& line) {
  constexpr std::string_view kPrefix = "fake cloud listening on ";
  if (!line || !line->starts_with(kPrefix)) {
    ADD_FAILURE() << "first line: " << line.value_or("(none)");
    return {};
  }
  return line->substr(kPrefix.size());
}

// A port of 127.0.0.1 that was free a moment ago.
int free_port() {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(sock);
  return port;
}

TEST(FakeCloudProgram, ArgumentsItRefusesAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* out;  // in standard output
    const char* err;  // in standard error
  } cases[] = {
      {{"--help"}, 0, "--sample-shop", ""},
      {{"--sample-shop", "-h"}, 0, "--port N", ""},
      {{"--sample"}, 2, "", "unknown argument \"--sample\"\nusage: qzt-fake-cloud"},
      {{"8080"}, 2, "", "unknown argument \"8080\""},
      {{"--port"}, 2, "", "--port needs a number from 0 to 65535\nusage:"},
      {{"--port", "65536"}, 2, "", "--port needs a number"},
      {{"--port", "-1"}, 2, "", "--port needs a number"},
      {{"--port", "80a"}, 2, "", "--port needs a number"},
      {{"--port", ""}, 2, "", "--port needs a number"},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const auto& arg : c.args) what += "[" + arg + "] ";
    SCOPED_TRACE(what);
    Program program(c.args);
    EXPECT_EQ(program.exit_code(), c.exit_code);
    const std::string out = program.rest();
    EXPECT_NE(out.find(c.out), std::string::npos) << out;
    if (c.exit_code != 0) {
      EXPECT_EQ(out, "");
    }
    EXPECT_NE(program.errors().find(c.err), std::string::npos) << program.errors();
  }
}

TEST(FakeCloudProgram, ServesTheSampleShopOnlyWhenAskedAndEndsOnSigterm) {
  struct Case {
    bool sample_shop;
    std::vector<std::string> products;
    size_t customers, locations;
    int64_t rounding;
  } cases[] = {
      {true, {"prod_bread", "prod_soda", "prod_oil", "prod_sugar"}, 2, 2, 100},
      {false, {}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample_shop ? "--sample-shop" : "no arguments");
    Program program(c.sample_shop ? std::vector<std::string>{"--sample-shop"}
                                  : std::vector<std::string>{});
    const std::string address = address_of(program.line());
    ASSERT_TRUE(address.starts_with("http://127.0.0.1:") && address.ends_with("/v1")) << address;

    // Signed in with the credentials it names.
    const auto credentials = program.line().value_or("");
    constexpr std::string_view kAs = "sign in as ", kWith = " with password \"";
    const auto with = credentials.find(kWith);
    ASSERT_TRUE(credentials.starts_with(kAs) && with != std::string::npos &&
                credentials.ends_with("\""))
        << credentials;
    const std::string email = credentials.substr(kAs.size(), with - kAs.size());
    const std::string password =
        credentials.substr(with + kWith.size(), credentials.size() - with - kWith.size() - 1);
    auto signed_in = api::login(api::new_api_client(address, std::nullopt), email, password);
    ASSERT_TRUE(signed_in.has_value()) << api::api_error_text(signed_in.error());
    const auto client = api::new_api_client(address, signed_in->access_token);

    auto pulled = pull_catalog(client);
    ASSERT_TRUE(pulled.has_value()) << api::api_error_text(pulled.error());
    std::vector<std::string> products;
    for (std::size_t at = 0; at < pulled->products.size(); ++at) {
      products.emplace_back(pulled->products.id(at));
    }
    EXPECT_EQ(products, c.products);
    EXPECT_EQ(pulled->customers.size(), c.customers);
    EXPECT_EQ(pulled->locations.size(), c.locations);
    auto workspace = api::request(client, api::Method::Get, "/pos/workspace");
    ASSERT_TRUE(workspace.has_value()) << api::api_error_text(workspace.error());
    EXPECT_EQ(workspace->value("cash_rounding_minor", -1), c.rounding);

    program.signal(SIGTERM);
    EXPECT_EQ(program.exit_code(), 0);
    // The shop's line, then only the lines of the requests above.
    std::string rest = program.rest();
    const std::string shop = "serving the sample shop \"Corner Shop\" (UGX)\n";
    if (c.sample_shop) {
      ASSERT_TRUE(rest.starts_with(shop)) << rest;
      rest.erase(0, shop.size());
    }
    std::istringstream lines(rest);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_TRUE(std::regex_match(line, std::regex(R"(\S+ (GET|POST) /v1/\S+ -> 200)"))) << line;
    }
  }
}

TEST(FakeCloudProgram, ShowsALinePerRequestAnsweredUnlessQuiet) {
  const std::string time = R"(\d\d:\d\d:\d\d\.\d{3} )";
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "--quiet" : "not quiet");
    Program program(quiet ? std::vector<std::string>{"--sample-shop", "--quiet"}
                          : std::vector<std::string>{"--sample-shop"});
    const std::string address = address_of(program.line());
    ASSERT_TRUE(program.line().has_value());
    ASSERT_TRUE(program.line().has_value());

    auto signed_in = api::login(api::new_api_client(address, std::nullopt), "owner@example.com",
                                "open sesame 42");
    ASSERT_TRUE(signed_in.has_value()) << api::api_error_text(signed_in.error());
    const auto client = api::new_api_client(address, signed_in->access_token);
    // A sale sent twice under one key (booked once), a list with a query,
    // a path the fake does not serve, a sign-in refused.
    const nlohmann::json sale = {{"lines", nlohmann::json::array()}};
    for (int i = 0; i < 2; ++i) {
      auto sent = api::request(client, api::Method::Post, "/pos/sales", sale, "dsk-log-1");
      ASSERT_TRUE(sent.has_value()) << api::api_error_text(sent.error());
    }
    (void)api::request(client, api::Method::Get, "/products?limit=5");
    (void)api::request(client, api::Method::Get, "/nowhere");
    (void)api::login(api::new_api_client(address, std::nullopt), "owner@example.com", "wrong");

    program.signal(SIGTERM);
    EXPECT_EQ(program.exit_code(), 0);
    std::vector<std::string> lines;
    std::istringstream rest(program.rest());
    for (std::string line; std::getline(rest, line);) lines.push_back(line);
    if (quiet) {
      EXPECT_EQ(lines, std::vector<std::string>{});
      continue;
    }
    const std::vector<std::string> expected = {
        "POST /v1/auth/login-email -> 200",
        "POST /v1/pos/sales Idempotency-Key dsk-log-1 -> 201",
        "POST /v1/pos/sales Idempotency-Key dsk-log-1 -> 201",
        "GET /v1/products -> 200",
        "GET /v1/nowhere -> 404",
        "POST /v1/auth/login-email -> 401",
    };
    ASSERT_EQ(lines.size(), expected.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(std::regex_match(lines[i], std::regex(time + ".*")) &&
                  lines[i].substr(13) == expected[i])
          << lines[i] << "\n  expected: " << expected[i];
    }
  }
}

// The port of a base URL "http://127.0.0.1:N/v1".
int port_of(const std::string& address) {
  constexpr std::string_view kOrigin = "http://127.0.0.1:";
  return std::stoi(address.substr(kOrigin.size()));
}

// Sends `request` on a connection of its own, as written (it may hold any
// byte), and answers everything the server sent back before it closed (or
// within 10 s). A server that stops reading ends the sending early; what it
// answered is still read.
std::string raw_exchange(int port, const std::string& request) {
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(sock);
    ADD_FAILURE() << "cannot connect to port " << port;
    return {};
  }
  std::thread sender([&] {
    for (size_t done = 0; done < request.size();) {
      const ssize_t n = ::send(sock, request.data() + done, request.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  });
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd{sock, POLLIN, 0};
    if (::poll(&fd, 1, 100) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::recv(sock, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    answer.append(chunk, static_cast<size_t>(n));
  }
  ::shutdown(sock, SHUT_RDWR);
  sender.join();
  ::close(sock);
  return answer;
}

// What the request log shows of a hostile request, and the answers to paths
// that are not UTF-8 and to a request line of 64 MiB: control bytes and bytes
// that are not UTF-8 never reach the terminal as they are, and the line is
// not read whole.
TEST(FakeCloudProgram, ShowsHostileRequestsEscapedAndRefusesPathsItCannotRead) {
  Program program({"--sample-shop"});
  const std::string address = address_of(program.line());
  ASSERT_TRUE(program.line().has_value());
  ASSERT_TRUE(program.line().has_value());
  const int port = port_of(address);
  auto signed_in = api::login(api::new_api_client(address, std::nullopt), "owner@example.com",
                              "open sesame 42");
  ASSERT_TRUE(signed_in.has_value()) << api::api_error_text(signed_in.error());
  const std::string auth = "Authorization: Bearer " + signed_in->access_token + "\r\n";
  const std::string sale = R"({"lines": []})";
  auto post = [&](const std::string& target, const std::string& headers) {
    return "POST " + target + " HTTP/1.1\r\nHost: x\r\n" + auth + headers +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(sale.size()) +
           "\r\nConnection: close\r\n\r\n" + sale;
  };
  const long peak_before = program.peak_kib();

  struct Case {
    std::string request;
    std::string status;  // the answer's status line begins so
  } cases[] = {
      // An escape that clears the screen, and a carriage return that would
      // write a forged line over the real one.
      {"GET /v1/\x1b[2J\rforged HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 404"},
      {post("/v1/pos/sales", "Idempotency-Key: k\x1b]0;title\x07\xff\r\n"), "HTTP/1.1 201"},
      // Booked writes whose path is not UTF-8, as sent and %-encoded.
      {post("/v1/products/\xff\xfe/stock-receipts", ""), "HTTP/1.1 400"},
      {post("/v1/pos/shifts/%C3%28/cash-movements", ""), "HTTP/1.1 400"},
      {"GET /v1/" + std::string(64 << 20, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 414"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 80));
    const std::string answer = raw_exchange(port, c.request);
    EXPECT_TRUE(answer.starts_with(c.status)) << answer.substr(0, 200);
  }
  // Of the 64 MiB line only its start was read.
  EXPECT_LT(program.peak_kib() - peak_before, 16 * 1024);

  program.signal(SIGTERM);
  EXPECT_EQ(program.exit_code(), 0);
  std::vector<std::string> lines;
  std::istringstream rest(program.rest());
  for (std::string line; std::getline(rest, line);) lines.push_back(line.substr(13));
  const std::vector<std::string> expected = {
      "POST /v1/auth/login-email -> 200",
      "GET /v1/\\x1b[2J\\x0dforged -> 404",
      "POST /v1/pos/sales Idempotency-Key k\\x1b]0;title\\x07\\xff -> 201",
      "POST /v1/products/\\xff\\xfe/stock-receipts -> 400",
      "POST /v1/pos/shifts/%C3%28/cash-movements -> 400",
      "GET /v1/" + std::string(256 - 8, 'a') + " -> 414",
  };
  EXPECT_EQ(lines, expected);
}

TEST(FakeCloudProgram, AFixedPortIsNotSharedWithASecondOne) {
  const int port = free_port();
  ASSERT_GT(port, 0);
  const std::string wanted = "http://127.0.0.1:" + std::to_string(port) + "/v1";
  Program first({"--sample-shop", "--port", std::to_string(port)});
  ASSERT_EQ(address_of(first.line()), wanted);

  Program second({"--port", std::to_string(port)});
  EXPECT_EQ(second.exit_code(), 1);
  EXPECT_NE(second.errors().find("cannot listen on 127.0.0.1:" + std::to_string(port)),
            std::string::npos)
      << second.errors();

  // The first one still answers every request on the port.
  for (int i = 0; i < 8; ++i) {
    auto signed_in = api::login(api::new_api_client(wanted, std::nullopt), "owner@example.com",
                                "open sesame 42");
    ASSERT_TRUE(signed_in.has_value()) << api::api_error_text(signed_in.error());
    auto pulled = pull_catalog(api::new_api_client(wanted, signed_in->access_token));
    ASSERT_TRUE(pulled.has_value()) << api::api_error_text(pulled.error());
    EXPECT_EQ(pulled->products.size(), 4u);
  }
}

}  // namespace
}  // namespace qzt
