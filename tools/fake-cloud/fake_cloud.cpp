#include "fake_cloud.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "text/unicode.h"

namespace qzt::fake {
namespace {

// Header names are compared without regard to case. The casts matter: std::tolower is undefined
// for a negative char, which a byte above 127 can be.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Drops the spaces and tabs around a header's value, which HTTP does not count as part of it.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Gives 0 to 15 for a hex digit of either case and -1 for any other character, so callers test for
// a negative result.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The most of a request line (with its line break), and of a whole request
// head, that is read before the request is refused with 414 or 431; the
// line's is httplib's own, which it would answer without the log.
constexpr std::size_t kMaxRequestLine = CPPHTTPLIB_REQUEST_URI_MAX_LENGTH;
constexpr std::size_t kMaxRequestHead = 64 * 1024;

// One accepted connection, in the clear or over TLS. What is read of the
// request under way is kept, so its head can be read back byte for byte,
// headers in wire order. A head that grows past its bounds is not read on:
// the read fails, and refused() tells the status to answer.
class ConnectionStream final : public httplib::Stream {
 public:
  // Takes neither the socket nor the TLS session into ownership; process_and_close_socket() frees
  // both after the last use of the stream.
  ConnectionStream(int sock, SSL* tls, int read_timeout_ms, int write_timeout_ms)
      : sock_(sock),
        tls_(tls),
        read_timeout_ms_(read_timeout_ms),
        write_timeout_ms_(write_timeout_ms) {}

  bool is_readable() const override { return wait_readable(read_timeout_ms_); }
  bool is_writable() const override { return !closed_ && poll_for(POLLOUT, write_timeout_ms_); }

