/*
 * Implements the typed readers over the Scanner. RecordReader walks an object's members or an
 * array's positions, the scalar readers accept one kind and phrase every other kind as an invalid
 * type, and the variant readers take a unit name or a one-member object. The value readers begin
 * with at_value, and every failure goes through the scanner, which keeps only the first error.
 */
#include "core/json/record.h"

namespace zemlor::json {

namespace {

// Every typed read starts the same way: the end of the input is "EOF while
// parsing a value" before anything is said about kinds.
bool at_value(Scanner& s, int* c) {
  *c = s.peek();
  if (*c < 0) return s.fail_next("EOF while parsing a value");
  return true;
}

bool starts_number(int c) { return c == '-' || (c >= '0' && c <= '9'); }

}  // namespace

std::string RecordSpec::expecting_text() const {
  // A set expecting text replaces the struct name, as for a record read as a plain object.
  if (!expecting.empty()) return std::string(expecting);
  return "struct " + std::string(name);
}

std::string RecordSpec::positional_text() const {
  // For the fields name and version of PackageSchema this gives "struct PackageSchema with 2
  // elements".
  std::string out = "struct " + std::string(name) + " with " + std::to_string(fields.size());
  return out + (fields.size() == 1 ? " element" : " elements");
}

// ---- records ---------------------------------------------------------------------

bool RecordReader::begin() {
  int c = 0;
  if (!at_value(s_, &c)) return false;
  if (c == '{') return s_.enter_object();
  // The array form is taken only when the spec allows it; array_ then routes next() to
  // next_position.
  if (c == '[' && spec_.positional) {
    array_ = true;
    return s_.enter_array();
  }
  // fail_invalid_type reads the offending value to name it, as in "invalid type: integer `5`,
  // expected struct PackageSchema".
  return s_.fail_invalid_type(spec_.expecting_text());
}

Step RecordReader::check_required() {
  for (size_t i = 0; i < spec_.fields.size(); ++i) {
    // Bit i of required asks for field i, and the first absent field is reported at the cursor
    // after the closing brace.
    if ((spec_.required >> i & 1) && !has(static_cast<int>(i))) {
      s_.fail_here(missing_field(spec_.fields[i]));
      return Step::Failed;
    }
  }
  return Step::End;
}

Step RecordReader::duplicate(int field) {
  s_.peek();  // the fault is placed after the white space that follows the key
  s_.fail_here(duplicate_field(spec_.fields[static_cast<size_t>(field)]));
  return Step::Failed;
}

Step RecordReader::next_position(int* field) {
  // Once every field has a value the array must close; any further element fails in end_array as
  // trailing characters.
  if (static_cast<size_t>(index_) == spec_.fields.size())
    return s_.end_array() ? Step::End : Step::Failed;
  Step step = s_.next_element(first_);
  first_ = false;
  if (step == Step::Failed) return step;
  if (step == Step::End) {
    // index_ counts the values read so far, so a two-field record given ["x"] fails with "invalid
    // length 1".
    s_.fail_here(invalid_length(static_cast<size_t>(index_), spec_.positional_text()));
    return Step::Failed;
  }
  seen_ |= uint64_t{1} << index_;
  *field = index_++;
  return Step::Item;
}

// ---- scalars ---------------------------------------------------------------------

bool read_bool(Scanner& s, bool* out) {
  int c = 0;
  if (!at_value(s, &c)) return false;
  if (c == 't' || c == 'f') {
    s.bump();
    *out = c == 't';
    // Views of known length: a pointer chosen at run time would cost a strlen.
    return s.finish_literal(c == 't' ? std::string_view("rue") : std::string_view("alse"));
  }
  return s.fail_invalid_type("a boolean");
}

bool read_u64(Scanner& s, uint64_t* out) {
  int c = 0;
  if (!at_value(s, &c)) return false;
  if (!starts_number(c)) return s.fail_invalid_type("u64");
  Number n;
  if (!s.read_number(&n)) return false;
  switch (n.kind) {
    case Number::Kind::Unsigned: *out = n.u; return true;
    // A negative integer has the right kind but the wrong value for u64, so it is an invalid
    // value; a float is an invalid type.
    case Number::Kind::Signed: return s.fail_here(invalid_value(n.describe(), "u64"));
    case Number::Kind::Float: break;
  }
  return s.fail_here(invalid_type(n.describe(), "u64"));
}

bool read_i64(Scanner& s, int64_t* out) {
  int c = 0;
  if (!at_value(s, &c)) return false;
  if (!starts_number(c)) return s.fail_invalid_type("i64");
  Number n;
  if (!s.read_number(&n)) return false;
  switch (n.kind) {
    case Number::Kind::Unsigned:
      if (n.u > static_cast<uint64_t>(INT64_MAX)) return s.fail_here(invalid_value(n.describe(), "i64"));
      *out = static_cast<int64_t>(n.u);
      return true;
    case Number::Kind::Signed: *out = n.i; return true;
    case Number::Kind::Float: break;
  }
  return s.fail_here(invalid_type(n.describe(), "i64"));
}

bool read_unit(Scanner& s) {
  int c = 0;
  if (!at_value(s, &c)) return false;
  if (c != 'n') return s.fail_invalid_type("unit");
  s.bump();
  return s.finish_literal("ull");
}

bool refuse_string(Scanner& s, std::string_view expected) {
  int c = 0;
  if (!at_value(s, &c)) return false;
  // fail_invalid_type reads the value at the cursor to name it in the message.
  return s.fail_invalid_type(expected);
}

bool read_string(Scanner& s, std::string* out, std::string_view expected) {
  StringRef ref;
  if (!read_string(s, &ref, expected)) return false;
  out->assign(ref.text);
  return true;
}

// ---- containers --------------------------------------------------------------------

bool begin_sequence(Scanner& s, std::string_view expected) {
  int c = 0;
  if (!at_value(s, &c)) return false;
  if (c != '[') return s.fail_invalid_type(expected);
  return s.enter_array();
}

bool begin_map(Scanner& s, std::string_view expected) {
  int c = 0;
  if (!at_value(s, &c)) return false;
  if (c != '{') return s.fail_invalid_type(expected);
  return s.enter_object();
}

// ---- variants ------------------------------------------------------------------------

namespace {

bool variant_name(Scanner& s, std::span<const std::string_view> names, int* index) {
  int c = 0;
  if (!at_value(s, &c)) return false;
  if (c != '"') return s.fail_invalid_type("variant identifier");
  StringRef name;
  if (!s.read_string(&name)) return false;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name.text) {
      *index = static_cast<int>(i);
      return true;
    }
  }
  return s.fail_here(unknown_variant(name.text, names));
}

}  // namespace

bool begin_variant(Scanner& s, std::span<const std::string_view> names, int* index,
                   VariantForm* form) {
  int c = 0;
  if (!at_value(s, &c)) return false;
  if (c == '"') {
    *form = VariantForm::Unit;
    return variant_name(s, names, index);
  }
  // Any value other than a string or an object is reported as "expected value" rather than as an
  // invalid type.
  if (c != '{') return s.fail_next("expected value");
  *form = VariantForm::Tagged;
  // The order matters: open the object, read its one key as a name, then the colon, leaving the
  // cursor on the variant's value for the caller.
  return s.enter_object() && variant_name(s, names, index) && s.colon();
}

bool end_variant(Scanner& s) {
  // After the tagged form's value only the closing brace may follow; a comma or anything else is
  // "expected value".
  int c = s.peek();
  if (c == '}') {
    s.bump();
    s.close_level();
    return true;
  }
  return s.fail_here(c < 0 ? "EOF while parsing an object" : "expected value");
}

}  // namespace zemlor::json
