// Runs the Jinja preprocessing pipeline in a loop on the templates of
// bench_preprocess_jinja.py, without Python around it: a steady workload for
// instruction counts (callgrind, perf stat) and a quick time per call.
//
//   cmake --build build/rel --target jinja_preprocess_driver
//   ./build/rel/jinja_preprocess_driver [heavy|light|tiny] [calls]
//   valgrind --tool=callgrind ./build/rel/jinja_preprocess_driver heavy 20

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/jinja/jinja.h"

namespace {

namespace jinja = zemlor::jinja;

const char* const kHeavy = R"(name: {{ zemlor_project }}
resources:
{% for i in range(200) %}
  bucket-{{ i }}:
    type: gcp:storage:Bucket
    properties:
      name: {{ (zemlor_project ~ "_" ~ zemlor_stack ~ "_" ~ i) | lower | replace("_", "-") }}
      location: {{ config.region | upper }}
{% if i % 3 == 0 %}
      labels:
        team: {{ config.team | default("none") | title }}
        tags: {{ ["a", "b", i] | join(",") }}
{% else %}
      versioning: {{ (i % 2 == 0) | string | lower }}
      owner: {{ env.owner | trim }}
{% endif %}
{% endfor %}
)";

const char* const kLight = R"(name: {{ zemlor_project }}
resources:
{% for i in range(200) %}
  bucket-{{ i }}:
    type: gcp:storage:Bucket
    name: {{ zemlor_project | lower }}-{{ i }}
{% if i % 2 == 0 %}
    location: {{ config.region | upper }}
{% endif %}
{% endfor %}
)";

// The fixed cost of one call: engine, variables, compile of a short text.
const char* const kTiny = "name: {{ zemlor_project }}\n";

jinja::JinjaContext bench_context() {
  jinja::JinjaContext c;
  c.project_name = "Bench_Project";
  c.stack_name = "Dev";
  c.config = {{"gcp:region", "europe-west1"}, {"team", "data platform"}};
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  const char* which = argc > 1 ? argv[1] : "heavy";
  long calls = argc > 2 ? std::atol(argv[2]) : 1000;
  const char* source = std::strcmp(which, "light") == 0  ? kLight
                       : std::strcmp(which, "tiny") == 0 ? kTiny
                                                         : kHeavy;
  jinja::JinjaContext context = bench_context();
  jinja::ProcessEnvironment env;
  env.jinja_vars = {{"JINJA_VAR_OWNER", "  ops  "}};
  size_t bytes = 0;
  auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < calls; ++i) {
    jinja::PreprocessResult r = jinja::preprocess_yaml_source(context, source, "Zemlor.yaml", env);
    if (r.diagnostic) {
      std::fprintf(stderr, "render failed: %s\n", r.diagnostic->message.c_str());
      return 1;
    }
    bytes += r.text.size();
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %ld calls, %.4f ms per call, %zu bytes out per call\n", which, calls,
              seconds * 1e3 / static_cast<double>(calls), calls ? bytes / static_cast<size_t>(calls) : 0);
  return 0;
}
