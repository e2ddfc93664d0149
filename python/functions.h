// The entries of the module's functions, one per Python function, in the
// order lib.cpp registers them. Each is defined in the python/fn_*.cpp file
// of its subsystem.
#pragma once

#include "python/frame.h"

namespace native {

#define NATIVE_FUNCTION(name) \
  PyObject* name(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)

NATIVE_FUNCTION(fn_parse_template);
NATIVE_FUNCTION(fn_load_project);
NATIVE_FUNCTION(fn_discover_project_files);
NATIVE_FUNCTION(fn_has_jinja_blocks);
NATIVE_FUNCTION(fn_strip_jinja_blocks);
NATIVE_FUNCTION(fn_validate_jinja);
NATIVE_FUNCTION(fn_preprocess_jinja);
NATIVE_FUNCTION(fn_preprocess_jinja_diag);
NATIVE_FUNCTION(fn_evaluate_builtin);
NATIVE_FUNCTION(fn_evaluate_str_invoke);
NATIVE_FUNCTION(fn_index_checkpoint);
NATIVE_FUNCTION(fn_index_checkpoints);
NATIVE_FUNCTION(fn_create_execution_plan);
NATIVE_FUNCTION(fn_export_dependency_graph);
NATIVE_FUNCTION(fn_export_sql_lineage);
NATIVE_FUNCTION(fn_validate_and_classify);
NATIVE_FUNCTION(fn_type_check_project);
NATIVE_FUNCTION(fn_complete_properties);
NATIVE_FUNCTION(fn_get_resource_schema);

}  // namespace native
