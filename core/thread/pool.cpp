#include "core/thread/thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace zemlor::thread {
namespace {

// What the threads of one batch share: the next task to take, and the first
// failure, which also stops the taking.
class Batch {
 public:
  Batch(size_t count, const std::function<void(size_t)>& task) : count_(count), task_(task) {}

  void run() noexcept {
    take_tasks();
    std::lock_guard<std::mutex> lock(mutex_);
    ++ended_;
    ended_changed_.notify_one();
  }

  // No task begins after this.
  void stop_taking() noexcept { next_.store(count_, std::memory_order_relaxed); }

  // Waits until `threads` threads have ended, asking `should_stop` every
  // few milliseconds until it says yes.
  void wait_for(size_t threads, const base::StopCheck& should_stop) {
    constexpr auto kAskEvery = std::chrono::milliseconds(5);
    std::unique_lock<std::mutex> lock(mutex_);
    bool stopped = false;
    while (!ended_changed_.wait_for(lock, kAskEvery, [&] { return ended_ == threads; })) {
      if (stopped) continue;
      lock.unlock();
      stopped = should_stop();
      if (stopped) stop_taking();
      lock.lock();
    }
  }

  void rethrow_failure() {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void take_tasks() noexcept {
    for (;;) {
      const size_t i = next_.fetch_add(1, std::memory_order_relaxed);
      if (i >= count_) return;
      try {
        task_(i);
      } catch (...) {
        fail(std::current_exception());
        return;
      }
    }
  }

  void fail(std::exception_ptr failure) noexcept {
    stop_taking();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failure_) failure_ = failure;
  }

  const size_t count_;
  const std::function<void(size_t)>& task_;
  std::atomic<size_t> next_{0};
  std::mutex mutex_;  // guards failure_ and ended_
  std::condition_variable ended_changed_;
  size_t ended_ = 0;  // threads that have left run()
  std::exception_ptr failure_;
};

}  // namespace

size_t run_on_threads(size_t threads, size_t count, const std::function<void(size_t)>& task,
                      const base::StopCheck& should_stop) {
  Batch batch(count, task);
  std::vector<std::thread> pool;
  try {
    pool.reserve(threads);
    while (pool.size() < threads) pool.emplace_back([&batch] { batch.run(); });
  } catch (const std::system_error&) {  // no more threads to be had
  } catch (const std::bad_alloc&) {
  }
  if (should_stop) batch.wait_for(pool.size(), should_stop);
  for (std::thread& t : pool) t.join();
  batch.rethrow_failure();
  return pool.size();
}

}  // namespace zemlor::thread
