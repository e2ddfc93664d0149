// Work shared out over a few threads made for one call: each item of a
// numbered list is done by one of them, the calling thread among them, and
// the call returns once all have ended. No thread outlives the call.
#pragma once

#include <cstddef>
#include <functional>

namespace zemlor::thread {

// The processors online, 1 when the system does not tell.
size_t online_processors();

// Runs work(i) once for every i in [0, count) on at most `threads` threads,
// the calling thread one of them (0 or 1: all on the calling thread). Items
// are taken in ascending order from a shared counter. A thread the system
// cannot start is no failure: the others take its share. When work throws,
// the items not yet begun are left out and the first failure is rethrown
// here once every thread has ended.
void for_each_index(size_t count, size_t threads, const std::function<void(size_t)>& work);

}  // namespace zemlor::thread
