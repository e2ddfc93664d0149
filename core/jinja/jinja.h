// Jinja preprocessing of template text: the one entry point that renders a
// text before it is read as YAML, and the compile-only syntax check.
//
// A rendering keeps provider-templated block scalars away from the engine,
// builds an engine with this system's filters, `readFile`, the include loader
// and the map methods, fills the variables from a JinjaContext and the
// process environment, renders, restores the kept-away blocks and splices in
// the files read with `readFile`. Every failure is one JinjaDiagnostic.
//
// Beside it the layer offers what the project loads and the lineage ask of
// Jinja-bearing text without rendering it: the block-tag lines, the
// provider-templated regions and the `readFile` path rule and read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/base.h"
#include "core/jinja/block_lines.h"
#include "core/jinja/diagnostic.h"
#include "core/jinja/provider_scope.h"
#include "core/jinja/read_file.h"

namespace zemlor::jinja {

using TextMap = std::unordered_map<std::string, std::string>;

// The read-only inputs of one rendering. Values not given are empty.
struct JinjaContext {
  std::string project_name;    // zemlor_project
  std::string stack_name;      // zemlor_stack
  std::string cwd;             // zemlor_cwd
  std::string organization;    // zemlor_organization
  std::string root_directory;  // zemlor_root_directory; the include render root when set
  TextMap config;              // keys may carry a namespace before a ':'
  std::string project_dir;     // readFile base and the include stack directory
  std::vector<std::string> provider_templated_packages;
  TextMap extra_vars;
};

// The part of the process environment a rendering reads, taken at one moment
// so that a caller can read it where reading is safe (for the Python
// functions, while the interpreter lock is held) and render afterwards.
struct ProcessEnvironment {
  // ZEMLOR_YAML_PROVIDER_TEMPLATED_PACKAGES, absent when unset.
  std::optional<std::string> provider_templated_packages;
  // Every variable whose name begins with "JINJA_VAR_", in environment order.
  std::vector<std::pair<std::string, std::string>> jinja_vars;

  static ProcessEnvironment read();
};

// A context key "config.{key}" without every leading "config." (the key
// "config.config.zone" gives "zone", "config." alone the empty key).
std::string_view strip_config_prefix(std::string_view key);

// The context a caller's map gives by itself: each reserved key fills the
// field of its name (empty when absent), keys beginning "config." fill
// `config` (prefix stripped) and every other key `extra_vars`. The
// provider-templated packages are left empty: they come from a template text
// and the environment (provider_templated_packages).
JinjaContext context_from_map(const TextMap& map);
// The same rule for one entry of a caller's map, for callers that read their
// entries one at a time; of two entries that fill one place the later wins.
void add_context_entry(JinjaContext& context, std::string_view key, std::string_view value);

// `config` entries, views into `config`: each key loses everything up to and
// including its first ':'. Which value wins when two keys meet is not fixed.
std::vector<std::pair<std::string_view, std::string_view>> config_context_entries(const TextMap& config);

// `env` entries: JINJA_VAR_{NAME} becomes {name} in lower case; names or
// values that are not UTF-8 are skipped; of two equal names the later wins.
std::vector<std::pair<std::string, std::string>> jinja_env_vars(const ProcessEnvironment& env);

struct PreprocessResult {
  std::optional<JinjaDiagnostic> diagnostic;  // set on failure
  bool rendered = false;  // false: the input text is the result, unchanged
  std::string text;       // the rendered text when `rendered`
};

// Renders `text` registered under `file_name`. A text without "{{", "{%" or
// "{#" is returned unchanged (nothing is read). The diagnostic's slices
// point into `text`. The compiled text is held to the engine's bound on
// templates, the rendered text, with the restored blocks and the files read
// spliced in, to its bound on texts, and the render to its work budget. The
// stop check is asked now and then during the compile and the render; a
// yes ends them with a diagnostic.
PreprocessResult preprocess_yaml_source(const JinjaContext& context, std::string_view text,
                                        std::string_view file_name, const ProcessEnvironment& env,
                                        const base::StopCheck& should_stop = {});

// The rendering of a text handed in with a caller's context: the context of
// the caller's map alone (context_from_map, add_context_entry), with the
// provider-templated packages that `source` itself and the environment name.
PreprocessResult preprocess_with_context(std::string_view source, std::string_view file_name,
                                         JinjaContext context, const ProcessEnvironment& env,
                                         const base::StopCheck& should_stop = {});
PreprocessResult preprocess_with_context(std::string_view source, std::string_view file_name,
                                         const TextMap& map, const ProcessEnvironment& env);

// Compiles `source` with the engine's defaults and lenient undefined values,
// without this system's extensions; the compile error, if any, as a
// diagnostic. Nothing is rendered. The stop check is asked now and then
// during the compile; a yes ends it with a diagnostic.
std::optional<JinjaDiagnostic> check_jinja_syntax(std::string_view source, std::string_view file_name,
                                                  const base::StopCheck& should_stop = {});

}  // namespace zemlor::jinja
