// A pool of threads made for one batch of independent tasks and gone with
// it: each thread takes the next task as soon as it is free, the caller
// waits for the whole batch, and every thread is joined before the call
// returns, so none outlives what its tasks read.
#pragma once

#include <cstddef>
#include <functional>

namespace zemlor::thread {

// Runs task(i) for every i below `count` on up to `threads` new threads and
// returns how many of them started. The system may have fewer threads to
// give: the ones that started run every task; with none, no task ran and
// the caller does the work itself. A task's result belongs to its index, so
// results keep the order of the tasks whichever thread ran them.
//
// The first exception a task throws is rethrown here once every thread has
// ended; the tasks not yet begun by then are not run.
size_t run_on_threads(size_t threads, size_t count, const std::function<void(size_t)>& task);

}  // namespace zemlor::thread
