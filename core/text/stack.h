// How deep the calling thread's stack may go. A recursion over nested input
// takes the floor once and checks its own frame against it at every level,
// stopping with its nesting error while the stack still has room for the
// leaves it calls. Threads can be small (a Python thread may be given 32 KiB),
// so a depth bound alone does not keep the recursion off the guard page.
#pragma once

#include <cstdint>

namespace zemlor::text {

// The lowest stack address a recursion on the calling thread may reach: the
// thread's stack bottom plus a reserve for the leaves (library calls, value
// printing), of at least 256 KiB or an eighth of the stack, but never more
// than half of what was left where it was first asked. Measured once per
// thread.
uintptr_t stack_floor();

// Whether the caller's frame lies below `floor`.
[[gnu::always_inline]] inline bool below_stack_floor(uintptr_t floor) {
  return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < floor;
}

}  // namespace zemlor::text
