// Jinja preprocessing over arbitrary template text, as a project file is
// rendered: the system's filters, readFile and includes beneath a fixed
// project directory, provider-templated regions kept away from the engine
// and put back, and every failure as one diagnostic. Also the compile-only
// check and the block-line strip that read the same texts.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "core/jinja/block_lines.h"
#include "core/jinja/jinja.h"
#include "core/jinja/provider_scope.h"
#include "fuzz/input.h"

namespace {

namespace jinja = zemlor::jinja;
namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A project directory made once for the whole run: a file to read, templates
// to include, and a link that leads out of it.
struct ProjectDir {
  std::string path;

  ProjectDir() {
    char name[] = "/tmp/jinja-fuzz-XXXXXX";
    if (!mkdtemp(name)) fuzz::broken("cannot create the project directory");
    path = name;
    fs::path root(path);
    fs::create_directories(root / "sql");
    write_file(root / "data.txt", "line one\nline two: {{ not rendered }}\n");
    write_file(root / "sql" / "q.sql", "SELECT * FROM `p.d.t`\n");
    write_file(root / "inc.yaml", "included: {{ zemlor_stack }}\n");
    write_file(root / "macros.j2", "{% macro label(x) %}lbl-{{ x | lower }}{% endmacro %}");
    std::error_code ignored;
    fs::create_symlink("/etc", root / "outside", ignored);
  }
  ~ProjectDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// The engine asks its stop check once per this many steps.
constexpr uint64_t kStepsPerAsk = 4096;

const ProjectDir& project_dir() {
  static const ProjectDir dir;
  return dir;
}

jinja::TextMap context_map() {
  return {{"project_dir", project_dir().path},
          {"stack_name", "dev"},
          {"project_name", "shop"},
          {"organization", "acme"},
          {"config.gcp:project", "demo"},
          {"config.region", "europe-west1"},
          {"team", "data"}};
}

// The render of preprocess_with_context, with a stop check that ends it
// after the work the fuzzer allows (the engine asks once per slice of its
// work).
jinja::PreprocessResult preprocess(std::string_view text, const jinja::ProcessEnvironment& env) {
  static const jinja::TextMap map = context_map();
  jinja::JinjaContext context = jinja::context_from_map(map);
  context.provider_templated_packages =
      jinja::provider_templated_packages(text, env.provider_templated_packages);
  uint64_t asked = 0;
  auto spent = [&asked] { return ++asked > fuzz::kRenderWorkLimit / kStepsPerAsk; };
  return jinja::preprocess_yaml_source(context, text, "Zemlor.yaml", env, spent);
}

// The diagnostic's slices point into the text it was made for.
void expect_within(std::string_view text, std::string_view slice) {
  if (slice.empty()) return;
  fuzz::expect(slice.data() >= text.data() && slice.data() + slice.size() <= text.data() + text.size(),
               "a diagnostic slice points outside its text");
}

void expect_sound(std::string_view text, const jinja::JinjaDiagnostic& d) {
  expect_within(text, d.source_line);
  expect_within(text, d.expression);
  (void)jinja::format_jinja_diagnostic(d, "Zemlor.yaml");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<std::string_view> input = fuzz::input_text(data, size);
  if (!input || input->empty()) return -1;
  // The first byte chooses whether the environment names the
  // provider-templated packages or the text's own runtime options do.
  jinja::ProcessEnvironment env;
  if (input->front() & 1) env.provider_templated_packages = "gcp,kubernetes";
  std::string_view text = input->substr(1);

  jinja::PreprocessResult result = preprocess(text, env);
  if (result.diagnostic) expect_sound(text, *result.diagnostic);

  if (std::optional<jinja::JinjaDiagnostic> syntax = jinja::check_jinja_syntax(text, "Zemlor.yaml"))
    expect_sound(text, *syntax);
  std::string stripped = jinja::strip_block_lines(text);
  fuzz::expect(stripped.size() <= text.size(), "stripping block lines made the text longer");
  if (std::optional<jinja::ExpressionRoot> root = jinja::expression_root(text))
    expect_within(text, root->root);
  return 0;
}
