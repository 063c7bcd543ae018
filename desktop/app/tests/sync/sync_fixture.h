// Sync passes on the headless shell against the fake cloud: a signed-in
// session whose in-memory store has the real schema, the sync thread started
// on demand, and a gate that holds a request at the server until released.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/sync/sync_thread.h"
#include "fake_cloud.h"
#include "support/db_helpers.h"
#include "support/session_fixture.h"
#include "sync/outbox_rows.h"

namespace qzt::testing {

// Holds every request that passes it until opened.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // True once `count` requests have reached the gate (within `limit`).
  bool wait_arrived(int count, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return arrived_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int arrived_ = 0;
};

inline ActiveBusiness cloud_business(std::string id = "biz_1") {
  return ActiveBusiness{id,    "Corner Shop",    "retail", "UG",
                        "UGX", "Africa/Kampala", "owner",  {"pos", "books"}};
}

class SyncFixture : public SessionFixture {
 protected:
  SyncFixture() { sign_in(); }
  ~SyncFixture() override { gate_.open(); }

  static constexpr api::Timeouts kTimeouts{std::chrono::milliseconds(2000),
                                           std::chrono::milliseconds(5000)};

  // A session of the fake's user on the fake, with a fresh store.
  void sign_in(std::optional<ActiveBusiness> business = cloud_business()) {
    set_session(state(), CurrentSession(cloud_.base_url(), User{"usr_7f3a", {}, {}, {}}, token_,
                                        std::move(business), migrated_memory_store()));
  }
  SharedDb db() { return current_session(state())->db; }

  std::expected<SyncReport, std::string> pass(api::Timeouts timeouts = kTimeouts) {
    return sync_pass(state(), timeouts);
  }

  // The sync thread on the fixture's wake channel.
  void start_thread(std::chrono::milliseconds interval = std::chrono::hours(1)) {
    spawn_sync_thread(*app_, std::move(*sync_wakes_), SyncThreadOptions{interval, kTimeouts});
    sync_wakes_.reset();
  }

  // GET /auth/me answered as usual, after the gate.
  void gate_auth_me() {
    cloud_.route("GET", "/auth/me", [this](const fake::Request& request) {
      gate_.pass();
      if (!cloud_.authorized(request)) return cloud_.unauthorized(request);
      return fake::Reply::json(200, cloud_.session_json());
    });
  }

  std::size_t requests_to(std::string_view path) {
    std::size_t n = 0;
    for (const auto& r : cloud_.requests()) n += r.path == path;
    return n;
  }
  std::size_t session_events() { return shell_.events_named("session").size(); }
  bool wait_for_session_events(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (session_events() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  Gate gate_;
  fake::FakeCloud cloud_;
  std::string token_ = cloud_.issue_token();
};

}  // namespace qzt::testing
