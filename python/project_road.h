// The project loading shared by the execution plan and the two exports:
// turn the caller's optional `jinja_context` dict into a JinjaContext, find
// the project files, read the main file once to learn the project's name for
// rendering, derive the provider-templated packages, then load and merge every
// file, rendering each one only when the caller passed a context.
//
// Faults raise the Python error and throw PyErrorSet (see python/frame.h):
//   ValueError "stack is required: exported node ids embed the stack name"
//              (exports only)
//   ValueError "Failed to discover project files: {reason}"
//   ValueError "Failed to read main file: {reason}"
//   ValueError "Failed to load project: {diagnostics}"
//   TypeError  for a context key or value that is not a str.
// Runs on the calling thread with the interpreter lock held.
#pragma once

#include <string>
#include <string_view>

#include "core/diag/diagnostic.h"
#include "core/eval/graph.h"
#include "core/project/files.h"
#include "python/frame.h"

namespace native {

// The loaded project of an export: the merged template and source map
// (without the load's warnings), its name, stack and organization.
struct ExportProject {
  zemlor::ast::TemplateDecl decl;
  zemlor::ast::SourceMap source_map;
  std::string project_name;  // the merged template's name, "unknown" when it has none
  std::string stack;         // never empty
  std::string organization;  // possibly empty
};

// `jinja_context` is the caller's dict, or nullptr when absent or None. The
// stack is the argument when not empty, else the context's stack_name; the
// organization likewise, else empty.
ExportProject load_export_project(std::string_view project_dir, std::string_view stack,
                                  std::string_view organization, PyObject* jinja_context);

// The loaded project of the execution plan: as above, keeping the load's
// warnings; the context's stack_name and organization are used as given and
// no stack is required.
struct PlanProject {
  zemlor::ast::TemplateDecl decl;
  zemlor::ast::SourceMap source_map;
  zemlor::diag::Diagnostics diagnostics;  // warnings only: errors raise
  std::string project_name;
};

PlanProject load_plan_project(std::string_view project_dir, PyObject* jinja_context);

// The name of a template, "unknown" when it has none.
std::string project_name_of(const zemlor::ast::TemplateDecl& decl);

}  // namespace native
