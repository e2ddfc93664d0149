// export_dependency_graph: the stack's static resource dependency graph as a
// dict, for joining the exports of many stacks in a shared graph store.
//
// The project is loaded on the export road (core/project/road.h), the
// graph built by core/resource_graph and written as a JSON value, whose
// objects come out with their keys in byte order; the graph's own warnings
// are added last, under `diagnostics`. The load's warnings are not reported.

#include <optional>

#include "core/project/road.h"
#include "core/resource_graph/resource_graph.h"
#include "python/convert.h"
#include "python/functions.h"

namespace native {

namespace {

namespace graph = zemlor::resource_graph;

const FunctionSpec kExportSpec{
    "export_dependency_graph",
    {"project_dir", "stack", "organization", "jinja_context", "schema_dir"},
    5,
    2};

Ref export_dependency_graph(const std::string& project_dir, const std::string& stack,
                            const std::string& organization, PyObject* jinja_context) {
  std::optional<TextMap> context;
  if (jinja_context) context = context_to_map(jinja_context);
  zemlor::project::ExportProject loaded = loaded_or_raise(zemlor::project::load_export_project(
      project_dir, stack, organization, context ? &*context : nullptr,
      zemlor::jinja::ProcessEnvironment::read()));
  graph::GraphExportContext export_context{loaded.organization, loaded.project_name, loaded.stack,
                                           &loaded.source_map};
  graph::ResourceGraph built = graph::build_resource_graph(loaded.decl, export_context);
  if (zemlor::diag::has_errors(built.diagnostics))
    raise_value_error("Failed to export dependency graph: " +
                      zemlor::diag::format_diagnostics(built.diagnostics));
  zemlor::diag::Diagnostics diagnostics = std::move(built.diagnostics);
  zemlor::json::Value value = graph::graph_to_json(std::move(built));

  GcPause pause;  // many small dicts, none of them able to form a cycle
  Ref dict = json_to_py(value);
  if (!PyDict_Check(dict.get())) {
    std::string reason = std::string("'") + Py_TYPE(dict.get())->tp_name +
                         "' object is not an instance of 'dict'";
    raise_value_error("graph did not serialize to a dict: " + reason);
  }
  dict_set(dict.get(), "diagnostics", diagnostics_to_py(diagnostics));
  return dict;
}

}  // namespace

NATIVE_FUNCTION(fn_export_dependency_graph) {
  return guarded_call([&]() -> Ref {
    Arguments a = match_arguments(kExportSpec, args, nargs, kwnames);
    std::string project_dir = arg_str(a[0], "project_dir");
    std::string stack = arg_str(a[1], "stack");
    std::string organization = a[2] ? arg_str(a[2], "organization") : std::string();
    PyObject* jinja_context = arg_dict(a[3], "jinja_context", /*none_is_absent=*/true);
    std::optional<std::string> schema_dir = arg_optional_str(a[4], "schema_dir");
    return export_dependency_graph(project_dir, stack, organization, jinja_context);
  });
}

}  // namespace native
