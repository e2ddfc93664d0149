#include "core/ast/property.h"

#include <algorithm>
#include <array>
#include <string>

namespace zemlor::ast {

const std::string* path_root(const PropertyPath& path) {
  if (path.empty() || path.front().kind == AccessorKind::IntSub) return nullptr;
  return &path.front().text;
}

std::optional<int64_t> parse_list_index(std::string_view digits) {
  size_t pos = 0;
  bool negative = false;
  if (pos < digits.size() && (digits[pos] == '+' || digits[pos] == '-')) {
    negative = digits[pos] == '-';
    ++pos;
  }
  if (pos == digits.size()) return std::nullopt;
  // The magnitude may reach 2^63 for a negative index.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t value = 0;
  for (; pos < digits.size(); ++pos) {
    char c = digits[pos];
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (!negative) return static_cast<int64_t>(value);
  return value == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(value);
}

namespace {

// Where the steps of a reference go: into its path, or only counted by a
// reader that needs no more than where the reference ends and its fault.
struct PathSteps {
  static constexpr bool kKeepsText = true;
  PropertyPath& path;
  size_t count() const { return path.size(); }
  void name(std::string_view text) { path.push_back(PropertyAccessor::name(std::string(text))); }
  void key(std::string&& key) { path.push_back(PropertyAccessor::str_sub(std::move(key))); }
  void index(int64_t index) { path.push_back(PropertyAccessor::int_sub(index)); }
};

struct CountedSteps {
  static constexpr bool kKeepsText = false;
  size_t steps = 0;
  size_t count() const { return steps; }
  void name(std::string_view) { ++steps; }
  void key(std::string&&) { ++steps; }
  void index(int64_t) { ++steps; }
};

// The next step of a reference starts at `pos`; each reader advances `pos`
// past what it consumed or returns a fault.
template <class Steps>
const char* read_quoted_key(std::string_view text, size_t& pos, Steps& steps) {
  std::string key;
  pos += 2;  // the bracket and the opening quote
  for (;;) {
    if (pos >= text.size()) return kMissingClosingQuote;
    char c = text[pos];
    if (c == '\\' && pos + 1 < text.size() && text[pos + 1] == '"') {
      if constexpr (Steps::kKeepsText) key.push_back('"');
      pos += 2;
    } else if (c == '"') {
      ++pos;
      break;
    } else {
      if constexpr (Steps::kKeepsText) key.push_back(c);
      ++pos;
    }
  }
  if (pos >= text.size() || text[pos] != ']') return kMissingPropertyBracket;
  ++pos;
  steps.key(std::move(key));
  return pos == text.size() ? kUnterminatedInterpolation : nullptr;
}

template <class Steps>
const char* read_index(std::string_view text, size_t& pos, Steps& steps) {
  size_t close = text.find(']', pos + 1);
  if (close == std::string_view::npos) return kMissingIndexBracket;
  std::optional<int64_t> index = parse_list_index(text.substr(pos + 1, close - pos - 1));
  if (!index) return kInvalidListIndex;
  if (steps.count() == 0) return kRootMustBeName;
  steps.index(*index);
  pos = close + 1;
  return pos == text.size() ? kUnterminatedInterpolation : nullptr;
}

// The bytes that end a name.
constexpr auto kEndsName = [] {
  std::array<bool, 256> ends{};
  ends['.'] = ends['['] = ends['}'] = true;
  return ends;
}();

// A name runs to the next ".", "[" or "}".
template <class Steps>
const char* read_name(std::string_view text, size_t& pos, Steps& steps) {
  size_t stop = pos;
  while (stop < text.size() && !kEndsName[static_cast<unsigned char>(text[stop])]) ++stop;
  if (stop == text.size()) return kUnterminatedInterpolation;
  steps.name(text.substr(pos, stop - pos));
  pos = stop;
  return nullptr;
}

// The number of steps a reference is likely to have, for a single allocation
// of its path: separators and subscripts up to the first closing brace.
size_t estimated_steps(std::string_view text, size_t pos) {
  size_t steps = 1;
  for (; pos < text.size() && text[pos] != '}'; ++pos) {
    steps += text[pos] == '.' || text[pos] == '[';
  }
  return std::min<size_t>(steps, 16);
}

// Reads steps until the closing brace (setting `end` past it) or a fault.
template <class Steps>
const char* read_steps(std::string_view text, size_t pos, Steps& steps, size_t& end) {
  for (;;) {
    if (pos >= text.size()) return kUnterminatedInterpolation;
    const char c = text[pos];
    const char* fault = nullptr;
    if (c == '}') {
      end = pos + 1;
      return nullptr;
    }
    if (c == '.') {
      ++pos;
      if (pos == text.size()) fault = kUnterminatedInterpolation;
    } else if (c == '[' && pos + 1 < text.size() && text[pos + 1] == '"') {
      fault = read_quoted_key(text, pos, steps);
    } else if (c == '[') {
      fault = read_index(text, pos, steps);
    } else {
      fault = read_name(text, pos, steps);
    }
    if (fault != nullptr) return fault;
  }
}

}  // namespace

ReferenceRead read_reference(std::string_view text, size_t pos) {
  ReferenceRead r;
  r.path.reserve(estimated_steps(text, pos));
  PathSteps steps{r.path};
  r.fault = read_steps(text, pos, steps, r.end);
  return r;
}

ReferenceEnd check_reference(std::string_view text, size_t pos) {
  ReferenceEnd r;
  CountedSteps steps;
  r.fault = read_steps(text, pos, steps, r.end);
  return r;
}

}  // namespace zemlor::ast
