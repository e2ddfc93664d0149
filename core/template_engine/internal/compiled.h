// What an Environment shares with the templates it compiles: its frozen
// settings, and the compiled form of one template.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/template_engine/internal/template_tree.h"
#include "core/template_engine/template_engine.h"
#include "core/text/text.h"

namespace zemlor::template_engine::detail {

using FunctionTable = zemlor::text::TextTable<Function>;

struct EnvironmentState {
  UndefinedBehavior undefined = UndefinedBehavior::Strict;
  AutoEscape auto_escape = AutoEscape::ByName;
  bool keep_trailing_newline = false;
  uint32_t recursion_limit = kDefaultRecursionLimit;
  FunctionTable filters;
  std::span<const NamedFunction> filter_table;  // constant data, sorted by name
  ValueMap globals;
  Loader loader;
  MethodCallback unknown_method;

  // What a filter name stands for: an added one first, then one of the
  // table, then a built-in; a test name stands for a built-in.
  CallableRef find_filter(std::string_view name) const;
  CallableRef find_test(std::string_view name) const;
};

struct CompiledTemplate {
  std::string name;
  std::string source;
  bool auto_escape = false;
  Arena arena;
  Body body;
  uint32_t name_slots = 0;  // NameExpr::slot runs below this
  // Every block of the template, nested ones included, in source order.
  std::vector<const BlockStmt*> blocks;
  size_t bytes = 0;  // what the tree and its literals take, as counted against the size limit
};

// Compiles a source under a name with the settings of `env`, its tree
// held to the options' size limit; an error carries its line and span in
// `source`. A template that a render loads is given what those the render
// loaded before it take: they share the limit, and the error past it names
// them all.
Result<std::shared_ptr<const CompiledTemplate>> compile_template(
    const EnvironmentState& env, std::string_view source, std::string_view name,
    const CompileOptions& options, std::optional<size_t> loaded_bytes = std::nullopt);

}  // namespace zemlor::template_engine::detail
