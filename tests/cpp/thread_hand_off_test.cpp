#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/thread/hand_off.h"

namespace zemlor::thread {
namespace {

TEST(HandOff, ItemsArriveInOrderWhileTheProducerWaitsForRoom) {
  HandOff<int> items(/*ahead=*/2);
  ASSERT_TRUE(items.start([](HandOff<int>& out) {
    for (int i = 0; i < 1000; ++i) out.put(i);
  }));
  std::vector<int> seen;
  while (std::optional<int> i = items.take()) seen.push_back(*i);
  ASSERT_EQ(seen.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(seen[i], i);
  items.finish();
}

TEST(HandOff, GivenBackItemsAreReused) {
  HandOff<std::vector<int>> batches(1);
  std::atomic<int> reused{0};
  ASSERT_TRUE(batches.start([&](HandOff<std::vector<int>>& out) {
    for (int i = 0; i < 50; ++i) {
      std::vector<int> batch;
      if (std::optional<std::vector<int>> spare = out.reuse()) {
        batch = std::move(*spare);
        ++reused;
      }
      batch.assign(3, i);
      if (!out.put(std::move(batch))) return;
    }
  }));
  int count = 0;
  while (std::optional<std::vector<int>> batch = batches.take()) {
    EXPECT_EQ(*batch, std::vector<int>(3, count));
    ++count;
    batches.give_back(std::move(*batch));
  }
  batches.finish();
  EXPECT_EQ(count, 50);
  EXPECT_GT(reused.load(), 0);
}

// A consumer that stops early refuses the producer's further puts, and the
// producer's thread is joined, even one that would never end by itself.
TEST(HandOff, StoppingRefusesPutsAndJoins) {
  std::atomic<int> refused{0};
  {
    HandOff<int> items(1);
    ASSERT_TRUE(items.start([&](HandOff<int>& out) {
      for (int i = 0;; ++i) {
        if (!out.put(i)) {
          ++refused;
          return;
        }
      }
    }));
    EXPECT_EQ(items.take(), 0);
    items.finish();
  }
  EXPECT_EQ(refused.load(), 1);
}

TEST(HandOff, TheProducersFailureComesAfterItsItems) {
  HandOff<int> items;
  ASSERT_TRUE(items.start([](HandOff<int>& out) {
    out.put(1);
    out.put(2);
    throw std::runtime_error("producer failed");
  }));
  EXPECT_EQ(items.take(), 1);
  EXPECT_EQ(items.take(), 2);
  EXPECT_THROW(items.take(), std::runtime_error);
  EXPECT_EQ(items.take(), std::nullopt);  // rethrown once
  items.finish();
}

// A producer that closes, waits for the consumer to let go and then fails:
// the consumer sees the end, and finish() the failure.
TEST(HandOff, AFailureAfterTheCloseReachesFinish) {
  HandOff<int> items;
  ASSERT_TRUE(items.start([](HandOff<int>& out) {
    out.put(7);
    out.close();
    out.wait_until_stopped();
    throw std::runtime_error("failed after the close");
  }));
  EXPECT_EQ(items.take(), 7);
  EXPECT_EQ(items.take(), std::nullopt);
  EXPECT_THROW(items.finish(), std::runtime_error);
}

// The owner failing right after the start: its scope ends while the
// producer is still waiting for the stop, and the thread is joined rather
// than left running (which would end the process).
TEST(HandOff, AnOwnerThatThrowsAfterTheStartStillJoins) {
  std::atomic<bool> ended{false};
  EXPECT_THROW(
      {
        HandOff<std::string> items;
        ASSERT_TRUE(items.start([&](HandOff<std::string>& out) {
          out.put("entry");
          out.close();
          out.wait_until_stopped();
          ended = true;
        }));
        throw std::runtime_error("the owner failed");
      },
      std::runtime_error);
  EXPECT_TRUE(ended.load());
}

// Several producers, few items ahead: every item arrives, each producer's
// in its own order, and the end comes only once the last producer returned.
TEST(HandOff, ManyProducersEndOnlyOnceEveryOneHasReturned) {
  constexpr int kProducers = 4;
  constexpr int kEach = 2000;
  HandOff<std::pair<int, int>> items(/*ahead=*/3);
  std::atomic<int> next_producer{0};
  ASSERT_EQ(items.start(kProducers,
                        [&](HandOff<std::pair<int, int>>& out) {
                          const int me = next_producer++;
                          for (int i = 0; i < kEach; ++i) out.put({me, i});
                        }),
            size_t{kProducers});
  std::vector<int> next(kProducers, 0);
  int total = 0;
  while (std::optional<std::pair<int, int>> item = items.take()) {
    auto [producer, i] = *item;
    ASSERT_EQ(i, next[producer]++) << producer;
    ++total;
  }
  EXPECT_EQ(total, kProducers * kEach);
  items.finish();
}

TEST(HandOff, NoProducersIsAnEndAtOnce) {
  HandOff<int> items;
  EXPECT_EQ(items.start(0, [](HandOff<int>& out) { out.put(1); }), 0u);
  EXPECT_EQ(items.take(), std::nullopt);
  items.finish();
}

// A stop lets go of every producer waiting for room, and all are joined.
TEST(HandOff, StoppingReleasesEveryWaitingProducer) {
  std::atomic<int> refused{0};
  {
    HandOff<int> items(/*ahead=*/1);
    ASSERT_EQ(items.start(3,
                          [&](HandOff<int>& out) {
                            for (int i = 0;; ++i) {
                              if (!out.put(i)) {
                                ++refused;
                                return;
                              }
                            }
                          }),
              3u);
    EXPECT_TRUE(items.take().has_value());
    items.finish();
  }
  EXPECT_EQ(refused.load(), 3);
}

// One producer failing does not cut the others short: their items all
// arrive, and the failure is rethrown at the end.
TEST(HandOff, OneProducersFailureComesAfterEveryItem) {
  HandOff<int> items;
  std::atomic<int> next_producer{0};
  ASSERT_EQ(items.start(3,
                        [&](HandOff<int>& out) {
                          const int me = next_producer++;
                          if (me == 0) throw std::runtime_error("producer failed");
                          for (int i = 0; i < 100; ++i) out.put(i);
                        }),
            3u);
  int seen = 0;
  EXPECT_THROW(
      {
        while (items.take()) ++seen;
      },
      std::runtime_error);
  EXPECT_EQ(seen, 200);
  EXPECT_EQ(items.take(), std::nullopt);
  items.finish();
}

}  // namespace
}  // namespace zemlor::thread
