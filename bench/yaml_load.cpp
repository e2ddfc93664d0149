// Times the YAML reader against libyaml's bare event parse on generated
// templates: the reader's cost above the parse it builds on, and peak RSS.
//
//   cmake --build build/dev --target yaml_load && ./build/dev/yaml_load [resources]

#include <sys/resource.h>
#include <yaml.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/yaml/yaml.h"

namespace {

// Builds a text of fixed header, resources bucket blocks and one output, so its size grows
// linearly with resources; each dependsOn names the previous bucket, and bucket0 names itself
// because max(i - 1, 0) is 0.
std::string make_template(int resources) {
  std::string out =
      "name: bench\nruntime: yaml\nconfig:\n  region:\n    type: string\n    default: us-east-1\n"
      "variables:\n  base: ${zemlor.stack}\nresources:\n";
  for (int i = 0; i < resources; ++i) {
    std::string n = std::to_string(i);
    out += "  bucket" + n + ":\n    type: aws:s3:Bucket\n    properties:\n" +
           "      bucket: my-bucket-" + n + "-${base}\n      tags:\n        Name: bucket-" + n +
           "\n        Env: prod\n        Index: " + n +
           "\n      versioning:\n        enabled: true\n    options:\n      protect: false\n"
           "      dependsOn: [ '${bucket" + std::to_string(std::max(i - 1, 0)) + "}' ]\n";
  }
  out += "outputs:\n  first: ${bucket0.arn}\n";
  return out;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double libyaml_events(const std::string& text) {
  auto start = std::chrono::steady_clock::now();
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  yaml_event_t event;
  // more is read before the event is deleted, so the loop stops after the stream end event; a
  // failed parse also ends it and the elapsed time is still returned.
  for (bool more = true; more && yaml_parser_parse(&parser, &event);) {
    more = event.type != YAML_STREAM_END_EVENT;
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
  return seconds_since(start);
}

double reader(const std::string& text) {
  auto start = std::chrono::steady_clock::now();
  auto result = zemlor::yaml::load(text);
  // The clock stops before the result is checked, so only the load itself is timed.
  double elapsed = seconds_since(start);
  if (!result.ok()) {
    std::fprintf(stderr, "load failed: %s\n", result.error.message().c_str());
    std::exit(1);
  }
  return elapsed;
}

template <typename F>
double best_of(int runs, F f) {
  // The best is the minimum over runs; with runs at zero it stays 1e9.
  double best = 1e9;
  for (int i = 0; i < runs; ++i) best = std::min(best, f());
  return best;
}

void report(const char* name, const std::string& text, int runs) {
  double events = best_of(runs, [&] { return libyaml_events(text); });
  double load = best_of(runs, [&] { return reader(text); });
  std::printf("%-28s %9.1f KB  libyaml events %8.2f ms  reader %8.2f ms  ratio %.2f\n", name,
              text.size() / 1024.0, events * 1e3, load * 1e3, load / events);
}

}  // namespace

int main(int argc, char** argv) {
  int resources = argc > 1 ? std::atoi(argv[1]) : 5000;
  std::string text = make_template(resources);
  report(("template, " + std::to_string(resources) + " resources").c_str(), text, 10);
  // The average bytes per resource, header included, sizes the second template: at 400 bytes each,
  // (50 << 20) / 400 + 1 gives 131073 resources, about 50 MiB.
  const double per_resource = double(text.size()) / resources;
  report("template, 50 MB", make_template(int((50 << 20) / per_resource) + 1), 2);
  rusage usage{};
  // ru_maxrss is in KiB on Linux, hence the division; it is the peak over both templates and all
  // runs.
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak RSS %.1f MB\n", usage.ru_maxrss / 1024.0);
}
