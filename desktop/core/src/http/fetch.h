// One HTTP exchange for the interface's own requests and the updater's
// downloads, on libcurl: the URL rule checked on the parsed URL before each
// request, redirects followed by hand (each Location checked, five at most),
// no proxy for the local machine, an answer body above the cap stopped.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http/url.h"

namespace qzt::http {

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};
using Headers = std::vector<Header>;

struct Request {
  std::string method = "GET";  // as given; sent in upper case
  std::string url;
  Headers headers;  // in order; a name given twice is sent twice
  std::optional<std::string> body;
};

struct Response {
  int status = 0;
  std::string url;  // the final address, after redirects
  Headers headers;  // of the final answer, in the order received
  std::string body;
};

struct Limits {
  std::chrono::milliseconds connect{8000};
  // The whole exchange; none for downloads that may take long, which are
  // stopped instead when fewer than one byte per second arrives for `stall`.
  std::optional<std::chrono::milliseconds> whole{std::chrono::milliseconds(30000)};
  std::chrono::milliseconds stall{30000};
  std::uint64_t max_body = 32ull << 20;
  int max_redirects = 5;
  std::string user_agent;  // sent when the request gives none
};

struct Progress {
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;  // the announced Content-Length
};
// Called on the requesting thread as body bytes arrive.
using ProgressFn = std::function<void(const Progress& progress)>;

// Where a request may go: nothing, or the reason it is refused.
using UrlRule = std::function<std::expected<void, std::string>(const CURLU* url)>;

struct FetchError {
  enum class Kind {
    Refused,           // the URL rule or the request's own form
    TooManyRedirects,  // more than Limits::max_redirects
    TooLarge,          // the body (announced or received) passes max_body
    Network,           // connecting, TLS, a time-out, a cut-off answer
  };
  Kind kind = Kind::Network;
  std::string message;  // names no header value and no path
};

// Sends the request and answers the final response, whatever its status. A
// 301, 302 or 303 to a POST (and a 303 to anything but HEAD) goes on as GET
// without the body; 307 and 308 keep the method and the body. A redirect
// to another origin drops Authorization, Cookie and Proxy-Authorization.
// Header names must be tokens and values free of control characters (tab
// allowed); Host, Content-Length, Transfer-Encoding and Connection are the
// client's own and refused.
std::expected<Response, FetchError> fetch(const Request& request, const UrlRule& rule,
                                          const Limits& limits, const ProgressFn& progress = {});

}  // namespace qzt::http
