#include "api/client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <netinet/in.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include "build_config.h"
#include "http/transport.h"
#include "http/url.h"
#include "json/json.h"
#include "json/text_blocks.h"
#include "text/unicode.h"

namespace qzt::api {
namespace {

[[noreturn]] void die(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

// Parses base + path and checks that it stays on the base URL's server.
std::expected<http::Url, std::string> confined(std::string_view base_url, std::string_view path) {
  if (!path.starts_with('/')) return std::unexpected("the request path must begin with \"/\"");
  for (std::string_view rest = path; !rest.empty();) {
    Utf8Char c = decode_utf8_char(rest);
    if (!c.valid) return std::unexpected("the request path is not valid UTF-8");
    auto cp = static_cast<UChar32>(c.code_point);
    if (u_charType(cp) == U_CONTROL_CHAR || u_isUWhiteSpace(cp)) {
      return std::unexpected("the request path holds a control character or white space");
    }
    rest.remove_prefix(c.length);
  }
  http::Url base(curl_url());
  http::Url full(curl_url());
  if (!base || !full) die("HTTP client builds with static settings");
  if (auto rc = curl_url_set(base.get(), CURLUPART_URL, std::string(base_url).c_str(), 0);
      rc != CURLUE_OK) {
    return std::unexpected(fmt::format("bad server address: {}", curl_url_strerror(rc)));
  }
  std::string joined = fmt::format("{}{}", base_url, path);
  if (auto rc = curl_url_set(full.get(), CURLUPART_URL, joined.c_str(), 0); rc != CURLUE_OK) {
    return std::unexpected(fmt::format("bad URL: {}", curl_url_strerror(rc)));
  }
  auto same = [&](CURLUPart part, unsigned flags) {
    auto a = http::url_part(base.get(), part, flags);
    auto b = http::url_part(full.get(), part, flags);
    return a && b && *a == *b;
  };
  if (!same(CURLUPART_SCHEME, 0) || !same(CURLUPART_HOST, 0) ||
      !same(CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
    return std::unexpected("the request URL leaves the server's address");
  }
  return full;
}

// The server's address as a failed request names it: the base URL without
// a user name or password it may hold.
std::string shown_address(std::string_view base_url) {
  http::Url url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(base_url).c_str(), 0) != CURLUE_OK) {
    return std::string(base_url);
  }
  curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_OPTIONS, nullptr, 0);
  return http::url_part(url.get(), CURLUPART_URL).value_or(std::string(base_url));
}

// Any name or address of this computer: "localhost" or a name under it, an
// address in 127.0.0.0/8, or ::1 (also as an IPv4-mapped address), as the
// URL API gives the host. Wider than where plain http may go
// (http::is_local_http): it decides only that no proxy stands between, and
// where a test CA holds.
bool names_this_computer(std::string_view host) {
  std::string name = ascii_lower(host);
  if (name.ends_with('.')) name.pop_back();
  if (name == "localhost" || name.ends_with(".localhost")) return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, name.c_str(), &v6) != 1) return false;
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  }
  return false;
}

// Plain HTTP is allowed only because it never leaves this computer, so it
// never goes through a proxy, and nor does any request to a loopback
// address: a proxy from the environment (http_proxy, ALL_PROXY, ...) would
// otherwise see the password and the token in the clear and answer in the
// server's place. HTTPS to another host keeps the configured proxy, which
// sees only the tunnel's CONNECT.
bool bypasses_proxy(CURLU* url) {
  auto scheme = http::url_part(url, CURLUPART_SCHEME);
  auto host = http::url_part(url, CURLUPART_HOST);
  return !scheme || !host || *scheme != "https" || names_this_computer(*host);
}

bool on_this_computer(CURLU* url) {
  auto host = http::url_part(url, CURLUPART_HOST);
  return host && names_this_computer(*host);
}

// The answer body as it arrives, up to the cap.
struct AnswerBody {
  http::BodyCap cap;
  json::TextBlocks text;
};

// Past the cap the transfer stops at once (answering fewer bytes than given
// aborts it), so no more of the answer is read. The body is kept in blocks,
// the first sized to an announced length, so that it is never copied to
// grow and a reader can free what it has read.
size_t append_body(char* data, size_t size, size_t count, void* out) {
  auto* body = static_cast<AnswerBody*>(out);
  const size_t n = size * count;
  if (!body->cap.admit(body->text.size(), n)) return 0;
  const std::optional<std::uint64_t>& announced = body->cap.announced();
  if (body->text.size() == 0 && announced && *announced > 0) body->text.expect(*announced);
  body->text.append(std::string_view(data, n));
  return n;
}

