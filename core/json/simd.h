// Byte classes of the JSON scanner, 64 bytes at a time: where a white space
// run ends and where a run of plain string content ends.
//
// Indented documents spend half their bytes on white space (a line feed and
// a run of spaces) and most of the rest inside short strings. Searching each
// run with its own vector loads makes every step of the scan wait for a load
// whose address the previous step computed. Here the classes of a whole
// 64-byte block are computed once, as bit masks, and each step inside the
// block is a shift and a bit count.
//
// The masks come from a portable loop, from SSE2 (the x86-64 baseline) or,
// where the processor has them, from AVX2 or AVX-512BW; every form gives the
// same masks (the tests compare them). No form reads outside the buffer:
// the last partial block is copied into a padded block first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zemlor::json::simd {

enum class Level : uint8_t { Scalar, Sse2, Avx2, Avx512 };

// The best form this processor runs, found once.
Level best_level();
// Whether this build and processor can run `level`.
bool supported(Level level);

inline bool is_ws(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// A byte that ends plain string content: a quote, a backslash, a control
// character, or a byte of a multi-byte UTF-8 sequence (whose form is then
// checked by the caller).
inline bool is_string_special(unsigned char c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; }

// Bit i describes byte i of a block.
struct BlockMasks {
  uint64_t ws = 0;       // JSON white space
  uint64_t special = 0;  // is_string_special
  uint64_t quote = 0;    // '"', so a search that stops on one need not load it
};

// The masks of the 64 bytes at p, all of which must lie inside the buffer.
void classify(Level level, const char* p, BlockMasks* out);

// Whether `level` checks runs of string text 32 bytes at a time with
// utf8_run_end; the other forms check one character at a time.
inline bool checks_utf8_runs(Level level) { return level == Level::Avx2 || level == Level::Avx512; }

// For string content in other scripts, where nearly every byte is part of a
// multi-byte character: the first quote, backslash or control character at
// or after p (p < end), when every byte before it is well-formed UTF-8 (no
// overlong form, surrogate, value above U+10FFFF or cut sequence) and the
// byte before p is ASCII; null otherwise, and when no such byte comes
// before end. Reads nothing outside [p, end). Only for a level that
// checks_utf8_runs.
const char* utf8_run_end(Level level, const char* p, const char* end);

// The classes of a buffer, one block at a time, for a cursor that mostly
// moves forward (a jump anywhere is allowed, it only loads another block).
class ByteClasses {
 public:
  ByteClasses(const char* begin, const char* end, Level level = best_level())
      : begin_(begin), end_(end), level_(level), load_(loader(level)) {}

  Level level() const { return level_; }

  // The first byte at or after p (p <= end) that is not white space, or end.
  [[gnu::always_inline]] const char* skip_ws(const char* p) {
    for (;;) {
      size_t off = offset_in_block(p);
      uint64_t other = ~masks_.ws >> off;
      if (other != 0) return p + __builtin_ctzll(other);
      p = block_end();
    }
  }

  // The first string-special byte at or after p (p <= end), or end.
  [[gnu::always_inline]] const char* find_string_special(const char* p) {
    bool quote;
    return find_string_special(p, &quote);
  }
  // The same, telling whether that byte is a quote (false at the end).
  [[gnu::always_inline]] const char* find_string_special(const char* p, bool* quote) {
    for (;;) {
      size_t off = offset_in_block(p);
      uint64_t special = masks_.special >> off;
      if (special != 0) {
        int at = __builtin_ctzll(special);
        *quote = (masks_.quote >> off >> at) & 1;
        return p + at;
      }
      p = block_end();
    }
  }

 private:
  // The offset of p in the current block, after loading the block that
  // holds p when p lies outside the current one. The block is kept by its
  // address, which saves the cursor's every step a subtraction.
  [[gnu::always_inline]] size_t offset_in_block(const char* p) {
    size_t off = reinterpret_cast<uintptr_t>(p) - block_;
    if (off < 64) [[likely]]
      return off;
    if (off < 128 && has_next_) {
      block_ += 64;
      masks_ = next_;
      has_next_ = false;
      return off - 64;
    }
    load(static_cast<size_t>(p - begin_));
    return reinterpret_cast<uintptr_t>(p) - block_;
  }
  const char* block_end() const { return begin_ + (block_ + 64 - reinterpret_cast<uintptr_t>(begin_)); }
  // Blocks start at multiples of 64 from the buffer's start. A load makes
  // the block at `offset` current and classifies the one after it too, so
  // every other step into a new block needs no call. The bytes of the last
  // block past the buffer's end count as neither white space nor plain
  // content, so both searches stop at the end.
  void load(size_t offset) { load_(*this, offset); }
  friend struct BlockLoader;  // the loaders, one per level
  using Loader = void (*)(ByteClasses&, size_t);
  static Loader loader(Level level);

  const char* begin_;
  const char* end_;
  Level level_;
  Loader load_;
  // Before the buffer by more than two blocks, so the first search loads.
  uintptr_t block_ = reinterpret_cast<uintptr_t>(begin_) - 256;
  BlockMasks masks_;
  BlockMasks next_;  // of the block after the current one, when has_next_
  bool has_next_ = false;
};

}  // namespace zemlor::json::simd
