#include "core/json/simd.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__)  // SSE2 is part of the baseline there
#include <immintrin.h>
#define ZEMLOR_JSON_X86 1
#endif

namespace zemlor::json::simd {

namespace {

// Eight bytes at a time in a 64-bit word. Each test leaves the high bit of
// every byte that passes it, exactly (no borrow or carry crosses a byte),
// and a multiplication gathers the eight high bits into one byte.
constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHigh = 0x8080808080808080ULL;
constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;

[[gnu::always_inline]] inline uint64_t bytes_equal(uint64_t w, uint8_t b) {
  const uint64_t x = w ^ (kOnes * b);
  return ~(((x & kLow7) + kLow7) | x) & kHigh;
}

[[gnu::always_inline]] inline uint64_t bytes_below_space(uint64_t w) {
  return ~(((w & kLow7) + kOnes * (0x80 - 0x20)) | w) & kHigh;
}

[[gnu::always_inline]] inline uint64_t gather(uint64_t high_bits) {
  return (high_bits * 0x0002040810204081ULL) >> 56;
}

[[gnu::always_inline]] inline void classify_scalar(const char* p, BlockMasks* out) {
  BlockMasks m;
  for (int i = 0; i < 8; ++i) {
    uint64_t w;
    std::memcpy(&w, p + 8 * i, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    const uint64_t quotes = bytes_equal(w, '"');
    const uint64_t ws = bytes_equal(w, ' ') | bytes_equal(w, '\n') | bytes_equal(w, '\r') | bytes_equal(w, '\t');
    const uint64_t special = quotes | bytes_equal(w, '\\') | bytes_below_space(w) | (w & kHigh);
    m.ws |= gather(ws) << (8 * i);
    m.special |= gather(special) << (8 * i);
    m.quote |= gather(quotes) << (8 * i);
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

// ---- UTF-8 runs ----------------------------------------------------------------
//
// Each byte is judged with the three bytes before it. Three lookups by
// nibble (the previous byte's high and low nibble, this byte's high one)
// each give a set of fault classes the pair may belong to; a fault is a
// class in all three. Whether this byte must continue a three- or four-byte
// character (the byte two or three back leads one) is checked apart, against
// the class of two continuation bytes in a row.

// Fault classes, one bit each.
constexpr uint8_t kTooShort = 1 << 0;      // a lead byte, then no continuation
constexpr uint8_t kTooLong = 1 << 1;       // ASCII, then a continuation
constexpr uint8_t kOverlong3 = 1 << 2;     // E0 80..9F
constexpr uint8_t kTooLarge = 1 << 3;      // F4 90..BF, F5..FF
constexpr uint8_t kSurrogate = 1 << 4;     // ED A0..BF
constexpr uint8_t kOverlong2 = 1 << 5;     // C0, C1
constexpr uint8_t kTooLarge1000 = 1 << 6;  // F5..FF 80..8F
constexpr uint8_t kOverlong4 = 1 << 6;     // F0 80..8F (told apart by the low nibble)
constexpr uint8_t kTwoConts = 1 << 7;      // two continuations in a row
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

#if ZEMLOR_JSON_X86
// A 16-entry table, repeated in both lanes.
template <uint8_t... entries>
__attribute__((target("avx2"))) inline __m256i nibble_table() {
  static_assert(sizeof...(entries) == 16);
  return _mm256_setr_epi8(static_cast<char>(entries)..., static_cast<char>(entries)...);
}

__attribute__((target("avx2"))) inline __m256i high_nibbles(__m256i v) {
  return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

// Nonzero bytes where the byte at that place is not where well-formed UTF-8
// can have it, given the 32 bytes before `v` in `prev`.
__attribute__((target("avx2"))) inline __m256i utf8_faults(__m256i v, __m256i prev) {
  // The bytes one, two and three places back.
  const __m256i carried = _mm256_permute2x128_si256(prev, v, 0x21);
  const __m256i back1 = _mm256_alignr_epi8(v, carried, 15);
  const __m256i back2 = _mm256_alignr_epi8(v, carried, 14);
  const __m256i back3 = _mm256_alignr_epi8(v, carried, 13);

  const __m256i back1_high = _mm256_shuffle_epi8(
      nibble_table<kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
                        kTwoConts, kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
                        kTooShort | kOverlong3 | kSurrogate, kTooShort | kTooLarge | kTooLarge1000 | kOverlong4>(),
      high_nibbles(back1));
  constexpr uint8_t kAbove = kCarry | kTooLarge | kTooLarge1000;
  const __m256i back1_low = _mm256_shuffle_epi8(
      nibble_table<kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
                        kCarry | kTooLarge, kAbove, kAbove, kAbove, kAbove, kAbove, kAbove, kAbove, kAbove,
                        kAbove | kSurrogate, kAbove, kAbove>(),
      _mm256_and_si256(back1, _mm256_set1_epi8(0x0F)));
  constexpr uint8_t kCont = kTooLong | kOverlong2 | kTwoConts;
  const __m256i this_high = _mm256_shuffle_epi8(
      nibble_table<kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
                        kCont | kOverlong3 | kTooLarge1000 | kOverlong4, kCont | kOverlong3 | kTooLarge,
                        kCont | kSurrogate | kTooLarge, kCont | kSurrogate | kTooLarge, kTooShort, kTooShort,
                        kTooShort, kTooShort>(),
      high_nibbles(v));
  const __m256i pair_faults = _mm256_and_si256(_mm256_and_si256(back1_high, back1_low), this_high);

  // The high bit set where the byte two back is E0 or above, or the byte
  // three back F0 or above: there this byte and the one before it must be
  // continuations, which is the class kTwoConts, and only there may they be.
  const __m256i must_continue =
      _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu8(back2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80))),
                                       _mm256_subs_epu8(back3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)))),
                       _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(must_continue, pair_faults);
}

__attribute__((target("avx2"))) const char* utf8_run_end_avx2(const char* p, const char* end) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i control_max = _mm256_set1_epi8(0x1F);
  // The byte before p is ASCII, as a block of zeros says.
  __m256i prev = _mm256_setzero_si256();
  for (;;) {
    const size_t left = static_cast<size_t>(end - p);
    __m256i v;
    if (left >= 32) {
      v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    } else {
      // Zeros after the end: control characters, so a stop comes by then.
      alignas(32) char padded[32] = {};
      std::memcpy(padded, p, left);
      v = _mm256_load_si256(reinterpret_cast<const __m256i*>(padded));
    }
    const __m256i stop = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, quote), _mm256_cmpeq_epi8(v, backslash)),
                                         _mm256_cmpeq_epi8(_mm256_max_epu8(v, control_max), control_max));
    const auto stops = static_cast<uint32_t>(_mm256_movemask_epi8(stop));
    const auto faults =
        ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(utf8_faults(v, prev), _mm256_setzero_si256())));
    if (stops != 0) {
      // The stop itself is judged too: a character cut short ends there.
      const int at = __builtin_ctz(stops);
      const uint32_t judged = at == 31 ? ~uint32_t{0} : (uint32_t{2} << at) - 1;
      if ((faults & judged) != 0 || static_cast<size_t>(at) >= left) return nullptr;
      return p + at;
    }
    if (faults != 0) return nullptr;
    prev = v;
    p += 32;
  }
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
  // The bytes of the block at `base` and of the one after it, for a block
  // that the buffer holds whole; null for the buffer's last blocks.
  [[gnu::always_inline]] static const char* pair_at(ByteClasses& c, size_t offset) {
    const size_t base = offset & ~size_t{63};
    c.block_ = reinterpret_cast<uintptr_t>(c.begin_) + base;
    c.has_next_ = true;
    if (base + 128 > static_cast<size_t>(c.end_ - c.begin_)) return nullptr;
    // The cursor's next position depends on every byte before it, so the
    // processor cannot run ahead of the scan on its own; ask for the bytes a
    // little ahead of it.
    __builtin_prefetch(c.begin_ + base + 1024);
    return c.begin_ + base;
  }
  // The buffer's last bytes from the current block on, copied into a
  // padded pair of blocks (NUL is a control character: neither white space
  // nor plain content, so both searches stop at the end).
  static void copy_tail(const ByteClasses& c, char* padded) {
    std::memset(padded, 0, 128);
    const size_t base = c.block_ - reinterpret_cast<uintptr_t>(c.begin_);
    const size_t left = static_cast<size_t>(c.end_ - c.begin_) - base;
    if (left > 0) std::memcpy(padded, c.begin_ + base, left);  // an empty view may have no data
  }
  [[gnu::always_inline]] static BlockMasks* masks(ByteClasses& c) { return &c.masks_; }
  [[gnu::always_inline]] static BlockMasks* next_masks(ByteClasses& c) { return &c.next_; }
};

