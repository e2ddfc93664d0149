// A single-pass JSON scanner over a borrowed buffer.
//
// The scanner is the streaming form of the JSON reader: callers pull the
// document apart token by token, look only at what they need and skip the
// rest. Every skipped value is checked as strictly as a read one (syntax,
// escapes, surrogate pairs, UTF-8 of strings); strings without escapes are
// handed back as views into the buffer; containers nest at most
// kNestingLimit levels, whether they are read or skipped, so no input can
// exhaust the stack or the heap.
//
// Failures are values: a method that fails records the Error (message and
// position) and returns false or Step::Failed; the scanner must not be used
// after that except to take the error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/error.h"
#include "core/json/simd.h"

namespace zemlor::json {

// Objects and arrays nested this deep (or deeper) are refused with
// kNestingLimitError; one level less is read.
inline constexpr int kNestingLimit = 128;
inline constexpr std::string_view kNestingLimitError = "recursion limit exceeded";

// A JSON number as the reader keeps it: an integer without fraction or
// exponent that fits is Unsigned (non-negative) or Signed (negative); every
// other number, and -0, is Float.
struct Number {
  enum class Kind : uint8_t { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;

  // "integer `3`", "floating point `3.0`": the found-value text of errors.
  std::string describe() const;
};

// A string read from the document. `borrowed` strings view the document
// buffer itself; the others view the scanner's scratch text (escapes
// resolved), valid until the next string is read.
// `ascii` is true when every byte of the text is below 0x80, which lets a
// caller build its own string type from the bytes without decoding them.
struct StringRef {
  std::string_view text;
  bool borrowed = true;
  bool ascii = false;
};

enum class Step : uint8_t { Item, End, Failed };

class Scanner {
 public:
  explicit Scanner(std::string_view text);
  // With the byte-class kernels of `level` (which must be supported), for
  // tests that hold every kernel to the same answers.
  Scanner(std::string_view text, simd::Level level);
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  std::string_view text() const { return std::string_view(begin_, static_cast<size_t>(end_ - begin_)); }
  size_t offset() const { return static_cast<size_t>(cur_ - begin_); }

  // The containers open around the cursor.
  int open_levels() const { return kNestingLimit - remaining_depth_; }
  // Moves the cursor to byte `offset` (at most the text's size) of the same
  // text, with `levels` containers taken as open around it: a reader that
  // splits one document among several scanners places faults and counts
  // nesting exactly as one scanner over the whole text would. Levels are
  // fewer than kNestingLimit; the scanner must not have failed.
  void resume_at(size_t offset, int levels) {
    cur_ = begin_ + offset;
    remaining_depth_ = kNestingLimit - levels;
  }

  // Skips white space (space, tab, line feed, carriage return) and returns
  // the next byte without consuming it, or -1 at the end of the input.
  int peek() {
    if (cur_ < end_ && static_cast<unsigned char>(*cur_) > ' ') return static_cast<unsigned char>(*cur_);
    cur_ = classes_.skip_ws(cur_);
    return cur_ < end_ ? static_cast<unsigned char>(*cur_) : -1;
  }
  // Consumes the byte peek() returned.
  void bump() { ++cur_; }

  // ---- values: called with the cursor on the value's first byte ------------
  // A string (cursor on its opening quote). Plain ASCII up to the closing
  // quote is the common case and is settled here; the rest takes the full
  // path.
  bool read_string(StringRef* out) {
    const char* const start = ++cur_;
    bool quote;
    const char* p = classes_.find_string_special(start, &quote);
    if (quote) [[likely]] {
      cur_ = p + 1;
      *out = StringRef{std::string_view(start, static_cast<size_t>(p - start)), true, true};
      return true;
    }
    return scan_string_slow(&scratch_, out);
  }
  // A number (cursor on '-' or a digit). Fails with "number out of range"
  // for a magnitude beyond the 64-bit float range.
  bool read_number(Number* out);
  // The rest of a literal whose first byte was consumed: "ull", "rue", "alse".
  bool finish_literal(std::string_view rest);
  // Any value (white space first); nothing is stored. A plain string, the
  // most common skipped value, is settled here.
  bool skip_value() {
    if (peek() == '"') {
      bool quote;
      const char* p = classes_.find_string_special(cur_ + 1, &quote);
      if (quote) [[likely]] {
        cur_ = p + 1;
        return true;
      }
    }
    return skip_other_value();
  }
  // Skips any value and views its text, from its first to its last byte.
  bool raw_value(std::string_view* out);

