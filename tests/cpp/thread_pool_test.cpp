// The per-call pool: every task runs once, on as many threads as asked,
// the caller waiting for all of them; a task's failure reaches the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/thread/thread.h"
#include "tests/cpp/threads_started.h"

namespace zemlor::thread {
namespace {

TEST(ThreadPool, EveryTaskRunsOnceAndTheCallerWaitsForAll) {
  struct Case {
    size_t threads, count;
  } cases[] = {{1, 5}, {3, 100}, {8, 3}, {4, 0}};
  for (const Case& c : cases) {
    std::vector<std::atomic<int>> runs(c.count);
    std::mutex mutex;
    std::set<std::thread::id> on;
    const size_t before = test::threads_started();
    const size_t started = run_on_threads(c.threads, c.count, [&](size_t i) {
      runs[i].fetch_add(1);
      std::lock_guard<std::mutex> lock(mutex);
      on.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(started, c.threads);
    EXPECT_EQ(test::threads_started() - before, c.threads);
    for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    EXPECT_FALSE(on.contains(std::this_thread::get_id()));
    EXPECT_LE(on.size(), c.threads);
  }
}

TEST(ThreadPool, NoThreadsAskedRunsNothing) {
  int runs = 0;
  EXPECT_EQ(run_on_threads(0, 4, [&](size_t) { ++runs; }), 0u);
  EXPECT_EQ(runs, 0);
}

TEST(ThreadPool, AFailingTaskIsRethrownAfterEveryThreadHasEnded) {
  std::atomic<int> running{0};
  EXPECT_THROW(run_on_threads(4, 1000,
                              [&](size_t i) {
                                running.fetch_add(1);
                                std::this_thread::yield();
                                running.fetch_sub(1);
                                if (i == 10) throw std::runtime_error("task 10");
                              }),
               std::runtime_error);
  EXPECT_EQ(running.load(), 0);
}

// A stop asked by the waiting caller: no task begins after it, and the
// caller still waits for the ones that began, so none runs after the call
// returns. Until the stop every thread is held in its first task; a task
// after it takes a millisecond, so that taking on to the end would take
// minutes.
TEST(ThreadPool, AStopEndsTheTakingAndTheCallerWaitsForWhatBegan) {
  std::atomic<bool> stop{false};
  std::atomic<int> begun{0}, running{0};
  int asked = 0, begun_at_stop = 0;
  run_on_threads(
      2, 1000000,
      [&](size_t) {
        begun.fetch_add(1);
        running.fetch_add(1);
        while (!stop.load()) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        running.fetch_sub(1);
      },
      [&] {
        if (++asked < 3) return false;
        begun_at_stop = begun.load();
        stop.store(true);
        return true;
      });
  EXPECT_EQ(running.load(), 0);
  EXPECT_EQ(asked, 3);  // not asked again once it said yes
  EXPECT_LE(begun_at_stop, 2);
  EXPECT_LT(begun.load(), 1000000);
}

}  // namespace
}  // namespace zemlor::thread
