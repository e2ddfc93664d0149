#include "core/sql_lineage/parser_thread.h"

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "core/text/text.h"

namespace zemlor::sql_lineage {
namespace {

// The stack a text's parse may take on the calling thread, above the
// thread's stack floor (which keeps its own reserve for library calls). The
// deepest nesting the parser admits, of every kind (brackets, subqueries,
// CASE, calls, pipes, blocks), takes at most 240 KiB in an optimised build;
// AddressSanitizer's red zones make the same frames take up to 3.8 MiB.
// Either amount here leaves a quarter or more to spare.
#if defined(__SANITIZE_ADDRESS__)
#define NATIVE_ASAN_FRAMES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NATIVE_ASAN_FRAMES 1
#endif
#endif
#ifdef NATIVE_ASAN_FRAMES
constexpr size_t kCallerStackForParsing = size_t{5} << 20;
#else
constexpr size_t kCallerStackForParsing = size_t{1} << 20;
#endif

// Whether the calling thread has the stack to parse any text itself.
bool caller_can_parse() {
  const uintptr_t floor = text::stack_floor();
  const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return here > floor && here - floor >= kCallerStackForParsing;
}

ParserFailure too_long() {
  return {ParserFault::TooLong,
          "SQL exceeds " + std::to_string(kMaxSqlBytes) + " bytes; skipped by static lineage"};
}

// The thread's own copy of the text and the body that reads it, kept alive
// by the thread for as long as it runs.
struct ParserJob {
  std::string text;
  std::function<void(std::string_view)> body;
};

// The answer of `analyse` for `text`: from a parser thread, else from the
// calling thread when it has the stack, else the failure.
template <typename T>
ParserOutcome<T> answer(std::string_view text, ParserOutcome<T> (*analyse)(std::string_view),
                        ParserThreadStack* stack, const base::StopCheck& should_stop) {
  // Shared with the thread, which may outlive this call when it is stopped.
  auto slot = std::make_shared<ParserOutcome<T>>();
  std::optional<ParserFailure> failure = run_on_parser_thread(
      text, [slot, analyse](std::string_view own) { *slot = analyse(own); }, stack, should_stop);
  if (!failure) return std::move(*slot);
  if (failure->fault == ParserFault::NotStarted && caller_can_parse()) return analyse(text);
  ParserOutcome<T> outcome;
  outcome.failure = std::move(failure->text);
  outcome.fault = failure->fault;
  return outcome;
}

}  // namespace

std::optional<ParserFailure> run_on_parser_thread(std::string_view text,
                                                  std::function<void(std::string_view)> body,
                                                  ParserThreadStack* stack,
                                                  const base::StopCheck& should_stop) {
  if (text.size() > kMaxSqlBytes) return too_long();
  auto job = std::make_shared<ParserJob>(ParserJob{std::string(text), std::move(body)});
  thread::ThreadRun run = thread::run_on_new_thread(
      {kParserThreadName, kParserThreadStackSize, stack}, [job] { job->body(job->text); },
      should_stop);
  switch (run.end) {
    case thread::ThreadRun::End::NotStarted:
      return ParserFailure{ParserFault::NotStarted, "failed to spawn SQL parser thread: " +
                                                        std::generic_category().message(run.error)};
    case thread::ThreadRun::End::Stopped:
      return ParserFailure{ParserFault::Stopped, "SQL analysis stopped before the parser answered"};
    case thread::ThreadRun::End::Finished:
      break;
  }
  if (!run.exception) return std::nullopt;
  try {
    std::rethrow_exception(run.exception);
  } catch (const std::bad_alloc&) {
    throw;  // not the parser's fault: it reaches the caller
  } catch (...) {
  }
  return ParserFailure{ParserFault::Crashed, "SQL parser thread terminated unexpectedly"};
}

ParserOutcome<std::vector<SqlStatementRefs>> parse_statement_refs_in_thread(
    std::string_view statement, ParserThreadStack* stack, const base::StopCheck& should_stop) {
  return answer(statement, &parse_statement_refs, stack, should_stop);
}

ParserOutcome<SqlQueryLineage> run_query_analysis_in_thread(std::string_view query,
                                                            ParserThreadStack* stack,
                                                            const base::StopCheck& should_stop) {
  return answer(query, &run_query_analysis, stack, should_stop);
}

}  // namespace zemlor::sql_lineage
