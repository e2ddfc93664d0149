// What an Environment shares with the templates it compiles: its frozen
// settings, and the compiled form of one template.
#pragma once

#include <memory>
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
};

// Compiles a source under a name with the settings of `env`; an error
// carries its line and span in `source`.
Result<std::shared_ptr<const CompiledTemplate>> compile_template(const EnvironmentState& env,
                                                                 std::string_view source,
                                                                 std::string_view name);

}  // namespace zemlor::template_engine::detail
