#include "core/text/edit_distance.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "core/unicode/unicode.h"

namespace zemlor::text {

namespace {

constexpr uint64_t kUnlimited = std::numeric_limits<uint64_t>::max();

// The scalar values of a text; a byte that starts no well-formed sequence
// stands for itself, above the scalar range.
void decode_points(std::string_view text, std::vector<char32_t>& out) {
  out.clear();
  for (size_t pos = 0; pos < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      out.push_back(byte);
      ++pos;
      continue;
    }
    char32_t cp = 0;
    if (!utf8::decode(text, pos, &cp)) {
      cp = 0x110000 + byte;
      ++pos;
    }
    out.push_back(cp);
  }
}

inline uint32_t symbol(char unit) { return static_cast<unsigned char>(unit); }
inline uint32_t symbol(char32_t unit) { return unit; }

enum class Banded { Within, Beyond, Spent };

// ---- the banded table ------------------------------------------------------------

// The distance of `longer` (m units) to `shorter` (n <= m units) when at most
// k, over the cells with |i - j| <= k only: a path through any other cell
// has made more than k edits already (Ukkonen's band). Rows run over the
// longer text, so a row holds the shorter one's length. A row whose every
// cell exceeds k ends the search, since no later row can be smaller. Each
// row's cells are taken from `allowance` before it is computed; when they
// are not there, the answer is Spent.
template <class Unit>
Banded banded_distance(const Unit* longer, size_t m, const Unit* shorter, size_t n, size_t k,
                         uint64_t& allowance, std::vector<uint32_t>& previous,
                         std::vector<uint32_t>& current, size_t* distance) {
  if (m - n > k) return Banded::Beyond;
  k = std::min(k, m);  // no distance exceeds the longer length
  if (m >= std::numeric_limits<uint32_t>::max() - 1) return Banded::Spent;
  // Every row computes a cell and every column is met in some row, so a
  // search with fewer cells left cannot finish: the rows are not even made.
  if (allowance < std::max<uint64_t>(m, n + 1)) return Banded::Spent;
  const uint32_t over = static_cast<uint32_t>(k + 1);  // stands for "more than k"
  previous.assign(n + 1, over);
  current.assign(n + 1, over);
  for (size_t j = 0; j <= std::min(n, k); ++j) previous[j] = static_cast<uint32_t>(j);
  allowance -= std::min(n, k) + 1;
  for (size_t i = 1; i <= m; ++i) {
    const size_t from = i > k ? i - k : 0;
    const size_t to = std::min(n, i + k);
    const uint64_t width = to - from + 1;
    if (allowance < width) return Banded::Spent;
    allowance -= width;
    // The cell left of the band is outside it.
    if (from > 0) current[from - 1] = over;
    uint32_t row_min = over;
    size_t j = from;
    if (j == 0) {
      current[0] = static_cast<uint32_t>(i);
      row_min = current[0];
      j = 1;
    }
    const Unit unit = longer[i - 1];
    // Above the row's last cell (j = i + k) lies a cell outside the band of
    // every row so far, which still holds `over`.
    for (; j <= to; ++j) {
      uint32_t v = std::min({previous[j] + 1, current[j - 1] + 1,
                             previous[j - 1] + (unit == shorter[j - 1] ? 0u : 1u)});
      v = std::min(v, over);
      current[j] = v;
      row_min = std::min(row_min, v);
    }
    if (row_min >= over) return Banded::Beyond;
    std::swap(previous, current);
  }
  if (previous[n] >= over) return Banded::Beyond;
  *distance = previous[n];
  return Banded::Within;
}

// ---- the bit-parallel distance ---------------------------------------------------

// The positions of each symbol in a pattern of at most kMaxUnits units, one
// bit each in words of 64: the table of the bit-parallel distance. Byte
// symbols index a table; the larger ones of a pattern are looked up in a
// map.
class PatternMasks {
 public:
  static constexpr size_t kMaxWords = 16;
  static constexpr size_t kMaxUnits = kMaxWords * 64;

  PatternMasks() : low_(256 * kMaxWords, 0) {}

  template <class Unit>
  void set(const Unit* pattern, size_t m) {
    for (size_t i = 0; i < m; ++i) row_of(symbol(pattern[i]))[i / 64] |= uint64_t{1} << (i % 64);
  }
  // Forgets the pattern `set` was given: only its entries were touched.
  template <class Unit>
  void clear(const Unit* pattern, size_t m) {
    for (size_t i = 0; i < m; ++i) {
      const uint32_t s = symbol(pattern[i]);
      if (s < 256) std::fill_n(&low_[s * kMaxWords], kMaxWords, 0);
    }
    high_.clear();
    high_rows_.clear();
  }
  // The masks of a symbol, one word per 64 units of the pattern.
  const uint64_t* row(uint32_t s) const {
    if (s < 256) return &low_[s * kMaxWords];
    auto found = high_.find(s);
    return found == high_.end() ? kNoBits : &high_rows_[found->second];
  }

