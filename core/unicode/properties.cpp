/*
 * Answers each character property with one lookup in a generated table of ascending,
 * non-overlapping code point ranges, each carrying a set of flag bits. Every public query takes
 * the flags of the one range that holds the code point and masks the bits it asks about. A code
 * point that falls in no range has no flags at all.
 */
#include "core/unicode/properties.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace zemlor::unicode {
namespace {

// The flags of the generated table.
enum : uint8_t {
  kLowercase = 1,
  kUppercase = 2,
  kTitlecase = 4,
  kCaseIgnorable = 8,
  kAlphanumeric = 16,
};

struct PropertyRange {
  char32_t first;
  char32_t last;
  uint8_t flags;
};

constexpr PropertyRange kProperties[] = {
#include "core/unicode/internal/properties.inc"
};

// Ascending and apart, for the binary search.
static_assert(std::adjacent_find(std::begin(kProperties), std::end(kProperties),
                                 [](const PropertyRange& a, const PropertyRange& b) {
                                   // For each pair of neighbouring ranges, the first must not
                                   // start after it ends, and the second must begin past the
                                   // first's last code point, so ranges may touch but never
                                   // overlap.
                                   return a.first > a.last || b.first <= a.last;
                                 }) == std::end(kProperties));

uint8_t flags_of(char32_t cp) {
  // upper_bound returns the first range that starts above cp, so only the range before it can hold
  // cp. With ranges [0x41,0x5A] and [0x61,0x7A], cp 0x5F lands on the second range; the first ends
  // at 0x5A, so the result is 0.
  auto it = std::upper_bound(std::begin(kProperties), std::end(kProperties), cp,
                             [](char32_t c, const PropertyRange& r) { return c < r.first; });
  if (it == std::begin(kProperties) || cp > std::prev(it)->last) return 0;
  return std::prev(it)->flags;
}

}  // namespace

bool is_lowercase(char32_t cp) { return flags_of(cp) & kLowercase; }
bool is_uppercase(char32_t cp) { return flags_of(cp) & kUppercase; }
bool is_titlecase(char32_t cp) { return flags_of(cp) & kTitlecase; }
bool is_cased(char32_t cp) { return flags_of(cp) & (kLowercase | kUppercase | kTitlecase); }
bool is_case_ignorable(char32_t cp) { return flags_of(cp) & kCaseIgnorable; }
bool is_alphanumeric(char32_t cp) { return flags_of(cp) & kAlphanumeric; }

}  // namespace zemlor::unicode
