// Edit distances for "did you mean" suggestions, with the work bounded.
//
// A suggestion compares one unknown name with every candidate, and the plain
// table of a Levenshtein distance has a cell for every pair of units: two
// names of 100 KB make ten billion cells. Here a pair of which one text is
// short (64 units at most, as names are) is measured a column of the table
// at a time in the bits of a word; a pair of long texts over the band of
// cells that can still beat the best candidate so far, widened from a narrow
// start (so a close pair costs its length times its distance). Candidates
// whose length alone rules them out are skipped, and every step is drawn
// from a budget: one for each name sought and one for the whole call.
// Ordinary names never come near either budget, so their suggestions are
// those of the plain table; past a budget, a search answers with the best
// candidate it has measured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/base/base.h"

namespace zemlor::text {

// What one edit inserts, deletes or substitutes: a byte, or a Unicode
// scalar value (a byte that starts no well-formed UTF-8 sequence counts as
// one of its own).
enum class EditUnit : uint8_t { Byte, CodePoint };

// The Levenshtein distance of two texts, every cell computed: for short
// texts and tests.
size_t edit_distance(std::string_view a, std::string_view b, EditUnit unit);

// The work a call's searches may still do, shared by all of them. A name of
// 24 bytes among ten thousand candidates takes a quarter of a million cells,
// one of 300 bytes among a thousand about one and a half million: within the
// share of one name, some hundredths of a second. The call's budget is a few
// tenths of a second.
inline constexpr uint64_t kCellsPerName = uint64_t{1} << 22;
inline constexpr uint64_t kCellsPerCall = uint64_t{1} << 25;

class EditBudget {
 public:
  explicit EditBudget(uint64_t cells = kCellsPerCall) : total_(cells), remaining_(cells) {}
  uint64_t remaining() const { return remaining_; }
  uint64_t spent() const { return total_ - remaining_; }
  void spend(uint64_t cells) { remaining_ -= cells < remaining_ ? cells : remaining_; }

 private:
  uint64_t total_;
  uint64_t remaining_;
};

// The first of the closest candidates to one name, in the caller's order:
// the least distance, and of equally distant candidates the first, never
// one farther than `limit` (none: any distance). Candidates that only a wide
// band can measure are measured in rounds of wider bands, every round over
// all of them, so a close one costs little wherever it stands among far
// ones. The name must live as long as the search.
class NearestText {
 public:
  // With a poll, it is stepped once per candidate measured; once it has
  // stopped, the search ends with what it has.
  NearestText(std::string_view name, EditUnit unit, std::optional<size_t> limit, EditBudget& budget,
              uint64_t cells_for_name = kCellsPerName, base::StopPoll* poll = nullptr);
  ~NearestText();
  NearestText(const NearestText&) = delete;
  NearestText& operator=(const NearestText&) = delete;

  // The index of the answer among `count` candidates, `candidate(i)` being
  // the i-th; none when no candidate measured is within the limit. Once the
  // work allowed is spent, the closest measured so far.
  std::optional<size_t> search(size_t count, const std::function<std::string_view(size_t)>& candidate);

  std::optional<size_t> best_distance() const {
    return best_ ? std::optional<size_t>(best_distance_) : std::nullopt;
  }
  // The work this search has done, in cells: a cell of the banded table, a
  // column word of the bit-parallel one, a byte read to decode a text, a
  // candidate looked at.
  uint64_t spent() const { return spent_; }

 private:
  struct Scratch;
  enum class Measured : uint8_t;

  // Takes `cells` from both budgets when both have them; else runs out.
  bool charge(uint64_t cells);
  // Ends the search for want of work allowed.
  void run_out();
  // The greatest distance with which candidate `index` would become the
  // answer; none when it cannot.
  std::optional<size_t> bound_for(size_t index) const;
  // The least distance the lengths allow, from the candidate's byte length
  // (a code point takes one to four bytes).
  size_t length_gap_at_least(size_t candidate_bytes) const;
  // Measures candidate `index` with a band of `band` at most (for long pairs);
  // a Wider answer means its distance exceeds the band.
  Measured weigh(size_t index, std::string_view candidate, size_t band);
  template <class Unit>
  Measured measure(const Unit* name, const Unit* units, size_t n, size_t bound, size_t band,
                   size_t* distance);

  const EditUnit unit_;
  const std::optional<size_t> limit_;
  EditBudget& budget_;
  uint64_t allowance_;  // what this name may still take
  base::StopPoll* poll_;
  uint64_t spent_ = 0;
  bool over_ = false;  // the work allowed is spent
  const std::string_view name_;
  size_t name_units_ = 0;
  bool name_is_pattern_ = false;  // short enough for the bit-parallel distance
  std::unique_ptr<Scratch> scratch_;
  std::optional<size_t> best_;  // the index of the answer so far
  size_t best_distance_ = 0;
};

}  // namespace zemlor::text
