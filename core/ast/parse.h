// The template parser: text of one template file into a TemplateDecl and its
// diagnostics.
//
// The parser never raises and never stops at the first fault: it reports what
// it finds and goes on, so one call gives every fault of the document. Only a
// text that is not YAML, or whose top level is not a mapping, gives the empty
// template.
//
// Keys of the template's structure (block names, declaration fields, option
// names, builtin names) are compared after full Unicode lower-casing; names
// chosen by the author (config keys, variable, output, resource and component
// names, property and `state` keys, starlark function names) are kept exactly
// as written. Tags are looked through everywhere, and mapping entries whose key
// is not a string are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/model.h"
#include "core/base/base.h"
#include "core/diag/diag.h"
#include "core/yaml/yaml.h"

namespace zemlor::ast {

// The template language's public issue tracker, and its entry about enforcing
// camelCase fields. The two warnings about builtin-looking keys point authors
// there; these are the only places the addresses are written.
inline constexpr std::string_view kIssueTrackerUrl = "https://zemlor.dev/issues";
inline constexpr std::string_view kCamelCaseIssueUrl = "https://zemlor.dev/issues/camelcase-fields";

struct ParsedTemplate {
  TemplateDecl decl;
  diag::Diagnostics diagnostics;
};

// Parses one document. A leading UTF-8 byte-order mark is skipped. The stop
// check is asked while the YAML is read (yaml::load) and, while the
// declarations of a block are read, every few thousand entries and values;
// once it says yes, the result is the empty template with the reader's
// error, "failed to parse YAML: reading interrupted".
ParsedTemplate parse_template_document(std::string_view text, const base::StopCheck& should_stop = {});

// Takes the resources of a template one by one as they are read, in place of
// TemplateDecl::resources, for a caller that keeps only part of each.
class ResourceSink {
 public:
  virtual ~ResourceSink() = default;
  // What was added so far is replaced by what follows: a later resources
  // block replaces an earlier one, and a text that turns out not to be YAML
  // has no resources.
  virtual void restart() = 0;
  virtual void add(ResourceDecl&& resource) = 0;
  // False for a sink that keeps only the names: the records it is given
  // then leave out the parts that give no diagnostic (property pairs, lists
  // of names), and hold null for every expression.
  virtual bool keeps_records() const { return true; }
};

// Keeps only the names of the resources, in order: what a summary of a
// template reads of them.
class ResourceNames final : public ResourceSink {
 public:
  void restart() override { names.clear(); }
  void add(ResourceDecl&& resource) override { names.push_back(std::move(resource.name)); }
  bool keeps_records() const override { return false; }
  std::vector<std::string> names;
};

// What becomes of a template's expressions: built into its records, or only
// checked, for a caller that keeps its names, counts and diagnostics alone;
// the diagnostics are the same either way, and a checked expression is null
// in the records.
enum class Expressions : uint8_t { Build, CheckOnly };

// parse_template_document, the resources going to the sink; the result's
// decl.resources stays empty.
ParsedTemplate parse_template_document(std::string_view text, ResourceSink& resources,
                                       Expressions expressions = Expressions::Build,
                                       const base::StopCheck& should_stop = {});

// The document already read as YAML: its value must be a mapping, else the
// empty template and the error "expected a YAML mapping at the top level".
TemplateDecl parse_template_value(const yaml::Node& document, diag::Diagnostics& diags);

// ---- document blocks (each appends to `diags`) ----------------------------------

// `config`, `configuration` and a component's `inputs`.
PairList<ConfigParamDecl> parse_config_block(const yaml::Node& value, diag::Diagnostics& diags);
std::vector<ResourceDecl> parse_resources_block(const yaml::Node& value, diag::Diagnostics& diags);
// A sequence gives its string items (others skipped); anything else is absent.
std::optional<std::vector<std::string>> parse_string_list(const yaml::Node& value);

// ---- expressions ----------------------------------------------------------------

// The errors for a value nested deeper than the parser follows it: past the
// depth bound (which aliases can reach), or past what the calling thread's
// stack holds, which on a small thread comes first. What lies below is left
// out.
inline constexpr size_t kMaxNesting = yaml::kMaxDepth;
inline constexpr const char* kNestingTooDeep = "expression nesting is deeper than 1000 levels";
inline constexpr const char* kNestingTooDeepForStack =
    "expression nesting is deeper than the stack of this thread can hold";

// The error that applies to a value at `depth`, read by a frame near this
// call, given the thread's stack floor (core/text/stack.h); null when
// neither does.
const char* nesting_fault(size_t depth, uintptr_t stack_floor);

// One YAML value as an expression: scalars become literals, strings literal
// strings, references or interpolations, sequences lists and mappings
// objects, unless a one-entry mapping names a builtin.
Expr parse_expr(const yaml::Node& value, diag::Diagnostics& diags);

// The diagnostics parse_expr gives for the value, in the same order, without
// building the expression, for a caller that keeps no expression.
void check_expr(const yaml::Node& value, diag::Diagnostics& diags);

// Both with the calling thread's stack floor (core/text/stack.h) at hand,
// for a reader of many values, which looks it up once; with a poll, one
// step of it for each value read (an expression may hold millions), and
// once it has said stop, what is left is read as null.
Expr parse_expr(const yaml::Node& value, diag::Diagnostics& diags, uintptr_t stack_floor,
                base::StopPoll* poll = nullptr);
void check_expr(const yaml::Node& value, diag::Diagnostics& diags, uintptr_t stack_floor,
                base::StopPoll* poll = nullptr);

// The warning for a builtin key written with another capitalisation than its
// canonical camelCase key; none when the two are equal.
std::optional<diag::Diagnostic> miscapitalization_warning(std::string_view given,
                                                    std::string_view canonical);
void push_miscapitalization_warning(diag::Diagnostics& diags, std::string_view given,
                                    std::string_view canonical);

}  // namespace zemlor::ast
