// Text operations on Jinja-bearing text that need no engine: removing the
// lines that hold one block tag (so the YAML around them can be read without
// rendering), and finding the leading name of a Jinja expression.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/base.h"

namespace zemlor::jinja {

// Drops every line whose trimmed text begins with "{%" and ends with "%}";
// the other lines are joined with "\n" ("\r\n" ends become "\n"), and a final
// "\n" of the text is kept. Asks `should_stop` (when given) every few
// thousand lines; once it says yes, what was kept so far comes back.
std::string strip_block_lines(std::string_view text, const base::StopCheck& should_stop = {});

struct ExpressionRoot {
  std::string_view root;  // a slice of the expression text
  bool called = false;    // the root is followed by "("
};

// The leading name of an expression, or none when the expression is empty,
// starts with a quote or does not start with a name character.
std::optional<ExpressionRoot> expression_root(std::string_view expression);

// True when the text holds "{{", "{%" or "{#" anywhere.
bool has_jinja_delimiters(std::string_view text);

}  // namespace zemlor::jinja
