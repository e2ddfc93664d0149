#include "core/thread/hand_off.h"

#include <new>
#include <system_error>

namespace zemlor::thread {

size_t HandOffState::start_threads(size_t count, const std::function<void()>& body) {
  // Every body counts as producing before any starts, so one that ends at
  // once cannot end the items while the others are still to start.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    producing_ += count;
  }
  size_t started = 0;
  try {
    threads_.reserve(threads_.size() + count);
    for (; started < count; ++started) {
      threads_.emplace_back([this, body]() mutable noexcept {
        try {
          body();
        } catch (...) {
          end(std::current_exception());
          return;
        }
        end(nullptr);
      });
    }
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  for (size_t missing = started; missing < count; ++missing) end(nullptr);
  if (count == 0) close();  // no producer: the items end at once
  return started;
}

void HandOffState::end(std::exception_ptr failure) noexcept {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A producer that closed and then failed (while it waited for the stop,
    // say) still has its failure seen by finish().
    if (failure && !failure_) failure_ = std::move(failure);
    if (--producing_ == 0) closed_ = true;
  }
  news_.notify_all();
}

void HandOffState::close() noexcept {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  news_.notify_all();
}

void HandOffState::wait_until_stopped() {
  std::unique_lock<std::mutex> lock(mutex_);
  stopped_changed_.wait(lock, [&] { return stopped_; });
}

void HandOffState::stop() noexcept {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  room_.notify_all();
  stopped_changed_.notify_all();
}

void HandOffState::join() noexcept {
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

void HandOffState::finish() {
  stop();
  join();
  std::unique_lock<std::mutex> lock(mutex_);
  rethrow_failure(lock);
}

void HandOffState::rethrow_failure(std::unique_lock<std::mutex>& lock) {
  if (!failure_ || failure_delivered_) return;
  failure_delivered_ = true;
  std::exception_ptr failure = failure_;
  lock.unlock();
  std::rethrow_exception(failure);
}

}  // namespace zemlor::thread