// Whether the body is nothing but Unicode white space, as trim_white_space()
// judges the whole text. An ASCII byte outside it settles it at once; only a
// body of white space and non-ASCII bytes is joined to be decoded.
bool blank(const json::TextBlocks& text) {
  for (std::size_t i = 0; i < text.block_count(); ++i) {
    for (const char c : text.block(i)) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x80 && byte != ' ' && (byte < '\t' || byte > '\r')) return false;
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < text.block_count(); ++i) joined += text.block(i);
  return trim_white_space(joined).empty();
}

// libcurl's progress call: non-zero ends the transfer.
int give_up_when_stopped(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

ApiResult<nlohmann::json> parse_answer(std::string_view text) {
  auto value = json::parse_value(text);
  if (!value) return std::unexpected(ApiError::unexpected(std::move(value.error().message)));
  return std::move(*value);
}

}  // namespace

std::string api_error_text(const ApiError& error) {
  switch (error.kind) {
    case ApiError::Kind::Network:
      return fmt::format("can't reach the server: {}", error.message);
    case ApiError::Kind::Http:
      return error.message;
    case ApiError::Kind::Unexpected:
      return fmt::format("the server sent something unexpected: {}", error.message);
  }
  return error.message;
}

ClientIdentity::~ClientIdentity() { delete info_.load(std::memory_order_acquire); }

bool ClientIdentity::set(std::string version, std::string install_id) {
  auto* info = new AppInfo{std::move(version), std::move(install_id)};
  const AppInfo* empty = nullptr;
  if (info_.compare_exchange_strong(empty, info, std::memory_order_acq_rel)) return true;
  delete info;
  return false;
}

ClientIdentity& client_identity() {
  // Never destroyed: requests may still read it while the process exits.
  static auto* identity = new ClientIdentity;
  return *identity;
}

void set_app_info(std::string version, std::string install_id) {
  client_identity().set(std::move(version), std::move(install_id));
}

std::string platform_string() { return fmt::format("{}-{}", build::kOsName, build::kArchName); }

std::string_view method_name(Method method) {
  switch (method) {
    case Method::Get:
      return "GET";
    case Method::Post:
      return "POST";
    case Method::Put:
      return "PUT";
    case Method::Patch:
      return "PATCH";
    case Method::Delete:
      return "DELETE";
  }
  return "GET";
}

// A libcurl handle kept between requests: it holds the open connection and
// the TLS session (and the name look-ups) from one request to the next.
struct ApiClient::Connection {
  std::array<char, CURL_ERROR_SIZE> error_text{};  // declared first: outlives the handle
  http::CurlHandle handle;
  std::atomic<bool> in_use{false};
};

ApiClient::ApiClient() : connection_(std::make_unique<Connection>()) {}
ApiClient::ApiClient(ApiClient&&) noexcept = default;
ApiClient& ApiClient::operator=(ApiClient&&) noexcept = default;
ApiClient::~ApiClient() = default;

// The client's connection for one request; while another thread holds it
// (or the client was moved from), one of this request's own, closed at the
// end.
class ConnectionLease {
 public:
  explicit ConnectionLease(const ApiClient& client) {
    ApiClient::Connection* kept = client.connection_.get();
    if (kept != nullptr && !kept->in_use.exchange(true, std::memory_order_acquire)) {
      held_ = kept;
    } else {
      own_ = std::make_unique<ApiClient::Connection>();
      held_ = own_.get();
    }
  }
  // Every option goes back to its default (the kept connection, the TLS
  // session and the name look-ups stay), so the next request finds nothing
  // of this one (method, body, headers, time-outs), and nothing points into
  // this request's memory.
  ~ConnectionLease() {
    if (held_->handle) curl_easy_reset(held_->handle.get());
    if (!own_) held_->in_use.store(false, std::memory_order_release);
  }
  ConnectionLease(const ConnectionLease&) = delete;
  ConnectionLease& operator=(const ConnectionLease&) = delete;

  // The handle, every option at its default; the request sets all it needs.
  CURL* start_request() {
    if (!held_->handle) {
      held_->handle.reset(curl_easy_init());
      if (!held_->handle) die("HTTP client builds with static settings");
    }
    held_->error_text[0] = '\0';
    return held_->handle.get();
  }
  char* error_text() { return held_->error_text.data(); }
  // After a transport failure the connection may be broken: it is closed,
  // and the next request opens a new one.
  void drop_connection() { held_->handle.reset(); }

 private:
  ApiClient::Connection* held_ = nullptr;
  std::unique_ptr<ApiClient::Connection> own_;
};

ApiClient new_api_client(std::string_view base_url, std::optional<std::string> token,
                         Timeouts timeouts, std::uint64_t max_body) {
  http::init_http();
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  ApiClient client;
  client.base_url_ = std::string(base_url);
  client.token_ = std::move(token);
  const AppInfo* info = client_identity().get();
  client.user_agent_ = fmt::format("QZT-Desktop/{}", info != nullptr ? info->version : "0.0.0");
  client.timeouts_ = timeouts;
  client.max_body_ = max_body;
  return client;
}

