// The parser: tokens into the syntax tree, by recursive descent with the
// nesting of brackets and blocks bounded, and the tree's memory bounded as
// it grows. Filters and tests are resolved against the environment here,
// once per compile.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/template_engine/internal/compiled.h"
#include "core/template_engine/internal/lexer.h"
#include "core/template_engine/internal/template_tree.h"

namespace zemlor::template_engine {

// Lexes and parses source[0, length), filling the body, the name slot
// count, the blocks and the size of `tmpl`, whose arena receives the nodes.
// The tree counts against the options' size limit, from `loaded_bytes` on
// for a template a render loads (compile_template). On a fault fills
// `error` (category, detail and span; no line) and returns false.
bool parse_template(std::string_view source, size_t length, const detail::EnvironmentState& env,
                    const CompileOptions& options, std::optional<size_t> loaded_bytes,
                    detail::CompiledTemplate& tmpl, Error& error);

}  // namespace zemlor::template_engine
