// A dataset: its node, its project's, and the containment between them.
#include "core/sql_lineage/internal/resource_reader.h"

namespace zemlor::sql_lineage {

// Adds the dataset node with its description, URN and source file, then its project node and a
// Contains edge from project to dataset, and finally the DefinedBy edge to the URN.
void resolve_dataset(ResourceReader& resource) {
  LineageBuilder& builder = resource.builder();
  std::optional<std::string> p = resource.project();
  std::optional<std::string> dataset = resource.dataset();
  if (!p || !dataset) {
    builder.warn("dataset '" + std::string(resource.name()) + "' identity not statically resolvable",
                 "project or datasetId is dynamic; lineage node omitted");
    return;
  }
  // A pair that make_dataset_ref refuses drops the resource with no warning; from here on, ids
  // come from the returned reference rather than the raw texts.
  std::optional<TableRef> ref = make_dataset_ref(*p, *dataset);
  if (!ref) return;
  LineageNode node = dataset_node(ref->project, ref->dataset);
  node.description = resource.literal({"description"});
  if (resource.urn()) node.defined_by_urn = *resource.urn();
  node.source_file = resource.source_file();
  builder.insert_node(std::move(node));
  builder.insert_node(project_node(ref->project));
  const std::string id = dataset_id(ref->project, ref->dataset);
  builder.insert_edge(project_id(ref->project), id, LineageRelationship::Contains);
  resource.define(id);
}

}  // namespace zemlor::sql_lineage
