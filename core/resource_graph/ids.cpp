/*
 * Builds the graph's id texts from fixed separators and caller texts, each form written once as an
 * array of parts. A form's maker concatenates its parts and its sizer sums the same parts, so a
 * sized id always has exactly the size of the made one. key_text gives the tag of each node kind
 * and edge relationship. The stack-path form picks its parts by the number of '/' in a name.
 */
#include "core/resource_graph/ids.h"

#include <algorithm>
#include <array>

#include "core/resource_graph/resource_graph.h"

namespace zemlor::resource_graph {

namespace {

// The parts of one id, in order: each form is written once, as its parts,
// and both sized and made from them.
template <size_t N>
using Parts = std::array<std::string_view, N>;

template <size_t N>
size_t size_of(const Parts<N>& parts) {
  size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  return size;
}

template <size_t N>
std::string concat(const Parts<N>& parts) {
  std::string out;
  // Reserving the exact total first lets the append loop allocate once.
  out.reserve(size_of(parts));
  for (std::string_view part : parts) out.append(part);
  return out;
}

Parts<10> stack_node_id_parts(std::string_view stack, std::string_view project) {
  // The project appears twice: once as the id's project part and once in the engine name
  // "{project}-{stack}", which is how stack_node_name makes it.
  return {"urn:zemlor:", stack, "::", project, "::", kStackType, "::", project, "-", stack};
}

Parts<8> stack_output_id_parts(std::string_view organization, std::string_view project,
                               std::string_view stack, std::string_view output) {
  return {"stackoutput::", organization, "/", project, "/", stack, "::", output};
}

Parts<4> consumed_output_id_parts(std::string_view stack_path, std::string_view output_key) {
  return {"stackoutput::", stack_path, "::", output_key};
}

// Unused parts are empty.
Parts<5> stack_path_parts(std::string_view name, std::string_view organization,
                          std::string_view project) {
  // Example with organization "o" and project "p": "s" gives "o/p/s", "a/s" gives "o/a/s", "x/a/s"
  // stays as it is, and "w/x/a/s" gives "o/p/w/x/a/s".
  switch (std::count(name.begin(), name.end(), '/')) {
    case 1: return {organization, "/", name, {}, {}};
    case 2: return {name, {}, {}, {}, {}};
    default: return {organization, "/", project, "/", name};
  }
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
  // Reached only for a value outside the listed enumerators, which then reads as a resource.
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
  // Reached only for a value outside the listed enumerators, which then reads as a reference.
  return "references";
}

std::string_view organization_or_placeholder(std::string_view organization) {
  // An empty organization, and only an empty one, becomes the placeholder.
  return organization.empty() ? kOrganizationPlaceholder : organization;
}

std::string stack_node_name(std::string_view project, std::string_view stack) {
  return concat(Parts<3>{project, "-", stack});
}

std::string stack_node_id(std::string_view stack, std::string_view project) {
  return concat(stack_node_id_parts(stack, project));
}

// Sums the same parts as stack_node_id without making the string.
size_t stack_node_id_size(std::string_view stack, std::string_view project) {
  return size_of(stack_node_id_parts(stack, project));
}

std::string resource_id(std::string_view stack, std::string_view project,
                        std::string_view qualified_type, std::string_view engine_name) {
  // Example: stack "dev", project "web", qualified type "aws:s3:Bucket" and engine name "logs"
  // give "urn:zemlor:dev::web::aws:s3:Bucket::logs".
  return concat(Parts<8>{"urn:zemlor:", stack, "::", project, "::", qualified_type, "::", engine_name});
}

std::string stack_output_id(std::string_view organization, std::string_view project,
                            std::string_view stack, std::string_view output) {
  return concat(stack_output_id_parts(organization, project, stack, output));
}

size_t stack_output_id_size(std::string_view organization, std::string_view project,
                            std::string_view stack, std::string_view output) {
  return size_of(stack_output_id_parts(organization, project, stack, output));
}

std::string consumed_output_id(std::string_view stack_path, std::string_view output_key) {
  // Example: stack path "o/p/s" and output key "url" give "stackoutput::o/p/s::url".
  return concat(consumed_output_id_parts(stack_path, output_key));
}

size_t consumed_output_id_size(std::string_view stack_path, std::string_view output_key) {
  return size_of(consumed_output_id_parts(stack_path, output_key));
}

std::string child_logical_name(std::string_view instance, std::string_view key) {
  // Example: instance "site" and key "bucket" give "site.bucket".
  return concat(Parts<3>{instance, ".", key});
}

std::string normalise_stack_path(std::string_view name, std::string_view organization,
                                 std::string_view project) {
  return concat(stack_path_parts(name, organization, project));
}

size_t normalised_stack_path_size(std::string_view name, std::string_view organization,
                                  std::string_view project) {
  return size_of(stack_path_parts(name, organization, project));
}

}  // namespace zemlor::resource_graph
