// Work shared out over a crew of threads: every item done once, failures
// rethrown on the calling thread, every thread joined.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "core/thread/parallel.h"

namespace zemlor::thread {
namespace {

TEST(ThreadParallel, EveryIndexOnce) {
  for (size_t count : {0, 1, 5, 1000}) {
    for (size_t threads : {0, 1, 2, 8, 64}) {
      std::vector<std::atomic<int>> done(count);
      for_each_index(count, threads, [&](size_t i) { done[i].fetch_add(1); });
      for (size_t i = 0; i < count; ++i) EXPECT_EQ(done[i].load(), 1) << count << " items, " << threads << " threads";
    }
  }
}

TEST(ThreadParallel, FailuresReachTheCaller) {
  // On the calling thread alone, the items after a failure are left out.
  std::vector<size_t> seen;
  EXPECT_THROW(for_each_index(10, 1,
                              [&](size_t i) {
                                seen.push_back(i);
                                if (i == 3) throw std::runtime_error("item 3");
                              }),
               std::runtime_error);
  EXPECT_EQ(seen, (std::vector<size_t>{0, 1, 2, 3}));
  // On several, whichever thread meets it.
  for (size_t failing : {0, 999}) {
    EXPECT_THROW(for_each_index(1000, 4,
                                [&](size_t i) {
                                  if (i == failing) throw std::runtime_error("failing item");
                                }),
                 std::runtime_error);
  }
}

TEST(ThreadParallel, CrewJoinsAndRethrows) {
  std::atomic<int> ran{0};
  {
    Crew crew;
    EXPECT_EQ(crew.start(3, [&] { ran.fetch_add(1); }), 3u);
  }  // joined on the way out
  EXPECT_EQ(ran.load(), 3);
  Crew crew;
  crew.start(2, [&] { throw std::runtime_error("body"); });
  EXPECT_THROW(crew.join(), std::runtime_error);
  crew.join();  // the failure is delivered once
}

TEST(ThreadParallel, ThreadsAskedOrWithinTheMachine) {
  EXPECT_EQ(threads_for(3, 8), 3u);
  EXPECT_EQ(threads_for(0, 1), 1u);
  const size_t chosen = threads_for(0, 8);
  EXPECT_GE(chosen, 1u);
  EXPECT_LE(chosen, std::min<size_t>(8, online_processors()));
}

}  // namespace
}  // namespace zemlor::thread
