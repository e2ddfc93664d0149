#include "core/thread/thread.h"

#include <atomic>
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

  void rethrow_failure() {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void fail(std::exception_ptr failure) noexcept {
    next_.store(count_, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failure_) failure_ = failure;
  }

  const size_t count_;
  const std::function<void(size_t)>& task_;
  std::atomic<size_t> next_{0};
  std::mutex mutex_;
  std::exception_ptr failure_;
};

}  // namespace

size_t run_on_threads(size_t threads, size_t count, const std::function<void(size_t)>& task) {
  Batch batch(count, task);
  std::vector<std::thread> pool;
  try {
    pool.reserve(threads);
    while (pool.size() < threads) pool.emplace_back([&batch] { batch.run(); });
  } catch (const std::system_error&) {  // no more threads to be had
  } catch (const std::bad_alloc&) {
  }
  for (std::thread& t : pool) t.join();
  batch.rethrow_failure();
  return pool.size();
}

}  // namespace zemlor::thread
