// The parser thread: every SQL text is parsed on a new thread with a large
// stack of its own, created for the text and joined at once, so that deeply
// nested SQL never meets the end of a small calling thread's stack. The
// caller waits, asking the export's stop check now and then; where no thread
// can be started, the calling thread parses the text itself if enough of its
// own stack is left.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/base.h"
#include "core/sql_lineage/parser_answers.h"
#include "core/thread/thread.h"

namespace zemlor::sql_lineage {

// Longer texts are not parsed (no thread, no copy).
inline constexpr size_t kMaxSqlBytes = 1048576;
inline constexpr size_t kParserThreadStackSize = 64u << 20;
// The thread's name. The system keeps at most 15 bytes of a thread name, so
// the running thread shows the first 15 ("sql-lineage-par").
inline constexpr std::string_view kParserThreadName = "sql-lineage-parser";

// Stack memory for parser threads, mapped once and lent to one thread after
// another (thread::ThreadStack), 64 MiB unless told otherwise.
class ParserThreadStack : public thread::ThreadStack {
 public:
  explicit ParserThreadStack(size_t size = kParserThreadStackSize) : ThreadStack(size) {}
};

// Runs `body` with the thread's own copy of `text` on a new thread, on the
// given stack or else on a 64 MiB stack of its own, and waits for it,
// asking `should_stop` while it waits. Returns the failure when the text is
// longer than kMaxSqlBytes (no thread is started), when the thread cannot be
// started, when the body ends with an exception, or when the stop check said
// yes first (the body then runs on alone: it must own what it writes); an
// allocation failure inside the body is raised again on the calling thread.
std::optional<ParserFailure> run_on_parser_thread(std::string_view text,
                                                  std::function<void(std::string_view)> body,
                                                  ParserThreadStack* stack = nullptr,
                                                  const base::StopCheck& should_stop = {});

// parse_statement_refs and run_query_analysis on a parser thread, or on the
// calling thread when no thread can be started and enough of the calling
// thread's stack is left for the deepest nesting the parser admits.
ParserOutcome<std::vector<SqlStatementRefs>> parse_statement_refs_in_thread(
    std::string_view statement, ParserThreadStack* stack = nullptr,
    const base::StopCheck& should_stop = {});
ParserOutcome<SqlQueryLineage> run_query_analysis_in_thread(std::string_view query,
                                                            ParserThreadStack* stack = nullptr,
                                                            const base::StopCheck& should_stop = {});

}  // namespace zemlor::sql_lineage
