// The template document parser against libyaml's bare event scan of the
// same text, over the core, for profiles and instruction counts:
//
//   template_parse_driver [--runs N] FILE...
//   template_parse_driver --only scan|load|parse FILE...
//
// The first form alternates, per round, one bare scan (yaml_parser_parse and
// yaml_event_delete in a loop, nothing else), one load of the YAML reader and
// one parse_template_document, and prints the medians of CPU time (the
// process's, so the reader's helper thread counts) and of wall time with
// the ratios to the scan and the goal. The second runs one of them once per
// file, for callgrind. The texts: bench_parse_template.py --write DIR.
#include <yaml.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/ast/ast.h"
#include "core/yaml/yaml.h"

namespace {

constexpr double kGoal = 1.25;

size_t bare_scan(const std::string& text) {
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) std::abort();
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  size_t events = 0;
  yaml_event_t event;
  for (bool more = true; more && yaml_parser_parse(&parser, &event); ++events) {
    more = event.type != YAML_STREAM_END_EVENT;
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
  return events;
}

size_t load(const std::string& text) {
  zemlor::yaml::LoadResult result = zemlor::yaml::load(text);
  if (!result.ok()) {
    std::fprintf(stderr, "load failed: %s\n", result.error.message().c_str());
    std::exit(1);
  }
  return result.document->entries().size();
}

// The parse of parse_template: the resources' names are kept, the
// expressions only checked.
size_t parse(const std::string& text) {
  zemlor::ast::ResourceNames resources;
  zemlor::ast::ParsedTemplate parsed = zemlor::ast::parse_template_document(
      text, resources, zemlor::ast::Expressions::CheckOnly);
  if (zemlor::diag::has_errors(parsed.diagnostics)) {
    std::fprintf(stderr, "parse failed: %s\n", parsed.diagnostics[0].message.c_str());
    std::exit(1);
  }
  return resources.names.size();
}

struct Contender {
  const char* name;
  std::function<size_t(const std::string&)> run;
};

const Contender kContenders[] = {{"scan", bare_scan}, {"load", load}, {"parse", parse}};

// The process's CPU time, every thread's, and the wall clock.
double cpu_seconds() { return double(std::clock()) / CLOCKS_PER_SEC; }
double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(2);
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void report(const char* path, const std::string& text, int runs) {
  constexpr size_t n = std::size(kContenders);
  std::vector<double> cpu[n], wall[n];
  for (int round = 0; round < runs; ++round) {
    for (size_t i = 0; i < n; ++i) {
      const double c = cpu_seconds(), w = wall_seconds();
      kContenders[i].run(text);
      cpu[i].push_back(cpu_seconds() - c);
      wall[i].push_back(wall_seconds() - w);
    }
  }
  std::printf("%s: %.1f KiB, %d rounds\n", path, text.size() / 1024.0, runs);
  const double scan_cpu = median(cpu[0]), scan_wall = median(wall[0]);
  for (size_t i = 0; i < n; ++i) {
    const double c = median(cpu[i]), w = median(wall[i]);
    std::printf("  %-6s cpu %8.3f ms  wall %8.3f ms  cpu/scan %.2fx  wall/scan %.2fx\n",
                kContenders[i].name, c * 1e3, w * 1e3, c / scan_cpu, w / scan_wall);
  }
  const double ratio = median(cpu[n - 1]) / scan_cpu;
  std::printf("  parse / scan %.2fx CPU; goal <= %.2fx: %s\n", ratio, kGoal,
              ratio <= kGoal ? "met" : "not met");
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 21;
  const char* only = nullptr;
  int first = 1;
  for (; first + 1 < argc && argv[first][0] == '-'; first += 2) {
    if (std::strcmp(argv[first], "--runs") == 0) {
      runs = std::max(1, std::atoi(argv[first + 1]));
    } else if (std::strcmp(argv[first], "--only") == 0) {
      only = argv[first + 1];
    }
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: %s [--runs N | --only scan|load|parse] FILE...\n", argv[0]);
    return 2;
  }
  for (int i = first; i < argc; ++i) {
    const std::string text = read_file(argv[i]);
    if (only == nullptr) {
      report(argv[i], text, runs);
      continue;
    }
    for (const Contender& c : kContenders) {
      if (std::strcmp(c.name, only) == 0) std::printf("%s: %zu\n", argv[i], c.run(text));
    }
  }
  return 0;
}
