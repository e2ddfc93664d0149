#include "core/sql_lineage/internal/schema_columns.h"

#include <limits>

#include "core/json/json.h"

namespace zemlor::sql_lineage {

// Walks the document once with the scanner, which checks every byte as the
// value-tree reader would (so a text that reader refuses is refused here,
// at the same fault), keeping the containers that hold columns on a stack
// of its own. Every other value is skipped, which the scanner does without
// recursion too.
class SchemaColumns::Reader {
 public:
  Reader(std::string_view text, SchemaColumns& out, const base::StopCheck& should_stop)
      : s_(text), out_(out), should_stop_(should_stop) {}

  SchemaFault read() {
    if (s_.peek() != '[') {
      if (!s_.skip_value() || !s_.finish()) return failure();
      return SchemaFault::NotAColumnArray;
    }
    if (!s_.enter_array()) return failure();
    open_.push_back(Open{Open::Kind::Columns, 0, 0, true});
    while (!open_.empty()) {
      if (stopping()) return SchemaFault::Stopped;
      bool ok = open_.back().kind == Open::Kind::Columns ? next_element() : next_member();
      if (!ok) return failure();
    }
    return s_.finish() ? SchemaFault::None : failure();
  }

 private:
  // A container open around the cursor that holds columns: an array of
  // column objects, or one column object.
  struct Open {
    enum class Kind : uint8_t { Columns, Column };
    Kind kind;
    uint32_t depth;  // of the columns the array holds, or of the column
    size_t field;    // the column's index in fields_
    bool first;
  };

  // Whether the stop check, asked at the start and then after every
  // mebibyte read, has said yes.
  bool stopping() {
    if (s_.offset() < next_check_) return false;
    next_check_ = s_.offset() + kBytesBetweenStopChecks;
    return should_stop_ && should_stop_();
  }

  SchemaFault failure() const {
    return s_.error().message == json::kNestingLimitError ? SchemaFault::TooDeep
                                                          : SchemaFault::NotAColumnArray;
  }

  // The next element of an array of columns: an object opens a column,
  // anything else is skipped.
  bool next_element() {
    Open& array = open_.back();
    json::Step step = s_.next_element(array.first);
    array.first = false;
    if (step == json::Step::Failed) return false;
    if (step == json::Step::End) {
      open_.pop_back();
      return true;
    }
    if (s_.peek() != '{') return s_.skip_value();
    if (!s_.enter_object()) return false;
    const uint32_t depth = array.depth;
    out_.fields_.push_back(Field{depth, {}, {}, {}, {}});
    open_.push_back(Open{Open::Kind::Column, depth, out_.fields_.size() - 1, true});
    return true;
  }

  // The next member of a column object. A column that ends without a name
  // goes, with every column nested in it.
  bool next_member() {
    Open& column = open_.back();
    json::StringRef key;
    json::Step step = s_.next_key(column.first, &key);
    column.first = false;
    if (step == json::Step::Failed) return false;
    if (step == json::Step::End) {
      if (!out_.fields_[column.field].name.present()) out_.fields_.resize(column.field);
      open_.pop_back();
      return true;
    }
    if (!s_.colon()) return false;
    Field& field = out_.fields_[column.field];
    if (key.text == "name") return string_member(field.name);
    if (key.text == "type") return string_member(field.type);
    if (key.text == "mode") return string_member(field.mode);
    if (key.text == "description") return string_member(field.description);
    if (key.text != "fields") return s_.skip_value();
    // Only the last "fields" counts: the columns of an earlier one go.
    out_.fields_.resize(column.field + 1);
    if (s_.peek() != '[') return s_.skip_value();
    if (!s_.enter_array()) return false;
    open_.push_back(Open{Open::Kind::Columns, column.depth + 1, 0, true});
    return true;
  }

  // A member whose value counts when it is a string.
  bool string_member(Span& span) {
    span = Span{};
    if (s_.peek() != '"') return s_.skip_value();
    json::StringRef value;
    if (!s_.read_string(&value)) return false;
    span.offset = static_cast<uint32_t>(out_.texts_.size());
    span.length = static_cast<uint32_t>(value.text.size());
    out_.texts_ += value.text;
    return true;
  }

  static constexpr size_t kBytesBetweenStopChecks = size_t{1} << 20;

  json::Scanner s_;
  SchemaColumns& out_;
  const base::StopCheck& should_stop_;
  std::vector<Open> open_;  // at most the scanner's nesting limit
  size_t next_check_ = 0;
};

SchemaColumns SchemaColumns::read(std::string_view text, const base::StopCheck& should_stop) {
  SchemaColumns columns;
  // Offsets into the texts, which are never longer than the document, fit
  // 32 bits: the analysed text bound keeps every schema far shorter.
  if (text.size() >= std::numeric_limits<uint32_t>::max()) {
    columns.fault_ = SchemaFault::NotAColumnArray;
    return columns;
  }
  columns.fault_ = Reader(text, columns, should_stop).read();
  if (columns.fault_ != SchemaFault::None) {
    columns.fields_.clear();
    columns.texts_.clear();
  }
  return columns;
}

}  // namespace zemlor::sql_lineage