void trust_test_ca(ApiClient& client, const std::filesystem::path& ca_file) {
  client.test_ca_file_ = ca_file.string();
}

void abandon_on(ApiClient& client, std::stop_token stop) { client.abandon_ = std::move(stop); }

std::expected<std::string, std::string> confined_url(std::string_view base_url,
                                                     std::string_view path) {
  auto url = confined(base_url, path);
  if (!url) return std::unexpected(url.error());
  auto text = http::url_part(url->get(), CURLUPART_URL);
  if (!text) return std::unexpected("bad URL");
  return *text;
}

bool usable_idempotency_key(std::string_view key) {
  return key.find_first_not_of(" \t") != std::string_view::npos && http::valid_header_value(key);
}

std::optional<Method> sendable_write(std::string_view base_url, std::string_view method,
                                     std::span<const std::string_view> paths,
                                     std::string_view idempotency_key) {
  std::optional<Method> write;
  for (Method m : {Method::Post, Method::Put, Method::Patch, Method::Delete}) {
    if (method_name(m) == method) write = m;
  }
  if (!write || !usable_idempotency_key(idempotency_key)) return std::nullopt;
  for (std::string_view path : paths) {
    if (!confined_url(base_url, path)) return std::nullopt;
  }
  return write;
}

ApiResult<json::TextBlocks> request_blocks(const ApiClient& client, Method method,
                                          std::string_view path,
                                          const std::optional<nlohmann::json>& body,
                                          std::optional<std::string_view> idempotency_key) {
  std::stop_token abandon = client.abandon_token();
  if (abandon.stop_requested()) return std::unexpected(ApiError::network(kAbandonedText));
  auto url = confined(client.base_url(), path);
  if (!url) return std::unexpected(ApiError::network(url.error()));
  if (client.test_ca_file() && !on_this_computer(url->get())) {
    return std::unexpected(
        ApiError::network("a test CA file is set for a server that is not on this computer"));
  }

  std::vector<std::pair<std::string_view, std::string>> headers;
  headers.emplace_back("X-QZT-Platform", platform_string());
  if (const AppInfo* info = client_identity().get()) {
    headers.emplace_back("X-QZT-Install", info->install_id);
  }
  if (idempotency_key) headers.emplace_back("Idempotency-Key", std::string(*idempotency_key));
  if (client.token()) headers.emplace_back("Authorization", "Bearer " + *client.token());
  std::optional<std::string> payload;
  if (body) {
    payload = json::write_value(*body);
    headers.emplace_back("Content-Type", "application/json");
  }
  // libcurl would pass a line break through and split the header; refuse it
  // here, before anything is sent. No value is echoed: it may be a token.
  if (!http::valid_header_value(client.user_agent())) {
    return std::unexpected(ApiError::network("invalid HTTP header value for User-Agent"));
  }
  http::HeaderLines list;
  for (const auto& [name, value] : headers) {
    if (!http::valid_header_value(value)) {
      return std::unexpected(
          ApiError::network(fmt::format("invalid HTTP header value for {}", name)));
    }
    list.add(name, value);
  }

  ConnectionLease lease(client);
  CURL* h = lease.start_request();
  AnswerBody answer{http::BodyCap(h, client.max_body()), json::TextBlocks()};
  bool ok = curl_easy_setopt(h, CURLOPT_CURLU, url->get()) == CURLE_OK;
  ok &= http::set_shared_options(h, client.timeouts().connect);
  // An empty proxy also overrides every proxy variable of the environment.
  if (bypasses_proxy(url->get())) ok &= curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK;
  if (client.test_ca_file()) {
    ok &= curl_easy_setopt(h, CURLOPT_CAINFO, client.test_ca_file()->c_str()) == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_CAPATH, nullptr) == CURLE_OK;
  }
  // One connection per client: a new one replaces the one kept before.
  ok &= curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L) == CURLE_OK;
  // libcurl sends a request once more over a new connection when a kept one
  // turns out closed before any byte of the answer arrived. For a read, or a
  // write that the server books once per key, that is harmless; any other
  // write goes over a new connection, where libcurl never does it.
  const bool resendable =
      method == Method::Get || (idempotency_key && !trim_white_space(*idempotency_key).empty());
  if (!resendable) ok &= curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(client.timeouts().whole.count())) == CURLE_OK;
  ok &= curl_easy_setopt(h, CURLOPT_USERAGENT, client.user_agent().c_str()) == CURLE_OK;
  ok &= curl_easy_setopt(h, CURLOPT_ERRORBUFFER, lease.error_text()) == CURLE_OK;
  ok &= curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body) == CURLE_OK;
  ok &= curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer) == CURLE_OK;
  // An announced length above the cap is refused before any byte is read.
  ok &=
      curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                       static_cast<curl_off_t>(std::min<std::uint64_t>(
                           client.max_body(), std::numeric_limits<curl_off_t>::max()))) == CURLE_OK;
  if (abandon.stop_possible()) {
    ok &= curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, give_up_when_stopped) == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_XFERINFODATA, &abandon) == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  }

  // A body always comes with its "Content-Type: application/json".
  ok &=
      http::set_method(h, method_name(method), payload ? &*payload : nullptr, payload.has_value(), list);
  ok &= curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get()) == CURLE_OK;
  if (!ok) die("HTTP client builds with static settings");

  CURLcode rc = curl_easy_perform(h);
  if (answer.cap.too_large() || rc == CURLE_FILESIZE_EXCEEDED) {
    // The answer was cut off, so the connection is not reused.
    lease.drop_connection();
    return std::unexpected(
        ApiError::unexpected(fmt::format("the answer is larger than {} bytes", client.max_body())));
  }
  if (rc != CURLE_OK) {
    long os_errno = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
    http::TransportFailure failure{rc, static_cast<int>(os_errno), lease.error_text()};
    lease.drop_connection();
    if (rc == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(ApiError::network(kAbandonedText));
    // The reason names the address tried, so a wrong server_url shows.
    return std::unexpected(ApiError::network(fmt::format(
        "{} (tried {})", http::transport_error_text(failure), shown_address(client.base_url()))));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    auto code = static_cast<uint16_t>(status);
    return std::unexpected(
        ApiError::http(http_error_message(std::move(answer.text).take(), code), code));
  }
  if (blank(answer.text)) {
    json::TextBlocks null;
    null.append("null");
    return null;
  }
  return std::move(answer.text);
}

