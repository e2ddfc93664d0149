// The id forms of the resource graph. Every {...} is the text named, joined
// as it stands: nothing is escaped.
//
//   stack node       urn:zemlor:{stack}::{project}::zemlor:zemlor:Stack::{project}-{stack}
//   resource node    urn:zemlor:{stack}::{project}::{qualifiedType}::{engineName}
//   stack output     stackoutput::{organization}/{project}/{stack}::{output}
//   consumed output  stackoutput::{stackPath}::{outputKey}   (an edge target only)
//
// Ids repeat caller and template texts that may be long (an organization of
// megabytes in every stack output and stack path): the ids that repeat one
// of them per row are sized before they are made, so that the build's text
// bound refuses them without making them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zemlor::resource_graph {

inline constexpr std::string_view kOrganizationPlaceholder = "organization";
inline constexpr std::string_view kStackType = "zemlor:zemlor:Stack";
inline constexpr std::string_view kStackReferenceType = "zemlor:zemlor:StackReference";
inline constexpr std::string_view kProviderPrefix = "zemlor:providers:";

// The organization of every id and row: the given one, else the placeholder.
std::string_view organization_or_placeholder(std::string_view organization);

// "{project}-{stack}": the stack node's engine name.
std::string stack_node_name(std::string_view project, std::string_view stack);
std::string stack_node_id(std::string_view stack, std::string_view project);
std::string resource_id(std::string_view stack, std::string_view project,
                        std::string_view qualified_type, std::string_view engine_name);
std::string stack_output_id(std::string_view organization, std::string_view project,
                            std::string_view stack, std::string_view output);
std::string consumed_output_id(std::string_view stack_path, std::string_view output_key);
size_t stack_node_id_size(std::string_view stack, std::string_view project);
size_t stack_output_id_size(std::string_view organization, std::string_view project,
                            std::string_view stack, std::string_view output);
size_t consumed_output_id_size(std::string_view stack_path, std::string_view output_key);

// "{instance}.{key}": the logical name of a resource declared in the body of
// the component instance named `instance`. Both exports name a child so.
std::string child_logical_name(std::string_view instance, std::string_view key);

// The organization/project/stack path of the stack a StackReference names,
// by the number of "/" in its name: one gives "{organization}/{name}", two
// the name as it is, none or more than two "{organization}/{project}/{name}".
// The organization is the one of the ids (placeholder applied).
std::string normalise_stack_path(std::string_view name, std::string_view organization,
                                 std::string_view project);
size_t normalised_stack_path_size(std::string_view name, std::string_view organization,
                                  std::string_view project);

}  // namespace zemlor::resource_graph
