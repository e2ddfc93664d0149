// Counts the threads this test program starts: the program defines
// pthread_create itself, so that every thread it starts, through std::thread
// or directly, passes here on its way to the system's.
#pragma once

#include <cstddef>

namespace zemlor::test {

// The threads started so far, in the whole program.
size_t threads_started();

}  // namespace zemlor::test
