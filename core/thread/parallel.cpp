/*
 * Picks thread counts from the online processors and runs a Crew of threads on one body, keeping
 * the first exception each thread throws for join(). for_each_index hands out indices from an
 * atomic counter to a crew and to the calling thread, which works as the last member.
 */
#include "core/thread/parallel.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <utility>

namespace zemlor::thread {

size_t online_processors() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 when it cannot tell, and 0 or less is read as one processor.
  return n > 0 ? static_cast<size_t>(n) : 1;
}

size_t threads_for(size_t asked, size_t most) {
  // A non-zero `asked` is returned as is and is not capped by `most`.
  return asked != 0 ? asked : std::min(online_processors(), most);
}

size_t Crew::start(size_t count, const std::function<void()>& body) {
  auto run = [this, body]() noexcept {
    try {
      body();
    } catch (...) {
      std::lock_guard<std::mutex> lock(failure_mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
  };
  size_t started = 0;
  try {
    threads_.reserve(threads_.size() + count);
    // A failed thread creation ends the loop; the threads already started keep running.
    for (; started < count; ++started) threads_.emplace_back(run);
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  return started;
}

void Crew::wait() noexcept {
  for (std::thread& t : threads_) t.join();
  // Clearing the vector makes a second wait, such as the destructor's after join(), do nothing.
  threads_.clear();
}

void Crew::join() {
  wait();
  std::exception_ptr failure;
  {
    std::lock_guard<std::mutex> lock(failure_mutex_);
    failure = std::exchange(failure_, nullptr);
  }
  if (failure) std::rethrow_exception(failure);
}

void for_each_index(size_t count, size_t threads, const std::function<void(size_t)>& work) {
  // At most one thread per item; below two, everything runs inline, and a zero count does nothing.
  if (threads > count) threads = count;
  if (threads < 2) {
    for (size_t i = 0; i < count; ++i) work(i);
    return;
  }
  std::atomic<size_t> next{0};
  auto run = [&] {
    for (;;) {
      size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      try {
        work(i);
      } catch (...) {
        // Every later fetch_add then yields at least `count`, so no thread begins another item;
        // items already begun still finish.
        next.store(count, std::memory_order_relaxed);  // leave the rest out
        throw;
      }
    }
  };
  Crew crew;
  // The caller is the last worker; if fewer threads start, the caller's run() still takes every
  // index left.
  crew.start(threads - 1, run);
  std::exception_ptr failure;
  try {
    run();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    crew.join();
  } catch (...) {
    // The caller's own failure wins. crew.join() runs first in any case, so no thread outlives
    // `next` and `work`.
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace zemlor::thread
