// A script (a job's query, a scheduled query, a scheduler script, a routine
// body) as the statements that its analysis parses one by one.
#pragma once

#include <string_view>
#include <vector>

namespace zemlor::sql_lineage {

// A script written as one BEGIN .. END block becomes the text between the
// words; "begin" and "end" match in any letter case and only as whole words,
// and only text that is empty or ";" may follow the END. Any other script is
// returned as it is.
std::string_view unwrap_begin_end_block(std::string_view trimmed_script);

// Statements separated by ";" outside quotes and comments, each trimmed,
// empty ones dropped. Quotes are ' " ` and their tripled forms, with
// backslash escapes; comments are --, # and /* */. Comments stay in the
// statement texts.
std::vector<std::string_view> split_sql_statements(std::string_view script);

// Trimmed, unwrapped and split: the statements a script analysis walks.
std::vector<std::string_view> prepare_sql_script(std::string_view script);

}  // namespace zemlor::sql_lineage
