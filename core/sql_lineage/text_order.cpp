#include "core/sql_lineage/internal/text_order.h"

#include <algorithm>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>

#include "core/sql_lineage/internal/polled_sort.h"

namespace zemlor::sql_lineage {

namespace {

// Sixteen bytes a round: as many as a text's first read brings from memory
// for the price of one, and most ids differ within two rounds of the
// prefix they share.
constexpr size_t kWindow = 16;

// A round's bytes of one text as two integers, the first byte the most
// significant, zeros past the text's end: they order as the bytes do.
struct Window {
  uint64_t high = 0, low = 0;
  bool operator==(const Window&) const = default;
  auto operator<=>(const Window&) const = default;
};

struct Item {
  Window window;
  std::string_view text;
  uint32_t number = 0;
};

// What of the text lies from `offset` on, up to one byte past the window: a
// text that ends inside the window orders before a longer one with the same
// bytes there, and kWindow + 1 means it goes on.
size_t reach(const Item& item, size_t offset) {
  return std::min(item.text.size() - offset, kWindow + 1);
}

uint64_t word_at(std::string_view text, size_t offset) {
  if (offset + 8 <= text.size()) {
    uint64_t word;
    std::memcpy(&word, text.data() + offset, 8);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
  }
  uint64_t word = 0;
  for (size_t i = 0; i < 8; ++i) {
    const size_t at = offset + i;
    word = word << 8 | (at < text.size() ? static_cast<unsigned char>(text[at]) : 0);
  }
  return word;
}

Window window_at(std::string_view text, size_t offset) {
  return Window{word_at(text, offset), word_at(text, offset + 8)};
}

struct Run {
  size_t begin, end, offset;
};

// Reads the round's window of every text in the run and, while each text is
// in cache, counts the bytes it shares with the run's first: a run whose
// texts all share more than the window goes on from where they part, in
// one round however long the prefix. The bytes all share; none when stopped.
std::optional<size_t> read_windows(std::span<Item> run, size_t offset, base::StopPoll& poll) {
  const std::string_view first = run[0].text;
  size_t shared = first.size();
  for (Item& item : run) {
    item.window = window_at(item.text, offset);
    const size_t end = std::min(shared, item.text.size());
    shared = std::mismatch(first.begin() + offset, first.begin() + end, item.text.begin() + offset)
                 .first -
             first.begin();
    if (poll.step()) return std::nullopt;
  }
  return shared;
}

// Sorts the run by its windows and hands on the texts that still tie, to be
// ordered by the next round's bytes: they all go on past these (equal
// texts, which distinct ones never are, stay where they are).
bool sort_by_windows(std::span<Item> run, const Run& where, std::vector<Run>& runs,
                     base::StopPoll& poll) {
  const size_t offset = where.offset;
  auto before = [offset](const Item& a, const Item& b) {
    if (a.window != b.window) return a.window < b.window;
    return reach(a, offset) < reach(b, offset);
  };
  if (!sort_polled(run, before, poll)) return false;
  for (size_t i = 0, j; i < run.size(); i = j) {
    for (j = i + 1; j < run.size() && !before(run[i], run[j]); ++j)
      if (poll.step()) return false;
    if (j - i > 1 && reach(run[i], offset) > kWindow)
      runs.push_back(Run{where.begin + i, where.begin + j, offset + kWindow});
  }
  return true;
}

}  // namespace

bool order_texts(const std::vector<std::string_view>& texts, std::vector<uint32_t>& order,
                 base::StopPoll& poll) {
  std::vector<Item> items(texts.size());
  for (uint32_t i = 0; i < items.size(); ++i) items[i] = Item{Window{}, texts[i], i};
  std::vector<Run> runs = {{0, items.size(), 0}};
  while (!runs.empty()) {
    const Run where = runs.back();
    runs.pop_back();
    if (where.end - where.begin < 2) continue;
    std::span<Item> run(items.data() + where.begin, where.end - where.begin);
    const std::optional<size_t> shared = read_windows(run, where.offset, poll);
    if (!shared) return false;
    if (*shared >= where.offset + kWindow)
      runs.push_back(Run{where.begin, where.end, *shared});
    else if (!sort_by_windows(run, where, runs, poll))
      return false;
  }
  order.resize(items.size());
  for (size_t i = 0; i < items.size(); ++i) order[i] = items[i].number;
  return true;
}

}  // namespace zemlor::sql_lineage
