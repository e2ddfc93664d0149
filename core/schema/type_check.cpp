// The type check run over one template: resources, then the invokes of
// variables and outputs.

#include <optional>
#include <string>

#include "core/ast/ast.h"
#include "core/packages/packages.h"
#include "core/schema/type_check.h"

namespace zemlor::schema {

namespace {

using ast::Expr;
using ast::ExprKind;

std::string quoted(std::string_view text) {
  std::string out = "'";
  out.append(text).append("'");
  return out;
}

// "did you mean '{suggestion}'?", or the fallback detail.
std::string suggestion_detail(const std::optional<std::string_view>& suggestion,
                              std::string fallback) {
  if (!suggestion) return fallback;
  return "did you mean " + quoted(*suggestion) + "?";
}

// The record of each resource's type, null when the schema has none. Every
// resource's type is known before the first one is examined, so a reference
// may name a resource declared later. Projects use few types many times:
// each distinct token is resolved once.
ResourceTypes resource_types(const ast::TemplateDecl& decl, const SchemaStore& schema) {
  ResourceTypes types;
  NameMap<const ResourceTypeInfo*> records_by_token;
  types.reserve(decl.resources.size());
  for (const ast::ResourceDecl& r : decl.resources) {
    const ResourceTypeInfo* const* known = records_by_token.find(r.type);
    const ResourceTypeInfo* record = known != nullptr ? *known : find_resource_type(schema, r.type);
    if (known == nullptr) records_by_token.assign(r.type, record);
    types.assign(r.name, record);
  }
  return types;
}

// Checks the template's resources, then the invokes of its variables and
// outputs, within the limits.
class TypeChecker {
 public:
  TypeChecker(const SchemaStore& schema, const ast::SourceMap& source_map, const ResourceTypes& types,
              FindingLimits limits, const base::StopCheck& should_stop)
      : schema_(schema), source_map_(source_map), resource_types_(types), limits_(limits),
        poll_(should_stop), suggestions_(limits.suggestion_cells, &poll_) {}

  void check_resources(const ast::TemplateDecl& decl) {
    for (const ast::ResourceDecl& r : decl.resources) {
      if (ending()) return;
      if (const ResourceTypeInfo* record = *resource_types_.find(r.name)) check_resource(r, *record);
    }
  }
  void check_variables_and_outputs(const ast::TemplateDecl& decl) {
    for (const auto& [name, value] : decl.variables) check_invokes(value);
    for (const auto& [name, value] : decl.outputs) check_invokes(value);
  }

  // The findings, with a closing note when a limit stopped the check.
  diag::Diagnostics finish() {
    if (stopped_) {
      diagnostics_.push_back(diag::Diagnostic::warning(
          "type check stopped after " + std::to_string(diagnostics_.size()) +
              (diagnostics_.size() == 1 ? " finding" : " findings"),
          "one check reports at most " + std::to_string(limits_.findings) + " findings and " +
              std::to_string(limits_.text_bytes) + " bytes of text"));
    }
    return std::move(diagnostics_);
  }

 private:
  // Past the limits nothing more is reported, and every loop below ends at
  // its next step; so it does once the stop check has said yes. Each call
  // counts as one step of work.
  bool ending() { return poll_.step() || stopped_; }

  void warn(std::string message, std::string detail) {
    if (stopped_ || poll_.stopped()) return;
    text_bytes_ += message.size() + detail.size();
    if (diagnostics_.size() >= limits_.findings || text_bytes_ > limits_.text_bytes) {
      stopped_ = true;
      return;
    }
    diagnostics_.push_back(diag::Diagnostic::warning(std::move(message), std::move(detail)));
  }

  // " on resource '{name}'" and the context text of the resource's file.
  std::string on_resource(const std::string& resource) const {
    std::string out = " on resource " + quoted(resource);
    auto file = source_map_.find(resource);
    if (file != source_map_.end()) out += " (in " + file->second + ")";
    return out;
  }

