// Work handed from threads of their own to the thread that started them:
// the producers run on the new threads and put items, the consumer (the
// owner) takes them in the order they were put. The owner may stop early;
// the threads are joined on every way out of the owner's scope, so none
// outlives what it reads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace zemlor::thread {

// The part of a hand-off that does not depend on the items: the threads,
// who waits for what, and what the first failing producer threw.
class HandOffState {
 public:
  HandOffState(const HandOffState&) = delete;
  HandOffState& operator=(const HandOffState&) = delete;

  // ---- the producer's side
  // No more items, from any producer; the consumer takes what is there and
  // then the end. (The items also end once every producer has returned.)
  void close() noexcept;
  // Waits until the consumer has stopped: from then on it looks at no item
  // again, so what the items view may go away.
  void wait_until_stopped();

  // ---- the consumer's side
  // Takes nothing more: the producer's puts are refused from now on, and a
  // producer waiting for room or for the stop goes on.
  void stop() noexcept;
  // Waits for the producers' threads to end (none: returns at once).
  void join() noexcept;
  // Stops, joins, and rethrows what a producer threw, unless take()
  // already did.
  void finish();

 protected:
  HandOffState() = default;
  ~HandOffState() = default;

  // Runs body on up to `count` new threads, each its own copy; returns how
  // many started (the system may have fewer threads to give). The items end
  // when every started body has returned or thrown; what a body throws
  // reaches the consumer.
  size_t start_threads(size_t count, const std::function<void()>& body);
  // One producer's body has ended.
  void end(std::exception_ptr failure) noexcept;
  // At the end of the items: rethrows the producer's failure once.
  void rethrow_failure(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  // The consumer waits on `news_` (an item, the end), producers on `room_`
  // (room for an item, the stop) or on `stopped_changed_` (the stop alone).
  // Every waiter of `room_` waits for the same thing, so a take wakes one
  // producer, not every one of them.
  std::condition_variable news_;
  std::condition_variable room_;
  std::condition_variable stopped_changed_;
  bool closed_ = false;
  bool stopped_ = false;

 private:
  std::exception_ptr failure_;
  bool failure_delivered_ = false;
  size_t producing_ = 0;  // bodies started and not yet ended
  std::vector<std::thread> threads_;
};

// Items of type T from producer threads to their owner. `ahead` bounds how
// many items the producers may put before the consumer takes them.
template <class T>
class HandOff final : public HandOffState {
 public:
  explicit HandOff(size_t ahead = std::numeric_limits<size_t>::max()) : ahead_(ahead) {}
  // The threads may still be putting items: they are let go and joined
  // before the items go away.
  ~HandOff() {
    stop();
    join();
  }

  // Runs produce(*this) on a thread of its own; false when no thread can be
  // started. The items end when produce returns or throws.
  template <class Produce>
  bool start(Produce produce) {
    return start(1, std::move(produce)) == 1;
  }
  // Runs produce(*this) on up to `threads` threads, one copy each, and
  // returns how many started; the items end when every copy has returned
  // or thrown.
  template <class Produce>
  size_t start(size_t threads, Produce produce) {
    return start_threads(threads, [this, produce = std::move(produce)]() mutable { produce(*this); });
  }

  // ---- the producer's side
  // Waits for room; false once the consumer has stopped (the item is
  // dropped).
  bool put(T item) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return stopped_ || items_.size() < ahead_; });
    if (stopped_) return false;
    items_.push_back(std::move(item));
    lock.unlock();
    news_.notify_one();
    return true;
  }
  // An item the consumer gave back, for reuse; none when there is none.
  std::optional<T> reuse() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spares_.empty()) return std::nullopt;
    std::optional<T> item(std::move(spares_.back()));
    spares_.pop_back();
    return item;
  }

  // ---- the consumer's side
  // Whether take() would not wait.
  bool ready() {
    std::lock_guard<std::mutex> lock(mutex_);
    return has_news();
  }
  // Waits until take() would not wait; a consumer that must not block on
  // something of its own (a lock it holds) lets it go around this call.
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    news_.wait(lock, [&] { return has_news(); });
  }
  // The next item, waiting for it; none at the end of the items, where the
  // producer's failure, if any, is rethrown.
  std::optional<T> take() {
    std::unique_lock<std::mutex> lock(mutex_);
    news_.wait(lock, [&] { return has_news(); });
    if (items_.empty()) {
      rethrow_failure(lock);
      return std::nullopt;
    }
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    lock.unlock();
    room_.notify_one();
    return item;
  }
  // A taken item handed back for the producer to reuse.
  void give_back(T item) {
    std::lock_guard<std::mutex> lock(mutex_);
    spares_.push_back(std::move(item));
  }

 private:
  bool has_news() const { return !items_.empty() || closed_; }

  const size_t ahead_;
  std::deque<T> items_;
  std::vector<T> spares_;
};

}  // namespace zemlor::thread
