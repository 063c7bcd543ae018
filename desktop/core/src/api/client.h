// The blocking HTTPS client of the cloud API, on libcurl.
//
// One ApiClient per operation (a sign-in, a sync pass, a return): it holds the
// base URL, the optional bearer token, the fixed settings and one connection
// to the server, which it keeps, with its TLS session, from one request to
// the next, so a sync pass of many rows pays for the handshakes once. Nothing
// is shared between clients. A connection that breaks or times out is
// dropped, and the next request opens a new one.
//
// A client serves one thread at a time: its requests go one after another.
// Should two threads send through one client at once, the second request
// goes over a connection of its own, made and closed for it, so misuse costs
// a handshake, never a mixed-up exchange.
//
// Nothing is retried behind the caller's back but for one case that libcurl
// handles itself: when a kept connection turns out closed before any byte of
// the answer arrived (mostly the server dropped it while it was idle, but it
// may have taken the request first), libcurl sends the request once more
// over a new connection. So only reads and writes with an idempotency key go
// over a kept connection: the server books such a write once however often
// it arrives, and answers the repeat as it answered the first. Any other
// write opens a new connection, on which libcurl never sends it twice.
//
//   http::init_http();                             // once, before any thread starts
//   set_app_info(version, load_install_id(dir));   // once, at start-up (install_id.h)
//   auto client = new_api_client(server_url, token);
//   auto me = request(client, Method::Get, "/auth/me");
//   if (!me) show(api_error_text(me.error()));
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "build_config.h"
#include "json/text_blocks.h"

namespace qzt::api {

// The reason of a request that abandon_on() gave up.
inline constexpr char kAbandonedText[] = "the request was given up: its session has ended";

// A failed call. Callers decide on the kind and the status; the user sees
// api_error_text().
struct ApiError {
  enum class Kind { Network, Http, Unexpected };

  Kind kind = Kind::Network;
  std::string message;  // Network, Unexpected: the reason; Http: the message shown
  uint16_t status = 0;  // Http: the HTTP status; 0 otherwise

  static ApiError network(std::string reason) { return {Kind::Network, std::move(reason), 0}; }
  static ApiError http(std::string message, uint16_t status) {
    return {Kind::Http, std::move(message), status};
  }
  static ApiError unexpected(std::string reason) {
    return {Kind::Unexpected, std::move(reason), 0};
  }
};

// "can't reach the server: ...", the server's message, or
// "the server sent something unexpected: ...".
std::string api_error_text(const ApiError& error);

template <class T>
using ApiResult = std::expected<T, ApiError>;

// The program version and installation id that every request carries.
struct AppInfo {
  std::string version;
  std::string install_id;
};

// Empty at first, filled at most once; reads never block.
class ClientIdentity {
 public:
  ClientIdentity() = default;
  ClientIdentity(const ClientIdentity&) = delete;
  ClientIdentity& operator=(const ClientIdentity&) = delete;
  ~ClientIdentity();

  // Fills the identity when it is still empty; true when this call filled it.
  bool set(std::string version, std::string install_id);
  // Null while empty.
  const AppInfo* get() const { return info_.load(std::memory_order_acquire); }

 private:
  std::atomic<const AppInfo*> info_{nullptr};
};

// The process-wide identity that requests read.
ClientIdentity& client_identity();
// Fills the process-wide identity; ignored once it is filled.
void set_app_info(std::string version, std::string install_id);

// "X-QZT-Platform": the build target's operating system and architecture.
std::string platform_string();

enum class Method { Get, Post, Put, Patch, Delete };
std::string_view method_name(Method method);

struct Timeouts {
  std::chrono::milliseconds connect{8000};  // connecting
  std::chrono::milliseconds whole{30000};   // the whole exchange
};

class ApiClient {
 public:
  ApiClient(ApiClient&&) noexcept;
  ApiClient& operator=(ApiClient&&) noexcept;
  ~ApiClient();

  const std::string& base_url() const { return base_url_; }
  const std::optional<std::string>& token() const { return token_; }
  const std::string& user_agent() const { return user_agent_; }
  const Timeouts& timeouts() const { return timeouts_; }
  // The largest answer body read, announced or received.
  std::uint64_t max_body() const { return max_body_; }
  // Set only by trust_test_ca().
  const std::optional<std::string>& test_ca_file() const { return test_ca_file_; }
  // The stop given to abandon_on(); abandoned() once it was requested.
  const std::stop_token& abandon_token() const { return abandon_; }
  bool abandoned() const { return abandon_.stop_requested(); }

 private:
  friend ApiClient new_api_client(std::string_view, std::optional<std::string>, Timeouts,
                                  std::uint64_t);
  friend void trust_test_ca(ApiClient&, const std::filesystem::path&);
  friend void abandon_on(ApiClient&, std::stop_token);
  friend class ConnectionLease;
  struct Connection;
  ApiClient();

