#include "tests/cpp/threads_started.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>

namespace {

std::atomic<size_t> started{0};

using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// The definition after this program's own: the C library's, or a sanitizer
// runtime's that then calls the C library's.
CreateThread next_create_thread() {
  static const CreateThread next = reinterpret_cast<CreateThread>(dlsym(RTLD_NEXT, "pthread_create"));
  return next;
}

}  // namespace

size_t zemlor::test::threads_started() { return started.load(); }

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
  started.fetch_add(1);
  return next_create_thread()(thread, attr, start, arg);
}
