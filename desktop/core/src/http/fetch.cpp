/*
 * Performs an HTTP request through libcurl and follows redirects itself, one exchange per hop.
 * fetch checks the method and headers once, then for each address asks the caller's rule, runs the
 * exchange, and either returns the answer or works out the next address, method, headers and body.
 * Each exchange uses a new curl handle and gathers its answer through two callbacks that share one
 * Exchange object. Failures come back as a FetchError whose kind tells refusals, network trouble,
 * oversized answers and too many redirects apart.
 */
#include "http/fetch.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

#include "http/transport.h"

namespace qzt::http {

namespace {

FetchError refused(std::string message) { return {FetchError::Kind::Refused, std::move(message)}; }

// Folds ASCII letters only, so the result does not depend on the locale.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return low(x) == low(y);
         });
}

// RFC 9110 token characters.
bool is_token(std::string_view text) {
  // all_of is true for an empty range, so empty text needs its own test.
  if (text.empty()) return false;
  constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  return std::all_of(text.begin(), text.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kExtra.find(c) != std::string_view::npos;
  });
}

// Upper-cases the method in place, which lets fetch compare it exactly with "HEAD" and "POST"
// later. One call covers all hops, because redirects only remove headers and can only change the
// method to GET.
std::expected<void, FetchError> check_request(std::string& method, const Headers& headers) {
  if (!is_token(method)) return std::unexpected(refused("the method is not a valid HTTP method"));
  for (char& c : method) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  if (method == "CONNECT" || method == "TRACE" || method == "TRACK") {
    return std::unexpected(refused(fmt::format("the method {} is not allowed", method)));
  }
  for (const Header& h : headers) {
    if (!is_token(h.name)) return std::unexpected(refused("a header name is not valid"));
    if (!valid_header_value(h.value)) {
      return std::unexpected(
          refused(fmt::format("the value of header {} holds a control character", h.name)));
    }
    // These describe the connection and the framing of the body, which the client works out
    // itself; a caller's value could contradict them.
    for (std::string_view own : {"Host", "Content-Length", "Transfer-Encoding", "Connection"}) {
      if (iequals(h.name, own)) {
        return std::unexpected(
            refused(fmt::format("the header {} is set by the client itself", own)));
      }
    }
  }
  return {};
}

// The end also loses "\r" and "\n", because curl passes header lines with their line ending.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// What one exchange collects while it runs.
struct Exchange {
  // Borrowed from exchange, so that on_body can ask for the status during the transfer.
  CURL* curl = nullptr;
  BodyCap cap{nullptr, 0};
  Headers headers;
  std::string body;
  // Records that on_body stopped the transfer itself, since curl reports that only as a general
  // write error.
  bool excess = false;
  const ProgressFn* progress = nullptr;
};