  std::string base_url_;
  std::optional<std::string> token_;
  std::string user_agent_;
  Timeouts timeouts_;
  std::uint64_t max_body_ = 0;
  std::optional<std::string> test_ca_file_;
  std::stop_token abandon_;
  // The kept connection; requests through a const client use it too.
  std::unique_ptr<Connection> connection_;
};

// The cap on an answer body: the build setting QZT_API_MAX_BODY_BYTES, well
// above the largest catalog a shop sends (GET /products).
inline constexpr std::uint64_t kMaxAnswerBytes = build::kApiMaxBodyBytes;

// Every trailing "/" of the base URL is removed. The time-outs and the cap
// are fixed; only tests give shorter or smaller ones.
ApiClient new_api_client(std::string_view base_url, std::optional<std::string> token,
                         Timeouts timeouts = {}, std::uint64_t max_body = kMaxAnswerBytes);

// Tests only, so that they can serve the fake cloud over TLS with a
// certificate they make: the client trusts the certificates in `ca_file` in
// place of the system's. The program never calls it, and no setting or
// environment variable leads to it. It holds only for a server on this
// computer: with a base URL whose host is not a loopback address, every
// request fails with a Network error before anything is sent, so a CA file
// set by mistake can never make the client accept another server's
// certificate in the real cloud's name.
void trust_test_ca(ApiClient& client, const std::filesystem::path& ca_file);

// Once `stop` is requested the client's requests are given up: one under way
// ends at libcurl's next progress call (within about a second, also while
// it waits for the answer), and every later one fails before anything is
// sent, each as a Network failure with kAbandonedText. An answer already
// read in whole is still answered.
void abandon_on(ApiClient& client, std::stop_token stop);

// One request: the URL is the base URL followed by `path`. Sends the body as
// compact JSON when given. A 2xx answer is read as JSON (a blank body as
// null); any other status is an Http failure. An answer body, of any status,
// that is announced or received larger than the client's max_body() is not
// read on: the transfer stops there and the request fails as Unexpected,
// "the answer is larger than N bytes".
ApiResult<nlohmann::json> request(const ApiClient& client, Method method, std::string_view path,
                                  const std::optional<nlohmann::json>& body = std::nullopt,
                                  std::optional<std::string_view> idempotency_key = std::nullopt);
// As request(), with the answer read as a JSON list.
ApiResult<std::vector<nlohmann::json>> request_list(
    const ApiClient& client, Method method, std::string_view path,
    const std::optional<nlohmann::json>& body = std::nullopt,
    std::optional<std::string_view> idempotency_key = std::nullopt);
// request() under the name the push loop and the sale return use.
ApiResult<nlohmann::json> send_request(
    const ApiClient& client, Method method, std::string_view path,
    const std::optional<nlohmann::json>& body = std::nullopt,
    std::optional<std::string_view> idempotency_key = std::nullopt);
// As request() up to reading: the 2xx body as text, "null" when blank. The
// record calls read it with their record readers.
ApiResult<std::string> request_text(const ApiClient& client, Method method, std::string_view path,
                                    const std::optional<nlohmann::json>& body = std::nullopt,
                                    std::optional<std::string_view> idempotency_key = std::nullopt);
// The same text in blocks, for readers that free it as they go (the
// catalog pull's lists, json/elements.h).
ApiResult<json::TextBlocks> request_blocks(
    const ApiClient& client, Method method, std::string_view path,
    const std::optional<nlohmann::json>& body = std::nullopt,
    std::optional<std::string_view> idempotency_key = std::nullopt);

// The message of a refusal, from its body and status.
std::string http_error_message(std::string_view body, uint16_t status);

// The "msg" texts of a validation "detail" list, without "Value error, ".
std::vector<std::string> detail_messages(const nlohmann::json& list);

// The URL of `path` under `base_url`, or why it is refused: the path must begin
// with "/" and hold no control character or white space, and the URL must keep
// the base URL's scheme, host and port.
std::expected<std::string, std::string> confined_url(std::string_view base_url,
                                                     std::string_view path);

// True when `key` can go out as the "Idempotency-Key" of a write: not blank
// (spaces and tabs only, the empty text included), since a blank one would
// book the write again on every resend, and free of control characters but
// tab, which no header may carry.
bool usable_idempotency_key(std::string_view key);

// A write kept to be sent later (the push's queued rows), judged beforehand
// by what the client requires of it: its method when `method` is exactly
// "POST", "PUT", "PATCH" or "DELETE", every one of `paths` stays under
// `base_url` (confined_url) and the key is usable_idempotency_key(); else
// none.
std::optional<Method> sendable_write(std::string_view base_url, std::string_view method,
                                     std::span<const std::string_view> paths,
                                     std::string_view idempotency_key);

}  // namespace qzt::api
