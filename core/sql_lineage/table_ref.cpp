/*
 * Turns written table and routine names into references: parse_table_ref strips backticks, splits
 * on dots and fills missing leading parts from defaults, while make_table_ref checks each part,
 * drops a "$" suffix from the table and lowercases only the project. resolve_table_name takes
 * those defaults from an optional naming context and refuses references into kUnresolvedProject.
 */
#include "core/sql_lineage/internal/table_ref.h"

#include <vector>

#include "core/unicode/unicode.h"

namespace zemlor::sql_lineage {
namespace {

bool acceptable_part(std::string_view part) {
  return !part.empty() && part.find_first_of("/#`") == std::string_view::npos;
}

}  // namespace

std::optional<TableRef> make_table_ref(std::string_view project, std::string_view dataset,
                                       std::string_view table) {
  // Everything from the first "$" is cut, so "t$x" becomes "t"; a table name starting with "$"
  // leaves an empty part and is rejected.
  std::string_view cut = table.substr(0, table.find('$'));
  if (!acceptable_part(project) || !acceptable_part(dataset) || !acceptable_part(cut))
    return std::nullopt;
  return TableRef{unicode::to_lower(project), std::string(dataset), std::string(cut)};
}

std::optional<TableRef> make_dataset_ref(std::string_view project, std::string_view dataset) {
  // Passes "_" as the table so a dataset reference goes through the same part checks.
  return make_table_ref(project, dataset, "_");
}

std::optional<TableRef> parse_table_ref(std::string_view text,
                                        std::optional<std::string_view> default_project,
                                        std::optional<std::string_view> default_dataset) {
  std::string unquoted;
  unquoted.reserve(text.size());
  // Removes every backtick, so `p.d.t` and p.d.t parse alike.
  for (char c : text)
    if (c != '`') unquoted += c;
  std::vector<std::string_view> parts;
  std::string_view rest = unquoted;
  while (true) {
    size_t dot = rest.find('.');
    parts.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // One part needs both defaults, two need a default project, three stand alone; four or more
  // parts, such as "a.b.c.d", give no reference.
  switch (parts.size()) {
    case 1:
      if (!default_project || !default_dataset) return std::nullopt;
      return make_table_ref(*default_project, *default_dataset, parts[0]);
    case 2:
      if (!default_project) return std::nullopt;
      return make_table_ref(*default_project, parts[0], parts[1]);
    case 3:
      return make_table_ref(parts[0], parts[1], parts[2]);
    default:
      return std::nullopt;
  }
}

std::optional<std::string> parse_routine_ref(std::string_view project, std::string_view dataset,
                                             std::string_view routine) {
  if (!acceptable_part(project) || !acceptable_part(dataset) || !acceptable_part(routine))
    return std::nullopt;
  std::string id = "bq-routine://";
  id += unicode::to_lower(project);
  id += '/';
  id += dataset;
  id += '/';
  id += routine;
  return id;
}

std::optional<TableRef> resolve_table_name(std::string_view name, const NamingContext* context) {
  std::optional<std::string_view> project, dataset;
  if (context) {
    project = context->project;
    if (context->dataset) dataset = *context->dataset;
  }
  std::optional<TableRef> ref = parse_table_ref(name, project, dataset);
  // A name that resolves into kUnresolvedProject counts as unresolved and yields none.
  if (ref && ref->project == kUnresolvedProject) return std::nullopt;
  return ref;
}

}  // namespace zemlor::sql_lineage