  void check_resource(const ast::ResourceDecl& r, const ResourceTypeInfo& record) {
    if (r.properties.is_expression()) {
      check_invokes(*r.properties.expression);
      return;
    }
    // Made at the first finding: most resources have none.
    std::optional<std::string> on_text;
    auto on = [&]() -> const std::string& {
      if (!on_text) on_text = on_resource(r.name);
      return *on_text;
    };
    const auto& entries = r.properties.entries;
    for (const auto& [key, value] : entries) {
      if (ending()) return;
      const InputProperty input = find_input_property(record, key);
      if (!input.is_input && !record.properties.contains(key)) {
        warn("unknown property " + quoted(key) + on(),
             suggestion_detail(suggestions_.did_you_mean(key, record.input_properties),
                               "resource type " + quoted(r.type) + " does not have input property " +
                                   quoted(key)));
      }
      if (const PropertyInfo* property = input.type) {
        InferredType inferred = infer_expression_type(resource_types_, value);
        if (!fits(inferred, property->type_)) {
          warn("type mismatch for property " + quoted(key) + on(),
               "expected " + std::string(display_name(property->type_)) + ", got " +
                   std::string(display_name(inferred)));
        }
      }
      check_invokes(value);
    }
    if (record.inputs_to_set.empty()) return;
    keys_.clear();
    keys_.reserve(entries.size());
    for (const auto& entry : entries) keys_.insert(entry.first);
    for (std::string_view required : record.inputs_to_set) {
      if (ending()) return;
      if (keys_.contains(required)) continue;
      warn("missing required property " + quoted(required) + on(),
           "resource type " + quoted(r.type) + " requires property " + quoted(required));
    }
  }

  // Depth first; the arguments of an invoke are not entered, and neither is
  // a starlark call's input.
  void check_invokes(const Expr& root) {
    ast::walk(root, [&](const Expr& e) {
      if (ending()) return false;
      if (e.kind() == ExprKind::Invoke) {
        check_invoke(e.as<ast::InvokeExpr>());
        return false;
      }
      return e.kind() != ExprKind::Starlark;
    });
  }

  const FunctionTypeInfo* find_function(std::string_view token) const {
    if (const FunctionTypeInfo* f = lookup_function_type(schema_, token)) return f;
    if (const FunctionTypeInfo* f = lookup_function_type(schema_, packages::expand_type_token(token)))
      return f;
    return lookup_function_type(schema_, packages::canonical_type_token(token));
  }

  void check_invoke(const ast::InvokeExpr& invoke) {
    const FunctionTypeInfo* function = find_function(invoke.function);
    if (function == nullptr) return;
    const std::string name = quoted(invoke.function);
    const std::string for_invoke = " for invoke " + name;
    if (!invoke.arguments) {
      if (!function->required_inputs.empty()) {
        std::string required;
        for (std::string_view input : function->required_inputs) {
          if (!required.empty()) required += ", ";
          required += input;
        }
        warn("invoke " + name + " missing required arguments", "required: " + required);
      }
    } else if (invoke.arguments->kind() == ExprKind::Obj) {
      NameTable given;
      for (const ast::ObjectEntry& entry : invoke.arguments->as<ast::ObjExpr>().entries) {
        if (ending()) return;
        if (entry.key.kind() != ExprKind::String) continue;
        const std::string& argument = entry.key.string_value();
        given.insert(argument);
        if (function->inputs.find(argument) != nullptr) continue;
        warn("unknown argument " + quoted(argument) + for_invoke,
             suggestion_detail(suggestions_.did_you_mean(argument, function->inputs.keys()),
                               "function " + name + " does not accept argument " + quoted(argument)));
      }
      for (std::string_view input : function->required_inputs) {
        if (ending()) return;
        if (given.contains(input)) continue;
        warn("missing required argument " + quoted(input) + for_invoke,
             "function " + name + " requires argument " + quoted(input));
      }
    }
    if (invoke.return_ && !function->outputs.empty() &&
        function->outputs.find(*invoke.return_) == nullptr) {
      const std::string& property = *invoke.return_;
      warn("unknown return property " + quoted(property) + for_invoke,
           suggestion_detail(suggestions_.did_you_mean(property, function->outputs.keys()),
                             "function " + name + " does not have output " + quoted(property)));
    }
  }

  const SchemaStore& schema_;
  const ast::SourceMap& source_map_;
  const ResourceTypes& resource_types_;
  const FindingLimits limits_;
  size_t text_bytes_ = 0;
  bool stopped_ = false;  // by a limit
  NameTable keys_;  // the property keys of the resource being checked
  base::StopPoll poll_;
  SuggestionSearch suggestions_;
  diag::Diagnostics diagnostics_;
};

}  // namespace

diag::Diagnostics type_check_template(const ast::TemplateDecl& decl, const SchemaStore& schema,
                                      const ast::SourceMap& source_map, FindingLimits limits,
                                      const base::StopCheck& should_stop) {
  const ResourceTypes types = resource_types(decl, schema);
  TypeChecker checker(schema, source_map, types, limits, should_stop);
  checker.check_resources(decl);
  checker.check_variables_and_outputs(decl);
  return checker.finish();
}

}  // namespace zemlor::schema
