// The one place that starts threads. It answers how a batch of work is
// spread over processors and how one body runs on a thread of its own, and
// offers a pool made for one batch and a runner with a name, a chosen or
// lent stack and a wait that a stop check can end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>

#include "core/base/base.h"

// A pool of threads made for one batch of independent tasks and gone with
// it: each thread takes the next task as soon as it is free, the caller
// waits for the whole batch, and every thread is joined before the call
// returns, so none outlives what its tasks read.

namespace zemlor::thread {

// Runs task(i) for every i below `count` on up to `threads` new threads and
// returns how many of them started. The system may have fewer threads to
// give: the ones that started run every task; with none, no task ran and
// the caller does the work itself. A task's result belongs to its index, so
// results keep the order of the tasks whichever thread ran them.
//
// The first exception a task throws is rethrown here once every thread has
// ended; the tasks not yet begun by then are not run.
//
// While the threads run, the caller asks `should_stop` every few
// milliseconds (when given) on its own thread. Once that says yes, no task
// begins any more, and the caller still waits for the tasks that have begun:
// each should see the same stop through a check of its own and end early.
size_t run_on_threads(size_t threads, size_t count, const std::function<void(size_t)>& task,
                      const base::StopCheck& should_stop = {});

}  // namespace zemlor::thread

// A thread of its own for one body, which its starter waits for: work that
// needs a larger stack than the caller may have (a parser over deeply
// nested input) runs on a new thread with a name and a chosen stack while
// the caller blocks. The caller's wait can be cut short by a stop check;
// the thread then runs on to the end of its body with nobody waiting, so the
// body must own everything it touches.

namespace zemlor::thread {

class StackMemory;

// Memory for the stacks of threads that one caller starts one after
// another, mapped once and lent to one thread at a time: every body still
// gets a new thread, but a caller that runs many short bodies spares each
// thread the mapping and first-touch faults of a fresh large stack. A guard
// page below the stack stops an overflow. A thread started while the memory
// is lent to another gets a stack of its own instead. The memory stays
// mapped while a thread whose starter stopped waiting still runs on it, even
// after this object is gone.
class ThreadStack {
 public:
  explicit ThreadStack(size_t size);
  ~ThreadStack();
  ThreadStack(const ThreadStack&) = delete;
  ThreadStack& operator=(const ThreadStack&) = delete;

  // The system's error code when the memory could not be mapped; a thread
  // that is to be lent this stack then does not start, with this error.
  int error() const { return error_; }

 private:
  friend class StackLoan;
  std::shared_ptr<StackMemory> memory_;
  int error_ = 0;
};

struct ThreadSettings {
  std::string_view name;         // the system keeps the first 15 bytes
  size_t stack_size = 0;         // the thread's own stack, when none is lent
  ThreadStack* stack = nullptr;  // lent for the thread's life when it is free
};

// How the run of a body ended, as its starter saw it.
struct ThreadRun {
  enum class End : uint8_t {
    Finished,    // the body returned or threw, and the thread is gone
    NotStarted,  // the system gave no thread; the body did not run
    Stopped,     // the stop check said yes while the body ran; it runs on alone
  };
  End end = End::Finished;
  int error = 0;                 // NotStarted: the system's error code
  std::exception_ptr exception;  // Finished: what the body threw, if it threw
};

// Runs `body` on a new thread and waits for it to end. While it waits it
// asks `should_stop` every few milliseconds (when given); once that says
// yes it stops waiting and returns at once. The body may then still be
// running, so it must hold what it reads and writes itself (copies, shared
// pointers), never a reference into the caller's frame; its result is for
// nobody. The new thread starts on the caller's processor: see runner.cpp.
ThreadRun run_on_new_thread(const ThreadSettings& settings, std::function<void()> body,
                            const base::StopCheck& should_stop = {});

}  // namespace zemlor::thread