 private:
  uint64_t* row_of(uint32_t s) {
    if (s < 256) return &low_[s * kMaxWords];
    auto [at, added] = high_.try_emplace(s, high_rows_.size());
    if (added) high_rows_.resize(high_rows_.size() + kMaxWords, 0);
    return &high_rows_[at->second];
  }

  static constexpr uint64_t kNoBits[kMaxWords] = {};
  std::vector<uint64_t> low_;
  std::unordered_map<uint32_t, size_t> high_;  // symbol -> its row in high_rows_
  std::vector<uint64_t> high_rows_;
};

// The distance of a pattern of m units (1 to kMaxUnits, their masks set) to
// a text: one column of the table per unit of the text, its cells as the
// bits of words of vertical deltas, the words of one column passing their
// horizontal deltas down (Myers' algorithm; the top row counts insertions).
template <class Unit>
size_t one_word_distance(const PatternMasks& masks, size_t m, const Unit* text, size_t n) {
  const uint64_t last = uint64_t{1} << (m - 1);
  uint64_t vp = ~uint64_t{0}, vn = 0;
  size_t score = m;
  for (size_t j = 0; j < n; ++j) {
    const uint64_t eq = masks.row(symbol(text[j]))[0];
    const uint64_t xv = eq | vn;
    const uint64_t xh = (((eq & vp) + vp) ^ vp) | eq;
    uint64_t hp = vn | ~(xh | vp);
    uint64_t hn = vp & xh;
    score += (hp & last) ? 1 : 0;
    score -= (hn & last) ? 1 : 0;
    hp = (hp << 1) | 1;
    hn <<= 1;
    vp = hn | ~(xv | hp);
    vn = hp & xv;
  }
  return score;
}

template <class Unit>
size_t bit_parallel_distance(const PatternMasks& masks, size_t m, const Unit* text, size_t n,
                             std::vector<uint64_t>& plus, std::vector<uint64_t>& minus) {
  // A pattern of one word, as nearly every name is, keeps its column in
  // registers.
  if (m <= 64) return one_word_distance(masks, m, text, n);
  const size_t words = (m + 63) / 64;
  const uint64_t last = uint64_t{1} << ((m - 1) % 64);
  constexpr uint64_t kTop = uint64_t{1} << 63;
  plus.assign(words, ~uint64_t{0});  // vertical deltas of +1
  minus.assign(words, 0);            // and of -1
  size_t score = m;                  // the bottom cell of the column
  for (size_t j = 0; j < n; ++j) {
    const uint64_t* eqs = masks.row(symbol(text[j]));
    int carry = 1;  // the horizontal delta above the word
    for (size_t w = 0; w < words; ++w) {
      uint64_t eq = eqs[w];
      const uint64_t vp = plus[w], vn = minus[w];
      const uint64_t xv = eq | vn;
      if (carry < 0) eq |= 1;
      const uint64_t xh = (((eq & vp) + vp) ^ vp) | eq;
      uint64_t hp = vn | ~(xh | vp);
      uint64_t hn = vp & xh;
      const uint64_t high = w + 1 == words ? last : kTop;
      const int out = (hp & high) ? 1 : (hn & high) ? -1 : 0;
      hp <<= 1;
      hn <<= 1;
      if (carry < 0)
        hn |= 1;
      else if (carry > 0)
        hp |= 1;
      plus[w] = hn | ~(xv | hp);
      minus[w] = hp & xv;
      carry = out;
    }
    score += static_cast<size_t>(static_cast<ptrdiff_t>(carry));
  }
  return score;
}

// The whole table of a pair, the longer text's units as rows.
template <class Unit>
size_t full_distance(const Unit* a, size_t a_size, const Unit* b, size_t b_size) {
  if (a_size < b_size) {
    std::swap(a, b);
    std::swap(a_size, b_size);
  }
  uint64_t allowance = kUnlimited;
  std::vector<uint32_t> previous, current;
  size_t distance = a_size;
  banded_distance(a, a_size, b, b_size, a_size, allowance, previous, current, &distance);
  return distance;
}

}  // namespace

