// Runs the lineage SQL analyses over a corpus and prints what they found.
//
//   sql_corpus_driver CORPUS [--repeat N] [--inline]
//
// CORPUS holds JSON lines, one object with a "sql" string per line. For each
// entry the script analysis (split, then one parser thread per statement,
// the textual scan for statements that fail) and the query analysis (one
// parser thread) run, and one JSON line of results is printed. With
// --repeat the corpus is analysed N times and only the first pass is
// printed; --inline runs the same analyses on the calling thread, to show
// what the threads cost. The last line holds the totals:
//   {"entries": E, "statements": S, "parsed": P, "repeat": N,
//    "seconds": T, "script_seconds": A, "query_seconds": B, "peak_rss_kib": R}
// where T covers every pass, parser threads (and the mapping of their stack)
// included, and A and B are its script and query analysis parts.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/sql_lineage/sql_lineage.h"

namespace {

using namespace zemlor::sql_lineage;

// The "sql" string of one corpus line, read with the project's JSON reader.
std::optional<std::string> corpus_sql(std::string_view line) {
  zemlor::json::Value value;
  zemlor::json::Error error;
  if (!zemlor::json::parse(line, &value, &error)) return std::nullopt;
  const zemlor::json::Value* sql =
      value.kind() == zemlor::json::Kind::Object ? value.find("sql") : nullptr;
  if (sql == nullptr || sql->kind() != zemlor::json::Kind::String) return std::nullopt;
  return sql->as_string();
}

// --- JSON output ---

void put_string(std::string& out, std::string_view s) { zemlor::json::append_string(out, s); }

void put_strings(std::string& out, std::string_view key, const std::vector<std::string>& items) {
  put_string(out, key);
  out += ": [";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    put_string(out, items[i]);
  }
  out += ']';
}

struct EntryResult {
  size_t statements = 0;
  size_t parsed = 0;
  double script_seconds = 0;
  double query_seconds = 0;
  std::string line;
};

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

EntryResult analyse(const std::string& sql, bool render, ParserThreadStack& stack,
                    bool inline_run) {
  EntryResult result;
  std::vector<std::string> writes, reads, calls, failures, heuristic;
  Clock::time_point start = Clock::now();
  for (std::string_view statement : prepare_sql_script(sql)) {
    ++result.statements;
    ParserOutcome<std::vector<SqlStatementRefs>> refs =
        inline_run ? parse_statement_refs(statement)
                   : parse_statement_refs_in_thread(statement, &stack);
    if (refs.ok()) {
      ++result.parsed;
      for (SqlStatementRefs& r : *refs.value) {
        writes.insert(writes.end(), r.writes.begin(), r.writes.end());
        reads.insert(reads.end(), r.reads.begin(), r.reads.end());
        calls.insert(calls.end(), r.calls.begin(), r.calls.end());
      }
    } else {
      failures.push_back(refs.failure);
      std::vector<std::string> found = scan_table_refs_textually(statement);
      heuristic.insert(heuristic.end(), found.begin(), found.end());
    }
  }
  result.script_seconds = since(start);
  start = Clock::now();
  ParserOutcome<SqlQueryLineage> query =
      inline_run ? run_query_analysis(sql) : run_query_analysis_in_thread(sql, &stack);
  result.query_seconds = since(start);
  if (!render) return result;

  std::string& out = result.line;
  out += "{\"statements\": " + std::to_string(result.statements);
  out += ", \"parsed\": " + std::to_string(result.parsed) + ", ";
  put_strings(out, "writes", writes);
  out += ", ";
  put_strings(out, "reads", reads);
  out += ", ";
  put_strings(out, "calls", calls);
  out += ", ";
  put_strings(out, "script_failures", failures);
  out += ", ";
  put_strings(out, "heuristic", heuristic);
  if (query.ok()) {
    out += ", ";
    put_strings(out, "tables", query.value->tables);
    out += ", \"columns\": [";
    for (size_t i = 0; i < query.value->columns.size(); ++i) {
      const OutputColumnLineage& c = query.value->columns[i];
      if (i) out += ", ";
      out += "{\"name\": ";
      put_string(out, c.name);
      out += ", \"sources\": [";
      for (size_t j = 0; j < c.sources.size(); ++j) {
        if (j) out += ", ";
        out += '[';
        put_string(out, c.sources[j].first);
        out += ", ";
        put_string(out, c.sources[j].second);
        out += ']';
      }
      out += "]}";
    }
    out += "], \"star\": ";
    out += query.value->star ? "true" : "false";
  } else {
    out += ", \"query_failure\": ";
    put_string(out, query.failure);
  }
  out += '}';
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: sql_corpus_driver CORPUS [--repeat N]\n";
    return 2;
  }
  int repeat = 1;
  bool inline_run = false;
  for (int i = 2; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--repeat" && i + 1 < argc)
      repeat = std::max(1, std::atoi(argv[++i]));
    if (std::string_view(argv[i]) == "--inline") inline_run = true;
  }

  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 2;
  }
  std::vector<std::string> corpus;
  std::string line;
  size_t line_number = 0;
  while (std::getline(in, line)) {
    ++line_number;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::optional<std::string> sql = corpus_sql(line);
    if (!sql) {
      std::cerr << argv[1] << ":" << line_number << ": not an object with a \"sql\" string\n";
      return 2;
    }
    corpus.push_back(std::move(*sql));
  }

  size_t statements = 0, parsed = 0;
  double script_seconds = 0, query_seconds = 0;
  std::string output;
  Clock::time_point start = Clock::now();
  // One stack for the run, as one lineage export holds one for its texts;
  // every statement and query still gets a thread of its own.
  ParserThreadStack stack;
  for (int pass = 0; pass < repeat; ++pass) {
    for (const std::string& sql : corpus) {
      EntryResult r = analyse(sql, pass == 0, stack, inline_run);
      script_seconds += r.script_seconds;
      query_seconds += r.query_seconds;
      if (pass == 0) {
        statements += r.statements;
        parsed += r.parsed;
        output += r.line;
        output += '\n';
      }
    }
  }
  double seconds = since(start);
  // The peak resident size of this process image (not of the one that
  // started it, which getrusage would count after an exec).
  long peak_kib = 0;
  std::ifstream status("/proc/self/status");
  for (std::string field; std::getline(status, field);)
    if (field.rfind("VmHWM:", 0) == 0) peak_kib = std::atol(field.c_str() + 6);
  std::cout << output;
  std::cout << "{\"entries\": " << corpus.size() << ", \"statements\": " << statements
            << ", \"parsed\": " << parsed << ", \"repeat\": " << repeat
            << ", \"seconds\": " << seconds << ", \"script_seconds\": " << script_seconds
            << ", \"query_seconds\": " << query_seconds
            << ", \"peak_rss_kib\": " << peak_kib << "}\n";
  return 0;
}
