// A fake of the cloud API for tests: an HTTP server on 127.0.0.1 with an
// ephemeral port (or an HTTPS one, with a test certificate), serving under
// the base path "/v1". Requests are matched against a route table (method
// and path pattern); every request received is logged with its headers in
// the order they arrived on the wire.
//
// The account, catalog and write endpoints are routed from the start; tests
// and later code add or replace routes with route() and answer(), most
// recently added first. Each endpoint can be switched to misbehave
// (add_fault), and the whole server can look down (set_offline).
//
// The write endpoints (POST /pos/sales, /pos/shifts/{shift}/cash-movements,
// /customers, /products, /products/{product}/stock-receipts and
// /products/{product}/stock-adjustments) need a valid token and book each
// write once per "Idempotency-Key": a repeated key is answered with the
// first answer and books nothing.
//
// A path that is not UTF-8 (as sent, or with its "%XX" read) is answered
// 400 before any route. A request line longer than httplib's limit is
// answered 414, and a head (line and headers) over 64 KiB 431, once that
// much is read: no more of it is read, and the connection is closed. Both
// are logged like every request.
//
// Paths outside the base path are the maker's site and downloads: routed
// with route_site(), and the release manifest and packages of the updater
// published with publish_update() and publish_download().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_certificate.h"

namespace qzt::fake {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as received.
struct Request {
  std::string method;
  std::string target;  // the request target as sent, query included
  std::string path;    // the target's path without the base path and query ("/auth/me");
                       // the whole path when it lies outside the base path
  std::string query;   // after "?", empty when none
  HeaderList headers;  // in the order received, names as sent
  std::string body;
  std::map<std::string, std::string> params;  // "{name}" segments of the matched route

  // The first value of a header, by name ignoring case.
  std::optional<std::string> header(std::string_view name) const;
  // The header names in the order received.
  std::vector<std::string> header_names() const;
  // The token of an "Authorization: Bearer ..." header.
  std::optional<std::string> bearer_token() const;
  // The body read as JSON; a JSON null when it is not JSON.
  nlohmann::json json() const;
};

// The text with each "%XX" read as the byte it names, as the server reads a
// path segment.
std::string percent_decoded(std::string_view text);

// What the server does with a request.
struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  HeaderList headers;
  std::chrono::milliseconds delay{0};  // wait this long before answering
  bool hang_up = false;                // close the connection without answering
  bool close_after = false;            // answer, then close the connection
  std::optional<std::string> raw;      // write these bytes as the whole answer, then close

  static Reply json(int status, const nlohmann::json& body);
  static Reply text(int status, std::string body, std::string content_type = "text/plain");
  static Reply empty(int status);  // no body (204, or a blank 200)
  static Reply closed();           // hang up without answering
  static Reply bytes(std::string raw);
};

using Handler = std::function<Reply(const Request&)>;

// One sale return the server booked.
struct SaleReturn {
  std::string transaction_id;  // the path's segment, decoded
  std::string reason;
};

// A switch on one endpoint: what it does in place of its usual answer.
struct Fault {
  std::optional<Reply> reply;          // answered in place of the endpoint's answer
  bool after_booking = false;          // with `reply`: the endpoint does its work first
  bool lose_reply = false;             // the endpoint does its work, then the server hangs up
  std::chrono::milliseconds delay{0};  // waited after the endpoint's work, before answering
  bool close_after = false;            // the endpoint answers, then the server closes
  bool announce_close = false;         // with close_after: saying "Connection: close"
  std::optional<std::string> key;      // only requests with this Idempotency-Key
  std::size_t times = 0;               // the next this many requests; 0: until cleared