size_t edit_distance(std::string_view a, std::string_view b, EditUnit unit) {
  if (unit == EditUnit::Byte) return full_distance(a.data(), a.size(), b.data(), b.size());
  std::vector<char32_t> pa, pb;
  decode_points(a, pa);
  decode_points(b, pb);
  return full_distance(pa.data(), pa.size(), pb.data(), pb.size());
}

// ---- the search --------------------------------------------------------------

enum class NearestText::Measured : uint8_t {
  Within,  // at most the bound: the distance is known
  Beyond,  // more than the bound: the candidate is out
  Wider,   // more than the band, which was narrower than the bound
  Spent,   // the work allowed ran out
};

// What the search keeps between candidates: the masks of a short name, made
// once, or of a short candidate, made for it; the rows of the table; the
// candidates waiting for a wider band.
struct NearestText::Scratch {
  PatternMasks masks;
  std::vector<uint64_t> plus, minus;  // the bit-parallel columns
  std::vector<char32_t> name_points;  // the name's, when they are the unit
  std::vector<char32_t> candidate_points;
  std::vector<uint32_t> previous, current;
  std::vector<size_t> wider;
};

NearestText::NearestText(std::string_view name, EditUnit unit, std::optional<size_t> limit,
                         EditBudget& budget, uint64_t cells_for_name, base::StopPoll* poll)
    : unit_(unit), limit_(limit), budget_(budget), allowance_(cells_for_name), poll_(poll),
      name_(name) {
  // Decoding reads every byte once: it is work like any other. Without the
  // work allowed, the search is over before it has taken any memory.
  if (!charge(name.size())) return;
  scratch_ = std::make_unique<Scratch>();
  if (unit_ == EditUnit::CodePoint) {
    decode_points(name, scratch_->name_points);
    name_units_ = scratch_->name_points.size();
  } else {
    name_units_ = name.size();
  }
  name_is_pattern_ = name_units_ > 0 && name_units_ <= PatternMasks::kMaxUnits;
  if (!name_is_pattern_) return;
  if (unit_ == EditUnit::Byte)
    scratch_->masks.set(name_.data(), name_units_);
  else
    scratch_->masks.set(scratch_->name_points.data(), name_units_);
}

NearestText::~NearestText() = default;

bool NearestText::charge(uint64_t cells) {
  const uint64_t available = std::min(allowance_, budget_.remaining());
  if (cells > available) {
    run_out();
    return false;
  }
  allowance_ -= cells;
  budget_.spend(cells);
  spent_ += cells;
  return true;
}

void NearestText::run_out() {
  over_ = true;
  // When it was the call's budget that ran short, what is left of it is too
  // little to be of use: later searches get none rather than a few scraps.
  if (budget_.remaining() <= allowance_) budget_.spend(budget_.remaining());
}

std::optional<size_t> NearestText::bound_for(size_t index) const {
  if (!best_) return limit_ ? *limit_ : std::numeric_limits<size_t>::max();
  // Of equally distant candidates the first wins.
  if (index < *best_) return best_distance_;
  if (best_distance_ == 0) return std::nullopt;
  return best_distance_ - 1;
}

size_t NearestText::length_gap_at_least(size_t candidate_bytes) const {
  if (unit_ == EditUnit::Byte) {
    return candidate_bytes > name_units_ ? candidate_bytes - name_units_ : name_units_ - candidate_bytes;
  }
  const size_t fewest_points = (candidate_bytes + 3) / 4;
  if (fewest_points > name_units_) return fewest_points - name_units_;
  return candidate_bytes < name_units_ ? name_units_ - candidate_bytes : 0;
}