  // ---- containers ----------------------------------------------------------
  // Opens an object or array (cursor on '{' or '['), counting the level.
  bool enter_object();
  bool enter_array();
  // The next key of the open object: Item with the key read (the colon not
  // yet), End with the closing brace consumed and the level closed. `first`
  // is true for the first call after enter_object().
  Step next_key(bool first, StringRef* key) {
    int c = peek();
    if (!first && c == ',') {
      bump();
      if (peek() != '"') return key_after_comma_missing();
      return read_string(key) ? Step::Item : Step::Failed;
    }
    if (first && c == '"') return read_string(key) ? Step::Item : Step::Failed;
    return next_key_other(first, key);
  }
  // The colon after a key.
  bool colon() {
    if (peek() == ':') {
      bump();
      return true;
    }
    return colon_missing();
  }
  // The next element of the open array: Item with the cursor on the
  // element, End with the closing bracket consumed and the level closed.
  Step next_element(bool first) {
    int c = peek();
    if (!first && c == ',') {
      bump();
      c = peek();
      if (c != ']' && c >= 0) return Step::Item;
      return element_after_comma_missing();
    }
    if (first && c != ']' && c >= 0) return Step::Item;
    return next_element_other(first);
  }
  // Closes an array read by position once its expected elements are read:
  // the closing bracket must follow ("trailing characters" otherwise).
  bool end_array();

  // After the top-level value only white space may follow.
  bool finish();

  // Closes a level opened by enter_object() or enter_array() whose closing
  // byte the caller consumed itself.
  void close_level() { ++remaining_depth_; }

  // ---- failures: each records the error and returns false ------------------
  // At byte offset `at` (the column counts the bytes before it in its line).
  bool fail_at(size_t at, std::string message);
  // Just after the last consumed byte.
  bool fail_here(std::string message) { return fail_at(offset(), std::move(message)); }
  // On the byte the cursor is on (the one peek() returned).
  bool fail_next(std::string message);
  // "invalid type: {found}, expected {expected}" for the value at the
  // cursor. Scalars are read to describe them (and their own syntax errors
  // win); a container is named without being read.
  bool fail_invalid_type(std::string_view expected);

  bool failed() const { return failed_; }
  const Error& error() const { return error_; }

 private:
  bool colon_missing();
  // The cases the inline forms of next_key and next_element leave: the end
  // of the container, and every fault.
  Step next_key_other(bool first, StringRef* key);
  Step key_after_comma_missing();
  Step next_element_other(bool first);
  Step separator(bool first, char close, const char* eof_text, const char* expected);
  Step element_after_comma_missing();
  bool scan_string(std::string* decoded, StringRef* out);
  bool scan_string_slow(std::string* decoded, StringRef* out);
  bool scan_escape(const char*& p, std::string* decoded);
  bool scan_hex4(const char*& p, uint32_t* value);
  bool scan_number(const char** start, bool* integral);
  bool convert_number(const char* start, bool integral, Number* out);
  bool skip_other_value();
  bool skip_value_exact();
  bool enter(char open);
  void leave() { close_level(); }

  const char* begin_;
  const char* end_;
  const char* cur_;
  simd::ByteClasses classes_;
  int remaining_depth_ = kNestingLimit;
  bool failed_ = false;
  Error error_;
  std::string scratch_;
};

}  // namespace zemlor::json
