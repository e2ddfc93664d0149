// Randomness: the operating system's random source, and a per-thread
// cryptographically strong generator (ChaCha with 12 rounds) seeded from it.
//
// The generator of a thread is keyed from the operating system on first use,
// re-keyed after every 64 KiB of output (a failed periodic re-key keeps the
// current stream, which is still sound) and re-keyed before any draw in a
// process forked from the one that keyed it, so parent and child never
// share a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zemlor::random {

// Fills the buffer from the operating system's random source. On failure
// returns false and sets `error` to the system's reason.
bool os_random_bytes(void* buffer, size_t size, std::string& error);

// The ChaCha block function: `double_rounds` pairs of column and diagonal
// rounds over the 16 input words, then the input added back.
void chacha_block(const uint32_t input[16], int double_rounds, uint32_t output[16]);

// ChaCha12 as a stream of 64-bit numbers: a 256-bit key, a 64-bit block
// counter and a zero nonce.
class ChaCha12 {
 public:
  static constexpr size_t kKeySize = 32;
  explicit ChaCha12(const uint8_t key[kKeySize]) { rekey(key); }
  // Starts a new stream under a new key (the counter restarts at 0).
  void rekey(const uint8_t key[kKeySize]);
  uint64_t next_u64();
  // Output drawn since the last key, in bytes (whole blocks).
  uint64_t bytes_since_key() const { return bytes_since_key_; }
  // True when the next draw starts a new block.
  bool at_block_boundary() const { return next_word_ > 14; }

 private:
  void refill();
  uint32_t input_[16];
  uint32_t block_[16];
  int next_word_ = 16;  // next unread word of block_; 16 when it is spent
  uint64_t bytes_since_key_ = 0;
};

// An unbiased draw from [0, range), range >= 1: a 64-bit number times range
// gives a 128-bit product; draws whose low half falls at or above
// range << countl_zero(range) (a multiple of range) are repeated, and the
// high half is the result.
template <class Rng>
uint64_t uniform_below(Rng& rng, uint64_t range);

class ThreadRng {
 public:
  uint64_t next_u64();
  uint64_t below(uint64_t range) { return uniform_below(*this, range); }

 private:
  friend ThreadRng* thread_rng(std::string& error);
  explicit ThreadRng(const uint8_t key[ChaCha12::kKeySize], long pid)
      : stream_(key), pid_(pid) {}
  ChaCha12 stream_;
  long pid_;  // the process that keyed the stream
};

// The calling thread's generator, ready to draw; nullptr (with the reason in
// `error`) when the operating system's random source fails on first use or
// after a fork.
ThreadRng* thread_rng(std::string& error);

template <class Rng>
uint64_t uniform_below(Rng& rng, uint64_t range) {
  const uint64_t zone = range << __builtin_clzll(range);
  for (;;) {
    unsigned __int128 product = static_cast<unsigned __int128>(rng.next_u64()) * range;
    if (static_cast<uint64_t>(product) < zone) return static_cast<uint64_t>(product >> 64);
  }
}

}  // namespace zemlor::random