// curl calls this once per complete header line, and returning any other count would end the
// transfer. Lines without a colon, such as the blank one that closes the headers, are passed over.
size_t on_header(char* data, size_t size, size_t count, void* p) {
  auto* x = static_cast<Exchange*>(p);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    x->headers.clear();  // a new answer (after 100 Continue)
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    x->headers.push_back(
        {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  return size * count;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t on_body(char* data, size_t size, size_t count, void* p) {
  auto* x = static_cast<Exchange*>(p);
  const size_t n = size * count;
  // Returning 0 for a piece that holds bytes makes curl abort the transfer.
  if (!x->cap.admit(x->body.size(), n)) return 0;
  const std::optional<std::uint64_t>& announced = x->cap.announced();
  // With 100 bytes announced and 90 held, a piece of 20 is refused whole and nothing of it is
  // appended.
  if (announced && x->body.size() + n > *announced) {
    x->excess = true;
    return 0;
  }
  x->body.append(data, n);
  long status = 0;
  curl_easy_getinfo(x->curl, CURLINFO_RESPONSE_CODE, &status);
  // The body of a redirect is not the content asked for, so it does not count as progress.
  if (x->progress && *x->progress && !is_redirect(status)) {
    (*x->progress)(Progress{x->body.size(), announced});
  }
  return n;
}

// The first match wins when a name is repeated.
std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

// One hop's request. The pointers refer to objects held by fetch, which must outlive the exchange
// call.
struct Step {
  std::string method;
  const CURLU* url;
  const Headers* headers;
  const std::optional<std::string>* body;
};

std::expected<Response, FetchError> exchange(const Step& step, const Limits& limits,
                                             const ProgressFn& progress) {
  CurlHandle curl(curl_easy_init());
  if (!curl) std::abort();
  CURL* h = curl.get();
  Exchange x;
  x.curl = h;
  x.cap = BodyCap(h, limits.max_body);
  x.progress = &progress;
  // Zeroed, so it reads as an empty string when curl fails without writing a message.
  std::array<char, CURL_ERROR_SIZE> error_text{};

  HeaderLines list;
  bool has_type = false;
  bool has_agent = false;
  for (const Header& header : *step.headers) {
    if (iequals(header.name, "Content-Type")) has_type = true;
    if (iequals(header.name, "User-Agent")) has_agent = true;
    list.add(header.name, header.value);
  }
  list.add_line("Expect:");  // no 100-continue round for large bodies

  bool ok = curl_easy_setopt(h, CURLOPT_CURLU, step.url) == CURLE_OK;
  ok &= set_shared_options(h, limits.connect);
  ok &= curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK;
  if (limits.whole) {
    ok &= curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.whole->count())) ==
          CURLE_OK;
  }
  // Together with the next option this ends a transfer that stays below 1 byte per second for the
  // stall time. curl takes whole seconds, so a count of 2500 becomes 2 and 400 is raised to 1,
  // because 0 would switch the check off.
  ok &= curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(std::max<long long>(1, limits.stall.count() / 1000))) ==
        CURLE_OK;
  if (is_local_http(step.url)) ok &= curl_easy_setopt(h, CURLOPT_NOPROXY, "*") == CURLE_OK;
  // Lets curl refuse an answer by its announced size; on_body's cap covers bodies whose size is
  // not known beforehand.
  ok &= curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body)) ==
        CURLE_OK;
  if (!has_agent && !limits.user_agent.empty()) {
    ok &= curl_easy_setopt(h, CURLOPT_USERAGENT, limits.user_agent.c_str()) == CURLE_OK;
  }
  ok &= curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text.data()) == CURLE_OK;
  ok &= curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK;
  ok &= curl_easy_setopt(h, CURLOPT_HEADERDATA, &x) == CURLE_OK;
  ok &= curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
  ok &= curl_easy_setopt(h, CURLOPT_WRITEDATA, &x) == CURLE_OK;

  const std::optional<std::string>& body = *step.body;
  ok &= set_method(h, step.method, body ? &*body : nullptr, has_type, list);
  ok &= curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get()) == CURLE_OK;
  // A refused option could mean a request without one of its limits, so the process ends rather
  // than send it.
  if (!ok) std::abort();

  CURLcode rc = curl_easy_perform(h);
  // The specific reasons are tested before rc, because a stop made by on_body appears there only
  // as a write error and would hide the cause.
  if (x.cap.too_large() || rc == CURLE_FILESIZE_EXCEEDED) {
    return std::unexpected(
        FetchError{FetchError::Kind::TooLarge,
                   fmt::format("the answer is larger than {} bytes", limits.max_body)});
  }
  if (x.excess) {
    return std::unexpected(
        FetchError{FetchError::Kind::Network, "the server sent more bytes than it announced"});
  }
  if (rc != CURLE_OK) {
    long os_errno = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
    TransportFailure failure{rc, static_cast<int>(os_errno), error_text.data()};
    return std::unexpected(
        FetchError{FetchError::Kind::Network, transport_error_text(failure)});
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  Response response;
  response.status = static_cast<int>(status);
  // The address of this hop, so after redirects the caller sees where the answer really came from.
  response.url = url_text(step.url);
  response.headers = std::move(x.headers);
  response.body = std::move(x.body);
  return response;
}

}  // namespace

std::expected<Response, FetchError> fetch(const Request& request, const UrlRule& rule,
                                          const Limits& limits, const ProgressFn& progress) {
  init_http();
  std::string method = request.method.empty() ? std::string("GET") : request.method;
  if (auto ok = check_request(method, request.headers); !ok) return std::unexpected(ok.error());
  auto parsed = parse_url(request.url);
  if (!parsed) return std::unexpected(refused(parsed.error()));
  Url url = std::move(*parsed);
  Headers headers = request.headers;
  std::optional<std::string> body = request.body;

  for (int redirects = 0;; ++redirects) {
    // Asked before every hop, the first included, so an allowed address cannot redirect to one
    // that the rule refuses.
    if (rule) {
      if (auto allowed = rule(url.get()); !allowed)
        return std::unexpected(refused(allowed.error()));
    }
    auto answer = exchange(Step{method, url.get(), &headers, &body}, limits, progress);
    if (!answer) return answer;
    std::optional<std::string> location = find_header(answer->headers, "Location");
    // A redirect status without a Location header gives nowhere to go and is returned as the
    // answer.
    if (!is_redirect(answer->status) || !location) return answer;
    // `redirects` counts the hops already followed: with a limit of 5 the sixth redirect fails,
    // and with 0 the first one does.
    if (redirects >= limits.max_redirects) {
      return std::unexpected(
          FetchError{FetchError::Kind::TooManyRedirects,
                     fmt::format("more than {} redirects", limits.max_redirects)});
    }
    auto next = resolve_url(url.get(), *location);
    if (!next) return std::unexpected(refused(next.error()));
    // A 303 after PUT becomes GET, while a 301 after PUT stays PUT. 307 and 308 keep both method
    // and body.
    const bool to_get = (answer->status == 303 && method != "HEAD") ||
                        ((answer->status == 301 || answer->status == 302) && method == "POST");
    if (to_get) {
      method = "GET";
      body.reset();
      // The type described the body that was just dropped.
      std::erase_if(headers, [](const Header& h) { return iequals(h.name, "Content-Type"); });
    }
    // Credentials given for one origin must not reach another. They leave the working copy for
    // good, so a later hop back to the first origin goes without them too.
    if (!same_origin(url.get(), next->get())) {
      std::erase_if(headers, [](const Header& h) {
        return iequals(h.name, "Authorization") || iequals(h.name, "Cookie") ||
               iequals(h.name, "Proxy-Authorization");
      });
    }
    // Replaced last, because resolving the location and comparing origins both need the old
    // address.
    url = std::move(*next);
  }
}

}  // namespace qzt::http
