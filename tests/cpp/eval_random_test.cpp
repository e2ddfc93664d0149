#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/random/random.h"

namespace zemlor::random {
namespace {

// The block function against the published ChaCha20 test vector (10 double
// rounds): key 00..1f, block counter 1, nonce 00:00:00:09:00:00:00:4a:00:00:00:00.
TEST(ChaCha, BlockFunctionMatchesTheKnownVector) {
  uint32_t input[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (int i = 0; i < 8; ++i) {
    uint8_t b = static_cast<uint8_t>(4 * i);
    input[4 + i] = uint32_t(b) | (uint32_t(b + 1) << 8) | (uint32_t(b + 2) << 16) |
                   (uint32_t(b + 3) << 24);
  }
  input[12] = 1;
  input[13] = 0x09000000;
  input[14] = 0x4a000000;
  input[15] = 0;
  uint32_t out[16];
  chacha_block(input, 10, out);
  const uint32_t expected[16] = {0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3,
                                 0xc7f4d1c7, 0x0368c033, 0x9aaa2204, 0x4e6cd4c3,
                                 0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                                 0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

TEST(ChaCha, TwelveRoundStreamIsTheBlockFunctionInCounterOrder) {
  uint8_t key[ChaCha12::kKeySize] = {};
  key[0] = 7;
  ChaCha12 stream(key);
  uint32_t input[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574, 7};
  for (uint32_t counter = 0; counter < 3; ++counter) {
    input[12] = counter;
    uint32_t block[16];
    chacha_block(input, 6, block);
    for (int w = 0; w < 16; w += 2)
      EXPECT_EQ(stream.next_u64(), uint64_t(block[w]) | (uint64_t(block[w + 1]) << 32));
  }
  EXPECT_EQ(stream.bytes_since_key(), 3u * 64);
}

// A generator that hands out fixed numbers shows the rejection zone.
struct Scripted {
  std::vector<uint64_t> numbers;
  size_t next = 0;
  uint64_t next_u64() { return numbers[next++]; }
};

TEST(ChaCha, UnbiasedDrawRepeatsDrawsInTheRejectionZone) {
  const uint64_t zone = 62ull << 58;
  // x * 62 has low half x * 62 mod 2^64; the largest x is rejected, the next
  // accepted draw gives its high half.
  uint64_t rejected = UINT64_MAX;  // low half 2^64 - 62, above the zone
  ASSERT_GE(static_cast<uint64_t>(static_cast<unsigned __int128>(rejected) * 62), zone);
  Scripted rng{{rejected, uint64_t{1} << 63}};
  EXPECT_EQ(uniform_below(rng, 62), 31u);
  EXPECT_EQ(rng.next, 2u);
  Scripted zero{{0}};
  EXPECT_EQ(uniform_below(zero, 62), 0u);
}

TEST(ChaCha, ThreadGeneratorAndOsSourceGiveFreshNumbers) {
  std::string error;
  ThreadRng* rng = thread_rng(error);
  ASSERT_NE(rng, nullptr) << error;
  EXPECT_EQ(thread_rng(error), rng);
  std::set<uint64_t> seen;
  // Enough draws to pass a periodic re-key.
  for (int i = 0; i < 20000; ++i) seen.insert(rng->next_u64());
  EXPECT_EQ(seen.size(), 20000u);
  uint8_t a[16] = {}, b[16] = {};
  ASSERT_TRUE(os_random_bytes(a, sizeof a, error));
  ASSERT_TRUE(os_random_bytes(b, sizeof b, error));
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), 16), std::string(reinterpret_cast<char*>(b), 16));
}

}  // namespace
}  // namespace zemlor::random
