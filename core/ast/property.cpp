#include "core/ast/property.h"

#include <algorithm>
#include <string>

namespace zemlor::ast {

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

// The next step of a reference starts at `pos`; each reader advances `pos`
// past what it consumed or returns a fault.
const char* read_quoted_key(std::string_view text, size_t& pos, PropertyPath& path) {
  std::string key;
  pos += 2;  // the bracket and the opening quote
  for (;;) {
    if (pos >= text.size()) return kMissingClosingQuote;
    char c = text[pos];
    if (c == '\\' && pos + 1 < text.size() && text[pos + 1] == '"') {
      key.push_back('"');
      pos += 2;
    } else if (c == '"') {
      ++pos;
      break;
    } else {
      key.push_back(c);
      ++pos;
    }
  }
  if (pos >= text.size() || text[pos] != ']') return kMissingPropertyBracket;
  ++pos;
  path.push_back(PropertyAccessor::str_sub(std::move(key)));
  return pos == text.size() ? kUnterminatedInterpolation : nullptr;
}

const char* read_index(std::string_view text, size_t& pos, PropertyPath& path) {
  size_t close = text.find(']', pos + 1);
  if (close == std::string_view::npos) return kMissingIndexBracket;
  std::optional<int64_t> index = parse_list_index(text.substr(pos + 1, close - pos - 1));
  if (!index) return kInvalidListIndex;
  if (path.empty()) return kRootMustBeName;
  path.push_back(PropertyAccessor::int_sub(*index));
  pos = close + 1;
  return pos == text.size() ? kUnterminatedInterpolation : nullptr;
}

const char* read_name(std::string_view text, size_t& pos, PropertyPath& path) {
  size_t stop = text.find_first_of(".[}", pos);
  if (stop == std::string_view::npos) return kUnterminatedInterpolation;
  path.push_back(PropertyAccessor::name(std::string(text.substr(pos, stop - pos))));
  pos = stop;
  return nullptr;
}

}  // namespace

namespace {

// The number of steps a reference is likely to have, for a single allocation
// of its path: separators and subscripts up to the first closing brace.
size_t estimated_steps(std::string_view text, size_t pos) {
  size_t steps = 1;
  for (; pos < text.size() && text[pos] != '}'; ++pos) {
    steps += text[pos] == '.' || text[pos] == '[';
  }
  return std::min<size_t>(steps, 16);
}

}  // namespace

ReferenceRead read_reference(std::string_view text, size_t pos) {
  ReferenceRead r;
  r.path.reserve(estimated_steps(text, pos));
  for (;;) {
    if (pos >= text.size()) {
      r.fault = kUnterminatedInterpolation;
      return r;
    }
    const char c = text[pos];
    const char* fault = nullptr;
    if (c == '}') {
      r.end = pos + 1;
      return r;
    }
    if (c == '.') {
      ++pos;
      if (pos == text.size()) fault = kUnterminatedInterpolation;
    } else if (c == '[' && pos + 1 < text.size() && text[pos + 1] == '"') {
      fault = read_quoted_key(text, pos, r.path);
    } else if (c == '[') {
      fault = read_index(text, pos, r.path);
    } else {
      fault = read_name(text, pos, r.path);
    }
    if (fault != nullptr) {
      r.fault = fault;
      return r;
    }
  }
}

}  // namespace zemlor::ast
