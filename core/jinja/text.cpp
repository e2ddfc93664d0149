#include "core/jinja/text.h"

#include <algorithm>
#include <iterator>


namespace zemlor::jinja {

namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};

constexpr CodeRange kNameRanges[] = {
#include "core/jinja/name_char_tables.inc"
};

}  // namespace

bool is_name_char(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
           cp == '_';
  }
  auto it = std::upper_bound(std::begin(kNameRanges), std::end(kNameRanges), cp,
                             [](char32_t c, const CodeRange& r) { return c < r.first; });
  return it != std::begin(kNameRanges) && cp <= std::prev(it)->last;
}

std::optional<uint64_t> parse_decimal_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

size_t line_end_length(std::string_view line) {
  if (line.empty() || line.back() != '\n') return 0;
  return line.size() >= 2 && line[line.size() - 2] == '\r' ? 2 : 1;
}

}  // namespace zemlor::jinja