  // `reply` instead of the endpoint: nothing is booked.
  static Fault answer(Reply reply);
  // 401 as for a revoked token, for this endpoint only; nothing is booked.
  static Fault revoked();
  // Books the write, then answers a 200 whose body is not JSON.
  static Fault not_json();
  // Books the write, then answers after `delay` (longer than the client's
  // time-out: the write is booked but the client never hears of it).
  static Fault slow(std::chrono::milliseconds delay);
  // Books the write, then closes the connection without answering.
  static Fault lost_reply();
  // The endpoint answers as usual, then the server closes the connection:
  // saying so in a "Connection: close" header when `announced`, else
  // silently, as a server drops a keep-alive connection it no longer wants.
  static Fault closes_connection(bool announced);
};

// One write a write endpoint booked.
struct Booking {
  std::string method;
  std::string path;  // under the base path, as requested ("/pos/sales")
  std::string key;   // its Idempotency-Key; empty when none was sent
  nlohmann::json body;
  nlohmann::json answer;  // the answer of its first request, given to every repeat
};

class FakeCloud {
 public:
  // The signed-in user's credentials that POST /auth/login-email accepts.
  static constexpr char kEmail[] = "owner@example.com";
  static constexpr char kPassword[] = "open sesame 42";
  static constexpr char kBasePath[] = "/v1";

  // Starts listening; aborts the test process when it cannot.
  FakeCloud();
  // The same over TLS with `certificate` (origin() is then "https://...").
  explicit FakeCloud(const TestCertificate& certificate);
  // On 127.0.0.1:`port`, for a stable address by hand (0: an ephemeral one,
  // as above). No other server may share the port: when it cannot be had,
  // for one already listening on it, this says so and exits with status 1.
  explicit FakeCloud(int port);
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  int port() const;
  std::string origin() const;    // "http://127.0.0.1:<port>", or https
  std::string base_url() const;  // origin() + "/v1"
  // The connections accepted so far. A connection serves requests one after
  // another (keep-alive) until the client or a fault closes it.
  std::size_t connection_count() const;

  // Routes `method` and `pattern` (under the base path; a segment "{name}"
  // matches any one segment) to `handler`, replacing a route of the same
  // method and pattern. Newer routes are tried first.
  void route(std::string method, std::string pattern, Handler handler);
  // Routes to a fixed reply.
  void answer(std::string method, std::string pattern, Reply reply);
  // Routes a path outside the base path ("/downloads/...", matched whole).
  void route_site(std::string method, std::string pattern, Handler handler);
  // The release manifest at "/downloads/desktop/update.json"; none: 404.
  void publish_update(std::optional<nlohmann::json> manifest);
  // A file served at `path` (outside the base path) as application/octet-stream.
  void publish_download(std::string path, std::string bytes);
  // origin() + path.
  std::string site_url(std::string_view path) const;

  // Drops a route; the default routes come back only with reset_routes().
  void unroute(const std::string& method, const std::string& pattern);
  void reset_routes();

  // Every request received so far, oldest first.
  std::vector<Request> requests() const;
  std::size_t request_count() const;
  void clear_requests();
  // The most requests that were being served at the same time.
  std::size_t max_concurrent_requests() const;

  // Switches the endpoint of `method` and `pattern` (a pattern given to
  // route()) for requests that match the fault; the newest matching fault
  // applies. A fault with `times` is dropped once used up.
  void add_fault(std::string method, std::string pattern, Fault fault);
  void clear_faults();
  // While offline every request is logged and its connection closed without
  // an answer, as a server that is down or unreachable.
  void set_offline(bool offline);

  // The writes booked so far, oldest first; those of one path.
  std::vector<Booking> bookings() const;
  std::vector<Booking> bookings_at(std::string_view path) const;
  // Called on the serving thread when a request has arrived, before it is
  // handled, and after a write is booked, before it is answered (tests act
  // at those moments); none: nothing is called.
  void on_request(std::function<void(const Request&)> hook);
  void on_booked(std::function<void(const Booking&)> hook);
  // Called on the serving thread with each request and the reply it gets,
  // once that is decided (after any delay), before it is sent: the program's
  // log of what it received.
  void on_answer(std::function<void(const Request&, const Reply&)> hook);

