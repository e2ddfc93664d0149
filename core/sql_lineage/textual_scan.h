// The textual fallback: where the parser gives no answer for a text (too
// long, not parseable, no parser thread), three-part table names found by
// their look alone give heuristic table edges.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/base.h"

namespace zemlor::sql_lineage {

// Sorted distinct texts that look like three-part table names: backtick
// contents with exactly two dots and no space, and, outside quotes and
// comments, words of ASCII letters, digits, "_", "-" and "." with exactly two
// dots, neither first nor last.
//
// A text may be as long as the analysed text bound allows, hundreds of
// mebibytes: the names are views (into the text, which must outlive the
// scan, and into the scan's own copy without quotes and comments), kept
// distinct as they are found, and the scan asks `should_stop` after every
// mebibyte it reads; once that has said yes it ends, with the names found
// so far.
class TextualTableRefs {
 public:
  explicit TextualTableRefs(std::string_view sql, const base::StopCheck& should_stop = {});
  TextualTableRefs(const TextualTableRefs&) = delete;
  TextualTableRefs& operator=(const TextualTableRefs&) = delete;

  const std::vector<std::string_view>& names() const { return names_; }

 private:
  class Scan;

  std::string cleaned_;
  std::vector<std::string_view> names_;
};

// The same names as texts of their own.
std::vector<std::string> scan_table_refs_textually(std::string_view sql);

}  // namespace zemlor::sql_lineage
