#include "core/text/edit_distance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace zemlor::text {
namespace {

using Texts = std::vector<std::string>;

struct Search {
  std::optional<size_t> index;
  std::optional<size_t> distance;
  uint64_t spent;
};

Search search_of(const std::string& name, const Texts& candidates, EditUnit unit,
                 std::optional<size_t> limit, EditBudget& budget, uint64_t cells = kCellsPerName) {
  NearestText search(name, unit, limit, budget, cells);
  std::optional<size_t> found =
      search.search(candidates.size(), [&](size_t i) { return std::string_view(candidates[i]); });
  return {found, search.best_distance(), search.spent()};
}

Search unbounded(const std::string& name, const Texts& candidates, EditUnit unit,
                 std::optional<size_t> limit = std::nullopt) {
  EditBudget budget(UINT64_MAX);
  return search_of(name, candidates, unit, limit, budget, UINT64_MAX);
}

// The plain table over tokens, each token one unit.
size_t plain_distance(const std::vector<int>& a, const std::vector<int>& b) {
  std::vector<size_t> previous(b.size() + 1), current(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= b.size(); ++j)
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1,
                             previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    std::swap(previous, current);
  }
  return previous[b.size()];
}

TEST(TextEditDistance, CountsTheUnitAsked) {
  struct Case {
    std::string a, b;
    size_t bytes, points;
  };
  const Case cases[] = {
      {"", "", 0, 0},
      {"", "abc", 3, 3},
      {"flaw", "lawn", 2, 2},
      {"kitten", "sitting", 3, 3},
      {"e", "\xC3\xA9", 2, 1},             // é is two bytes, one code point
      {"", "\xC3\xA9", 2, 1},
      {"\xC3\xA9t\xC3\xA9", "ete", 4, 2},
      {"\xFF", "\xFE", 1, 1},              // a stray byte is a unit of its own
      {"a\xFF" "b", "ab", 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(edit_distance(c.a, c.b, EditUnit::Byte), c.bytes) << c.a << " / " << c.b;
    EXPECT_EQ(edit_distance(c.b, c.a, EditUnit::Byte), c.bytes) << c.b << " / " << c.a;
    EXPECT_EQ(edit_distance(c.a, c.b, EditUnit::CodePoint), c.points) << c.a << " / " << c.b;
    EXPECT_EQ(edit_distance(c.b, c.a, EditUnit::CodePoint), c.points) << c.b << " / " << c.a;
  }
}

// Random names and candidates, near and far, of lengths that take each way
// of measuring (one word, several words, the band in rounds), in both units:
// the answer is the plain table's first closest candidate within the limit.
TEST(TextEditDistance, NearestAgreesWithThePlainTable) {
  // Units as texts: two of them take two bytes.
  const std::string alphabet[] = {"a", "b", "c", "\xC3\xA9", "\xC3\xBC"};
  std::mt19937 random(11);
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  auto spell = [&](const std::vector<int>& tokens) {
    std::string out;
    for (int t : tokens) out += alphabet[t];
    return out;
  };
  auto random_tokens = [&](size_t length, size_t letters) {
    std::vector<int> out(length);
    for (int& t : out) t = static_cast<int>(pick(letters));
    return out;
  };
  auto edited = [&](std::vector<int> tokens, size_t letters) {
    for (size_t e = pick(50); e > 0; --e) {
      const size_t at = pick(tokens.size() + 1);
      const int letter = static_cast<int>(pick(letters));
      switch (pick(3)) {
        case 0: tokens.insert(tokens.begin() + static_cast<ptrdiff_t>(at), letter); break;
        case 1: if (at < tokens.size()) tokens.erase(tokens.begin() + static_cast<ptrdiff_t>(at)); break;
        default: if (at < tokens.size()) tokens[at] = letter;
      }
    }
    return tokens;
  };
  for (int round = 0; round < 300; ++round) {
    const size_t letters = 2 + pick(4);
    const size_t longest = round % 10 == 0 ? 1500 : 150;
    const std::vector<int> name = random_tokens(pick(longest), letters);
    std::vector<std::vector<int>> tokens;
    for (size_t i = 1 + pick(6); i > 0; --i)
      tokens.push_back(pick(2) ? edited(name, letters) : random_tokens(pick(longest), letters));
    const std::optional<size_t> limit = pick(2) ? std::optional<size_t>(pick(60)) : std::nullopt;
    for (EditUnit unit : {EditUnit::Byte, EditUnit::CodePoint}) {
      // Bytes count the two-byte letters twice: spelled out for the table.
      auto units = [&](const std::vector<int>& t) {
        if (unit == EditUnit::CodePoint) return t;
        std::vector<int> bytes;
        for (unsigned char byte : spell(t)) bytes.push_back(byte);
        return bytes;
      };
      std::optional<size_t> want;
      size_t want_distance = 0;
      for (size_t i = 0; i < tokens.size(); ++i) {
        const size_t d = plain_distance(units(name), units(tokens[i]));
        if ((!limit || d <= *limit) && (!want || d < want_distance)) {
          want = i;
          want_distance = d;
        }
      }
      Texts candidates;
      for (const auto& t : tokens) candidates.push_back(spell(t));
      const Search got = unbounded(spell(name), candidates, unit, limit);
      ASSERT_EQ(got.index, want) << "round " << round << " unit " << int(unit);
      if (want) {
        EXPECT_EQ(got.distance, want_distance) << "round " << round;
      }
    }
  }
}

TEST(TextEditDistance, TiesGoToTheFirstAndTheLimitHolds) {
  struct Case {
    std::string name;
    Texts candidates;
    std::optional<size_t> limit;
    std::optional<size_t> index;
  };
  const std::string x1030(1030, 'x');
  std::string far_first = x1030;  // 30 edits, measured only in a later round
  for (size_t i = 0; i < 30; ++i) far_first[i * 30] = 'y';
  const Case cases[] = {
      {"abcd", {"abxy", "abcx", "abcy"}, std::nullopt, 1},  // a later equal one does not replace
      {"abcd", {"abcd", "abcd"}, std::nullopt, 0},
      {"nmae", {"name", "tags"}, 2, 0},
      {"abcde", {"xyzde"}, 2, std::nullopt},                 // 3 beyond the limit
      {"x", {}, std::nullopt, std::nullopt},
      {"", {"ab", "a"}, std::nullopt, 1},
      // The same distance, 30, found for the second at once and for the first
      // only when its band is widened: the first still wins.
      {x1030, {far_first, std::string(1000, 'x')}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unbounded(c.name, c.candidates, EditUnit::Byte, c.limit).index, c.index)
        << c.name.substr(0, 10);
  }
}

// Texts a short input can hold cost what the budgets allow, and a close pair
// of long ones is still found among far ones: the old search compared every
// byte of each pair.
TEST(TextEditDistance, WorkStaysWithinTheBudgets) {
  std::mt19937 random(3);
  auto random_text = [&](size_t length) {
    std::string out(length, 'a');
    for (char& c : out) c = static_cast<char>('a' + random() % 26);
    return out;
  };
  const std::string key = "r" + std::string(100'000, 'x');
  const std::string reference = key + "y";
  Texts candidates = {"zemlor"};
  for (int i = 0; i < 5; ++i) candidates.push_back(random_text(100'000));
  candidates.push_back(key);
  for (EditUnit unit : {EditUnit::Byte, EditUnit::CodePoint}) {
    EditBudget budget;
    const Search close = search_of(reference, candidates, unit, std::nullopt, budget);
    EXPECT_EQ(close.index, 6u);
    EXPECT_EQ(close.distance, 1u);
    EXPECT_LE(close.spent, kCellsPerName);
  }

  // Far pairs only: each name stops at its share, and once the call's budget
  // is spent, later searches answer none even for an equal text.
  EditBudget budget;
  Texts far(candidates.begin() + 1, candidates.begin() + 6);
  uint64_t searched = 0;
  for (int i = 0; i < 20; ++i) {
    const Search s = search_of(random_text(100'000), far, EditUnit::Byte, std::nullopt, budget);
    EXPECT_LE(s.spent, kCellsPerName);
    searched += s.spent;
  }
  EXPECT_LE(searched, kCellsPerCall);
  EXPECT_EQ(budget.remaining(), 0u);
  EXPECT_EQ(search_of("name", {"name"}, EditUnit::Byte, std::nullopt, budget).index, std::nullopt);

  // A million candidates: looking at each is work too.
  EditBudget wide;
  const Texts many(1'000'000, "zz");
  const Search among_many = search_of("abcdefgh", many, EditUnit::Byte, std::nullopt, wide);
  EXPECT_EQ(among_many.index, 0u);
  EXPECT_LE(among_many.spent, kCellsPerName);
}

TEST(TextEditDistance, AStopEndsTheSearch) {
  int asked = 0;
  const base::StopCheck stop = [&asked] { return ++asked == 2; };
  base::StopPoll poll(stop, 1);
  EditBudget budget;
  const Texts candidates = {"a", "bb", "ccc", "name"};
  NearestText search("name", EditUnit::Byte, std::nullopt, budget, kCellsPerName, &poll);
  std::optional<size_t> found =
      search.search(candidates.size(), [&](size_t i) { return std::string_view(candidates[i]); });
  // Stopped before the second candidate: the first is the closest measured.
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(poll.stopped());
}

}  // namespace
}  // namespace zemlor::text
