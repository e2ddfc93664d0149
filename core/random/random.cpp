/*
 * Fills buffers from the kernel through getrandom and turns a 32-byte kernel key into a ChaCha12
 * keystream read as 64-bit numbers. rekey builds the 16-word input, refill runs the block function
 * and advances the counter, and next_u64 reads two words per call. ThreadRng keeps one stream per
 * thread, re-keyed from the kernel after 64 KiB of output or when the process id changes.
 */
#include "core/random/random.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace zemlor::random {

// getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop advances
// past each partial read and retries EINTR until size reaches zero.
bool os_random_bytes(void* buffer, size_t size, std::string& error) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ssize_t got = getrandom(p, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      return false;
    }
    p += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// ---- ChaCha ----------------------------------------------------------------

namespace {

// n is only 7, 8, 12 or 16 here.
inline uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline void quarter_round(uint32_t* x, int a, int b, int c, int d) {
  x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 16);
  x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 12);
  x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 8);
  x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 7);
}

inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

constexpr uint64_t kRekeyInterval = 64 * 1024;

}  // namespace

void chacha_block(const uint32_t input[16], int double_rounds, uint32_t output[16]) {
  uint32_t x[16];
  std::memcpy(x, input, sizeof x);
  for (int i = 0; i < double_rounds; ++i) {
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  for (int i = 0; i < 16; ++i) output[i] = x[i] + input[i];
}

void ChaCha12::rekey(const uint8_t key[kKeySize]) {
  // "expand 32-byte k", the key, then counter (words 12-13) and nonce (14-15).
  input_[0] = 0x61707865;
  input_[1] = 0x3320646e;
  input_[2] = 0x79622d32;
  input_[3] = 0x6b206574;
  for (int i = 0; i < 8; ++i) input_[4 + i] = load_le32(key + 4 * i);
  for (int i = 12; i < 16; ++i) input_[i] = 0;
  next_word_ = 16;
  bytes_since_key_ = 0;
}

void ChaCha12::refill() {
  // Six double rounds make the twelve rounds; word 12 carries into word 13, so the block counter
  // runs 64 bits.
  chacha_block(input_, 6, block_);
  if (++input_[12] == 0) ++input_[13];
  next_word_ = 0;
  // Each block adds 64 bytes, so kRekeyInterval is reached after 1024 blocks, or 8192 draws.
  bytes_since_key_ += sizeof block_;
}

uint64_t ChaCha12::next_u64() {
  // next_word_ steps 0, 2, …, 14, 16; past 14 no pair remains, so each block yields eight numbers.
  if (at_block_boundary()) refill();
  uint64_t v = uint64_t(block_[next_word_]) | (uint64_t(block_[next_word_ + 1]) << 32);
  next_word_ += 2;
  return v;
}

// ---- the thread's generator ------------------------------------------------------

uint64_t ThreadRng::next_u64() {
  // Re-keying only at a block boundary keeps each block's words under one key.
  if (stream_.at_block_boundary() && stream_.bytes_since_key() >= kRekeyInterval) {
    uint8_t key[ChaCha12::kKeySize];
    std::string ignored;
    if (os_random_bytes(key, sizeof key, ignored)) stream_.rekey(key);
    // Else the current stream goes on; the next block tries again.
  }
  return stream_.next_u64();
}

ThreadRng* thread_rng(std::string& error) {
  thread_local std::unique_ptr<ThreadRng> rng;
  const long pid = static_cast<long>(getpid());
  // A different pid means a forked child still holds the parent's stream, so it is re-keyed before
  // any draw.
  if (rng && rng->pid_ == pid) return rng.get();
  uint8_t key[ChaCha12::kKeySize];
  if (!os_random_bytes(key, sizeof key, error)) return nullptr;
  if (rng) {
    rng->stream_.rekey(key);
    rng->pid_ = pid;
  } else {
    rng.reset(new ThreadRng(key, pid));
  }
  return rng.get();
}

}  // namespace zemlor::random
