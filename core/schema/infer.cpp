// Static types of template expressions, and whether they fit property types.

#include <cmath>

#include "core/schema/type_check.h"

namespace zemlor::schema {

namespace {

using ast::ExprKind;

// One per inferred kind, from null to any: the number of rows of kFits and of names in kNames,
// both of which must follow the enum's order.
constexpr size_t kInferredKinds = 11;
// One per schema kind: the number of columns of kFits and of entries in kLeaves.
constexpr size_t kSchemaKinds = 9;

// Rows: inferred kinds; columns: schema kinds, both in their enum order. The
// array-against-Array cell is never read: element types are compared instead.
constexpr bool kFits[kInferredKinds][kSchemaKinds] = {
    //  Str    Num    Int    Bool   Arr    Obj   Asset  Arch   Unk
    {true,  true,  true,  true,  true,  true, true,  true,  true},   // null
    {true,  false, false, true,  false, true, false, false, true},   // boolean
    {true,  false, false, false, false, true, false, false, true},   // string
    {true,  true,  true,  false, false, true, false, false, true},   // number
    {true,  true,  true,  false, false, true, false, false, true},   // integer
    {false, false, false, false, true,  true, false, false, true},   // array
    {false, false, false, false, false, true, false, false, true},   // object
    {false, false, false, false, false, true, true,  true,  true},   // asset
    {false, false, false, false, false, true, true,  true,  true},   // archive
    {true,  true,  true,  true,  true,  true, true,  true,  true},   // resource
    {true,  true,  true,  true,  true,  true, true,  true,  true},   // any
};

// The depth counts the list levels wrapped around the leaf kind, so [[1]] infers Integer at depth
// 2.
InferredType of_kind(InferredKind kind, uint32_t depth) { return InferredType{kind, depth}; }

// ${res}, ${res.prop}: only references rooted at a resource name are known.
InferredType infer_reference(const ResourceTypes& resources, const ast::PropertyPath& path) {
  using ast::AccessorKind;
  // A path that does not start with a name, or whose name is no known resource, infers Any.
  if (path.empty() || path[0].kind != AccessorKind::Name) return of_kind(InferredKind::Any, 0);
  const ResourceTypeInfo* const* record = resources.find(path[0].text);
  if (record == nullptr) return of_kind(InferredKind::Any, 0);
  // A bare resource name is Resource even when its record pointer is null; only a property lookup
  // needs the record.
  if (path.size() == 1) return of_kind(InferredKind::Resource, 0);
  if (path[1].kind != AccessorKind::Name || *record == nullptr) return of_kind(InferredKind::Any, 0);
  // Steps after the property are not followed: ${res.prop[0]} is prop's type.
  const PropertyInfo* property = (*record)->property_types.find(path[1].text);
  if (property == nullptr) return of_kind(InferredKind::Any, 0);
  return inferred_type_of_schema_type(property->type_);
}

// NaN and the infinities are not integral, so they infer Number. For example, 3.0 infers Integer
// and 2.5 infers Number.
bool is_integral(double v) { return std::isfinite(v) && std::trunc(v) == v; }

}  // namespace

std::string_view display_name(InferredKind kind) {
  static constexpr std::string_view kNames[kInferredKinds] = {
      "null", "boolean", "string", "number", "integer", "array",
      "object", "asset", "archive", "resource", "any"};
  // The enum value is used directly as the index, so kNames must list the kinds in enum order.
  return kNames[static_cast<size_t>(kind)];
}

InferredType inferred_type_of_schema_type(SchemaType type) {
  // The Object and Unknown schema kinds map to Any. The other kinds each have an inferred kind of
  // the same name.
  static constexpr InferredKind kLeaves[kSchemaKinds] = {
      InferredKind::String, InferredKind::Number, InferredKind::Integer,
      InferredKind::Boolean, InferredKind::Array, InferredKind::Any,
      InferredKind::Asset,  InferredKind::Archive, InferredKind::Any};
  return of_kind(kLeaves[static_cast<size_t>(type.leaf)], type.depth);
}

// Lists and secrets are followed down their first element and wrapped value
// in a loop, so no nesting depth costs C stack.
InferredType infer_expression_type(const ResourceTypes& resources, const ast::Expr& expr) {
  uint32_t depth = 0;
  for (const ast::Expr* e = &expr;;) {
    switch (e->kind()) {
      case ExprKind::Null: return of_kind(InferredKind::Null, depth);
      case ExprKind::Bool: return of_kind(InferredKind::Boolean, depth);
      case ExprKind::Number:
        return of_kind(is_integral(e->number_value()) ? InferredKind::Integer : InferredKind::Number,
                       depth);
      case ExprKind::String:
      case ExprKind::Interp:
      case ExprKind::Join:
      case ExprKind::ToJSON:
      case ExprKind::ToBase64:
      case ExprKind::FromBase64:
      case ExprKind::ReadFile:
      case ExprKind::Substring:
      case ExprKind::TimeUtc:
      case ExprKind::Uuid:
      case ExprKind::RandomString:
      case ExprKind::DateFormat:
        return of_kind(InferredKind::String, depth);
      case ExprKind::Abs:
      case ExprKind::Floor:
      case ExprKind::Ceil:
      case ExprKind::Max:
      case ExprKind::Min:
      case ExprKind::TimeUnix:
        return of_kind(InferredKind::Number, depth);
      case ExprKind::StringLen: return of_kind(InferredKind::Integer, depth);
      // Each list adds one level and is followed down its first element only. For [[], 1], the
      // inner [] gives Any at depth 2.
      case ExprKind::List: {
        const auto& items = e->as<ast::ListExpr>().items;
        ++depth;
        if (items.empty()) return of_kind(InferredKind::Any, depth);
        e = &items.front();
        continue;
      }
      // Split always yields a list of strings, so it is one level deeper than where it stands.
      case ExprKind::Split: return of_kind(InferredKind::String, depth + 1);
      case ExprKind::Obj: return of_kind(InferredKind::Object, depth);
      // A secret adds no level, and its wrapped value is typed in its place.
      case ExprKind::Secret:
        e = &e->as<ast::ArgumentExpr>().argument;
        continue;
      case ExprKind::StringAsset:
      case ExprKind::FileAsset:
      case ExprKind::RemoteAsset:
        return of_kind(InferredKind::Asset, depth);
      case ExprKind::FileArchive:
      case ExprKind::RemoteArchive:
      case ExprKind::AssetArchive:
        return of_kind(InferredKind::Archive, depth);
      case ExprKind::Sym: {
        InferredType referenced = infer_reference(resources, e->as<ast::SymExpr>().path);
        // A reference to a list property keeps its own depth on top of the enclosing lists' depth.
        referenced.depth += depth;
        return referenced;
      }
      case ExprKind::Invoke:
      case ExprKind::Select:
      case ExprKind::Starlark:
        return of_kind(InferredKind::Any, depth);
    }
    // Reached only for a kind that no case names.
    return of_kind(InferredKind::Any, depth);
  }
}

bool fits(InferredType inferred, SchemaType schema) {
  // The loop ends by level max(depths) at the latest, where neither side is an array. For inferred
  // Integer at depth 2 against schema Number at depth 2, levels 0 and 1 continue and level 2 reads
  // the integer/Num cell, which is true.
  for (uint32_t level = 0;; ++level) {
    bool inferred_array = level < inferred.depth;
    bool schema_array = level < schema.depth;
    if (inferred_array && schema_array) continue;
    // When only one side is still an array, the array side's cell is read against the other side's
    // leaf. For example, Integer at depth 1 against String at depth 0 reads the array/Str cell,
    // which is false.
    InferredKind row = inferred_array ? InferredKind::Array : inferred.leaf;
    SchemaKind column = schema_array ? SchemaKind::Array : schema.leaf;
    return kFits[static_cast<size_t>(row)][static_cast<size_t>(column)];
  }
}

}  // namespace zemlor::schema
