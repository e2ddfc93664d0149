#include "tests/cpp/threads_started.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<size_t> started{0};

// The calling thread's refusal: how many more threads may start, and how
// many were refused; inactive outside a RefuseThreads.
struct Refusal {
  bool active = false;
  size_t allowed = 0;
  size_t refused = 0;
};
thread_local Refusal refusal;

using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// The definition after this program's own: the C library's, or a sanitizer
// runtime's that then calls the C library's.
CreateThread next_create_thread() {
  static const CreateThread next = reinterpret_cast<CreateThread>(dlsym(RTLD_NEXT, "pthread_create"));
  return next;
}

}  // namespace

size_t zemlor::test::threads_started() { return started.load(); }

zemlor::test::RefuseThreads::RefuseThreads(size_t allowed) { refusal = {true, allowed, 0}; }

zemlor::test::RefuseThreads::~RefuseThreads() { refusal = {}; }

size_t zemlor::test::RefuseThreads::refused() const { return refusal.refused; }

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
  if (refusal.active) {
    if (refusal.allowed == 0) {
      ++refusal.refused;
      return EAGAIN;
    }
    --refusal.allowed;
  }
  started.fetch_add(1);
  return next_create_thread()(thread, attr, start, arg);
}
