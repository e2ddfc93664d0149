// What every fuzz target shares: the bound on what it reads, and a way to
// stop on a broken promise so that the fuzzer keeps the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace fuzz {

// Longer inputs only slow the search down: every fault worth finding has a
// short witness, and the bounds of the core are tested by the unit tests.
inline constexpr size_t kMaxInputBytes = 64 * 1024;

// The input as text, or none when it is over the bound.
inline std::optional<std::string_view> input_text(const uint8_t* data, size_t size) {
  if (size > kMaxInputBytes) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// The work a render may do here: a hundredth of the engine's default.
// Coverage and the sanitizers make every step ten to a hundred times slower: a
// render that spent a tenth of the default took seven seconds of processor
// time, which the fuzzer's time limit on one input, counted on the clock,
// cannot hold on a busy machine that runs every target at once. What the
// budget bounds, a hundredth of it bounds as well.
inline constexpr uint64_t kRenderWorkLimit = 1'000'000;

// Two ways that must agree did not: a fault as real as a crash.
[[noreturn]] inline void broken(const char* what) {
  std::fprintf(stderr, "fuzz: %s\n", what);
  std::abort();
}

inline void expect(bool holds, const char* what) {
  if (!holds) broken(what);
}

}  // namespace fuzz
