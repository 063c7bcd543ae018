#include <cups/cups.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/platform/print_queues.h"
#include "files.h"
#include "log.h"

namespace qzt::platform {

namespace {

using Clock = std::chrono::steady_clock;

int milliseconds(std::chrono::milliseconds d) {
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(d.count(), 1, 1'000'000'000));
}

// One connection to the print server whose reads and writes give up once
// the deadline has passed.
class Connection {
 public:
  static std::expected<Connection, std::string> open(const std::string& server,
                                                     std::chrono::milliseconds connect,
                                                     Clock::time_point deadline) {
    // A server named by the caller becomes this thread's, so the addresses
    // libcups makes for its requests name the same server.
    if (!server.empty()) cupsSetServer(server.c_str());
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                0 /* not yet */, nullptr);
    if (http == nullptr) return std::unexpected(unreachable(cupsLastErrorString()));
    if (httpReconnect2(http, milliseconds(connect), nullptr) != 0) {
      const int code = httpError(http);
      httpClose(http);
      return std::unexpected(unreachable(code != 0 ? errno_text(code) : "no answer"));
    }
    return Connection(http, deadline);
  }

  Connection(Connection&& other) noexcept
      : http_(std::exchange(other.http_, nullptr)), watch_(std::move(other.watch_)) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection& operator=(Connection&&) = delete;
  ~Connection() {
    if (http_) httpClose(http_);
  }

  http_t* get() const { return http_; }
  // Whether a read or write was given up at the deadline; libcups then
  // reports whatever its last request left behind.
  bool timed_out() const { return watch_->gave_up; }
  // The failure's text: the time-out, or libcups' own text.
  std::string failure_text() const {
    return timed_out() ? std::string(kTimedOut) : std::string(cupsLastErrorString());
  }

 private:
  struct Watch {
    Clock::time_point deadline;
    bool gave_up = false;
  };

  Connection(http_t* http, Clock::time_point deadline)
      : http_(http), watch_(std::make_unique<Watch>(Watch{deadline})) {
    httpSetTimeout(http_, 1.0, &Connection::go_on, watch_.get());
  }

  static std::string unreachable(std::string_view reason) {
    return fmt::format("couldn't reach the print system: {}", reason);
  }

  // Called each second that the server keeps us waiting: 1 waits on, 0 fails
  // the read or write.
  static int go_on(http_t*, void* data) {
    auto* watch = static_cast<Watch*>(data);
    if (Clock::now() < watch->deadline) return 1;
    watch->gave_up = true;
    return 0;
  }

  static constexpr std::string_view kTimedOut = "the print system did not answer in time";

  http_t* http_;
  std::unique_ptr<Watch> watch_;  // stays put when the connection moves
};

class PrintServerQueues final : public PrintQueues {
 public:
  explicit PrintServerQueues(PrintServerOptions options) : options_(std::move(options)) {}

  std::expected<void, std::string> print_raw(std::string_view name,
                                             std::span<const std::uint8_t> bytes) override {
    const std::size_t slash = name.find('/');
    const std::string queue(name.substr(0, slash));
    const std::string instance(slash == std::string_view::npos ? std::string_view{}
                                                               : name.substr(slash + 1));
    auto connection =
        Connection::open(options_.server, options_.connect, Clock::now() + options_.job);
    if (!connection) return std::unexpected(std::move(connection.error()));
    http_t* http = connection->get();
    const std::string unknown = fmt::format("Couldn't open printer '{}'", name);
    // A lookup without a name would give the default printer.
    if (queue.empty()) return std::unexpected(unknown);
    // The queue is looked up in the server's list, taken on this connection:
    // cupsGetNamedDest falls back to connections of libcups' own, which keep
    // no deadline (minutes against a server that stopped answering).
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(http, &dests);
    const cups_dest_t* dest =
        cupsGetDest(queue.c_str(), instance.empty() ? nullptr : instance.c_str(), count, dests);
    const std::string printer = dest != nullptr ? dest->name : "";
    cupsFreeDests(count, dests);
    if (printer.empty()) {
      // A server that stopped answering is not an unknown printer.
      return std::unexpected(connection->timed_out() ? connection->failure_text() : unknown);
    }

    const int job = cupsCreateJob(http, printer.c_str(), kRawJobName, 0, nullptr);
    if (job <= 0) return std::unexpected(connection->failure_text());
    if (auto sent = send_document(*connection, printer, job, bytes); !sent) {
      cancel(printer, job);
      return sent;
    }
    return {};
  }

  std::expected<std::vector<std::string>, std::string> list() override {
    auto connection =
        Connection::open(options_.server, options_.connect, Clock::now() + options_.listing);
    if (!connection) return std::unexpected(std::move(connection.error()));
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(connection->get(), &dests);
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
      std::string name = dests[i].name;
      if (dests[i].instance != nullptr) name += std::string("/") + dests[i].instance;
      names.push_back(std::move(name));
    }
    cupsFreeDests(count, dests);
    if (count == 0 && (connection->timed_out() || cupsLastError() > IPP_STATUS_OK_CONFLICTING)) {
      return std::unexpected(connection->failure_text());
    }
    return names;
  }

 private:
  static std::expected<void, std::string> send_document(const Connection& connection,
                                                        const std::string& printer, int job,
                                                        std::span<const std::uint8_t> bytes) {
    http_t* http = connection.get();
    if (cupsStartDocument(http, printer.c_str(), job, kRawJobName, CUPS_FORMAT_RAW, 1) !=
        HTTP_STATUS_CONTINUE) {
      return std::unexpected(connection.failure_text());
    }
    constexpr std::size_t kChunk = 1 << 20;
    for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
      const std::size_t n = std::min(kChunk, bytes.size() - at);
      if (cupsWriteRequestData(http, reinterpret_cast<const char*>(bytes.data() + at), n) !=
          HTTP_STATUS_CONTINUE) {
        // The request is cut off; the server's answer tells why.
        (void)cupsFinishDocument(http, printer.c_str());
        return std::unexpected(connection.failure_text());
      }
    }
    if (cupsFinishDocument(http, printer.c_str()) > IPP_STATUS_OK_CONFLICTING) {
      return std::unexpected(connection.failure_text());
    }
    return {};
  }

  // Cancels the job on a connection of its own: the job's connection may be
  // in the middle of a request. The send's own failure is what the caller
  // answers; a job left on the server is logged.
  void cancel(const std::string& printer, int job) const {
    auto connection =
        Connection::open(options_.server, options_.connect, Clock::now() + options_.connect);
    if (!connection) {
      logger()->warn("print job {} on {} was not cancelled: {}", job, printer, connection.error());
    } else if (cupsCancelJob2(connection->get(), printer.c_str(), job, 0) != 1) {
      logger()->warn("print job {} on {} was not cancelled: {}", job, printer,
                     connection->failure_text());
    }
  }

  PrintServerOptions options_;
};

}  // namespace

std::unique_ptr<PrintQueues> make_print_server_queues(PrintServerOptions options) {
  return std::make_unique<PrintServerQueues>(std::move(options));
}

}  // namespace qzt::platform
