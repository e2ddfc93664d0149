// Type checking of a loaded project's template against the schema store.
//
// Reports as warnings what does not agree with the schema: resource
// properties the type does not know, values whose statically inferred type
// does not fit the property type, required inputs a resource does not set,
// and `fn::invoke` calls with unknown arguments or return properties or
// without their required arguments. It never stops at a finding.
//
// Classification matches the messages by their words ("type" with "mismatch"
// or "expected", "unknown property", "did you mean", "required" with
// "missing"), so their wording is fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/ast/ast.h"
#include "core/base/base.h"
#include "core/diag/diag.h"
#include "core/schema/store.h"
#include "core/text/text.h"

namespace zemlor::schema {

// A project and a schema can multiply into more findings than anyone reads
// (every resource missing every one of thousands of required inputs), so one
// check reports at most this many findings and this much text. Past either,
// it stops and its last finding says so: "type check stopped after {n}
// findings".
//
// The "did you mean" suggestions of one check compute at most
// `suggestion_cells` cells of distance tables (see SuggestionSearch).
inline constexpr uint64_t kSuggestionCells = text::kCellsPerCall;
struct FindingLimits {
  size_t findings = 1'000'000;
  size_t text_bytes = size_t{256} << 20;  // of messages and details
  uint64_t suggestion_cells = kSuggestionCells;
};

// All findings, in the order met: resources in template order (each one's
// property findings in entry order, then its missing required inputs), then
// the invokes of variables and of outputs. Resources whose type no schema key
// matches are skipped entirely. Resource findings end with " (in {file})"
// when the source map names the resource's file. Runs on the calling thread
// alone. The stop check is asked every few thousand steps; once it says yes,
// the check ends with the findings made so far.
diag::Diagnostics type_check_template(const ast::TemplateDecl& decl, const SchemaStore& schema,
                                      const ast::SourceMap& source_map, FindingLimits limits = {},
                                      const base::StopCheck& should_stop = {});

// ---- static types of expressions ---------------------------------------------------

enum class InferredKind : uint8_t {
  Null, Boolean, String, Number, Integer, Array, Object, Asset, Archive, Resource, Any
};

// `depth` array levels around an element kind that is no array.
struct InferredType {
  InferredKind leaf = InferredKind::Any;  // never Array
  uint32_t depth = 0;

  InferredKind kind() const { return depth > 0 ? InferredKind::Array : leaf; }
  friend bool operator==(const InferredType&, const InferredType&) = default;
};

// "null", "boolean", ..., "array" for an array of any element type.
std::string_view display_name(InferredKind kind);
inline std::string_view display_name(InferredType type) { return display_name(type.kind()); }

// Resource name -> the schema record of its type, null when the schema has
// none.
using ResourceTypes = NameMap<const ResourceTypeInfo*>;

// A list takes the type of its first element, a reference ${res.prop} the
// type of `prop` in res's schema record, ${res} alone is a resource, and what
// cannot be known statically is `any`.
InferredType infer_expression_type(const ResourceTypes& resources, const ast::Expr& expr);
InferredType inferred_type_of_schema_type(SchemaType type);
// Whether a value of the inferred type fits the property type; arrays are
// compared element type by element type.
bool fits(InferredType inferred, SchemaType schema);

// ---- suggestions --------------------------------------------------------------------

// The Levenshtein distance counted in Unicode scalar values.
size_t edit_distance(std::string_view a, std::string_view b);

// Finds "did you mean" suggestions within a bounded amount of work, so that no
// pair of inputs makes a check run for long: each name gets at most a share
// of the budget, and once either is spent a search gives the best candidate
// it has measured (none when it measured none).
class SuggestionSearch {
 public:
  // Distance-table cells one search run may compute.
  static constexpr uint64_t kDefaultBudget = kSuggestionCells;

  // With a poll, it is stepped once per candidate; once it has stopped, every
  // search ends with what it has.
  explicit SuggestionSearch(uint64_t budget = kDefaultBudget, base::StopPoll* poll = nullptr)
      : budget_(budget), poll_(poll) {}

  // The candidate closest to `name` within the limit (its length in bytes
  // halved when above 5, else 2); of equally close candidates the first met.
  std::optional<std::string_view> did_you_mean(std::string_view name, const NameTable& candidates);
  // The cells computed so far; a search whose budget is all spent answers
  // with less than a full one would.
  uint64_t spent() const { return budget_.spent(); }

 private:
  text::EditBudget budget_;
  base::StopPoll* poll_;
};

}  // namespace zemlor::schema
