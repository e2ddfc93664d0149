// The graph build as its parts and the unit tests call it: within bounds
// the caller chooses instead of the defaults, and the URN map that the ids
// build takes from a finished graph.
#pragma once

#include "core/ast/ast.h"
#include "core/resource_graph/bounds.h"
#include "core/resource_graph/resource_graph.h"

namespace zemlor::resource_graph {

// build_resource_graph within the given bounds instead of the defaults.
ResourceGraph build_resource_graph(const ast::TemplateDecl& decl, const GraphExportContext& context,
                                   GraphBounds& bounds);

// Each node's logical name to its id, of two nodes with one logical name the
// greater id (the later in the graph's order). The stack node is left out: a
// resource keyed "stack" shares its logical name, and the stack defines no
// lineage object.
UrnMap urn_map(const ResourceGraph& graph);

}  // namespace zemlor::resource_graph
