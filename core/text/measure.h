// The size of a text before it is made, and the bound texts are held to. An
// escaper written for any output (a template over the text it appends to)
// that is run into a ByteCount tells how long its text would be, so a caller
// that bounds its texts can refuse one before it takes memory, and make room
// for one that fits and fill it (FilledBytes).
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace zemlor::text {

// The longest text that one call may make of what a short input multiplies:
// a Jinja render's output and every value a filter or an operator makes, the
// result of one evaluated builtin or `str` function. What builds a text step
// by step checks it as the text grows.
inline constexpr size_t kMaxTextBytes = size_t{1} << 28;

// Whether a text of `size` bytes may grow by `more` within `limit`: what
// builds a text checks before it appends.
inline bool text_fits(size_t size, size_t more, size_t limit = kMaxTextBytes) {
  return more <= limit && size <= limit - more;
}

// Counts what is appended to it instead of keeping it: the appends of
// std::string that escapers use.
struct ByteCount {
  size_t size = 0;

  void append(std::string_view s) { size += s.size(); }
  void append(size_t count, char) { size += count; }
  void push_back(char) { ++size; }
  ByteCount& operator+=(std::string_view s) {
    size += s.size();
    return *this;
  }
  ByteCount& operator+=(char) {
    ++size;
    return *this;
  }
};

// The bytes `write` appends, where `write` takes the text to append to.
template <class Write>
size_t measured_size(Write&& write) {
  ByteCount count;
  write(count);
  return count.size;
}

// Writes into room already made, through a pointer: the appends of
// std::string that escapers use, without a check of the capacity at each
// (which costs more than the copy of a short piece).
struct FilledBytes {
  char* at;

  void append(std::string_view s) {
    std::memcpy(at, s.data(), s.size());
    at += s.size();
  }
  void append(size_t count, char c) {
    std::memset(at, c, count);
    at += count;
  }
  void push_back(char c) { *at++ = c; }
  FilledBytes& operator+=(std::string_view s) {
    append(s);
    return *this;
  }
  FilledBytes& operator+=(char c) {
    push_back(c);
    return *this;
  }
};

// The text of `size` bytes that `write` makes, where measured_size(write)
// gave `size`: made at its size and filled in place.
template <class Write>
std::string made_at_size(size_t size, Write&& write) {
  std::string out(size, '\0');
  FilledBytes fill{out.data()};
  write(fill);
  return out;
}

}  // namespace zemlor::text