namespace {

// Each loader classifies the new current block and the one after it; the
// buffer's last blocks are classified from a padded copy, off the hot path.
#define ZEMLOR_JSON_LOADER(attributes, name, classify_fn)                     \
  attributes __attribute__((noinline, cold)) void name##_tail(ByteClasses& c) { \
    char padded[128];                                                         \
    BlockLoader::copy_tail(c, padded);                                        \
    classify_fn(padded, BlockLoader::masks(c));                               \
    classify_fn(padded + 64, BlockLoader::next_masks(c));                     \
  }                                                                           \
  attributes void name(ByteClasses& c, size_t offset) {                       \
    const char* bytes = BlockLoader::pair_at(c, offset);                      \
    if (bytes == nullptr) return name##_tail(c);                              \
    classify_fn(bytes, BlockLoader::masks(c));                                \
    classify_fn(bytes + 64, BlockLoader::next_masks(c));                      \
  }

ZEMLOR_JSON_LOADER(, load_scalar, classify_scalar)
#if ZEMLOR_JSON_X86
ZEMLOR_JSON_LOADER(, load_sse2, classify_sse2)
ZEMLOR_JSON_LOADER(__attribute__((target("avx2"))), load_avx2, classify_avx2)
ZEMLOR_JSON_LOADER(__attribute__((target("avx512bw"))), load_avx512, classify_avx512)
#endif
#undef ZEMLOR_JSON_LOADER

}  // namespace

const char* utf8_run_end(Level level, const char* p, const char* end) {
#if ZEMLOR_JSON_X86
  if (checks_utf8_runs(level)) return utf8_run_end_avx2(p, end);
#endif
  (void)level;
  (void)p;
  (void)end;
  return nullptr;  // no such form here: callers ask only for a level that has it
}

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
