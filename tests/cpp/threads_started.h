// Counts the threads this test program starts: the program defines
// pthread_create itself, so that every thread it starts, through std::thread
// or directly, passes here on its way to the system's. The same place can
// refuse threads, as a system out of threads or address space does.
#pragma once

#include <cstddef>

namespace zemlor::test {

// The threads started so far, in the whole program.
size_t threads_started();

// While it lives, threads that the constructing thread asks for are refused
// with EAGAIN once `allowed` of them have started; other threads start as
// usual.
class RefuseThreads {
 public:
  explicit RefuseThreads(size_t allowed = 0);
  ~RefuseThreads();
  RefuseThreads(const RefuseThreads&) = delete;
  RefuseThreads& operator=(const RefuseThreads&) = delete;

  // The threads refused so far.
  size_t refused() const;
};

}  // namespace zemlor::test
