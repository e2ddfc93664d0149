// Typed reading on top of the scanner: records with named fields, scalars
// of one expected kind, sequences, maps and externally tagged variants, with
// the reader family's texts for every refusal.
//
// A record is a JSON object whose members are matched by exact key: unknown
// keys are skipped (checked, not stored), a key given twice is refused with
// "duplicate field `{key}`", a required field that is missing with "missing
// field `{key}`" once the closing brace is reached. A record may also be
// written as a JSON array of its fields' values in declaration order; too
// few values fail with "invalid length {n}, expected struct {Name} with {N}
// elements", too many with "trailing characters".
//
//   static constexpr std::string_view kFields[] = {"name", "version"};
//   static const RecordSpec kSpec{"PackageSchema", kFields, 0b11};
//   RecordReader record(scanner, kSpec);
//   if (!record.begin()) return false;
//   for (int field;;) {
//     Step step = record.next(&field);
//     if (step == Step::End) break;
//     if (step == Step::Failed || !read_field(scanner, field, out)) return false;
//   }
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/json/scanner.h"

namespace zemlor::json {

struct RecordSpec {
  // The type's name: "struct {name}" is the expectation text of a value of
  // the wrong kind, "struct {name} with {N} elements" that of a short array.
  std::string_view name;
  std::span<const std::string_view> fields;  // declaration order, at most 64
  uint64_t required = 0;                     // bit i: field i must be present
  bool positional = true;                    // the array form is accepted
  // Replaces "struct {name}" when set (for records read as plain objects).
  std::string_view expecting = {};

  std::string expecting_text() const;
  std::string positional_text() const;
};

class RecordReader {
 public:
  RecordReader(Scanner& s, const RecordSpec& record) : s_(s), spec_(record) {}

  // Opens the record at the cursor: an object, or an array when the record description
  // allows the positional form; any other value is an invalid type.
  bool begin();
  // Item: *field is the index of the next field present and the cursor is on
  // its value, which the caller must read (or skip). End: the record is
  // closed and its required fields were all present.
  Step next(int* field) { return array_ ? next_position(field) : next_member(field); }
  // Whether field i was met so far.
  bool has(int field) const { return (seen_ >> field) & 1; }
  bool positional() const { return array_; }

 private:
  // Keys are short and most differ from every field in length or first
  // byte, so those two settle nearly every comparison.
  int lookup(std::string_view key) const {
    for (size_t i = 0; i < spec_.fields.size(); ++i) {
      std::string_view f = spec_.fields[i];
      if (f.size() == key.size() && same_bytes(f.data(), key.data(), f.size())) return static_cast<int>(i);
    }
    return -1;
  }
  // A byte loop: for field names, shorter than a call to memcmp.
  static bool same_bytes(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  // Members in document order; unknown keys are skipped here.
  Step next_member(int* field) {
    for (;;) {
      StringRef key;
      Step step = s_.next_key(first_, &key);
      first_ = false;
      if (step == Step::End) return check_required();
      if (step == Step::Failed) return step;
      int f = lookup(key.text);
      if (f >= 0 && has(f)) return duplicate(f);
      if (!s_.colon()) return Step::Failed;
      if (f < 0) {
        if (!s_.skip_value()) return Step::Failed;
        continue;
      }
      seen_ |= uint64_t{1} << f;
      *field = f;
      return Step::Item;
    }
  }
  Step check_required();
  Step duplicate(int field);
  Step next_position(int* field);

  Scanner& s_;
  const RecordSpec& spec_;
  bool array_ = false;
  bool first_ = true;
  int index_ = 0;
  uint64_t seen_ = 0;
};

// Reads the record at the cursor, handing the index of each field met to
// read_field, which must read (or skip) its value and say whether it could.
template <class ReadField>
bool read_record(Scanner& s, const RecordSpec& shape, ReadField&& read_field) {
  RecordReader record(s, shape);
  if (!record.begin()) return false;
  for (int field = 0;;) {
    Step step = record.next(&field);
    if (step == Step::End) return true;
    if (step == Step::Failed || !read_field(field)) return false;
  }
}

// ---- scalars: each reads the value at the cursor ------------------------------
// The end of the input, or a value other than a string where one is expected.
bool refuse_string(Scanner& s, std::string_view expected);
// A null is consumed and *is_null set; any other value stays for the caller
// (the optional-value rule: absent and null are alike).
inline bool take_null(Scanner& s, bool* is_null) {
  *is_null = false;
  if (s.peek() != 'n') return true;
  s.bump();
  if (!s.finish_literal("ull")) return false;
  *is_null = true;
  return true;
}
bool read_bool(Scanner& s, bool* out);                 // "a boolean"
bool read_u64(Scanner& s, uint64_t* out);              // "u64"
bool read_i64(Scanner& s, int64_t* out);               // "i64"
bool read_unit(Scanner& s);                            // null, "unit"
// A string; `expected` names what a value of another kind was expected to be.
// Inline, so the caller takes the string's view from registers rather than
// reloading what the scanner has just stored.
inline bool read_string(Scanner& s, StringRef* out, std::string_view expected = "a string") {
  if (s.peek() == '"') [[likely]]
    return s.read_string(out);
  return refuse_string(s, expected);
}
bool read_string(Scanner& s, std::string* out, std::string_view expected = "a string");

// ---- containers --------------------------------------------------------------
// Open an array / an object at the cursor, or fail with an invalid type;
// continue with Scanner::next_element / next_key and colon.
bool begin_sequence(Scanner& s, std::string_view expected = "a sequence");
bool begin_map(Scanner& s, std::string_view expected = "a map");

// ---- externally tagged variants ------------------------------------------------
// "Name" is the unit form; {"Name": value} the tagged form, after which the
// cursor is on the value and end_variant() closes the object. A name not in
// `names` fails with "unknown variant `{name}`, expected {one_of(names)}".
enum class VariantForm : uint8_t { Unit, Tagged };
bool begin_variant(Scanner& s, std::span<const std::string_view> names, int* index,
                   VariantForm* form);
bool end_variant(Scanner& s);

}  // namespace zemlor::json
