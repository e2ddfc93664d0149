// The YAML writer: one document in block style, written event by event.
//
// Mappings write "key: value" lines, sequences "- item" lines; a sequence
// that is the value of a mapping key is not indented further (the "- " stands
// under the key), nested levels are indented by two spaces, and empty
// collections are written as {} and []. There is no document-start line, and
// the text ends with a line break.
//
// Strings are written plain when a reader gives them back as the same
// string (not as a null, boolean or number under the YAML 1.1 or 1.2 rules,
// no indicator or comment syntax); otherwise in single quotes, or in double
// quotes with escapes when they hold characters a YAML text cannot carry as
// they are. A multi-line string of printable characters is written as a
// literal block scalar ("|", with "-" or "+" chomping as its final line
// breaks need).
//
// Floats are written in their shortest round-trip form and always read back
// as floats (1.0, 1.0e+21, .inf, -.inf, .nan).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zemlor::yaml {

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  // Scalars: a document, a sequence item, a mapping key or a mapping value.
  // Inside a mapping, calls alternate between a key and its value.
  void null_value();
  void bool_value(bool value);
  void int_value(int64_t value);
  void uint_value(uint64_t value);
  void float_value(double value);
  void string(std::string_view text);

  // Collections are values only: beginning one where a key is expected
  // marks the document as failed.
  void begin_sequence();
  void end_sequence();
  void begin_mapping();
  void end_mapping();

  // False when the events did not form one document (a collection as a
  // key, an unbalanced end, a key without a value, nothing written).
  bool ok() const { return !failed_ && levels_.empty() && done_; }

 private:
  struct Level {
    bool mapping = false;
    size_t indent = 0;      // column of the entries
    size_t count = 0;       // entries (items, or keys) begun so far
    bool after_key = false; // introduced by "key:", entries start on the next line
    bool expecting_value = false;
  };

  enum class Slot { Document, Item, Key, Value };
  // Writes what precedes a node in the current position and says which
  // position it is.
  Slot begin_node();
  void scalar(std::string_view text, bool is_string);
  void begin_collection(bool mapping);
  void end_collection(bool mapping);
  void end_node();
  void write_entry_start(Level& level);
  size_t block_indent() const;

  std::string& out_;
  std::vector<Level> levels_;
  bool failed_ = false;
  bool done_ = false;
};

// The scalar text of a string as the writer puts it on one line: plain,
// single-quoted or double-quoted. Exposed for tests and for callers that
// write a single value.
std::string quote_scalar(std::string_view text);
// The bytes of quote_scalar(text), counted without making it.
size_t quoted_scalar_size(std::string_view text);

}  // namespace zemlor::yaml
