// Work handed from a thread of its own to the thread that started it: the
// producer runs on the new thread and puts items, the consumer (the owner)
// takes them in order. The owner may stop early; the thread is joined on
// every way out of the owner's scope, so it never outlives what it reads.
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

// The part of a hand-off that does not depend on the items: the thread,
// who waits for what, and what the producer threw.
class HandOffState {
 public:
  HandOffState(const HandOffState&) = delete;
  HandOffState& operator=(const HandOffState&) = delete;

  // ---- the producer's side
  // No more items; the consumer takes what is there and then the end.
  void close() noexcept { end(nullptr); }
  // Waits until the consumer has stopped: from then on it looks at no item
  // again, so what the items view may go away.
  void wait_until_stopped();

  // ---- the consumer's side
  // Takes nothing more: the producer's puts are refused from now on, and a
  // producer waiting for room or for the stop goes on.
  void stop() noexcept;
  // Waits for the producer's thread to end (none: returns at once).
  void join() noexcept;
  // Stops, joins, and rethrows what the producer threw, unless take()
  // already did.
  void finish();

 protected:
  HandOffState() = default;
  ~HandOffState() = default;

  // Runs body on a new thread; false when the system has no thread to give
  // (nothing runs then). What the body throws ends the items and reaches
  // the consumer.
  bool start_thread(std::function<void()> body);
  void end(std::exception_ptr failure) noexcept;
  // At the end of the items: rethrows the producer's failure once.
  void rethrow_failure(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  bool stopped_ = false;

 private:
  std::exception_ptr failure_;
  bool failure_delivered_ = false;
  std::thread thread_;
};

// Items of type T from one producer thread to its owner. `ahead` bounds how
// many items the producer may put before the consumer takes them.
template <class T>
class HandOff final : public HandOffState {
 public:
  explicit HandOff(size_t ahead = std::numeric_limits<size_t>::max()) : ahead_(ahead) {}
  // The thread may still be putting items: it is let go and joined before
  // they go away.
  ~HandOff() {
    stop();
    join();
  }

  // Runs produce(*this) on a thread of its own; false when no thread can be
  // started. The items end when produce returns or throws.
  template <class Produce>
  bool start(Produce produce) {
    return start_thread([this, produce = std::move(produce)]() mutable { produce(*this); });
  }

  // ---- the producer's side
  // Waits for room; false once the consumer has stopped (the item is
  // dropped).
  bool put(T item) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || items_.size() < ahead_; });
    if (stopped_) return false;
    items_.push_back(std::move(item));
    lock.unlock();
    changed_.notify_all();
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
    changed_.wait(lock, [&] { return has_news(); });
  }
  // The next item, waiting for it; none at the end of the items, where the
  // producer's failure, if any, is rethrown.
  std::optional<T> take() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return has_news(); });
    if (items_.empty()) {
      rethrow_failure(lock);
      return std::nullopt;
    }
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    lock.unlock();
    changed_.notify_all();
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
