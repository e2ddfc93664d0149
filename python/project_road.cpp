/*
 * Loads a project for the plan or an export through one path, load_road, which the two public
 * loaders call with different RoadSettings. The context dict becomes a TextMap first, so its
 * TypeErrors come before any file is read; the stack and organization are then chosen and put into
 * the JinjaContext, the project files are found, and the main file is read once. Only when a
 * context is given is that text pre-parsed for the name and the packages derived; the found files
 * and the same text then go to load_found_project, and any error diagnostic raises. The public
 * loaders move the fields they need out of the result.
 */
#include "python/project_road.h"

#include <optional>

#include "core/ast/parse.h"
#include "core/fs/fs.h"
#include "core/jinja/block_lines.h"
#include "core/jinja/jinja.h"
#include "core/jinja/read_file.h"
#include "core/jinja/provider_scope.h"

namespace native {

namespace {

using zemlor::jinja::JinjaContext;
using zemlor::jinja::TextMap;
using zemlor::project::LoadedProject;

// Null when the key is absent, so a present but empty entry can be told apart from a missing one,
// as export_stack does.
const std::string* find_entry(const TextMap& map, const char* key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// A present entry is returned as it is, even when empty; only a missing key takes the fallback.
std::string entry_or(const TextMap& map, const char* key, std::string_view fallback) {
  const std::string* value = find_entry(map, key);
  return value ? *value : std::string(fallback);
}

// What differs between the roads of the plan and of the exports.
struct RoadSettings {
  // True selects export_stack and the organization argument; the two views are read only then.
  bool exports = false;
  std::string_view stack;         // the argument (exports)
  std::string_view organization;  // the argument (exports)
};

struct RoadResult {
  LoadedProject project;
  std::string stack;
  std::string organization;
};

// The stack of an export: the argument, else the context's stack_name.
std::string export_stack(std::string_view argument, const TextMap& map) {
  // A non-empty argument wins without looking at the map: stack "dev" with stack_name "prod" in
  // the context gives "dev".
  if (!argument.empty()) return std::string(argument);
  const std::string* from_context = find_entry(map, "stack_name");
  // A missing and an empty stack_name both raise, so an export's stack is never empty.
  if (!from_context || from_context->empty())
    raise_value_error("stack is required: exported node ids embed the stack name");
  return *from_context;
}

JinjaContext context_from_map(const TextMap& map, std::string_view project_dir) {
  JinjaContext context;
  // cwd and root_directory fall back to the project directory when the context lacks them, while
  // project_dir always comes from the argument.
  context.cwd = entry_or(map, "cwd", project_dir);
  context.root_directory = entry_or(map, "root_directory", project_dir);
  context.project_dir = std::string(project_dir);
  // The map's other entries are handed over after the three fixed fields are set.
  zemlor::jinja::add_context_entries(map, context);
  return context;
}

// The name the main file gives, read with its block-tag lines removed so
// that Jinja control flow around it does not hide it; "unknown" without one.
std::string prepass_project_name(std::string_view main_text) {
  // Only the decl's name is used; the parse's diagnostics are dropped here, and the full load
  // reports its own.
  zemlor::ast::ParsedTemplate parsed =
      zemlor::ast::parse_template_document(zemlor::jinja::strip_block_lines(main_text));
  return project_name_of(parsed.decl);
}

// The provider-templated packages named by the environment, else by the
// directory's "Zemlor.yaml" (a "Zemlor.yml" main file names none of its own).
std::vector<std::string> road_provider_packages(std::string_view project_dir) {
  // A main file that cannot be read gives an empty text, so only the environment names packages;
  // the read's error is not raised on this path.
  zemlor::project::Outcome<std::string> text = zemlor::project::read_text_file(
      zemlor::fs::join_path(project_dir, zemlor::project::kMainFileName));
  zemlor::jinja::ProcessEnvironment env = zemlor::jinja::ProcessEnvironment::read();
  return zemlor::jinja::provider_templated_packages(text.ok() ? *text.value : std::string(),
                                                    env.provider_templated_packages);
}

RoadResult load_road(std::string_view project_dir, PyObject* jinja_context,
                     const RoadSettings& settings) {
  TextMap map;
  // Without a dict the map stays empty, so every entry_or below takes its fallback.
  if (jinja_context) map = context_to_map(jinja_context);

  RoadResult result;
  if (settings.exports) {
    result.stack = export_stack(settings.stack, map);
    // A non-empty organization argument wins, else the context's organization, else empty.
    result.organization = !settings.organization.empty() ? std::string(settings.organization)
                                                         : entry_or(map, "organization", "");
  } else {
    // The plan takes stack_name as given, empty when absent, and never raises for it.
    result.stack = entry_or(map, "stack_name", "");
    result.organization = entry_or(map, "organization", "");
  }
  JinjaContext context = context_from_map(map, project_dir);
  // Set after context_from_map, so these fields hold the values chosen above.
  context.stack_name = result.stack;
  context.organization = result.organization;

  zemlor::project::Outcome<zemlor::project::ProjectFiles> files =
      zemlor::project::find_project_files(project_dir);
  // raise_value_error throws, so each failure leaves here and the value dereferences below need no
  // check.
  if (!files.ok()) raise_value_error("Failed to discover project files: " + files.error);
  zemlor::project::Outcome<std::string> main_text =
      zemlor::project::read_text_file(files.value->main_file);
  if (!main_text.ok()) raise_value_error("Failed to read main file: " + main_text.error);

  // The name and the packages matter only to a rendering.
  if (jinja_context) {
    // The pre-pass reuses the main text already read rather than reading the file again.
    context.project_name = prepass_project_name(*main_text.value);
    context.provider_templated_packages = road_provider_packages(project_dir);
  }
  // The files found and the main text read above are the ones loaded.
  result.project = zemlor::project::load_found_project(*files.value, &*main_text.value,
                                                       jinja_context ? &context : nullptr);
  // Only errors raise; warnings stay in the diagnostics, which the plan keeps and the export
  // drops.
  if (zemlor::diag::has_errors(result.project.diagnostics))
    raise_value_error("Failed to load project: " +
                      zemlor::diag::format_diagnostics(result.project.diagnostics));
  return result;
}

}  // namespace

std::string project_name_of(const zemlor::ast::TemplateDecl& decl) {
  // A present but empty name is returned empty, not as "unknown".
  return decl.name ? *decl.name : std::string("unknown");
}

ExportProject load_export_project(std::string_view project_dir, std::string_view stack,
                                  std::string_view organization, PyObject* jinja_context) {
  // The braces fill exports, stack and organization in their declared order.
  RoadResult road = load_road(project_dir, jinja_context, RoadSettings{true, stack, organization});
  ExportProject out;
  // The name is read before decl is moved out of the result.
  out.project_name = project_name_of(road.project.decl);
  out.decl = std::move(road.project.decl);
  out.source_map = std::move(road.project.source_map);
  out.stack = std::move(road.stack);
  out.organization = std::move(road.organization);
  return out;
}

PlanProject load_plan_project(std::string_view project_dir, PyObject* jinja_context) {
  // Default settings: exports is false, so the context alone decides the stack and organization
  // and neither is required.
  RoadResult road = load_road(project_dir, jinja_context, RoadSettings{});
  PlanProject out;
  out.project_name = project_name_of(road.project.decl);
  out.decl = std::move(road.project.decl);
  out.source_map = std::move(road.project.source_map);
  // The stack and organization chosen are not returned to the plan.
  out.diagnostics = std::move(road.project.diagnostics);
  return out;
}

}  // namespace native
