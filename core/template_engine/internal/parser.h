// The parser: tokens into the syntax tree, by recursive descent with the
// nesting of brackets and blocks bounded. Filters and tests are resolved
// against the environment here, once per compile.
#pragma once

#include <string_view>
#include <vector>

#include "core/template_engine/internal/compiled.h"
#include "core/template_engine/internal/lexer.h"
#include "core/template_engine/internal/template_tree.h"

namespace zemlor::template_engine {

// Fills the body, the name slot count and the blocks of `tmpl`, whose arena
// receives the nodes. On a fault fills `error` (category, detail and span;
// no line) and returns false.
bool parse_template(std::string_view source, const std::vector<Token>& tokens,
                    const detail::EnvironmentState& env, detail::CompiledTemplate& tmpl, Error& error);

}  // namespace zemlor::template_engine
