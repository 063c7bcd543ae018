#include "app/runtime.h"

#include <algorithm>
#include <exception>

#include "log.h"

namespace qzt {

namespace {

// The top of every runtime thread: a task that throws ends there.
void run_guarded(Task& task, const char* side) {
  try {
    task();
  } catch (const std::exception& e) {
    logger()->error("{} task ended abnormally: {}", side, e.what());
  } catch (...) {
    logger()->error("{} task ended abnormally", side);
  }
}

}  // namespace

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : options_(options) {
  std::size_t workers = options_.workers;
  if (workers == 0) workers = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  if (options_.max_blocking == 0) options_.max_blocking = 1;
  worker_threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) worker_threads_.emplace_back([this] { worker_loop(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;  // dropped: a reply inside it rejects on its own
    worker_queue_.push_back(std::move(task));
  }
  worker_cv_.notify_one();
}

void Runtime::spawn_blocking(Task job) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    blocking_queue_.push_back(std::move(job));
    // Threads that ended idle are joined here, off the pool's own threads.
    for (auto id : ended_blocking_) {
      auto it = std::find_if(blocking_threads_.begin(), blocking_threads_.end(),
                             [&](const std::thread& t) { return t.get_id() == id; });
      if (it != blocking_threads_.end()) {
        ended.push_back(std::move(*it));
        blocking_threads_.erase(it);
      }
    }
    ended_blocking_.clear();
    if (blocking_idle_ < blocking_queue_.size() && blocking_alive_ < options_.max_blocking) {
      ++blocking_alive_;
      ++blocking_idle_;  // counts as idle until it takes a job
      blocking_threads_.emplace_back([this] { blocking_loop(); });
    }
  }
  blocking_cv_.notify_one();
  for (auto& t : ended) t.join();
}

void Runtime::shutdown() {
  std::vector<std::thread> threads;
  std::deque<Task> dropped_workers, dropped_jobs;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && worker_threads_.empty() && blocking_threads_.empty()) return;
    stopping_ = true;
    dropped_workers.swap(worker_queue_);
    dropped_jobs.swap(blocking_queue_);
    threads.swap(worker_threads_);
    for (auto& t : blocking_threads_) threads.push_back(std::move(t));
    blocking_threads_.clear();
    ended_blocking_.clear();
  }
  worker_cv_.notify_all();
  blocking_cv_.notify_all();
  // Dropping queued tasks outside the lock: their replies reject now.
  dropped_workers.clear();
  dropped_jobs.clear();
  for (auto& t : threads) t.join();
}

std::size_t Runtime::blocking_threads() const {
  std::lock_guard lock(mutex_);
  return blocking_alive_;
}

void Runtime::worker_loop() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      worker_cv_.wait(lock, [&] { return stopping_ || !worker_queue_.empty(); });
      if (stopping_) return;
      task = std::move(worker_queue_.front());
      worker_queue_.pop_front();
    }
    run_guarded(task, "worker");
  }
}

void Runtime::blocking_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    bool ready = blocking_cv_.wait_for(lock, options_.keep_alive,
                                       [&] { return stopping_ || !blocking_queue_.empty(); });
    if (stopping_) break;
    if (!ready) {
      // Idle for the whole keep-alive: this thread ends and is joined later.
      ended_blocking_.push_back(std::this_thread::get_id());
      break;
    }
    Task job = std::move(blocking_queue_.front());
    blocking_queue_.pop_front();
    --blocking_idle_;
    lock.unlock();
    run_guarded(job, "blocking");
    job = nullptr;  // captured state goes before the thread counts as idle
    lock.lock();
    ++blocking_idle_;
  }
  --blocking_idle_;
  --blocking_alive_;
}

}  // namespace qzt