  // Accounts: one user, a few businesses, bearer tokens that can be revoked.
  const nlohmann::json& user() const { return user_; }
  // The businesses as full records (the fields of an active business).
  std::vector<nlohmann::json> businesses() const;
  void set_businesses(std::vector<nlohmann::json> businesses);
  std::optional<std::string> active_business_id() const;
  void set_active_business(std::optional<std::string> id);
  // A fresh valid token, as sign-in would give.
  std::string issue_token();
  void revoke_token(const std::string& token);
  // True when the request carries a valid, unrevoked bearer token.
  bool authorized(const Request& request) const;
  // The answer to a request without a valid token.
  Reply unauthorized(const Request& request) const;
  // GET /auth/me's body: the user with the active business or null.
  nlohmann::json session_json() const;
  // A second user, never signed in here: while set_me_names_other_user(true),
  // GET /auth/me (with a valid token) names this user in place of user(), as
  // a server that mixed up its sessions.
  static nlohmann::json other_user();
  void set_me_names_other_user(bool on);

  // The active business's catalog and till settings, each route needing a
  // valid token: GET /products and GET /customers answer their list,
  // GET /businesses/balances {"locations": [...]}, GET /pos/workspace the
  // object as set. All start empty ({"cash_rounding_minor": 0} for the
  // workspace).
  void set_products(std::vector<nlohmann::json> products);
  void set_customers(std::vector<nlohmann::json> customers);
  void set_locations(std::vector<nlohmann::json> locations);
  void set_workspace(nlohmann::json workspace);

  // POST /pos/sales/{transaction}/return, needing a valid token and a
  // "reason" text (else 422), books the return of that transaction once
  // (a second one is 409) and answers 200 with the booking; it takes no
  // idempotency key, and add_fault switches it like every endpoint.
  std::vector<SaleReturn> sale_returns() const;

 private:
  struct Route {
    std::string method;
    std::string pattern;
    Handler handler;
    bool site = false;  // outside the base path
  };
  class Server;
  FakeCloud(std::unique_ptr<Server> server, int port);

  struct SwitchedRoute {
    std::string method;
    std::string pattern;
    Fault fault;
  };

  Reply dispatch(Request& request);
  // Logs a request whose head was too long to read (414 for its line, 431
  // for the whole head) with what was read of its line, and makes the
  // answer's bytes.
  std::string refuse_head(int status, std::string_view line);
  std::optional<Fault> take_fault(const Request& request);
  // Books a write once per idempotency key; `make` gives the first answer
  // from the request and the booking's number.
  Reply book(const Request& request, int status,
             const std::function<nlohmann::json(const Request&, uint64_t number)>& make);
  void add_account_routes();
  void add_catalog_routes();
  void add_return_routes();
  void add_write_routes();

  std::unique_ptr<Server> server_;
  std::thread listener_;
  int port_ = 0;

  mutable std::mutex mutex_;  // guards everything below
  std::vector<Route> routes_;
  std::vector<Request> log_;
  nlohmann::json user_;
  std::vector<nlohmann::json> businesses_;
  std::optional<std::string> active_business_;
  std::map<std::string, bool> tokens_;  // token -> revoked
  uint64_t next_token_ = 1;
  std::vector<nlohmann::json> products_, customers_, locations_;
  nlohmann::json workspace_;
  std::vector<SaleReturn> sale_returns_;
  std::vector<SwitchedRoute> faults_;
  bool offline_ = false;
  bool me_names_other_user_ = false;
  std::size_t in_flight_ = 0, max_in_flight_ = 0;
  std::vector<Booking> bookings_;
  std::map<std::string, std::size_t> booked_keys_;  // idempotency key -> index in bookings_
  uint64_t sales_booked_ = 0;
  std::function<void(const Request&)> on_request_;
  std::function<void(const Booking&)> on_booked_;
  std::function<void(const Request&, const Reply&)> on_answer_;
};

}  // namespace qzt::fake
