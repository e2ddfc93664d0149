#include "core/json/simd.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZEMLOR_JSON_X86 1
#endif

namespace zemlor::json::simd {

namespace {

[[gnu::always_inline]] inline void classify_scalar(const char* p, BlockMasks* out) {
  BlockMasks m;
  for (int i = 0; i < 64; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    m.ws |= uint64_t{is_ws(c)} << i;
    m.special |= uint64_t{is_string_special(c)} << i;
    m.quote |= uint64_t{c == '"'} << i;
  }
  *out = m;
}

#if ZEMLOR_JSON_X86
// Signed comparison: bytes from 0x80 up are negative, so "below space"
// catches the control characters and every non-ASCII byte at once.
[[gnu::always_inline]] inline void classify_sse2(const char* p, BlockMasks* out) {
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // v | 4 is 13 exactly for a tab (9) and a carriage return (13).
  const __m128i four = _mm_set1_epi8(4);
  const __m128i thirteen = _mm_set1_epi8(13);
  BlockMasks m;
  for (int i = 0; i < 4; ++i) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    __m128i ws = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, line_feed)),
                              _mm_cmpeq_epi8(_mm_or_si128(v, four), thirteen));
    __m128i quotes = _mm_cmpeq_epi8(v, quote);
    __m128i special = _mm_or_si128(_mm_or_si128(quotes, _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
    m.ws |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(ws))) << (16 * i);
    m.special |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(special))) << (16 * i);
    m.quote |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(quotes))) << (16 * i);
  }
  *out = m;
}

__attribute__((target("avx2"))) void classify_avx2(const char* p, BlockMasks* out) {
  const __m256i space = _mm256_set1_epi8(' ');
  const __m256i line_feed = _mm256_set1_epi8('\n');
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i four = _mm256_set1_epi8(4);
  const __m256i thirteen = _mm256_set1_epi8(13);
  BlockMasks m;
  for (int i = 0; i < 2; ++i) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
    __m256i ws = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, space), _mm256_cmpeq_epi8(v, line_feed)),
                                 _mm256_cmpeq_epi8(_mm256_or_si256(v, four), thirteen));
    __m256i quotes = _mm256_cmpeq_epi8(v, quote);
    __m256i special =
        _mm256_or_si256(_mm256_or_si256(quotes, _mm256_cmpeq_epi8(v, backslash)), _mm256_cmpgt_epi8(space, v));
    m.ws |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(ws))) << (32 * i);
    m.special |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(special))) << (32 * i);
    m.quote |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(quotes))) << (32 * i);
  }
  *out = m;
}

// Compares land in mask registers, one bit per byte: no moving of vector
// results into general registers piece by piece.
__attribute__((target("avx512bw"))) void classify_avx512(const char* p, BlockMasks* out) {
  const __m512i v = _mm512_loadu_si512(p);
  const __m512i space = _mm512_set1_epi8(' ');
  const __mmask64 quotes = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"'));
  out->ws = _mm512_cmpeq_epi8_mask(v, space) | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')) |
            _mm512_cmpeq_epi8_mask(_mm512_or_si512(v, _mm512_set1_epi8(4)), _mm512_set1_epi8(13));
  out->special = quotes | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\\')) | _mm512_cmplt_epi8_mask(v, space);
  out->quote = quotes;
}
#endif

Level detect() {
#if ZEMLOR_JSON_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512bw")) return Level::Avx512;
  if (__builtin_cpu_supports("avx2")) return Level::Avx2;
  return Level::Sse2;
#else
  return Level::Scalar;
#endif
}

}  // namespace

Level best_level() {
  static const Level level = detect();
  return level;
}

bool supported(Level level) {
  switch (level) {
    case Level::Scalar: return true;
    case Level::Sse2:
#if ZEMLOR_JSON_X86
      return true;
#else
      return false;
#endif
    case Level::Avx2: return best_level() == Level::Avx2 || best_level() == Level::Avx512;
    case Level::Avx512: return best_level() == Level::Avx512;
  }
  return false;
}

// The masks are stored field by field where they are used: a struct handed
// back through memory and copied on would make each block's first search
// wait for a store it cannot forward.
[[gnu::always_inline]] inline void classify_into(Level level, const char* p, BlockMasks* out) {
#if ZEMLOR_JSON_X86
  switch (level) {
    case Level::Avx512: return classify_avx512(p, out);
    case Level::Avx2: return classify_avx2(p, out);
    case Level::Sse2: return classify_sse2(p, out);
    case Level::Scalar: break;
  }
#endif
  classify_scalar(p, out);
}

void classify(Level level, const char* p, BlockMasks* out) { classify_into(level, p, out); }

// The bytes of the block at `offset`, where the masks land, and the block
// loaders: one per level, each compiled for its instruction set with its
// classification inlined. The class picks its loader once.
struct BlockLoader {
  // The 64 bytes to classify: the block itself, or the buffer's last bytes
  // copied into `padded` (NUL is a control character: neither white space
  // nor plain content, so both searches stop at the end).
  [[gnu::always_inline]] static const char* block_at(ByteClasses& c, size_t offset, char* padded) {
    c.base_ = offset & ~size_t{63};
    const size_t left = static_cast<size_t>(c.end_ - c.begin_) - c.base_;
    const char* block = c.begin_ + c.base_;
    if (left >= 64) [[likely]] {
      // The cursor's next position depends on every byte before it, so the
      // processor cannot run ahead of the scan on its own; ask for the bytes
      // a little ahead of it.
      __builtin_prefetch(block + 1024);
      return block;
    }
    std::memset(padded, 0, 64);
    std::memcpy(padded, block, left);
    return padded;
  }
  [[gnu::always_inline]] static BlockMasks* masks(ByteClasses& c) { return &c.masks_; }
};

namespace {

void load_scalar(ByteClasses& c, size_t offset) {
  char padded[64];
  classify_scalar(BlockLoader::block_at(c, offset, padded), BlockLoader::masks(c));
}

#if ZEMLOR_JSON_X86
void load_sse2(ByteClasses& c, size_t offset) {
  char padded[64];
  classify_sse2(BlockLoader::block_at(c, offset, padded), BlockLoader::masks(c));
}

__attribute__((target("avx2"))) void load_avx2(ByteClasses& c, size_t offset) {
  char padded[64];
  classify_avx2(BlockLoader::block_at(c, offset, padded), BlockLoader::masks(c));
}

__attribute__((target("avx512bw"))) void load_avx512(ByteClasses& c, size_t offset) {
  char padded[64];
  classify_avx512(BlockLoader::block_at(c, offset, padded), BlockLoader::masks(c));
}
#endif

}  // namespace

ByteClasses::Loader ByteClasses::loader(Level level) {
#if ZEMLOR_JSON_X86
  switch (level) {
    case Level::Avx512: return load_avx512;
    case Level::Avx2: return load_avx2;
    case Level::Sse2: return load_sse2;
    case Level::Scalar: break;
  }
#endif
  return load_scalar;
}

}  // namespace zemlor::json::simd
