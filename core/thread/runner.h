// A thread of its own for one body, which its starter waits for: work that
// needs a larger stack than the caller may have (a parser over deeply
// nested input) runs on a new thread with a name and a chosen stack while
// the caller blocks. The caller's wait can be cut short by a stop check;
// the thread then runs on to the end of its body with nobody waiting, so the
// body must own everything it touches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>

#include "core/base/stop.h"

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

struct ThreadSpec {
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
ThreadRun run_on_new_thread(const ThreadSpec& spec, std::function<void()> body,
                            const base::StopCheck& should_stop = {});

}  // namespace zemlor::thread
