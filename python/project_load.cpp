/*
 * Builds the core's export request in two calls: export_arguments converts the positional
 * arguments, then export_request reads the borrowed context dict, so the two must be called in
 * that order.
 */
#include "python/project_load.h"

namespace native {

ExportArguments export_arguments(const Arguments& a) {
  ExportArguments out;
  out.request.project_dir = arg_str(a[0], "project_dir");
  out.request.stack = arg_str(a[1], "stack");
  // A null third argument leaves the organization empty.
  out.request.organization = a[2] ? arg_str(a[2], "organization") : std::string();
  out.jinja_context = arg_dict(a[3], "jinja_context", /*none_is_absent=*/true);
  out.request.schema_path = arg_optional_str(a[4], "schema_dir");
  return out;
}

zemlor::resource_graph::ExportRequest export_request(ExportArguments args) {
  if (args.jinja_context) args.request.jinja_context = context_to_map(args.jinja_context);
  return std::move(args.request);
}

}  // namespace native
