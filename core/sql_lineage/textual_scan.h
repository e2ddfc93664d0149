// The textual fallback: where the parser gives no answer for a text (too
// long, not parseable, no parser thread), three-part table names found by
// their look alone give heuristic table edges.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zemlor::sql_lineage {

// Sorted distinct texts that look like three-part table names: backtick
// contents with exactly two dots and no space, and, outside quotes and
// comments, words of ASCII letters, digits, "_", "-" and "." with exactly two
// dots, neither first nor last.
std::vector<std::string> scan_table_refs_textually(std::string_view sql);

}  // namespace zemlor::sql_lineage
