// Runs a test body on a thread of its own with a stack of a chosen size, as
// a Python thread given threading.stack_size() has one, and waits for it.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>

#include <cstddef>
#include <functional>

namespace zemlor::test {

// The stack is mapped here and handed to the thread: a stack size alone lets
// the C library reuse a larger cached stack of an earlier thread, and then
// the body would run with more stack than the test means to give it.
inline void run_with_stack(size_t bytes, std::function<void()> body) {
  void* stack = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                     -1, 0);
  ASSERT_NE(stack, MAP_FAILED);
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstack(&attr, stack, bytes), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  const int started = pthread_create(&thread, &attr, run, &body);
  pthread_attr_destroy(&attr);
  if (started == 0) pthread_join(thread, nullptr);
  munmap(stack, bytes);
  ASSERT_EQ(started, 0);
}

}  // namespace zemlor::test
