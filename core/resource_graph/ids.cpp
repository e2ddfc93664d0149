#include "core/resource_graph/ids.h"

#include <algorithm>
#include <initializer_list>

#include "core/resource_graph/resource_graph.h"

namespace zemlor::resource_graph {

namespace {

std::string concat(std::initializer_list<std::string_view> parts) {
  size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string out;
  out.reserve(size);
  for (std::string_view part : parts) out.append(part);
  return out;
}

}  // namespace

std::string_view key_text(NodeKind kind) {
  switch (kind) {
    case NodeKind::Stack: return "stack";
    case NodeKind::Resource: return "resource";
    case NodeKind::Component: return "component";
    case NodeKind::ComponentChild: return "component_child";
    case NodeKind::Provider: return "provider";
    case NodeKind::External: return "external";
    case NodeKind::StackReference: return "stack_reference";
    case NodeKind::Output: return "output";
  }
  return "resource";
}

std::string_view key_text(EdgeRelationship relationship) {
  switch (relationship) {
    case EdgeRelationship::References: return "references";
    case EdgeRelationship::DependsOn: return "depends_on";
    case EdgeRelationship::Parent: return "parent";
    case EdgeRelationship::Provider: return "provider";
    case EdgeRelationship::Contains: return "contains";
    case EdgeRelationship::Exports: return "exports";
    case EdgeRelationship::ConsumesStackOutput: return "consumes_stack_output";
  }
  return "references";
}

std::string_view organization_or_placeholder(std::string_view organization) {
  return organization.empty() ? kOrganizationPlaceholder : organization;
}

std::string stack_node_name(std::string_view project, std::string_view stack) {
  return concat({project, "-", stack});
}

std::string stack_node_id(std::string_view stack, std::string_view project) {
  return concat({"urn:zemlor:", stack, "::", project, "::", kStackType, "::", project, "-", stack});
}

std::string resource_id(std::string_view stack, std::string_view project,
                        std::string_view qualified_type, std::string_view engine_name) {
  return concat({"urn:zemlor:", stack, "::", project, "::", qualified_type, "::", engine_name});
}

std::string stack_output_id(std::string_view organization, std::string_view project,
                            std::string_view stack, std::string_view output) {
  return concat({"stackoutput::", organization, "/", project, "/", stack, "::", output});
}

std::string consumed_output_id(std::string_view stack_path, std::string_view output_key) {
  return concat({"stackoutput::", stack_path, "::", output_key});
}

std::string normalise_stack_path(std::string_view name, std::string_view organization,
                                 std::string_view project) {
  switch (std::count(name.begin(), name.end(), '/')) {
    case 1: return concat({organization, "/", name});
    case 2: return std::string(name);
    default: return concat({organization, "/", project, "/", name});
  }
}

}  // namespace zemlor::resource_graph
