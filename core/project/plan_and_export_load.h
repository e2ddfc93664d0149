// The project loading of the module's project functions. The execution plan
// and the two exports load a project the same way: the caller's optional
// context map becomes a JinjaContext, the project files are found, the main
// file is read once to learn the project's name for rendering, the
// provider-templated packages are derived, then every file is loaded and
// merged, rendered only when the caller gave a context. `load_project` and
// `discover_project_files` take the first steps of it.
//
// Faults are values: a LoadFailure carries the whole text of the error the
// caller reports, one of
//   "stack is required: exported node ids embed the stack name" (exports only)
//   "Failed to discover project files: {reason}"
//   "Failed to read main file: {reason}"
//   "Failed to load project: {diagnostics}"
//   "DAG validation failed: {diagnostics}" (the execution plan only)
// and, for the exports that build on these loads (core/resource_graph,
// core/sql_lineage), "Failed to export dependency graph: {diagnostics}",
// "Failed to export SQL lineage: {diagnostics}" and an interruption by the
// caller's stop check.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/ast/ast.h"
#include "core/base/base.h"
#include "core/diag/diag.h"
#include "core/eval/eval.h"
#include "core/jinja/jinja.h"
#include "core/project/files.h"

namespace zemlor::project {

struct LoadFailure {
  enum class Kind { NoStack, Discovery, MainFile, Load, Graph, Lineage, Stopped };
  Kind kind = Kind::Load;
  std::string message;
};

// The project files of `dir`, or the Discovery failure (find_project_files).
base::Outcome<ProjectFiles, LoadFailure> discover_project(std::string_view dir,
                                                          const base::StopCheck& should_stop = {});

struct DirectoryProject {
  ProjectFiles files;     // the one discovery of the call
  LoadedProject project;  // loaded from those files, never rendered
};

// The project of `dir` loaded without rendering from one discovery, or the
// Discovery failure. Load faults are the project's diagnostics, no failure;
// so is a stop (load_project_dir).
base::Outcome<DirectoryProject, LoadFailure> load_directory_project(std::string_view dir,
                                                                    const base::StopCheck& should_stop = {});

// The loaded project of an export: the merged template and source map
// (without the load's warnings), its name, stack and organization.
struct ExportProject {
  ast::TemplateDecl decl;
  ast::SourceMap source_map;
  std::string project_name;  // the merged template's name, "unknown" when it has none
  std::string stack;         // never empty
  std::string organization;  // possibly empty
};

// `context` is the caller's context map, or null when it gave none (then no
// file is rendered). The stack is the argument when not empty, else the
// context's stack_name; the organization likewise, else empty. The
// environment is the one read for the whole call; the stop check is asked
// during every render (a file it stops fails to load).
base::Outcome<ExportProject, LoadFailure> load_export_project(std::string_view project_dir,
                                                              std::string_view stack,
                                                              std::string_view organization,
                                                              const jinja::TextMap* context,
                                                              const jinja::ProcessEnvironment& env,
                                                              const base::StopCheck& should_stop = {});

// The loaded project of the execution plan: as above, keeping the load's
// warnings; the context's stack_name and organization are used as given and
// no stack is required.
struct PlanProject {
  ast::TemplateDecl decl;
  ast::SourceMap source_map;
  diag::Diagnostics diagnostics;  // warnings only: errors fail the load
  std::string project_name;
};

base::Outcome<PlanProject, LoadFailure> load_plan_project(std::string_view project_dir,
                                                          const jinja::TextMap* context,
                                                          const jinja::ProcessEnvironment& env,
                                                          const base::StopCheck& should_stop = {});

// What the execution plan shows: the loaded project, its dependency graph
// (checked: an error in it is a Graph failure) and the execution levels. The
// graph's names point into `project->decl`, which stays in place however the
// plan is moved.
struct ExecutionPlan {
  std::unique_ptr<PlanProject> project;
  eval::NumberedGraph graph;
  eval::LevelTable levels;
};

base::Outcome<ExecutionPlan, LoadFailure> plan_project(std::string_view project_dir,
                                                       const jinja::TextMap* context,
                                                       const jinja::ProcessEnvironment& env,
                                                       const base::StopCheck& should_stop = {});

// The name of a template, "unknown" when it has none.
std::string project_name_of(const ast::TemplateDecl& decl);

}  // namespace zemlor::project