  // Serves bytes from buffer_ and goes to the socket only once that is used up. Each fresh chunk
  // is also appended to received_, which is where take_head() later finds the head. A call may
  // return fewer bytes than asked for.
  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == buffer_.size()) {
      if (closed_ || !wait_readable(read_timeout_ms_)) return -1;
      std::array<char, 4096> chunk;
      ssize_t n = receive(chunk.data(), chunk.size());
      if (n <= 0) return n;
      buffer_.assign(chunk.data(), static_cast<size_t>(n));
      pos_ = 0;
      received_.append(chunk.data(), static_cast<size_t>(n));
      // The chunk is dropped from buffer_ so httplib gets nothing more of the request; it stays in
      // received_ for refused_line().
      if (head_too_long()) {
        buffer_.clear();
        return -1;
      }
    }
    size_t n = std::min(size, buffer_.size() - pos_);
    std::memcpy(ptr, buffer_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  // Writes everything or reports failure; a short send is continued from where it stopped. Failing
  // once closed_ is set also keeps httplib's own answer off a connection the handler has hung up.
  ssize_t write(const char* ptr, size_t size) override {
    // A refused head is answered by the server loop, not by httplib.
    if (closed_ || refused_ != 0) return -1;
    size_t done = 0;
    while (done < size) {
      ssize_t n = send(ptr + done, size - done);
      if (n <= 0) return -1;
      done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address(::getsockname, ip, port);
  }
  socket_t socket() const override { return sock_; }

  // True when bytes are waiting, within `ms`.
  bool wait_readable(int ms) const {
    // The order matters: bytes already in buffer_, or decrypted and held inside OpenSSL, are no
    // longer visible to poll(), which would wait out the whole time although data is there.
    return pos_ < buffer_.size() || (tls_ != nullptr && SSL_pending(tls_) > 0) ||
           poll_for(POLLIN, ms);
  }

  // Closes the connection at once, without a word; later writes fail.
  void hang_up() {
    // Only shuts the socket down and leaves the descriptor open. process_and_close_socket() closes
    // it, so its number cannot be reused while this stream still holds it.
    if (!closed_) ::shutdown(sock_, SHUT_RDWR);
    closed_ = true;
  }
  // Differs from closing(): here writes already fail, whereas closing() still lets the current
  // answer out and ends the connection after it.
  bool closed() const { return closed_; }
  // Closes the connection once the answer under way is written.
  void close_after_answer() { closing_ = true; }
  bool closing() const { return closing_; }

  // The next request head not yet handed out: the bytes up to the blank line.
  // Advances past the head and the body of `body_size` bytes, and forgets
  // them.
  std::optional<std::string> take_head(size_t body_size) {
    // Needs one call per request. A head of 100 bytes with a body of 20 removes 100 + 4 + 20 = 124
    // bytes, so that received_ then starts at the next request, of which bytes may already have
    // been read.
    size_t end = received_.find("\r\n\r\n");
    if (end == std::string::npos) return std::nullopt;
    std::string head = received_.substr(0, end);
    received_.erase(0, std::min(received_.size(), end + 4 + body_size));
    // The scan starts over with the bytes that remain, and the bounds apply afresh to the next
    // head.
    scanned_ = 0;
    head_complete_ = false;
    return head;
  }

  // 414 when the request line grew past kMaxRequestLine, 431 when the head
  // did past kMaxRequestHead; 0 while neither.
  int refused() const { return refused_; }
  // What was read of the refused request's line, at most `most` bytes.
  std::string_view refused_line(size_t most) const {
    // With no line break found, find() gives npos, so `most` decides, and substr() stops at the
    // end of a shorter text.
    return std::string_view(received_).substr(0, std::min(most, received_.find("\r\n")));
  }
  // Writes the answer to a refused head and closes the connection without
  // reading it on, yet slowly enough for the client to read the answer: the
  // sending side is shut first, and what still arrives for a moment is
  // dropped unread.
  void answer_refusal(std::string_view answer) {
    // Uses send() directly because write() fails for a refused head.
    if (closed_) return;
    for (size_t done = 0; done < answer.size();) {
      ssize_t n = send(answer.data() + done, answer.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // Closing a TCP socket with unread bytes makes the system send a reset, which can cost the
    // client the answer. So for at most about two seconds input is read and thrown away, ending
    // early when the client closes or stays quiet for 100 ms.
    if (tls_ == nullptr) {
      ::shutdown(sock_, SHUT_WR);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      std::array<char, 4096> dropped;
      while (std::chrono::steady_clock::now() < until && poll_for(POLLIN, 100)) {
        if (receive(dropped.data(), dropped.size()) <= 0) break;
      }
    }
    hang_up();
  }

 private:
  // Returns the count read, 0 when the peer ended the connection in order, and -1 for an error. A
  // recv() cut off by a signal is tried again.
  ssize_t receive(char* data, size_t size) {
    if (tls_ == nullptr) {
      ssize_t n;
      do {
        n = ::recv(sock_, data, size, 0);
      } while (n < 0 && errno == EINTR);
      return n;
    }
    // SSL_read() takes an int, so the size is capped before the conversion.
    int n = SSL_read(tls_, data, static_cast<int>(std::min<size_t>(size, INT_MAX)));
    if (n > 0) return n;
    return SSL_get_error(tls_, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }

  // May send less than asked; callers loop. MSG_NOSIGNAL turns a write to a closed connection into
  // an error instead of a SIGPIPE that would end the process.
  ssize_t send(const char* data, size_t size) {
    if (tls_ == nullptr) {
      ssize_t n;
      do {
        n = ::send(sock_, data, size, MSG_NOSIGNAL);
      } while (n < 0 && errno == EINTR);
      return n;
    }
    int n = SSL_write(tls_, data, static_cast<int>(std::min<size_t>(size, INT_MAX)));
    return n > 0 ? n : -1;
  }

  // A hang-up or error on the socket also counts as ready, so the read or write that follows
  // reports it. After an interrupting signal the wait begins again with the full `ms`.
  bool poll_for(short events, int ms) const {
    pollfd fd{sock_, events, 0};
    int rc;
    do {
      rc = ::poll(&fd, 1, ms);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
  }

  // Shared by the peer and local lookups, which differ in the system call `fn`. It reads IPv4
  // addresses, and on failure ip and port keep the values they had.
  template <class Fn>
  void address(Fn fn, std::string& ip, int& port) const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (fn(sock_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(addr.sin_port);
  }

  // Whether the head under way passed a bound; sets refused_.
  bool head_too_long() {
    // Once the head is complete, further bytes belong to the body and do not count towards the
    // bounds.
    if (head_complete_) return false;
    // The blank line's four bytes may be split between two reads, so the search steps back three.
    // With 4096 bytes scanned it resumes at 4093, and finds a "\n" that arrives after "\r\n\r".
    const size_t from = scanned_ > 3 ? scanned_ - 3 : 0;
    scanned_ = received_.size();
    head_complete_ = received_.find("\r\n\r\n", from) != std::string::npos;
    // The line with its line break, as httplib measures it.
    const size_t line_end = received_.find("\r\n");
    // Until the line break arrives, everything received counts as the line, so an endless line is
    // refused too.
    const size_t line = line_end == std::string::npos ? received_.size() : line_end + 2;
    // The line is checked first, so 414 wins over 431 when both bounds are passed. A line of
    // exactly kMaxRequestLine bytes is still accepted.
    if (line > kMaxRequestLine) {
      refused_ = 414;
    } else if (!head_complete_ && received_.size() > kMaxRequestHead) {
      refused_ = 431;
    }
    return refused_ != 0;
  }

  // Borrowed, as is tls_ below.
  int sock_;
  SSL* tls_;  // null in the clear
  int read_timeout_ms_;
  int write_timeout_ms_;
  bool closed_ = false;
  bool closing_ = false;
  // The last chunk received; bytes before pos_ were already handed to httplib.
  std::string buffer_;
  size_t pos_ = 0;
  std::string received_;       // from the start of the request under way
  size_t scanned_ = 0;          // how much of received_ was looked at for the head's end
  bool head_complete_ = false;  // received_ holds the whole head
  // Stays set once a bound is passed, since the connection ends with that request.
  int refused_ = 0;
};

// The connection the current worker thread serves (handlers run on it).
thread_local ConnectionStream* t_connection = nullptr;

Reply not_found() { return Reply::json(404, {{"detail", "Not Found"}}); }

// The 422 answer for a body field that is absent or of the wrong type; `loc` names the place as
// the body and then the field.
Reply missing_field(const char* field) {
  return Reply::json(
      422, {{"detail",
             nlohmann::json::array(
                 {{{"loc", {"body", field}}, {"msg", "Field required"}, {"type", "missing"}}})}});
}

// Splits at every slash and keeps empty pieces: "/a/b" gives "", "a", "b", and "/a/" gives "",
// "a", "". A trailing slash therefore makes a different path for match(). The views point into
// `path`, which must outlive them.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// Compares segment by segment; a pattern segment in braces takes any segment that is not empty.
// "/sales/{id}" matches "/sales/7" with id = "7", but not "/sales/" or "/sales/7/lines". Values
// stay percent-encoded as they came.
bool match(std::string_view pattern, std::string_view path,
           std::map<std::string, std::string>& params) {
  auto want = segments(pattern);
  auto got = segments(path);
  if (want.size() != got.size()) return false;
  std::map<std::string, std::string> found;
  for (size_t i = 0; i < want.size(); ++i) {
    auto w = want[i];
    if (w.size() > 2 && w.front() == '{' && w.back() == '}') {
      if (got[i].empty()) return false;
      found.emplace(std::string(w.substr(1, w.size() - 2)), std::string(got[i]));
    } else if (w != got[i]) {
      return false;
    }
  }
  // Filled in only on a full match, so a failed try leaves the caller's params alone while it goes
  // on to other routes.
  params = std::move(found);
  return true;
}

}  // namespace

// cpp-httplib's server with its connection loop replaced, so that each
// connection is read through a recording stream, in the clear or, given a
// TLS context, over TLS.
class FakeCloud::Server final : public httplib::Server {
 public:
  // Takes ownership of the context, which the destructor frees; null means plain HTTP.
  explicit Server(SSL_CTX* tls) : tls_(tls) {
    // Keep-alive connections hold a worker each while they wait.
    new_task_queue = [] { return new httplib::ThreadPool(32); };
    // The number of requests served on one connection before the server closes it.
    set_keep_alive_max_count(1000);
  }
  ~Server() override {
    if (tls_ != nullptr) SSL_CTX_free(tls_);
  }

  bool tls() const { return tls_ != nullptr; }
  std::size_t connections() const { return connections_.load(); }

  // Makes the whole answer (its bytes on the wire) to a request whose head
  // was refused with `status`, from what was read of its line. Set before
  // the server listens.
  std::function<std::string(int status, std::string_view line)> refusal;

  // Waits `delay` or until the server stops.
  void pause(std::chrono::milliseconds delay) {
    // The predicate is checked under stop_mutex_, so a stop that came before the wait ends it at
    // once.
    std::unique_lock lock(stop_mutex_);
    stop_cv_.wait_for(lock, delay, [this] { return stopping_; });
  }

  // cpp-httplib listens with a backlog of 5; a burst of connections beyond
  // that waits for a SYN retry (a second). Linux lets listen() raise it.
  void widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }

  // Sets the flag under the lock so that no pause() misses it between its check and its sleep, and
  // wakes the paused workers. Without that, a long delay would hold up the destructor, which waits
  // for the workers.
  void begin_stop() {
    {
      std::lock_guard lock(stop_mutex_);
      stopping_ = true;
    }
    stop_cv_.notify_all();
    stop();
  }

 private:
  // Serves one connection from accept to close on a single worker thread, and closes the socket on
  // every way out.
  bool process_and_close_socket(socket_t sock) override {
    ++connections_;
    // Answers go out as written, not held back for the next write's bytes.
    int on = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    SSL* tls = nullptr;
    if (tls_ != nullptr) {
      tls = SSL_new(tls_);
      // The handshake happens here, before any HTTP is read. A client that rejects the certificate
      // ends up in this branch; SSL_free() accepts null.
      if (tls == nullptr || SSL_set_fd(tls, sock) != 1 || SSL_accept(tls) != 1) {
        SSL_free(tls);
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return false;
      }
    }
    ConnectionStream stream(sock, tls, static_cast<int>(read_timeout_sec_ * 1000),
                            static_cast<int>(write_timeout_sec_ * 1000));
    // Lets the request handler, which process_request() calls on this same thread, reach the
    // stream. It is cleared before the stream goes out of scope.
    t_connection = &stream;
    bool ok = false;
    for (size_t left = keep_alive_max_count_; left > 0; --left) {
      if (!wait_for_next_request(stream)) break;
      bool connection_closed = false;
      // For the last permitted request, left == 1 tells httplib to close the connection with its
      // answer.
      ok = process_request(stream, left == 1, connection_closed, nullptr);
      // A refused head made read() fail inside process_request(), and write() kept httplib from
      // answering, so the answer is sent from here.
      if (stream.refused() != 0) {
        if (refusal) stream.answer_refusal(refusal(stream.refused(), stream.refused_line(256)));
        ok = false;
      }
      if (!ok || connection_closed || stream.closed() || stream.closing()) break;
    }
    t_connection = nullptr;
    if (tls != nullptr) {
      if (!stream.closed()) SSL_shutdown(tls);  // close_notify, as a server that ends politely
      // Freed before the socket is closed, as the session works on that descriptor but does not
      // own it.
      SSL_free(tls);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }

  // Keep-alive: waits for the next request, giving up when the server stops.
  bool wait_for_next_request(const ConnectionStream& stream) const {
    // Waits in slices of 10 ms, so that a stop, which invalidates svr_sock_, is noticed soon and
    // not after the whole keep-alive time.
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
    while (svr_sock_ != INVALID_SOCKET) {
      if (stream.wait_readable(10)) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
    }
    return false;
  }

  SSL_CTX* tls_;  // null in the clear
  std::atomic<std::size_t> connections_{0};
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
};

// Turns "%41" into 4 * 16 + 1 = 65, "A". A percent sign without two hex digits after it is kept as
// it stands, and "+" is not made a space.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Gives the first header of that name in the order held; header_names() shows repeats.
std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> Request::header_names() const {
  std::vector<std::string> names;
  for (const auto& header : headers) names.push_back(header.first);
  return names;
}

// The scheme's spelling is matched exactly, single space included; anything else counts as no
// token.
std::optional<std::string> Request::bearer_token() const {
  auto value = header("Authorization");
  constexpr std::string_view kPrefix = "Bearer ";
  if (!value || !value->starts_with(kPrefix)) return std::nullopt;
  return value->substr(kPrefix.size());
}

// A body that does not parse gives null instead of an exception, so route handlers check
// is_object() before reading fields.
nlohmann::json Request::json() const {
  auto value = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  return value.is_discarded() ? nlohmann::json() : value;
}

Reply Reply::json(int status, const nlohmann::json& body) {
  Reply reply;
  reply.status = status;
  reply.body = body.dump();
  return reply;
}

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.content_type = std::move(content_type);
  return reply;
}

// With the content type cleared and no body, the request handler skips set_content(), so no
// Content-Type is sent.
Reply Reply::empty(int status) {
  Reply reply;
  reply.status = status;
  reply.content_type.clear();
  return reply;
}

// Makes the request handler drop the connection without an HTTP answer, as a client sees it when
// the network fails.
Reply Reply::closed() {
  Reply reply;
  reply.hang_up = true;
  return reply;
}

// The bytes go to the connection unchanged, with no status line or headers added, and the
// connection is then hung up. This allows answers that are not valid HTTP.
Reply Reply::bytes(std::string raw) {
  Reply reply;
  reply.raw = std::move(raw);
  return reply;
}

namespace {

// A server context holding the certificate and its key.
SSL_CTX* tls_context(const TestCertificate& certificate) {
  // Aborts the process, since a server without its certificate would make every test that uses it
  // fail less clearly.
  auto fail = [](const char* what) {
    std::fprintf(stderr, "fake cloud: %s\n", what);
    std::abort();
  };
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  BIO* cert_bio =
      BIO_new_mem_buf(certificate.cert_pem.data(), static_cast<int>(certificate.cert_pem.size()));
  BIO* key_bio =
      BIO_new_mem_buf(certificate.key_pem.data(), static_cast<int>(certificate.key_pem.size()));
  X509* cert = cert_bio ? PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr) : nullptr;
  EVP_PKEY* key = key_bio ? PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr) : nullptr;
  // Stops at the first failed step, so the later calls never see a null. The last one checks that
  // the key belongs to the certificate.
  const bool ok = ctx != nullptr && cert != nullptr && key != nullptr &&
                  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
                  SSL_CTX_use_certificate(ctx, cert) == 1 &&
                  SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1;
  // The context holds its own references to both, so these are released on success as well as
  // failure; the free functions accept null.
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  if (!ok) fail("the test certificate does not load");
  return ctx;
}

}  // namespace

FakeCloud::FakeCloud() : FakeCloud(std::make_unique<Server>(nullptr), 0) {}

FakeCloud::FakeCloud(const TestCertificate& certificate)
    : FakeCloud(std::make_unique<Server>(tls_context(certificate)), 0) {}

// Port 0 lets the system choose a free port; port() tells which.
FakeCloud::FakeCloud(int port) : FakeCloud(std::make_unique<Server>(nullptr), port) {}

// Everything the workers use is set up before the listening thread starts: the data, the routes,
// the request handler and the refusal. The constructor returns once the server runs, or after
// about five seconds of waiting.
FakeCloud::FakeCloud(std::unique_ptr<Server> server, int port) : server_(std::move(server)) {
  user_ = {{"id", "usr_7f3a"},
           {"email", kEmail},
           {"phone_number", "+256700000001"},
           {"display_name", "Ada Owner"}};
  businesses_ = {
      {{"id", "biz_1"},
       {"name", "Corner Shop"},
       {"business_type", "retail"},
       {"country_code", "UG"},
       {"base_currency", "UGX"},
       {"timezone", "Africa/Kampala"},
       {"membership_role", "owner"},
       {"modules", {"pos", "books"}}},
      {{"id", "biz_2"},
       {"name", "Lakeside Bakery"},
       {"business_type", "food"},
       {"country_code", "KE"},
       {"base_currency", "KES"},
       {"timezone", "Africa/Nairobi"},
       {"membership_role", "manager"},
       {"modules", nlohmann::json::array()}},
  };
  active_business_ = "biz_1";
  workspace_ = {{"cash_rounding_minor", 0}};
  add_account_routes();
  add_catalog_routes();
  add_return_routes();
  add_write_routes();

  // One handler takes the requests of all the methods registered below; choosing the route is left
  // to dispatch(), so that routes can change while the server runs.
  auto handle = [this](const httplib::Request& in, httplib::Response& out) {
    Request request;
    request.method = in.method;
    request.body = in.body;
    std::optional<std::string> head;
    // Taken for every request, whatever its answer, because it also moves the recording on to the
    // next one.
    if (t_connection != nullptr) head = t_connection->take_head(in.body.size());
    if (head) {
      // Request line, then one header per line, as sent.
      size_t line_end = head->find("\r\n");
      std::string_view line = std::string_view(*head).substr(0, line_end);
      // The target lies between the first and the last space. In "GET /a?b=1 HTTP/1.1" these are
      // at 3 and 10, which gives the six characters "/a?b=1". It is kept undecoded.
      size_t sp1 = line.find(' ');
      size_t sp2 = line.rfind(' ');
      if (sp1 != std::string_view::npos && sp2 > sp1) {
        request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
      }
      // The head ends without its final line break, so the last header finds none and ends the
      // loop. A line without a colon is skipped.
      while (line_end != std::string::npos) {
        size_t start = line_end + 2;
        line_end = head->find("\r\n", start);
        std::string_view header = std::string_view(*head).substr(
            start, line_end == std::string::npos ? std::string::npos : line_end - start);
        size_t colon = header.find(':');
        if (colon == std::string_view::npos) continue;
        request.headers.emplace_back(std::string(header.substr(0, colon)),
                                     std::string(trim_ows(header.substr(colon + 1))));
      }
    } else {
      // Without a recorded head, httplib's parsed headers serve instead; their order need not be
      // that of the wire.
      request.target = in.target;
      for (const auto& [key, value] : in.headers) request.headers.emplace_back(key, value);
    }
    std::string_view target = request.target;
    size_t question = target.find('?');
    std::string_view path = target.substr(0, question);
    if (question != std::string_view::npos)
      request.query = std::string(target.substr(question + 1));
    request.path = std::string(path);

    {
      std::lock_guard lock(mutex_);
      // Counts this request in and keeps the highest number seen at once.
      max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
    }
    // Counts the request out in its destructor, so each return, or an exception, does it. A
    // reply's delay falls within the count, so slow answers overlap as they would for a client.
    struct Served {
      FakeCloud* cloud;
      ~Served() {
        std::lock_guard lock(cloud->mutex_);
        --cloud->in_flight_;
      }
    } served{this};
    Reply reply = dispatch(request);
    // Uses pause() and not a sleep, so that stopping the server cuts the delay short.
    if (reply.delay.count() > 0) server_->pause(reply.delay);
    std::function<void(const Request&, const Reply&)> answered;
    {
      std::lock_guard lock(mutex_);
      // The hook is copied under the lock and called after its release, so it may use methods that
      // lock mutex_. It runs before the answer is sent.
      answered = on_answer_;
    }
    if (answered) answered(request, reply);
    if (reply.close_after && t_connection != nullptr) t_connection->close_after_answer();
    // Either case bypasses httplib: the raw bytes, if given, go out first, and after hang_up()
    // whatever httplib still writes for this request fails.
    if (reply.raw || reply.hang_up) {
      if (t_connection != nullptr) {
        if (reply.raw) t_connection->write(reply.raw->data(), reply.raw->size());
        t_connection->hang_up();
      }
      return;
    }
    out.status = reply.status;
    for (const auto& [key, value] : reply.headers) out.set_header(key, value);
    if (!reply.body.empty() || !reply.content_type.empty()) {
      out.set_content(reply.body, reply.content_type);
    }
  };
  server_->refusal = [this](int status, std::string_view line) {
    return refuse_head(status, line);
  };
  // Every path, also one holding a line break, which "." does not match.
  constexpr char kAnyPath[] = "[\\s\\S]*";
  server_->Get(kAnyPath, handle);
  server_->Post(kAnyPath, handle);
  server_->Put(kAnyPath, handle);
  server_->Patch(kAnyPath, handle);
  server_->Delete(kAnyPath, handle);
  server_->Options(kAnyPath, handle);

  // cpp-httplib's default SO_REUSEPORT would let a second server share a
  // fixed port and take part of its requests; SO_REUSEADDR alone refuses it.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Cleared so that the message below does not report an older error.
  errno = 0;
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else if (server_->bind_to_port("127.0.0.1", port)) {
    port_ = port;
  }
  // Covers both ways of binding, as bind_to_any_port() gives a negative number on failure.
  if (port_ <= 0) {
    std::fprintf(stderr, "fake cloud: cannot listen on 127.0.0.1:%d: %s\n", port,
                 errno != 0 ? std::strerror(errno) : "unknown error");
    // A fixed port in use is the user's to fix, not a fault of a test.
    if (port != 0) std::exit(1);
    std::abort();
  }
  server_->widen_backlog();
  // The thread uses the server through a plain pointer, which stays valid because the destructor
  // joins the thread before server_ is destroyed.
  listener_ = std::thread([server = server_.get()] { server->listen_after_bind(); });
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The stop has to come before the join, which would otherwise wait for a server that keeps
// listening.
FakeCloud::~FakeCloud() {
  server_->begin_stop();
  // listen_after_bind() returns once every worker has finished.
  listener_.join();
}

int FakeCloud::port() const { return port_; }
std::string FakeCloud::origin() const {
  return (server_->tls() ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}
std::size_t FakeCloud::connection_count() const { return server_->connections(); }
std::string FakeCloud::base_url() const { return origin() + kBasePath; }

// Replaces the route of the same method and pattern, if there is one. The new route goes to the
// back, where dispatch() looks first, so it also wins over older patterns that match the same
// path.
void FakeCloud::route(std::string method, std::string pattern, Handler handler) {
  std::lock_guard lock(mutex_);
  std::erase_if(routes_, [&](const Route& r) {
    return !r.site && r.method == method && r.pattern == pattern;
  });
  routes_.push_back({std::move(method), std::move(pattern), std::move(handler)});
}

// Like route(), but for paths outside kBasePath, which are matched whole. The `site` flag keeps
// the two kinds apart, so neither replaces the other.
void FakeCloud::route_site(std::string method, std::string pattern, Handler handler) {
  std::lock_guard lock(mutex_);
  std::erase_if(routes_, [&](const Route& r) {
    return r.site && r.method == method && r.pattern == pattern;
  });
  routes_.push_back({std::move(method), std::move(pattern), std::move(handler), true});
}

// Without a manifest the path answers 404. Publishing again replaces the earlier answer.
void FakeCloud::publish_update(std::optional<nlohmann::json> manifest) {
  route_site("GET", "/downloads/desktop/update.json", [manifest](const Request&) {
    return manifest ? Reply::json(200, *manifest) : not_found();
  });
}

void FakeCloud::publish_download(std::string path, std::string bytes) {
  Reply reply = Reply::text(200, std::move(bytes), "application/octet-stream");
  route_site("GET", std::move(path), [reply](const Request&) { return reply; });
}

std::string FakeCloud::site_url(std::string_view path) const {
  return origin() + std::string(path);
}

void FakeCloud::answer(std::string method, std::string pattern, Reply reply) {
  route(std::move(method), std::move(pattern), [reply](const Request&) { return reply; });
}

// Requests then fall to an older matching route, or get 404. Site routes are left in place.
void FakeCloud::unroute(const std::string& method, const std::string& pattern) {
  std::lock_guard lock(mutex_);
  std::erase_if(routes_, [&](const Route& r) {
    return !r.site && r.method == method && r.pattern == pattern;
  });
}

// Drops site routes too, published updates and downloads among them, and restores the default API
// routes. The lock is released first because the add functions lock it through route().
void FakeCloud::reset_routes() {
  {
    std::lock_guard lock(mutex_);
    routes_.clear();
  }
  add_account_routes();
  add_catalog_routes();
  add_return_routes();
  add_write_routes();
}

// Returns a copy, so the caller can go through it while requests keep arriving.
std::vector<Request> FakeCloud::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::size_t FakeCloud::request_count() const {
  std::lock_guard lock(mutex_);
  return log_.size();
}

void FakeCloud::clear_requests() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

void FakeCloud::on_request(std::function<void(const Request&)> hook) {
  std::lock_guard lock(mutex_);
  on_request_ = std::move(hook);
}

void FakeCloud::on_answer(std::function<void(const Request&, const Reply&)> hook) {
  std::lock_guard lock(mutex_);
  on_answer_ = std::move(hook);
}

std::size_t FakeCloud::max_concurrent_requests() const {
  std::lock_guard lock(mutex_);
  return max_in_flight_;
}

// Faults are tried from the newest to the oldest, so a later one hides an earlier one for the same
// requests until it is used up.
void FakeCloud::add_fault(std::string method, std::string pattern, Fault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back({std::move(method), std::move(pattern), std::move(fault)});
}

void FakeCloud::clear_faults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

// While offline, requests are still logged, but each connection is dropped without an answer and
// no route handler runs.
void FakeCloud::set_offline(bool offline) {
  std::lock_guard lock(mutex_);
  offline_ = offline;
}

// Finds the newest fault that fits the request and uses up one of its turns. The path is matched
// as dispatch() leaves it, without the base for API routes.
std::optional<Fault> FakeCloud::take_fault(const Request& request) {
  std::lock_guard lock(mutex_);
  const auto key = request.header("Idempotency-Key");
  for (auto it = faults_.rbegin(); it != faults_.rend(); ++it) {
    std::map<std::string, std::string> params;
    if (it->method != request.method || !match(it->pattern, request.path, params)) continue;
    // A fault bound to an idempotency key skips requests with another key or with none.
    if (it->fault.key && it->fault.key != key) continue;
    Fault fault = it->fault;
    // With times = 2 the fault serves two requests and is then erased; 0 or less keeps it until
    // clear_faults(). It is copied beforehand because erasing destroys it. std::next(it).base() is
    // the forward iterator to the element `it` refers to.
    if (it->fault.times > 0 && --it->fault.times == 0) faults_.erase(std::next(it).base());
    return fault;
  }
  return std::nullopt;
}

// The reply takes the place of the route handler, which does not run, so the request changes
// nothing in the fake cloud.
Fault Fault::answer(Reply reply) {
  Fault fault;
  fault.reply = std::move(reply);
  return fault;
}

Fault Fault::revoked() {
  return answer(Reply::json(401, {{"detail", "Session has been revoked"}}));
}

// after_booking lets the route handler do its work first and then swaps its answer, so the client
// gets an unreadable reply to a request that was carried out.
Fault Fault::not_json() {
  Fault fault = answer(Reply::text(200, "<html><body>Saved</body></html>", "text/html"));
  fault.after_booking = true;
  return fault;
}

Fault Fault::slow(std::chrono::milliseconds delay) {
  Fault fault;
  fault.delay = delay;
  return fault;
}

// The route handler runs and its answer is thrown away with the connection, so the client cannot
// tell whether the request took effect.
Fault Fault::lost_reply() {
  Fault fault;
  fault.lose_reply = true;
  return fault;
}

// The answer arrives whole and the connection closes after it. When announced, a Connection: close
// header says so; otherwise a client that reuses the connection finds it gone.
Fault Fault::closes_connection(bool announced) {
  Fault fault;
  fault.close_after = true;
  fault.announce_close = announced;
  return fault;
}

// Logs the refused request and calls the answer hook as for others, but it passes no route, fault
// or arrival hook. The server hands over at most 256 bytes of the line, so the target may be cut
// short, and the path keeps its base.
std::string FakeCloud::refuse_head(int status, std::string_view line) {
  Request request;
  const size_t space = line.find(' ');
  request.method = std::string(line.substr(0, space));
  if (space != std::string_view::npos) {
    const std::string_view target = line.substr(space + 1);
    request.target = std::string(target.substr(0, target.find(' ')));
    request.path = request.target.substr(0, request.target.find('?'));
  }
  const Reply reply =
      Reply::json(status, {{"detail", status == 414 ? "The request line is too long."
                                                    : "The request head is too large."}});
  std::function<void(const Request&, const Reply&)> answered;
  {
    std::lock_guard lock(mutex_);
    log_.push_back(request);
    answered = on_answer_;
  }
  if (answered) answered(request, reply);
  // Built by hand, status line and all, since it goes straight to the connection and not through
  // httplib.
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      status, status == 414 ? "URI Too Long" : "Request Header Fields Too Large",
      reply.body.size(), reply.body);
}

// The order is fixed: log, route lookup, offline check, path check, arrival hook, 404, and then
// fault and route handler. So each request is logged, even one that is dropped or has no route.
Reply FakeCloud::dispatch(Request& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    log_.push_back(request);
    std::string_view path = request.path;
    constexpr std::string_view kBase = kBasePath;
    // The base must end at a segment's end: if it were "/v1", then "/v1/sales" would be inside and
    // "/v10" a site path.
    const bool site =
        !path.starts_with(kBase) || (path.size() > kBase.size() && path[kBase.size()] != '/');
    // `path` views this string, so `site` has to be worked out before the erase.
    if (!site) request.path.erase(0, kBase.size());
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
      if (it->site == site && it->method == request.method &&
          match(it->pattern, request.path, request.params)) {
        handler = it->handler;
        break;
      }
    }
    // The entry was logged with the full path; it now gets the stripped path and the params. The
    // lock has been held since the push, so back() is still this request.
    log_.back().path = request.path;
    log_.back().params = request.params;
    if (offline_) return Reply::closed();
  }
  // A path that is no text cannot go into an answer's JSON.
  if (!is_valid_utf8(request.path) || !is_valid_utf8(percent_decoded(request.path))) {
    return Reply::json(400, {{"detail", "The request path is not UTF-8."}});
  }
  std::function<void(const Request&)> arrived;
  {
    std::lock_guard lock(mutex_);
    // The hook runs before take_fault(), so a fault it adds already applies to this request. The
    // route was chosen earlier, so a route it changes counts from the next one.
    arrived = on_request_;
  }
  if (arrived) arrived(request);
  if (!handler) return not_found();
  // Asked for only after the 404 check, so a request without a route uses up no fault.
  std::optional<Fault> fault = take_fault(request);
  if (!fault) return handler(request);
  Reply reply;
  // A fault's reply that need not wait for the booking skips the route handler. In the other cases
  // it runs first, and its answer is then dropped, replaced or kept.
  if (fault->reply && !fault->after_booking) {
    reply = *fault->reply;
  } else {
    reply = handler(request);
    if (fault->lose_reply) {
      reply = Reply::closed();
    } else if (fault->reply) {
      reply = *fault->reply;
    }
  }
  // Added to the delay the reply may carry itself.
  reply.delay += fault->delay;
  if (fault->close_after) {
    reply.close_after = true;
    if (fault->announce_close) reply.headers.emplace_back("Connection", "close");
  }
  return reply;
}

std::vector<nlohmann::json> FakeCloud::businesses() const {
  std::lock_guard lock(mutex_);
  return businesses_;
}

void FakeCloud::set_businesses(std::vector<nlohmann::json> businesses) {
  std::lock_guard lock(mutex_);
  businesses_ = std::move(businesses);
}

std::optional<std::string> FakeCloud::active_business_id() const {
  std::lock_guard lock(mutex_);
  return active_business_;
}

void FakeCloud::set_active_business(std::optional<std::string> id) {
  std::lock_guard lock(mutex_);
  active_business_ = std::move(id);
}

std::string FakeCloud::issue_token() {
  std::lock_guard lock(mutex_);
  std::string token = "fake-token-" + std::to_string(next_token_++);
  // The value tells whether the token is revoked, so false means valid.
  tokens_[token] = false;
  return token;
}

// Revoked tokens stay in the map, which lets unauthorized() tell them from unknown ones.
void FakeCloud::revoke_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  tokens_[token] = true;
}

bool FakeCloud::authorized(const Request& request) const {
  auto token = request.bearer_token();
  if (!token) return false;
  std::lock_guard lock(mutex_);
  auto it = tokens_.find(*token);
  return it != tokens_.end() && !it->second;
}

// Three 401 answers differ in their detail: no bearer token, a revoked one, and one never issued.
// It is meant for use after authorized() returned false.
Reply FakeCloud::unauthorized(const Request& request) const {
  auto token = request.bearer_token();
  if (!token) return Reply::json(401, {{"detail", "Not authenticated"}});
  std::lock_guard lock(mutex_);
  auto it = tokens_.find(*token);
  if (it != tokens_.end() && it->second) {
    return Reply::json(401, {{"detail", "Session has been revoked"}});
  }
  return Reply::json(401, {{"detail", "Could not validate credentials"}});
}

// Locks mutex_ itself, so it must be called without the lock. The active business is null when
// none is set or its id is not in the list.
nlohmann::json FakeCloud::session_json() const {
  std::lock_guard lock(mutex_);
  nlohmann::json active = nullptr;
  for (const auto& business : businesses_) {
    if (active_business_ && business.value("id", "") == *active_business_) active = business;
  }
  return {{"user", user_}, {"active_business", active}};
}

nlohmann::json FakeCloud::other_user() {
  return {{"id", "usr_b21c"},
          {"email", "someone.else@example.com"},
          {"phone_number", nullptr},
          {"display_name", "Bo Other"}};
}

void FakeCloud::set_me_names_other_user(bool on) {
  std::lock_guard lock(mutex_);
  me_names_other_user_ = on;
}

// Login, session and business routes. Each answers 401 before it reads anything else, except
// login, which is where tokens come from.
void FakeCloud::add_account_routes() {
  route("POST", "/auth/login-email", [this](const Request& request) {
    auto body = request.json();
    if (!body.is_object() || !body.contains("email") || !body["email"].is_string()) {
      return missing_field("email");
    }
    if (!body.contains("password") || !body["password"].is_string()) {
      return missing_field("password");
    }
    if (body["email"] != kEmail || body["password"] != kPassword) {
      return Reply::json(401, {{"detail", "Incorrect email or password"}});
    }
    // Issued before the lock is taken, because issue_token() locks the same mutex.
    std::string token = issue_token();
    std::lock_guard lock(mutex_);
    return Reply::json(200, {{"access_token", token}, {"token_type", "bearer"}, {"user", user_}});
  });

  route("GET", "/auth/me", [this](const Request& request) {
    if (!authorized(request)) return unauthorized(request);
    // Built before the lock below for the same reason.
    nlohmann::json body = session_json();
    std::lock_guard lock(mutex_);
    if (me_names_other_user_) body["user"] = other_user();
    return Reply::json(200, body);
  });

  route("GET", "/businesses", [this](const Request& request) {
    if (!authorized(request)) return unauthorized(request);
    // Lists a reduced form of each business; a missing field becomes an empty string.
    auto items = nlohmann::json::array();
    for (const auto& business : businesses()) {
      items.push_back({{"id", business.value("id", "")},
                       {"name", business.value("name", "")},
                       {"base_currency", business.value("base_currency", "")},
                       {"membership_role", business.value("membership_role", "")}});
    }
    return Reply::json(200, {{"items", items}, {"total", items.size()}});
  });

  route("POST", "/businesses/active", [this](const Request& request) {
    if (!authorized(request)) return unauthorized(request);
    auto body = request.json();
    if (!body.is_object() || !body.contains("business_id") || !body["business_id"].is_string()) {
      return missing_field("business_id");
    }
    std::string id = body["business_id"];
    auto all = businesses();
    bool known = std::any_of(all.begin(), all.end(),
                             [&](const nlohmann::json& b) { return b.value("id", "") == id; });
    // An unknown id leaves the active business as it was.
    if (!known) return Reply::json(404, {{"detail", "Business not found"}});
    set_active_business(id);
    return Reply::json(200, session_json());
  });
}

}  // namespace qzt::fake
