// The command runtime: a fixed set of worker threads for command handlers
// and a larger, elastic pool for their blocking jobs. A job that waits on
// the network holds one pool thread, never a worker, so quick commands keep
// being answered. Tasks run in the order given to each side; their answers
// go out in the order they finish.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qzt {

using Task = std::move_only_function<void()>;

class Runtime {
 public:
  struct Options {
    std::size_t workers = 0;                       // 0: one per core, at least 2
    std::size_t max_blocking = 512;                // threads of the blocking pool at most
    std::chrono::milliseconds keep_alive{10'000};  // an idle pool thread ends after this
  };

  Runtime();
  explicit Runtime(Options options);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Stops taking tasks, drops the queued ones and waits for the running
  // ones to end.
  ~Runtime();

  // Runs a task on a worker. A task that throws is ended there; the thread
  // goes on.
  void spawn(Task task);
  // Runs a job on the blocking pool, starting a pool thread when none is
  // idle. A job that throws is ended there; the thread goes on.
  void spawn_blocking(Task job);

  void shutdown();

  std::size_t worker_count() const { return worker_threads_.size(); }
  // Pool threads alive right now (running or idle).
  std::size_t blocking_threads() const;

 private:
  void worker_loop();
  void blocking_loop();

  mutable std::mutex mutex_;
  std::condition_variable worker_cv_;
  std::condition_variable blocking_cv_;
  std::deque<Task> worker_queue_;
  std::deque<Task> blocking_queue_;
  std::vector<std::thread> worker_threads_;
  std::vector<std::thread> blocking_threads_;    // joined at shutdown
  std::vector<std::thread::id> ended_blocking_;  // ended idle threads, to join
  std::size_t blocking_alive_ = 0;
  std::size_t blocking_idle_ = 0;
  Options options_;
  bool stopping_ = false;
};

}  // namespace qzt
