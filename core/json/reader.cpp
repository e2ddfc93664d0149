/*
 * Builds a Value tree from JSON text by recursive descent over the Scanner, which does the lexing,
 * the nesting count and the error placement. read_value fixes the stack floor once, and parse adds
 * the check that nothing but white space follows the value.
 */
#include "core/json/reader.h"

#include "core/text/text.h"

namespace zemlor::json {

namespace {

// Declared ahead because read_array and read_object recurse through it.
bool read_nested(Scanner& s, Value* out, uintptr_t stack_floor);

// A container opens a level of recursion: past the scanner's nesting limit,
// or below the floor of a small thread's stack, it fails with the limit's
// error.
bool enter(Scanner& s, bool array, uintptr_t stack_floor) {
  // The stack check comes first, so a thread near its floor fails before the scanner opens another
  // level.
  if (text::below_stack_floor(stack_floor)) return s.fail_next(std::string(kNestingLimitError));
  return array ? s.enter_array() : s.enter_object();
}

bool read_array(Scanner& s, Value* out, uintptr_t stack_floor) {
  if (!enter(s, true, stack_floor)) return false;
  Value::Array items;
  for (bool first = true;; first = false) {
    Step step = s.next_element(first);
    if (step == Step::Failed) return false;
    if (step == Step::End) break;
    // The element is created first and then read straight into its slot in the array.
    items.emplace_back();
    if (!read_nested(s, &items.back(), stack_floor)) return false;
  }
  *out = Value(std::move(items));
  return true;
}

bool read_object(Scanner& s, Value* out, uintptr_t stack_floor) {
  if (!enter(s, false, stack_floor)) return false;
  Value::Object members;
  for (bool first = true;; first = false) {
    StringRef key;
    Step step = s.next_key(first, &key);
    if (step == Step::Failed) return false;
    if (step == Step::End) break;
    // StringRef is only a view, so the key is copied into the member before the value is read.
    members.emplace_back(std::string(key.text), Value());
    if (!s.colon() || !read_nested(s, &members.back().second, stack_floor)) return false;
  }
  *out = Value(std::move(members));
  return true;
}

// Recursion is bounded by the scanner's nesting limit and the stack floor.
bool read_nested(Scanner& s, Value* out, uintptr_t stack_floor) {
  int c = s.peek();
  switch (c) {
    case 'n':
      s.bump();
      if (!s.finish_literal("ull")) return false;
      *out = Value();
      return true;
    case 't':
      s.bump();
      if (!s.finish_literal("rue")) return false;
      *out = Value(true);
      return true;
    case 'f':
      s.bump();
      if (!s.finish_literal("alse")) return false;
      *out = Value(false);
      return true;
    case '"': {
      StringRef text;
      if (!s.read_string(&text)) return false;
      *out = Value(text.text);
      return true;
    }
    case '[':
      return read_array(s, out, stack_floor);
    case '{':
      return read_object(s, out, stack_floor);
    case -1:
      return s.fail_next("EOF while parsing a value");
    default:
      break;
  }
  // Only a minus or a digit can start a number; anything else, including a stray closing bracket,
  // is "expected value".
  if (c != '-' && (c < '0' || c > '9')) return s.fail_next("expected value");
  Number n;
  if (!s.read_number(&n)) return false;
  switch (n.kind) {
    case Number::Kind::Unsigned: *out = Value(n.u); break;
    case Number::Kind::Signed: *out = Value(n.i); break;
    case Number::Kind::Float: *out = Value(n.f); break;
  }
  return true;
}

}  // namespace

bool read_value(Scanner& s, Value* out) { return read_nested(s, out, text::stack_floor()); }

bool parse(std::string_view text, Value* out, Error* error) {
  Scanner s(text);
  // finish refuses anything but white space after the value, and on any failure the scanner's
  // first recorded error is returned.
  if (read_value(s, out) && s.finish()) return true;
  *error = s.error();
  return false;
}

}  // namespace zemlor::json
