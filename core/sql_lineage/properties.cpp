/*
 * Finds values inside a resource's properties by a dotted path. The first segment picks a
 * top-level property; each later segment steps into an object by string key or into a list by
 * decimal index. Any miss yields null. literal_property tries several paths in order and returns
 * the first one that Literals turns into text.
 */
#include "core/sql_lineage/internal/properties.h"

#include "core/text/text.h"

namespace zemlor::sql_lineage {
namespace {

const ast::Expr* step_into(const ast::Expr& current, std::string_view segment) {
  if (current.kind() == ast::ExprKind::List) {
    // A leading "+" is part of the number, so "+0" is the first item.
    std::optional<uint64_t> index = text::parse_unsigned_decimal(segment);
    const std::vector<ast::Expr>& items = current.as<ast::ListExpr>().items;
    if (!index || *index >= items.size()) return nullptr;
    return &items[*index];
  }
  return object_entry(current, segment);
}

}  // namespace

const ast::Expr* object_entry(const ast::Expr& object, std::string_view key) {
  if (object.kind() != ast::ExprKind::Obj) return nullptr;
  // Only string-literal keys can match, and the first matching entry wins.
  for (const ast::ObjectEntry& entry : object.as<ast::ObjExpr>().entries)
    if (entry.key.kind() == ast::ExprKind::String && entry.key.string_value() == key)
      return &entry.value;
  return nullptr;
}

const ast::Expr* property_at(const ast::ResourceDecl& resource, std::string_view path) {
  // Properties given as a single expression have no entries to walk.
  if (resource.properties.is_expression()) return nullptr;
  size_t dot = path.find('.');
  std::string_view first = path.substr(0, dot);
  const ast::Expr* current = nullptr;
  for (const auto& [key, value] : resource.properties.entries) {
    if (key == first) {
      current = &value;
      break;
    }
  }
  // For "a.0.b" this picks property a, then its item 0, then that item's key b, stopping at null
  // on the first miss.
  while (current && dot != std::string_view::npos) {
    path.remove_prefix(dot + 1);
    dot = path.find('.');
    current = step_into(*current, path.substr(0, dot));
  }
  return current;
}

std::optional<std::string> literal_property(const ast::ResourceDecl& resource,
                                            std::initializer_list<std::string_view> paths,
                                            Literals& literals) {
  for (std::string_view path : paths)
    if (std::optional<std::string> text = literals.text(property_at(resource, path))) return text;
  return std::nullopt;
}

}  // namespace zemlor::sql_lineage
