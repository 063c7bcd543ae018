// A stand-in proxy for tests: a socket listening on 127.0.0.1 that keeps
// what each connection sends and refuses it with 403, so a client that
// wrongly goes through it stops at once. ProxyVariables names it in the
// environment's proxy variables for the life of the guard.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qzt::test {

class ProxyTrap {
 public:
  ProxyTrap() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe(stop_) != 0) {
      ADD_FAILURE() << "the proxy trap could not listen";
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ProxyTrap() {
    if (thread_.joinable()) {
      (void)::write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {listener_, stop_[0], stop_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  ProxyTrap(const ProxyTrap&) = delete;
  ProxyTrap& operator=(const ProxyTrap&) = delete;

  // "http://127.0.0.1:PORT", as a proxy variable names it.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // What each connection sent, up to the end of its request head.
  std::vector<std::string> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      std::string head = read_head(conn);
      {
        std::lock_guard lock(mutex_);
        received_.push_back(head);
      }
      constexpr char kRefusal[] =
          "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)::send(conn, kRefusal, sizeof kRefusal - 1, MSG_NOSIGNAL);
      ::close(conn);
    }
  }

  // Until the blank line after the head, or half a second of quiet after
  // the first bytes (a SOCKS greeting has no head), or five seconds.
  static std::string read_head(int conn) {
    std::string data;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < give_up &&
           data.find("\r\n\r\n") == std::string::npos) {
      pollfd fd{conn, POLLIN, 0};
      int ready = ::poll(&fd, 1, 500);
      if (ready == 0 && !data.empty()) break;
      if (ready <= 0) continue;
      char buffer[4096];
      ssize_t n = ::recv(conn, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      data.append(buffer, static_cast<size_t>(n));
    }
    return data;
  }

  int listener_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
};

// Sets each named proxy variable to its value and clears no_proxy and
// NO_PROXY; the earlier values come back when the guard goes.
class ProxyVariables {
 public:
  explicit ProxyVariables(const std::vector<std::pair<std::string, std::string>>& values) {
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
      keep(name);
      ::unsetenv(name);
    }
    for (const auto& [name, value] : values) {
      keep(name);
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ProxyVariables() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  ProxyVariables(const ProxyVariables&) = delete;
  ProxyVariables& operator=(const ProxyVariables&) = delete;

 private:
  void keep(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace qzt::test
