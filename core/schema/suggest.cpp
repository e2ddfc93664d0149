// Edit distances and "did you mean" suggestions over Unicode scalar values.

#include <algorithm>

#include "core/schema/type_check.h"
#include "core/unicode/utf8.h"

namespace zemlor::schema {

namespace {

// The scalar values of a text. A byte that starts no well-formed sequence
// counts as one character of its own (schema and template texts are valid
// UTF-8, so this only keeps the count defined).
void decode_text(std::string_view text, std::vector<char32_t>& out) {
  out.clear();
  for (size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      out.push_back(static_cast<unsigned char>(text[pos++]));
      continue;
    }
    char32_t cp = 0;
    if (!utf8::decode(text, pos, &cp)) cp = 0x110000 + static_cast<unsigned char>(text[pos++]);
    out.push_back(cp);
  }
}

// The distance of a to b when at most `bound`, else bound + 1, with two rows
// of length |b| + 1. `cells` counts the table cells computed; a row whose
// every cell exceeds the bound ends the computation, since no later row can
// be smaller.
size_t bounded_distance(const std::vector<char32_t>& a, const std::vector<char32_t>& b, size_t bound,
                        std::vector<uint32_t>& previous, std::vector<uint32_t>& current,
                        uint64_t* cells) {
  const size_t length_gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  if (length_gap > bound) return bound + 1;
  previous.resize(b.size() + 1);
  current.resize(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = static_cast<uint32_t>(j);
  for (size_t i = 0; i < a.size(); ++i) {
    current[0] = static_cast<uint32_t>(i + 1);
    uint32_t row_min = current[0];
    for (size_t j = 0; j < b.size(); ++j) {
      uint32_t substitution = previous[j] + (a[i] == b[j] ? 0 : 1);
      uint32_t v = std::min({previous[j + 1] + 1, current[j] + 1, substitution});
      current[j + 1] = v;
      row_min = std::min(row_min, v);
    }
    *cells += b.size() + 1;
    if (row_min > bound) return bound + 1;
    std::swap(previous, current);
  }
  return std::min<size_t>(previous[b.size()], bound + 1);
}

}  // namespace

size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<char32_t> da, db;
  decode_text(a, da);
  decode_text(b, db);
  std::vector<uint32_t> previous, current;
  uint64_t cells = 0;
  return bounded_distance(da, db, std::max(da.size(), db.size()), previous, current, &cells);
}

std::optional<size_t> SuggestionSearch::distance_within(std::string_view candidate, size_t bound) {
  decode_text(candidate, candidate_);
  uint64_t cells = candidate_.size();
  size_t d = bounded_distance(name_, candidate_, bound, previous_, current_, &cells);
  remaining_ -= std::min(remaining_, cells);
  if (d > bound) return std::nullopt;
  return d;
}

std::optional<std::string_view> SuggestionSearch::did_you_mean(std::string_view name,
                                                               const NameTable& candidates) {
  if (candidates.empty() || remaining_ == 0) return std::nullopt;
  const size_t limit = name.size() > 5 ? name.size() / 2 : 2;
  decode_text(name, name_);
  remaining_ -= std::min<uint64_t>(remaining_, name_.size());
  std::optional<std::string_view> best;
  size_t best_distance = 0;
  for (std::string_view candidate : candidates) {
    if (remaining_ == 0) break;
    // Only a strictly closer candidate replaces the one found.
    if (best && best_distance == 0) break;
    const size_t bound = best ? best_distance - 1 : limit;
    if (std::optional<size_t> d = distance_within(candidate, bound)) {
      best = candidate;
      best_distance = *d;
    }
  }
  return best;
}

}  // namespace zemlor::schema
