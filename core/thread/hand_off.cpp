#include "core/thread/hand_off.h"

#include <system_error>

namespace zemlor::thread {

bool HandOffState::start_thread(std::function<void()> body) {
  try {
    thread_ = std::thread([this, body = std::move(body)]() noexcept {
      try {
        body();
      } catch (...) {
        end(std::current_exception());
        return;
      }
      end(nullptr);
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void HandOffState::end(std::exception_ptr failure) noexcept {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A producer that closed and then failed (while it waited for the stop,
    // say) still has its failure seen by finish().
    if (failure && !failure_) failure_ = std::move(failure);
    closed_ = true;
  }
  changed_.notify_all();
}

void HandOffState::wait_until_stopped() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return stopped_; });
}

void HandOffState::stop() noexcept {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

void HandOffState::join() noexcept {
  if (thread_.joinable()) thread_.join();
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
