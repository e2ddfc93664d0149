/*
 * Finds, once per thread, the lowest address a recursion may reach on that thread, from the stack
 * bounds pthread reports.
 */
#include "core/text/stack.h"

#include <pthread.h>

#include <algorithm>
#include <cstddef>

namespace zemlor::text {

uintptr_t stack_floor() {
  thread_local uintptr_t floor = [] {
    char here;
    uintptr_t current = reinterpret_cast<uintptr_t>(&here);
    pthread_attr_t attr;
    uintptr_t bottom = 0;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      if (pthread_attr_getstack(&attr, &addr, &size) == 0) bottom = reinterpret_cast<uintptr_t>(addr);
      pthread_attr_destroy(&attr);
    }
    // Unknown bounds, or a bottom not below this frame, fall back to one MiB below here.
    if (bottom == 0 || bottom >= current || size == 0) {
      size = size_t{1} << 20;  // unknown: allow one MiB below this point
      bottom = current - size;
    }
    size_t reserve = std::max<size_t>(size_t{256} << 10, size / 8);
    // On an 8 MiB stack the reserve is 1 MiB. On a 32 KiB thread with 20 KiB left it is 256 KiB,
    // capped at half of 20 KiB, so 10 KiB.
    return bottom + std::min(reserve, (current - bottom) / 2);
  }();
  return floor;
}

}  // namespace zemlor::text