ApiResult<std::string> request_text(const ApiClient& client, Method method, std::string_view path,
                                    const std::optional<nlohmann::json>& body,
                                    std::optional<std::string_view> idempotency_key) {
  auto blocks = request_blocks(client, method, path, body, idempotency_key);
  if (!blocks) return std::unexpected(std::move(blocks.error()));
  return std::move(*blocks).take();
}

ApiResult<nlohmann::json> request(const ApiClient& client, Method method, std::string_view path,
                                  const std::optional<nlohmann::json>& body,
                                  std::optional<std::string_view> idempotency_key) {
  auto text = request_text(client, method, path, body, idempotency_key);
  if (!text) return std::unexpected(text.error());
  return parse_answer(*text);
}

ApiResult<std::vector<nlohmann::json>> request_list(
    const ApiClient& client, Method method, std::string_view path,
    const std::optional<nlohmann::json>& body, std::optional<std::string_view> idempotency_key) {
  auto text = request_text(client, method, path, body, idempotency_key);
  if (!text) return std::unexpected(text.error());
  auto list = json::read<std::vector<nlohmann::json>>(*text);
  if (!list) return std::unexpected(ApiError::unexpected(std::move(list.error().message)));
  return std::move(*list);
}

ApiResult<nlohmann::json> send_request(const ApiClient& client, Method method,
                                       std::string_view path,
                                       const std::optional<nlohmann::json>& body,
                                       std::optional<std::string_view> idempotency_key) {
  return request(client, method, path, body, idempotency_key);
}

std::vector<std::string> detail_messages(const nlohmann::json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  constexpr std::string_view kPrefix = "Value error, ";
  for (const auto& element : list) {
    if (!element.is_object()) continue;
    auto msg = element.find("msg");
    if (msg == element.end() || !msg->is_string()) continue;
    std::string_view text = msg->get_ref<const std::string&>();
    while (text.starts_with(kPrefix)) text.remove_prefix(kPrefix.size());
    out.emplace_back(text);
  }
  return out;
}

std::string http_error_message(std::string_view body, uint16_t status) {
  auto fallback = [&] { return fmt::format("The server said no (HTTP {}).", status); };
  auto parsed = json::parse_value(body);
  if (!parsed) {
    if (body.size() > 300) return fallback();
    std::string text = to_valid_utf8(body);
    std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return fallback();
    return std::string(trimmed);
  }
  const nlohmann::json& value = *parsed;
  if (!value.is_object()) return fallback();
  auto detail = value.find("detail");
  if (detail == value.end()) return fallback();
  if (detail->is_string()) return detail->get<std::string>();
  if (detail->is_array()) {
    auto messages = detail_messages(*detail);
    if (!messages.empty()) return fmt::format("{}", fmt::join(messages, "; "));
  }
  return fallback();
}

}  // namespace qzt::api
