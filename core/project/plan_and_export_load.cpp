/*
 * Loads a project directory for the execution plan and the exports through one shared path,
 * load_for_stack. It settles the stack and organization from the arguments or the context map,
 * discovers the files and reads the main file once. It builds a Jinja rendering context only when
 * the caller gave a context map, then loads and merges the files and turns any error diagnostic
 * into a Load failure. The public entry points reshape that result: exports require a stack and
 * drop warnings, the plan keeps warnings and adds a checked dependency graph with its level table.
 */
#include "core/project/plan_and_export_load.h"

#include <utility>

#include "core/ast/ast.h"
#include "core/fs/fs.h"
#include "core/jinja/jinja.h"

namespace zemlor::project {

namespace {

using Kind = LoadFailure::Kind;

// Fills only the error side of the Outcome, leaving the value unset; `success` below is its mirror
// and fills only the value.
template <class T>
base::Outcome<T, LoadFailure> failure(LoadFailure why) {
  base::Outcome<T, LoadFailure> out;
  out.error = std::move(why);
  return out;
}

template <class T>
base::Outcome<T, LoadFailure> success(T value) {
  base::Outcome<T, LoadFailure> out;
  out.value = std::move(value);
  return out;
}

// The pointer points into `map` and stays valid only while the map lives unchanged; it is null
// when the key is absent.
const std::string* find_entry(const jinja::TextMap& map, const char* key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// A key that is present but empty yields the empty string, not the fallback. For example, {"cwd":
// ""} gives an empty cwd even though a project directory was given.
std::string entry_or(const jinja::TextMap& map, const char* key, std::string_view fallback) {
  const std::string* value = find_entry(map, key);
  return value ? *value : std::string(fallback);
}

// What differs between the loads of the plan and of the exports.
struct LoadSettings {
  // Selects the stack rule in load_for_stack: when true the stack may come from the argument and
  // an empty result is a NoStack failure.
  bool exports = false;
  std::string_view stack;         // the argument (exports)
  std::string_view organization;  // the argument (exports)
  const base::StopCheck& should_stop;
};

// A loaded project with the stack and organization it was loaded for.
struct StackProject {
  LoadedProject project;
  std::string stack;
  std::string organization;
};

// The name the main file gives, read with its block-tag lines removed so
// that Jinja control flow around it does not hide it; "unknown" without one.
std::string prepass_project_name(std::string_view main_text, const base::StopCheck& should_stop) {
  // This parse exists only to read the name and is separate from the real load, so its diagnostics
  // are discarded.
  ast::ParsedTemplate parsed =
      ast::parse_template_document(jinja::strip_block_lines(main_text, should_stop), should_stop);
  return project_name_of(parsed.decl);
}

// The provider-templated packages named by the environment, else by the
// directory's "Zemlor.yaml" (a "Zemlor.yml" main file names none of its own).
// When "Zemlor.yaml" is the main file its text is the one already read.
std::vector<std::string> project_provider_packages(std::string_view project_dir,
                                                   const ProjectFiles& files,
                                                   std::string_view main_text,
                                                   const jinja::ProcessEnvironment& env) {
  // The paths are compared as strings; when the main file is this very path the text already read
  // is reused instead of a second read. A failed read gives empty text rather than a failure.
  std::string path = fs::join_path(project_dir, kMainFileName);
  base::Outcome<std::string> other;
  if (files.main_file != path) other = read_text_file(path);
  std::string_view text = files.main_file == path ? main_text
                          : other.ok()            ? std::string_view(*other.value)
                                                  : std::string_view();
  return jinja::provider_templated_packages(text, env.provider_templated_packages);
}

// The context of the project files' rendering. Unlike a text rendered on
// its own, the directories default to the project directory, the project
// directory is always the argument and the project name is the pre-pass's
// (the map's own is ignored).
jinja::JinjaContext rendering_context(const jinja::TextMap& map, std::string_view project_dir,
                                      const StackProject& loaded, const ProjectFiles& files,
                                      std::string_view main_text,
                                      const jinja::ProcessEnvironment& env,
                                      const base::StopCheck& should_stop) {
  // Entries from the map are applied first, and the lines below override them. cwd and
  // root_directory keep a map value when present, while project_dir, stack, organization and
  // project name are always overwritten; a map entry "project_dir": "/x" therefore has no effect.
  jinja::JinjaContext context = jinja::context_from_map(map);
  context.cwd = entry_or(map, "cwd", project_dir);
  context.root_directory = entry_or(map, "root_directory", project_dir);
  context.project_dir = std::string(project_dir);
  context.stack_name = loaded.stack;
  context.organization = loaded.organization;
  context.project_name = prepass_project_name(main_text, should_stop);
  context.provider_templated_packages = project_provider_packages(project_dir, files, main_text, env);
  return context;
}

base::Outcome<StackProject, LoadFailure> load_for_stack(std::string_view project_dir,
                                                         const jinja::TextMap* context,
                                                         const jinja::ProcessEnvironment& env,
                                                         const LoadSettings& settings) {
  // With no context map every lookup below finds nothing and falls back, so a plan loaded without
  // context has an empty stack and organization.
  static const jinja::TextMap kNoEntries;
  const jinja::TextMap& map = context ? *context : kNoEntries;

  StackProject loaded;
  // The argument wins over the context: stack "" with stack_name "dev" in the map gives "dev". If
  // both are empty, the load fails with NoStack before any file is touched.
  if (settings.exports) {
    loaded.stack = !settings.stack.empty() ? std::string(settings.stack)
                                           : entry_or(map, "stack_name", "");
    if (loaded.stack.empty())
      return failure<StackProject>(
          {Kind::NoStack, "stack is required: exported node ids embed the stack name"});
    loaded.organization = !settings.organization.empty() ? std::string(settings.organization)
                                                         : entry_or(map, "organization", "");
  } else {
    // The plan takes the context's values as they are, empty or not, and requires no stack.
    loaded.stack = entry_or(map, "stack_name", "");
    loaded.organization = entry_or(map, "organization", "");
  }

  base::Outcome<ProjectFiles, LoadFailure> files = discover_project(project_dir, settings.should_stop);
  if (!files.ok()) return failure<StackProject>(std::move(files.error));
  // The one read of the main file: this text feeds both the name pre-pass and load_found_project.
  base::Outcome<std::string> main_text = read_text_file(files.value->main_file);
  if (!main_text.ok())
    return failure<StackProject>({Kind::MainFile, "Failed to read main file: " + main_text.error});

  // The files found and the main text read above are the ones loaded; the
  // context matters only to a rendering.
  if (context) {
    // Rendering is set up only inside this branch, so project files are rendered only when the
    // caller supplied a context map.
    jinja::JinjaContext jinja_context =
        rendering_context(map, project_dir, loaded, *files.value, *main_text.value, env,
                          settings.should_stop);
    Rendering rendering{jinja_context, env, settings.should_stop};
    loaded.project =
        load_found_project(*files.value, &*main_text.value, &rendering, settings.should_stop);
  } else {
    loaded.project = load_found_project(*files.value, &*main_text.value, nullptr, settings.should_stop);
  }
  // Only errors fail the load; warnings stay in the project's diagnostics for the caller to keep
  // or drop.
  if (diag::has_errors(loaded.project.diagnostics))
    return failure<StackProject>({Kind::Load, "Failed to load project: " +
                                                  diag::format_diagnostics(loaded.project.diagnostics)});
  return success(std::move(loaded));
}

}  // namespace

std::string project_name_of(const ast::TemplateDecl& decl) {
  return decl.name ? *decl.name : std::string("unknown");
}

base::Outcome<ProjectFiles, LoadFailure> discover_project(std::string_view dir,
                                                          const base::StopCheck& should_stop) {
  // The underlying reason is kept as text after the prefix, tagged as a Discovery failure.
  base::Outcome<ProjectFiles> found = find_project_files(dir, should_stop);
  if (!found.ok())
    return failure<ProjectFiles>({Kind::Discovery, "Failed to discover project files: " + found.error});
  return success(std::move(*found.value));
}

base::Outcome<DirectoryProject, LoadFailure> load_directory_project(std::string_view dir,
                                                                    const base::StopCheck& should_stop) {
  base::Outcome<ProjectFiles, LoadFailure> files = discover_project(dir, should_stop);
  if (!files.ok()) return failure<DirectoryProject>(std::move(files.error));
  DirectoryProject out;
  // No main text and no rendering are passed, so the files are loaded unrendered. Load errors stay
  // in the diagnostics and are never turned into a failure here.
  out.project = load_found_project(*files.value, nullptr, nullptr, should_stop);
  out.files = std::move(*files.value);
  return success(std::move(out));
}

base::Outcome<ExportProject, LoadFailure> load_export_project(std::string_view project_dir,
                                                              std::string_view stack,
                                                              std::string_view organization,
                                                              const jinja::TextMap* context,
                                                              const jinja::ProcessEnvironment& env,
                                                              const base::StopCheck& should_stop) {
  base::Outcome<StackProject, LoadFailure> loaded =
      load_for_stack(project_dir, context, env, LoadSettings{true, stack, organization, should_stop});
  if (!loaded.ok()) return failure<ExportProject>(std::move(loaded.error));
  ExportProject out;
  // The name has to be taken before `decl` is moved out on the next line, because project_name_of
  // reads that declaration.
  out.project_name = project_name_of(loaded.value->project.decl);
  out.decl = std::move(loaded.value->project.decl);
  out.source_map = std::move(loaded.value->project.source_map);
  out.stack = std::move(loaded.value->stack);
  out.organization = std::move(loaded.value->organization);
  return success(std::move(out));
}

base::Outcome<PlanProject, LoadFailure> load_plan_project(std::string_view project_dir,
                                                          const jinja::TextMap* context,
                                                          const jinja::ProcessEnvironment& env,
                                                          const base::StopCheck& should_stop) {
  base::Outcome<StackProject, LoadFailure> loaded =
      load_for_stack(project_dir, context, env, LoadSettings{false, {}, {}, should_stop});
  if (!loaded.ok()) return failure<PlanProject>(std::move(loaded.error));
  PlanProject out;
  // As in the export, the name is read before the declaration is moved away.
  out.project_name = project_name_of(loaded.value->project.decl);
  out.decl = std::move(loaded.value->project.decl);
  out.source_map = std::move(loaded.value->project.source_map);
  out.diagnostics = std::move(loaded.value->project.diagnostics);
  return success(std::move(out));
}

base::Outcome<ExecutionPlan, LoadFailure> plan_project(std::string_view project_dir,
                                                       const jinja::TextMap* context,
                                                       const jinja::ProcessEnvironment& env,
                                                       const base::StopCheck& should_stop) {
  base::Outcome<PlanProject, LoadFailure> loaded = load_plan_project(project_dir, context, env, should_stop);
  if (!loaded.ok()) return failure<ExecutionPlan>(std::move(loaded.error));
  ExecutionPlan plan;
  // The project is moved to the heap before the graph is built, so the graph is built from the
  // declaration at its final address. This keeps the graph's names pointing at the right place
  // however the plan is moved later.
  plan.project = std::make_unique<PlanProject>(std::move(*loaded.value));
  plan.graph =
      eval::build_numbered_dependency_graph(plan.project->decl, &plan.project->source_map, should_stop);
  // A graph with errors ends the plan here as a Graph failure, so the level table is computed only
  // for a graph without errors.
  if (diag::has_errors(plan.graph.diagnostics))
    return failure<ExecutionPlan>(
        {Kind::Graph, "DAG validation failed: " + diag::format_diagnostics(plan.graph.diagnostics)});
  plan.levels = eval::execution_level_table(plan.graph);
  return success(std::move(plan));
}

}  // namespace zemlor::project
