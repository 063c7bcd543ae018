// The connection an ApiClient keeps between its requests: what goes over
// it, when a new one is opened, what libcurl sends again by itself, and a
// client that two threads use at once.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/client.h"
#include "fake_cloud.h"

namespace qzt::api {
namespace {

using fake::FakeCloud;
using fake::Fault;
using fake::Reply;

// Each request as the server received it: method, target, its own headers
// (those the application sets) and body.
std::vector<std::string> received(const FakeCloud& cloud) {
  std::vector<std::string> out;
  for (const auto& r : cloud.requests()) {
    std::string line = r.method + " " + r.target;
    for (const char* name : {"Idempotency-Key", "Content-Type", "Content-Length"}) {
      if (auto value = r.header(name)) line += " [" + std::string(name) + ": " + *value + "]";
    }
    if (!r.body.empty()) line += " " + r.body;
    out.push_back(line);
  }
  return out;
}

class Connection : public testing::Test {
 protected:
  Connection() {
    for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
      cloud.route(method, "/thing", [](const fake::Request& r) {
        return Reply::json(200, {{"method", r.method}});
      });
    }
  }
  ApiClient client(Timeouts timeouts = {}) {
    return new_api_client(cloud.base_url(), cloud.issue_token(), timeouts);
  }

  FakeCloud cloud;
};

// Every request sets all it needs on the kept handle: the method, body and
// headers of one never reach the next.
TEST_F(Connection, OneClientSendsEachRequestWholeOverOneConnection) {
  auto one = client();
  struct Step {
    Method method;
    std::optional<nlohmann::json> body;
    std::optional<std::string> key;
  };
  const std::vector<Step> steps = {
      {Method::Put, nlohmann::json{{"a", 1}}, "k-1"},
      {Method::Post, nlohmann::json{{"b", 2}}, "k-2"},
      {Method::Get, std::nullopt, std::nullopt},
      {Method::Delete, std::nullopt, "k-3"},
      {Method::Patch, std::nullopt, "k-4"},
      {Method::Get, std::nullopt, std::nullopt},
      {Method::Post, std::nullopt, "k-5"},
  };
  for (const auto& step : steps) {
    auto answer = request(one, step.method, "/thing", step.body,
                          step.key ? std::optional<std::string_view>(*step.key) : std::nullopt);
    ASSERT_TRUE(answer.has_value()) << api_error_text(answer.error());
    EXPECT_EQ((*answer)["method"], method_name(step.method));
  }
  EXPECT_EQ(received(cloud),
            (std::vector<std::string>{
                R"(PUT /v1/thing [Idempotency-Key: k-1] [Content-Type: application/json] )"
                R"([Content-Length: 7] {"a":1})",
                R"(POST /v1/thing [Idempotency-Key: k-2] [Content-Type: application/json] )"
                R"([Content-Length: 7] {"b":2})",
                "GET /v1/thing",
                "DELETE /v1/thing [Idempotency-Key: k-3]",
                "PATCH /v1/thing [Idempotency-Key: k-4] [Content-Length: 0]",
                "GET /v1/thing",
                "POST /v1/thing [Idempotency-Key: k-5] [Content-Length: 0]",
            }));
  EXPECT_EQ(cloud.connection_count(), 1u);
}

TEST_F(Connection, AConnectionThatBrokeIsDroppedAndTheNextRequestOpensANewOne) {
  struct Case {
    const char* name;
    Reply reply;
  };
  Reply late = Reply::json(200, {{"late", true}});
  late.delay = std::chrono::seconds(3);
  const std::vector<Case> cases = {
      {"timed out", late},
      {"cut off in the body",
       Reply::bytes("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"user\":")},
      {"hung up", Reply::closed()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.answer("GET", "/broken", c.reply);
    auto one = client({std::chrono::seconds(8), std::chrono::milliseconds(500)});
    ASSERT_TRUE(request(one, Method::Get, "/thing").has_value());
    const std::size_t before = cloud.connection_count();
    auto broken = request(one, Method::Get, "/broken");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().kind, ApiError::Kind::Network);
    const std::size_t after_failure = cloud.connection_count();
    auto next = request(one, Method::Get, "/thing");
    ASSERT_TRUE(next.has_value()) << api_error_text(next.error());
    EXPECT_EQ(cloud.connection_count(), after_failure + 1) << "one new connection";
    // libcurl sent the read once more over a new connection only when the
    // kept one gave no byte of an answer.
    EXPECT_EQ(after_failure - before, c.reply.hang_up ? 1u : 0u);
  }
}

// libcurl sends a request once more over a new connection when the kept one
// gives no answer at all. A write the server books once per key is safe to
// send twice; any other write never rides a kept connection, so it goes once.
TEST_F(Connection, OnlyWhatIsSafeToSendTwiceGoesOverAKeptConnection) {
  cloud.answer("POST", "/once", Reply::json(200, {{"booked", true}}));
  struct Case {
    const char* name;
    std::optional<std::string> key;
    bool answered;  // after the first reply was lost
    int sent;       // times the write reached the server
  };
  const std::vector<Case> cases = {
      {"with a key", "dsk-1", true, 2},
      {"without a key", std::nullopt, false, 1},
      {"with a blank key", " ", false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.clear_requests();
    cloud.clear_faults();
    Fault lost = Fault::lost_reply();
    lost.times = 1;
    cloud.add_fault("POST", "/once", lost);
    auto one = client();
    ASSERT_TRUE(request(one, Method::Get, "/thing").has_value());
    const std::size_t kept = cloud.connection_count();
    auto write = request(one, Method::Post, "/once", nlohmann::json::object(),
                         c.key ? std::optional<std::string_view>(*c.key) : std::nullopt);
    EXPECT_EQ(write.has_value(), c.answered)
        << (write ? write->dump() : api_error_text(write.error()));
    int sent = 0;
    for (const auto& r : cloud.requests()) sent += r.path == "/once" ? 1 : 0;
    EXPECT_EQ(sent, c.sent);
    if (!c.key || !c.answered) {
      EXPECT_GT(cloud.connection_count(), kept) << "the write went over a new connection";
    }
  }
}

TEST_F(Connection, AClientUsedByTwoThreadsAtOnceGivesEachItsOwnExchange) {
  std::mutex mutex;
  std::condition_variable changed;
  int waiting = 0;
  // Each request waits at the server until both are there.
  cloud.route("GET", "/together/{n}", [&](const fake::Request& r) {
    std::unique_lock lock(mutex);
    ++waiting;
    changed.notify_all();
    bool both = changed.wait_for(lock, std::chrono::seconds(20), [&] { return waiting >= 2; });
    return Reply::json(200, {{"n", r.params.at("n")}, {"both", both}});
  });
  auto shared = client();
  ASSERT_TRUE(request(shared, Method::Get, "/thing").has_value());
  std::vector<std::optional<nlohmann::json>> answers(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      auto value = request(shared, Method::Get, "/together/" + std::to_string(t));
      if (value) answers[static_cast<size_t>(t)] = *value;
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 2; ++t) {
    ASSERT_TRUE(answers[static_cast<size_t>(t)].has_value()) << t;
    EXPECT_EQ((*answers[static_cast<size_t>(t)])["n"], std::to_string(t));
    EXPECT_EQ((*answers[static_cast<size_t>(t)])["both"], true);
  }
  EXPECT_EQ(cloud.max_concurrent_requests(), 2u);
  // The kept connection is still the client's afterwards.
  const std::size_t before = cloud.connection_count();
  ASSERT_TRUE(request(shared, Method::Get, "/thing").has_value());
  ASSERT_TRUE(request(shared, Method::Get, "/thing").has_value());
  EXPECT_EQ(cloud.connection_count(), before);
}

}  // namespace
}  // namespace qzt::api
