#include <algorithm>

#include "core/jinja/block_lines.h"
#include "core/jinja/internal/extensions.h"
#include "core/jinja/internal/include_loader.h"
#include "core/jinja/jinja.h"
#include "core/jinja/provider_scope.h"
#include "core/jinja/read_file.h"
#include "core/template_engine/template_engine.h"
#include "core/unicode/unicode.h"

extern char** environ;

namespace zemlor::jinja {

namespace te = template_engine;

namespace {

constexpr std::string_view kEnvPrefix = "JINJA_VAR_";
constexpr std::string_view kPackagesVariable = "ZEMLOR_YAML_PROVIDER_TEMPLATED_PACKAGES";

struct NamedValue {
  std::string_view name;
  te::Value value;
};
using NamedValues = std::vector<NamedValue>;

// A map of the entries ordered by name; of entries with the same name the
// one inserted last wins. (The usual short lists are sorted in place: a
// stable sort takes a buffer.)
te::Value sorted_map(NamedValues& entries) {
  auto by_name = [](const NamedValue& a, const NamedValue& b) { return a.name < b.name; };
  if (entries.size() > 16) {
    std::stable_sort(entries.begin(), entries.end(), by_name);
  } else {
    for (size_t i = 1; i < entries.size(); ++i)
      for (size_t j = i; j > 0 && by_name(entries[j], entries[j - 1]); --j) std::swap(entries[j], entries[j - 1]);
  }
  te::ValueMap map;
  map.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && entries[i + 1].name == entries[i].name) continue;
    map.insert(entries[i].name, std::move(entries[i].value));
  }
  return te::Value::map(std::move(map));
}

template <class Text>
te::Value string_map(const std::vector<std::pair<Text, Text>>& texts) {
  NamedValues entries;
  entries.reserve(texts.size());
  for (const auto& [k, v] : texts) entries.push_back({k, te::Value::from_text(v)});
  return sorted_map(entries);
}

// The variables of one rendering, ordered by name; a later insertion of a
// name replaces the earlier one. The caller's extra variables come first,
// so any of them named like a fixed variable gives way to it.
te::Value template_variables(const JinjaContext& context, const ProcessEnvironment& env) {
  // In name order, which the merge below relies on.
  NamedValue fixed[] = {
      {"config", string_map(config_context_entries(context.config))},
      {"env", string_map(jinja_env_vars(env))},
      {"zemlor_cwd", te::Value::from_text(context.cwd)},
      {"zemlor_organization", te::Value::from_text(context.organization)},
      {"zemlor_project", te::Value::from_text(context.project_name)},
      {"zemlor_root_directory", te::Value::from_text(context.root_directory)},
      {"zemlor_stack", te::Value::from_text(context.stack_name)},
  };
  // An unordered map's keys: each name once.
  NamedValues extra;
  extra.reserve(context.extra_vars.size());
  for (const auto& [k, v] : context.extra_vars) extra.push_back({k, te::Value::from_text(v)});
  std::sort(extra.begin(), extra.end(), [](const NamedValue& a, const NamedValue& b) { return a.name < b.name; });

  te::ValueMap map;
  map.reserve(std::size(fixed) + extra.size());
  auto next_extra = extra.begin();
  for (NamedValue& variable : fixed) {
    for (; next_extra != extra.end() && next_extra->name < variable.name; ++next_extra)
      map.insert(next_extra->name, std::move(next_extra->value));
    if (next_extra != extra.end() && next_extra->name == variable.name) ++next_extra;
    map.insert(variable.name, std::move(variable.value));
  }
  for (; next_extra != extra.end(); ++next_extra) map.insert(next_extra->name, std::move(next_extra->value));
  return te::Value::map(std::move(map));
}

// An engine error in the masked text, with its line moved to the source
// line it stands for, so that the diagnostic shows the line at fault.
// Errors raised inside an included template keep their own line.
JinjaDiagnostic engine_diagnostic(std::string_view text, std::string_view engine_text,
                                  std::string_view file_name, const MaskResult& mask,
                                  te::Error error) {
  if (mask.masked && error.line != 0 &&
      (error.template_name.empty() || error.template_name == file_name))
    error.line = source_line_number(error.line, mask.regions);
  return jinja_error_to_diagnostic(text, engine_text, error);
}

PreprocessResult failed(JinjaDiagnostic d) {
  PreprocessResult r;
  r.diagnostic = std::move(d);
  return r;
}

// Whether an environment entry ("name=value") begins with `prefix`, which
// holds no '=': compared in place, so the many entries that concern no
// rendering cost a byte or two each, not a measure of their length.
bool entry_starts_with(const char* entry, std::string_view prefix) {
  for (char c : prefix)
    if (*entry++ != c) return false;  // the entry's final NUL differs too
  return true;
}

}  // namespace

ProcessEnvironment ProcessEnvironment::read() {
  ProcessEnvironment env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    bool jinja_var = entry_starts_with(*entry, kEnvPrefix);
    if (!jinja_var && !entry_starts_with(*entry, kPackagesVariable)) continue;
    std::string_view text(*entry);
    size_t eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = text.substr(0, eq);
    std::string_view value = text.substr(eq + 1);
    if (jinja_var) {
      env.jinja_vars.emplace_back(name, value);
    } else if (name == kPackagesVariable) {
      env.provider_templated_packages = std::string(value);
    }
  }
  return env;
}

