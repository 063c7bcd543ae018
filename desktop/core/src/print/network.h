// Raw bytes to a network receipt printer over TCP: resolve the host, connect
// to its addresses in turn within a time-out, write everything, and let the
// printer take the last bytes before the connection is shut down.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "print/print_error.h"
#include "print/settings.h"

namespace qzt {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// The addresses of a host and port in the order to try them; empty when the
// host does not resolve.
using Resolver = std::function<std::vector<SocketAddress>(const std::string& host, uint16_t port)>;

// An IPv4 or IPv6 literal (no brackets) as it stands, else the system
// resolver (getaddrinfo); a host holding a NUL byte resolves to nothing.
std::vector<SocketAddress> resolve_host(const std::string& host, uint16_t port);

// The pause between the last byte written and the shutdown.
inline constexpr std::chrono::milliseconds kPrinterLinger{200};

// Sends the bytes to host:port. The host is trimmed; blank is EmptyAddress,
// before any lookup. Each resolved address gets a connect time-out of
// `timeout` (non-blocking connect and poll; ETIMEDOUT when it runs out); the
// first that connects is used. Its writes are blocking with the same send
// time-out and never raise SIGPIPE; a write that takes nothing fails as
// "failed to write whole buffer". After the last byte: kPrinterLinger, then
// shutdown both ways. Errors carry "host:port" and the system's text
// (strerror). Blocking: for a pool thread, never the main thread.
std::expected<void, PrintError> send_to_network_printer(const NetworkTarget& target,
                                                        std::span<const std::uint8_t> bytes,
                                                        std::chrono::milliseconds timeout,
                                                        const Resolver& resolve);

}  // namespace qzt
