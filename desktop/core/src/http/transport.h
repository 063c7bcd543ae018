// The libcurl transport that every HTTP exchange of the program shares, the
// API client's and the interface's own requests: libcurl's set-up, the safety
// options, the header lines and which header values may go out, how a method
// and a body are handed to libcurl, the cap on an answer body, and the text
// of a failure. Each caller adds what is its own on top (its proxy rule, the
// time-outs after connecting, a kept or a fresh connection, the callbacks
// that take the answer and where they keep it).
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qzt::http {

// Initialises libcurl. Start-up calls it before any thread starts; tests call
// it in their set-up. Later calls do nothing.
void init_http();

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// The header lines of one request, in the order added, for
// CURLOPT_HTTPHEADER. Stops the process when libcurl cannot allocate a line.
class HeaderLines {
 public:
  // "Name: value"; a blank value (nothing but spaces and tabs) as "Name;",
  // the form in which libcurl sends a header empty rather than leave it out.
  void add(std::string_view name, std::string_view value);
  // A line as it stands, such as "Expect:" (a header libcurl then leaves out).
  void add_line(const std::string& line);
  curl_slist* get() const { return list_.get(); }

 private:
  struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };
  std::unique_ptr<curl_slist, SlistDeleter> list_;
};

// On a handle with every option at its default: the TLS peer and host name
// verified, only http and https, no redirect followed by libcurl (a 3xx is
// the caller's answer), no signals (requests run on many threads), and the
// connect time-out. False when libcurl refuses one.
bool set_shared_options(CURL* handle, std::chrono::milliseconds connect);

// The method (upper case) and the body, which must outlive the exchange:
//   - GET without a body: a plain GET; HEAD without a body: no answer body;
//   - a body, or a POST, PUT or PATCH without one (still sent with
//     "Content-Length: 0"): the body as POST data under `method`; unless
//     the request carries its own type (`typed`), an empty "Content-Type:"
//     line is added to `headers`, so that libcurl makes up no form type;
//   - any other method without a body: by its name.
// False when libcurl refuses an option.
bool set_method(CURL* handle, std::string_view method, const std::string* body, bool typed,
                HeaderLines& headers);

// The cap on an answer body, kept by a write callback as the pieces arrive.
// At the first piece it reads the length the answer announces
// (Content-Length); a piece that would take the body past `max`, or any
// piece of an answer announced larger, is refused, and the callback then
// answers 0 so that the transfer ends there.
class BodyCap {
 public:
  BodyCap(CURL* handle, std::uint64_t max) : handle_(handle), max_(max) {}

  // True when `n` more bytes after the `so_far` kept stay within the cap;
  // false (and too_large() from then on) when they do not.
  bool admit(std::uint64_t so_far, std::size_t n);
  // The announced length, read at the first piece; none without one.
  const std::optional<std::uint64_t>& announced() const { return announced_; }
  bool too_large() const { return too_large_; }

 private:
  CURL* handle_ = nullptr;
  std::uint64_t max_ = 0;
  std::optional<std::uint64_t> announced_;
  bool looked_ = false;
  bool too_large_ = false;
};

// True when a header value holds no control character but tab: the API
// client and fetch() refuse to send any other, before anything goes out.
bool valid_header_value(std::string_view value);

// A failure of libcurl: its code, the operating system's errno of the
// connection (0 when none) and libcurl's own detailed text (may be empty).
struct TransportFailure {
  CURLcode code = CURLE_OK;
  int os_errno = 0;
  std::string detail;
};

// "it took too long to answer" for any time-out (tested first), "the
// server's name was not found" for a name that does not resolve, "no
// connection" for any other failure to connect, else libcurl's own text.
std::string transport_error_text(const TransportFailure& failure);

}  // namespace qzt::http