std::vector<std::pair<std::string_view, std::string_view>> config_context_entries(const TextMap& config) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  out.reserve(config.size());
  for (const auto& [key, value] : config) {
    std::string_view name = key;
    size_t colon = name.find(':');
    out.emplace_back(colon == std::string_view::npos ? name : name.substr(colon + 1), value);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> jinja_env_vars(const ProcessEnvironment& env) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : env.jinja_vars) {
    if (!name.starts_with(kEnvPrefix) || !utf8::is_valid(name) || !utf8::is_valid(value)) continue;
    out.emplace_back(unicode::to_lower(std::string_view(name).substr(kEnvPrefix.size())), value);
  }
  return out;
}

PreprocessResult preprocess_yaml_source(const JinjaContext& context, std::string_view text,
                                        std::string_view file_name, const ProcessEnvironment& env,
                                        const base::StopCheck& should_stop) {
  if (!has_jinja_delimiters(text)) return {};

  MaskResult mask = mask_provider_templated_regions(text, context.provider_templated_packages);
  if (mask.error) return failed(provider_scope_diagnostic(text, *mask.error));
  const std::string_view engine_text = mask.masked ? std::string_view(mask.text) : text;

  // Everything the engine's callbacks refer to lives in this frame and
  // outlives the environment and its templates.
  ReadFileStore store;
  const std::string& render_root =
      context.root_directory.empty() ? context.project_dir : context.root_directory;
  IncludeLoader loader(context.project_dir, render_root);

  te::Environment engine;
  engine.set_undefined_behavior(te::UndefinedBehavior::Strict);
  register_custom_filters(engine);
  engine.set_unknown_method_callback(map_method_callback);
  register_readfile_function(engine, context.project_dir, store);
  register_include_loader(engine, loader);

  te::CompileOptions compiling;
  compiling.should_stop = should_stop;
  te::Result<te::Template> compiled = engine.compile(engine_text, file_name, compiling);
  if (!compiled)
    return failed(engine_diagnostic(text, engine_text, file_name, mask, std::move(compiled).error()));

  te::RenderOptions options;
  options.should_stop = should_stop;
  te::Result<std::string> rendered = compiled.value().render(template_variables(context, env), options);
  if (!rendered)
    return failed(engine_diagnostic(text, engine_text, file_name, mask, std::move(rendered).error()));

  PreprocessResult result;
  result.rendered = true;
  result.text = std::move(rendered).value();
  // What is put back into the output counts against the bound of the
  // output itself, however often a marker was copied.
  auto too_large = [&] {
    return failed(jinja_error_to_diagnostic(text, engine_text, te::rendered_text_too_large()));
  };
  // Both kinds of marker hold NUL bytes, which rendered YAML text never does:
  // one scan for them settles the usual output.
  bool has_markers = result.text.find('\0') != std::string::npos;
  if (has_markers && result.text.find(kRegionMarkerPrefix) != std::string::npos) {
    RestoreResult restored = restore_provider_templated_regions(result.text, mask.regions, te::kMaxTextBytes);
    if (restored.error) return failed(provider_scope_diagnostic(text, *restored.error));
    if (restored.too_large) return too_large();
    result.text = std::move(restored.text);
  }
  std::lock_guard<std::mutex> lock(store.mutex());
  if (has_markers && result.text.find('\0') != std::string::npos) {
    std::optional<std::string> spliced = splice_read_files(result.text, store.texts());
    if (!spliced) return too_large();
    result.text = std::move(*spliced);
  }
  return result;
}

PreprocessResult preprocess_with_context(std::string_view source, std::string_view file_name,
                                         JinjaContext context, const ProcessEnvironment& env,
                                         const base::StopCheck& should_stop) {
  if (!has_jinja_delimiters(source)) return {};
  context.provider_templated_packages =
      provider_templated_packages(source, env.provider_templated_packages);
  return preprocess_yaml_source(context, source, file_name, env, should_stop);
}

PreprocessResult preprocess_with_context(std::string_view source, std::string_view file_name,
                                         const TextMap& map, const ProcessEnvironment& env) {
  if (!has_jinja_delimiters(source)) return {};
  return preprocess_with_context(source, file_name, context_from_map(map), env);
}

std::optional<JinjaDiagnostic> check_jinja_syntax(std::string_view source, std::string_view file_name,
                                                  const base::StopCheck& should_stop) {
  if (!has_jinja_delimiters(source)) return std::nullopt;
  te::Environment engine;
  engine.set_undefined_behavior(te::UndefinedBehavior::Lenient);
  te::CompileOptions compiling;
  compiling.should_stop = should_stop;
  te::Result<te::Template> compiled = engine.compile(source, file_name, compiling);
  if (compiled) return std::nullopt;
  return jinja_error_to_diagnostic(source, source, compiled.error());
}

}  // namespace zemlor::jinja
