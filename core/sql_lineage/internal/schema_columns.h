// The columns of a table's JSON schema: an array of column objects, each
// with its "name", "type", "mode" and "description" and the nested columns
// of its "fields", a parent before its fields, depth first. Of a key given
// twice the last counts, as a map built from the object would keep it; an
// element that is no object, or whose name is no string, is left out with
// all it nests.
//
// The schema is read with the JSON scanner and a stack of its own, never
// the calling thread's: a schema nested 60 deep reads the same on a thread
// of 32 KiB as on the main thread, and the scanner's nesting limit is the
// only bound on its depth. Nothing is built but one small record per named
// column; the dotted names of nested columns are made one at a time, as
// they are handed out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/base.h"
#include "core/sql_lineage/internal/builder.h"

namespace zemlor::sql_lineage {

enum class SchemaFault : uint8_t {
  None,
  NotAColumnArray,  // not JSON, or JSON but no array
  TooDeep,          // nested past the JSON reader's limit
  Stopped,          // the stop check said yes
};

class SchemaColumns {
 public:
  // Asks `should_stop` as it starts and after every mebibyte it reads; once
  // that has said yes the read ends with no columns.
  static SchemaColumns read(std::string_view text, const base::StopCheck& should_stop = {});

  SchemaFault fault() const { return fault_; }
  // Hands each column, in order, to `take` while it returns true.
  template <class Take>
  void each(Take&& take) const;

 private:
  // A text of texts_, or none.
  struct Span {
    static constexpr uint32_t kAbsent = UINT32_MAX;
    uint32_t offset = 0;
    uint32_t length = kAbsent;
    bool present() const { return length != kAbsent; }
  };
  struct Field {
    uint32_t depth = 0;  // 0 for an element of the outermost array
    Span name, type, mode, description;
  };
  class Reader;

  std::optional<std::string> text(Span span) const {
    if (!span.present()) return std::nullopt;
    return texts_.substr(span.offset, span.length);
  }

  SchemaFault fault_ = SchemaFault::None;
  std::string texts_;  // the strings the fields name, one after another
  std::vector<Field> fields_;  // in document order: a parent before its fields
};

template <class Take>
void SchemaColumns::each(Take&& take) const {
  // The dotted name of the last column at each depth ends at ends[depth]
  // of `path`; a column's parent is the last one met a level up.
  std::string path;
  std::vector<size_t> ends;
  for (const Field& field : fields_) {
    path.resize(field.depth == 0 ? 0 : ends[field.depth - 1]);
    if (field.depth > 0) path += '.';
    path.append(texts_, field.name.offset, field.name.length);
    ends.resize(field.depth + 1);
    ends[field.depth] = path.size();
    ColumnRecord column;
    column.name = path;
    column.data_type = text(field.type);
    column.mode = text(field.mode);
    column.description = text(field.description);
    if (!take(std::move(column))) return;
  }
}

}  // namespace zemlor::sql_lineage
