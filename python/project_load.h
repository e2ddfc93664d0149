// Loading a project through the core: a load's failure raised, and the
// request of the two exports made from their shared arguments.
#pragma once

#include <utility>

#include "core/base/base.h"
#include "core/project/project.h"
#include "core/resource_graph/resource_graph.h"
#include "python/frame.h"

namespace native {

// The value of a project load, or its failure raised as ValueError.
template <class T>
T loaded_or_raise(zemlor::base::Outcome<T, zemlor::project::LoadFailure> outcome) {
  if (!outcome.ok()) raise_value_error(outcome.error.message);
  return std::move(*outcome.value);
}

// The first five arguments of the two exports (project_dir, stack,
// organization="", jinja_context=None, schema_dir=None), converted in
// signature order into the request the core's exports take; the
// context dict's entries are read by export_request, once every argument
// has been converted, so that a key or value that is no str raises its
// TypeError after those of the arguments.
struct ExportArguments {
  zemlor::resource_graph::ExportRequest request;
  PyObject* jinja_context = nullptr;  // borrowed; null when absent or None
};
ExportArguments export_arguments(const Arguments& a);
zemlor::resource_graph::ExportRequest export_request(ExportArguments args);

}  // namespace native
