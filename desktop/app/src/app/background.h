// The detached background threads that use the application. The program's
// application lives for the whole process, so its threads run until the
// process ends. An application that is destroyed (in tests) first asks its
// threads to stop and waits until each has let go of it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string_view>

namespace qzt {

class BackgroundThreads {
 public:
  BackgroundThreads() = default;
  BackgroundThreads(const BackgroundThreads&) = delete;
  BackgroundThreads& operator=(const BackgroundThreads&) = delete;
  // Asks every thread to stop and waits until every lease is back.
  ~BackgroundThreads();

  // Starts a detached thread named `name` (Linux keeps 15 bytes of a thread
  // name) by the time this returns, and by itself before it runs `work`,
  // holding a lease until `work` has returned and been destroyed; the stop
  // token `work` gets is stopped only when the application is being
  // destroyed. A thread that cannot be started logs `what`, ": " and the
  // reason at error level, then aborts the process.
  void spawn(const char* name, std::string_view what,
             std::move_only_function<void(std::stop_token)> work);

 private:
  // Held by a thread for as long as it uses the application; move-only.
  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    // Stopped only when the application is being destroyed.
    std::stop_token stop_token() const { return stop_; }

   private:
    friend class BackgroundThreads;
    Lease(BackgroundThreads& owner, std::stop_token stop) : owner_(&owner), stop_(stop) {}
    BackgroundThreads* owner_;
    std::stop_token stop_;
  };

  // Taken before a thread starts and moved into it.
  Lease lease();
  void release();

  std::mutex mutex_;
  std::condition_variable released_;
  std::size_t leases_ = 0;
  std::stop_source stop_;
};

}  // namespace qzt