// The distance to a candidate whose units are `units` (n of them):
// bit-parallel, and so exact, when either text is short enough to be the
// pattern; else over a band of `band`, or of the bound once a band that wide
// would cover most of the table. A long name first sheds what it shares with
// the candidate at both ends, which takes no edit: a long text one edit from
// another costs a comparison of the two.
template <class Unit>
NearestText::Measured NearestText::measure(const Unit* name, const Unit* units, size_t n, size_t bound,
                                           size_t band, size_t* distance) {
  size_t m = name_units_;
  auto verdict = [&] { return *distance <= bound ? Measured::Within : Measured::Beyond; };
  auto words = [](size_t count) -> uint64_t { return (count + 63) / 64; };
  if (name_is_pattern_ && n > 0) {
    if (!charge(words(m) * n)) return Measured::Spent;
    *distance = bit_parallel_distance(scratch_->masks, m, units, n, scratch_->plus, scratch_->minus);
    return verdict();
  }
  if (!name_is_pattern_) {
    // Each unit compared is a cell of work, and no more are compared than
    // the budgets still allow.
    const size_t reach = static_cast<size_t>(
        std::min<uint64_t>(std::min(m, n), std::min(allowance_, budget_.remaining())));
    size_t same = 0;
    while (same < reach && name[same] == units[same]) ++same;
    name += same;
    units += same;
    m -= same;
    n -= same;
    const size_t tail_reach = std::min(std::min(m, n), reach - same);
    size_t tail = 0;
    while (tail < tail_reach && name[m - 1 - tail] == units[n - 1 - tail]) ++tail;
    m -= tail;
    n -= tail;
    if (!charge(same + tail)) return Measured::Spent;
  }
  if (m == 0 || n == 0) {
    *distance = std::max(m, n);
    return verdict();
  }
  if (std::min(m, n) <= PatternMasks::kMaxUnits) {
    // The shorter of what is left is the pattern, for this pair alone.
    const bool candidate_shorter = n <= m;
    const Unit* pattern = candidate_shorter ? units : name;
    const Unit* text = candidate_shorter ? name : units;
    const size_t p = std::min(m, n), t = std::max(m, n);
    if (!charge(2 * p + words(p) * t)) return Measured::Spent;
    scratch_->masks.set(pattern, p);
    *distance = bit_parallel_distance(scratch_->masks, p, text, t, scratch_->plus, scratch_->minus);
    scratch_->masks.clear(pattern, p);
    return verdict();
  }
  const Unit* longer = m >= n ? name : units;
  const Unit* shorter = m >= n ? units : name;
  const size_t long_size = std::max(m, n), short_size = std::min(m, n);
  size_t k = std::min(bound, std::max(band, long_size - short_size));
  if (k >= short_size / 2) k = bound;
  uint64_t allowance = std::min(allowance_, budget_.remaining());
  const uint64_t before = allowance;
  const Banded outcome = banded_distance(longer, long_size, shorter, short_size, k, allowance,
                                         scratch_->previous, scratch_->current, distance);
  charge(before - allowance);
  switch (outcome) {
    case Banded::Within: return Measured::Within;
    case Banded::Spent: run_out(); return Measured::Spent;
    case Banded::Beyond: break;
  }
  return k < bound ? Measured::Wider : Measured::Beyond;
}

NearestText::Measured NearestText::weigh(size_t index, std::string_view candidate, size_t band) {
  const std::optional<size_t> bound = bound_for(index);
  if (!bound) return Measured::Beyond;
  // Looking at a candidate is a step of work even when its length rules it
  // out: a name sought among a million candidates costs a million.
  if (!charge(1)) return Measured::Spent;
  if (length_gap_at_least(candidate.size()) > *bound) return Measured::Beyond;
  size_t distance = 0;
  Measured outcome;
  if (unit_ == EditUnit::Byte) {
    outcome = measure(name_.data(), candidate.data(), candidate.size(), *bound, band, &distance);
  } else {
    if (!charge(candidate.size())) return Measured::Spent;
    decode_points(candidate, scratch_->candidate_points);
    outcome = measure(scratch_->name_points.data(), scratch_->candidate_points.data(),
                      scratch_->candidate_points.size(), *bound, band, &distance);
  }
  if (outcome == Measured::Within) {
    best_ = index;
    best_distance_ = distance;
  }
  return outcome;
}

std::optional<size_t> NearestText::search(size_t count,
                                          const std::function<std::string_view(size_t)>& candidate) {
  constexpr size_t kFirstBand = 16;
  if (over_) return best_;
  std::vector<size_t>& wider = scratch_->wider;
  wider.clear();
  // An equal text is the answer: no candidate can come closer, and those
  // still waiting for a wider band are farther than the first band.
  auto settled = [&] { return over_ || (best_ && best_distance_ == 0); };
  auto stopping = [&] {
    if (poll_ && poll_->step()) over_ = true;
    return over_;
  };
  for (size_t i = 0; i < count && !settled() && !stopping(); ++i)
    if (weigh(i, candidate(i), kFirstBand) == Measured::Wider) wider.push_back(i);
  for (size_t band = kFirstBand * 4; !wider.empty() && !settled(); band *= 4) {
    size_t kept = 0;
    for (size_t i : wider) {
      if (settled() || stopping()) break;
      if (weigh(i, candidate(i), band) == Measured::Wider) wider[kept++] = i;
    }
    wider.resize(kept);
  }
  return best_;
}

}  // namespace zemlor::text
