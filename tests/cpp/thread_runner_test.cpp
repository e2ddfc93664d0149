// A thread of its own for one body: the starter waits for it, unless a stop
// check ends the wait; a body left running keeps the stack it runs on.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/thread/thread.h"
#include "tests/cpp/threads_started.h"

namespace zemlor::thread {
namespace {

// Writes `levels` frames of 4 KiB on the stack it runs on.
size_t touch_stack(size_t levels) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(levels);
  frame[sizeof frame - 1] = frame[0];
  return levels == 0 ? 0 : touch_stack(levels - 1) + (frame[sizeof frame - 1] & 1);
}

TEST(ThreadRunner, TheBodyRunsOnANamedThreadOfItsOwnAndTheStarterWaits) {
  ThreadStack stack(8u << 20);
  for (ThreadStack* lent : {static_cast<ThreadStack*>(nullptr), &stack}) {
    auto seen = std::make_shared<std::string>();
    const pthread_t caller = pthread_self();
    bool elsewhere = false;
    ThreadRun run = run_on_new_thread({"a-rather-long-thread-name", 8u << 20, lent}, [&, seen] {
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      *seen = name;
      elsewhere = !pthread_equal(pthread_self(), caller);
      touch_stack(1000);  // 4 MiB: more than a default thread's stack
    });
    EXPECT_EQ(run.end, ThreadRun::End::Finished);
    EXPECT_FALSE(run.exception);
    EXPECT_EQ(*seen, "a-rather-long-t");
    EXPECT_TRUE(elsewhere);
  }
  ThreadRun thrown = run_on_new_thread({"t", 1u << 20}, [] { throw std::runtime_error("boom"); });
  EXPECT_EQ(thrown.end, ThreadRun::End::Finished);
  EXPECT_THROW(std::rethrow_exception(thrown.exception), std::runtime_error);
}

TEST(ThreadRunner, ABodyWithoutAThreadDoesNotRun) {
  bool ran = false;
  {
    test::RefuseThreads refuse;
    ThreadRun run = run_on_new_thread({"t", 1u << 20}, [&] { ran = true; });
    EXPECT_EQ(run.end, ThreadRun::End::NotStarted);
    EXPECT_EQ(run.error, EAGAIN);
    EXPECT_EQ(refuse.refused(), 1u);
  }
  ThreadStack unmappable(size_t{1} << 62);
  ThreadRun run = run_on_new_thread({"t", 1u << 20, &unmappable}, [&] { ran = true; });
  EXPECT_EQ(run.end, ThreadRun::End::NotStarted);
  EXPECT_EQ(run.error, ENOMEM);
  EXPECT_FALSE(ran);
}

// The stop check ends the wait; the body, still running, goes on with what
// it owns, on a stack that stays mapped though its owner is gone (a stack
// unmapped under it would crash the program here).
TEST(ThreadRunner, AStopEndsTheWaitAndTheBodyFinishesAlone) {
  for (bool lend : {false, true}) {
    auto state = std::make_shared<std::atomic<int>>(0);  // 1: go on, 2: done
    int asked = 0;
    {
      ThreadStack stack(8u << 20);
      ThreadRun run = run_on_new_thread(
          {"t", 8u << 20, lend ? &stack : nullptr},
          [state] {
            while (state->load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            touch_stack(1000);
            state->store(2);
          },
          [&asked] { return ++asked == 3; });
      EXPECT_EQ(run.end, ThreadRun::End::Stopped);
      EXPECT_EQ(asked, 3);
    }
    state->store(1);
    // Bounded only to catch a hang.
    for (int i = 0; i < 600'000 && state->load() != 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(state->load(), 2) << lend;
  }
}

}  // namespace
}  // namespace zemlor::thread
