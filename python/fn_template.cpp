// parse_template(source): a quick summary of one template text.
//
// The text is parsed unchanged (no Jinja rendering, no project files); faults
// in the template come back as diagnostics, never as exceptions. A text of
// a million declarations takes seconds to parse and to summarise: both let
// an interruption (Ctrl-C) through.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/ast.h"
#include "python/diagnostics.h"
#include "python/functions.h"

namespace native {
namespace {

const FunctionSpec kSpec{"parse_template", {"source"}, 1, 1};

// The names of a list of declarations, in declaration order, each one a row
// of the result.
Ref names(const std::vector<std::string>& texts, ResultInterrupts& interrupts) {
  return list_of(texts, [&](const std::string& name) {
    interrupts.step();
    return new_str(name);
  });
}
Ref names(const std::vector<std::pair<std::string, zemlor::ast::Expr>>& declarations,
          ResultInterrupts& interrupts) {
  return list_of(declarations, [&](const auto& declaration) {
    interrupts.step();
    return new_str(declaration.first);
  });
}

// The summary's keys, in the order they are inserted.
enum SummaryKey : size_t {
  kName,
  kDescription,
  kResourceCount,
  kVariableCount,
  kOutputCount,
  kConfigCount,
  kComponentCount,
  kResourceNames,
  kVariableNames,
  kOutputNames,
  kDiagnostics,
  kHasErrors,
  kSummaryKeys,
};

constexpr std::array<const char*, kSummaryKeys> kSummaryKeyTexts = {
    "name",           "description",    "resource_count", "variable_count",
    "output_count",   "config_count",   "component_count", "resource_names",
    "variable_names", "output_names",   "diagnostics",    "has_errors",
};
static_assert(every_key_given(kSummaryKeyTexts));

Ref summarize(const zemlor::ast::ParsedTemplate& parsed, const std::vector<std::string>& resources,
              ResultInterrupts& interrupts) {
  const zemlor::ast::TemplateDecl& t = parsed.decl;
  const std::array<Ref, kSummaryKeys> keys = key_strs(kSummaryKeyTexts);
  Ref dict = new_dict();
  PyObject* d = dict.get();
  dict_set(d, keys[kName].get(), str_or_none(t.name));
  dict_set(d, keys[kDescription].get(), str_or_none(t.description));
  dict_set(d, keys[kResourceCount].get(), new_uint(resources.size()));
  dict_set(d, keys[kVariableCount].get(), new_uint(t.variables.size()));
  dict_set(d, keys[kOutputCount].get(), new_uint(t.outputs.size()));
  dict_set(d, keys[kConfigCount].get(), new_uint(t.config.size()));
  dict_set(d, keys[kComponentCount].get(), new_uint(t.components.size()));
  dict_set(d, keys[kResourceNames].get(), names(resources, interrupts));
  dict_set(d, keys[kVariableNames].get(), names(t.variables, interrupts));
  dict_set(d, keys[kOutputNames].get(), names(t.outputs, interrupts));
  dict_set(d, keys[kDiagnostics].get(), diagnostics_to_py(parsed.diagnostics, &interrupts));
  dict_set(d, keys[kHasErrors].get(), new_bool(zemlor::diag::has_errors(parsed.diagnostics)));
  return dict;
}

}  // namespace

NATIVE_FUNCTION(fn_parse_template) {
  return guarded_call([&]() -> Ref {
    Arguments a = match_arguments(kSpec, args, nargs, kwnames);
    // Without a copy: the parse keeps the interpreter lock throughout.
    std::string_view source = arg_str_view(a[0], "source");
    // The summary keeps only the names of the resources; each resource is
    // released as soon as it is read, while the text is still being scanned.
    zemlor::ast::ResourceNames resources;
    // The summary keeps no expression: they are checked for their
    // diagnostics, not built.
    zemlor::ast::ParsedTemplate parsed = interruptible([&](const auto& should_stop) {
      return zemlor::ast::parse_template_document(source, resources,
                                                  zemlor::ast::Expressions::CheckOnly, should_stop);
    });
    return build_interruptible_result(
        [&](ResultInterrupts& interrupts) { return summarize(parsed, resources.names, interrupts); });
  });
}

}  // namespace native
