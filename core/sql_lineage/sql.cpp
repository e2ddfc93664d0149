#include "core/sql_lineage/sql.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <new>
#include <system_error>

#include "core/text/space.h"
#include "core/unicode/case.h"

namespace zemlor::sql_lineage {
namespace {

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_quote(char c) { return c == '\'' || c == '"' || c == '`'; }

// One past the closing quote of the quoted span that opens at `open` (the
// text's end when it is unterminated). Strings may be tripled; a backslash
// keeps the next byte inside the span, in raw strings too.
size_t quoted_span_end(std::string_view text, size_t open) {
  const char q = text[open];
  const bool triple = q != '`' && open + 2 < text.size() && text[open + 1] == q &&
                      text[open + 2] == q;
  size_t p = open + (triple ? 3 : 1);
  while (p < text.size()) {
    char c = text[p];
    if (c == '\\') {
      p += 2;
      continue;
    }
    if (c == q) {
      if (!triple) return p + 1;
      if (p + 2 < text.size() && text[p + 1] == q && text[p + 2] == q) return p + 3;
    }
    ++p;
  }
  return text.size();
}

// When a comment starts at `pos`, where it ends (a line comment before its
// newline, a block comment after its "*/" or at the text's end).
std::optional<size_t> comment_end(std::string_view text, size_t pos) {
  char c = text[pos];
  char next = pos + 1 < text.size() ? text[pos + 1] : '\0';
  if (c == '#' || (c == '-' && next == '-')) {
    size_t nl = text.find('\n', pos);
    return nl == std::string_view::npos ? text.size() : nl;
  }
  if (c == '/' && next == '*') {
    size_t close = text.find("*/", pos + 2);
    return close == std::string_view::npos ? text.size() : close + 2;
  }
  return std::nullopt;
}

// The name after CALL, cut before the first space, tab, carriage return,
// newline, "(" or ";", with backticks removed.
std::optional<std::string> called_name(std::string_view statement) {
  std::string_view s = text::trim_start(statement);
  if (s.size() < 5 || !unicode::lower_equals(s.substr(0, 4), "call")) return std::nullopt;
  std::string_view rest = text::trim_start(s.substr(4));
  rest = rest.substr(0, rest.find_first_of(" (;\n\t\r"));
  std::string name;
  for (char c : rest)
    if (c != '`') name += c;
  if (name.empty()) return std::nullopt;
  return name;
}

// --- the parser thread ---

struct ParserThreadState {
  std::string text;
  std::function<void(std::string_view)> body;
  bool completed = false;
  std::exception_ptr allocation_failure;
};

void* parser_thread_main(void* arg) {
  // The thread owns one reference to the shared state; the caller the other.
  std::unique_ptr<std::shared_ptr<ParserThreadState>> handle(
      static_cast<std::shared_ptr<ParserThreadState>*>(arg));
  ParserThreadState& state = **handle;
  // A name is a convenience for debuggers; failing to set it changes nothing.
  static const std::string kShownName(kParserThreadName.substr(0, 15));
  pthread_setname_np(pthread_self(), kShownName.c_str());
  try {
    state.body(state.text);
    state.completed = true;
  } catch (const std::bad_alloc&) {
    state.allocation_failure = std::current_exception();
  } catch (...) {
  }
  return nullptr;
}

// The caller waits in the join while the parser runs, so the parser is best
// run where the caller was: no idle processor is woken for it and no cache is
// crossed, which dominates the cost of many short statements. A new thread
// inherits its creator's processor mask, so the caller narrows its own mask
// to the processor it is on for the instant of the creation and restores it
// at once; the parser thread keeps the narrow mask for its short life.
class CreationPin {
 public:
  CreationPin() {
    if (pthread_getaffinity_np(pthread_self(), sizeof saved_, &saved_) != 0) return;
    if (CPU_COUNT(&saved_) <= 1) return;  // already one processor: nothing to narrow
    int cpu = sched_getcpu();
    if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &saved_)) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pinned_ = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
  }
  ~CreationPin() {
    if (!pinned_ || pthread_setaffinity_np(pthread_self(), sizeof saved_, &saved_) == 0) return;
    // The allowed processors changed meanwhile: ask for every processor,
    // which the system narrows to the allowed ones.
    cpu_set_t any;
    CPU_ZERO(&any);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &any);
    pthread_setaffinity_np(pthread_self(), sizeof any, &any);
  }
  CreationPin(const CreationPin&) = delete;
  CreationPin& operator=(const CreationPin&) = delete;

 private:
  cpu_set_t saved_;
  bool pinned_ = false;
};

int start_parser_thread(const std::shared_ptr<ParserThreadState>& state, ParserThreadStack* stack,
                        pthread_t& thread) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr)) return rc;
  int rc = stack ? pthread_attr_setstack(&attr, stack->base(), stack->size())
                 : pthread_attr_setstacksize(&attr, kParserThreadStackSize);
  if (rc == 0) {
    auto* handle = new std::shared_ptr<ParserThreadState>(state);
    {
      CreationPin pin;
      rc = pthread_create(&thread, &attr, parser_thread_main, handle);
    }
    if (rc != 0) delete handle;
  }
  pthread_attr_destroy(&attr);
  return rc;
}

std::string spawn_failure(int code) {
  return "failed to spawn SQL parser thread: " + std::generic_category().message(code);
}

}  // namespace

// --- scripts ---

std::string_view unwrap_begin_end_block(std::string_view script) {
  if (script.size() < 5 || !unicode::lower_equals(script.substr(0, 5), "begin")) return script;
  if (script.size() > 5 && is_word_char(script[5])) return script;  // BEGINNING, begin_date
  std::string_view rest = text::trim_start(script.substr(5));
  // The last END that is a word of its own.
  for (size_t stop = rest.size(); stop >= 3; --stop) {
    size_t i = stop - 3;
    if (!unicode::lower_equals(rest.substr(i, 3), "end")) continue;
    if (i > 0 && is_word_char(rest[i - 1])) continue;
    if (i + 3 < rest.size() && is_word_char(rest[i + 3])) continue;
    std::string_view after = text::trim(rest.substr(i + 3));
    if (after.empty() || after == ";") return rest.substr(0, i);
    return script;
  }
  return script;
}

std::vector<std::string_view> split_sql_statements(std::string_view script) {
  std::vector<std::string_view> out;
  auto push = [&](size_t begin, size_t end) {
    std::string_view s = text::trim(script.substr(begin, end - begin));
    if (!s.empty()) out.push_back(s);
  };
  size_t start = 0, p = 0;
  while (p < script.size()) {
    switch (script[p]) {
      case '\'':
      case '"':
      case '`':
        p = quoted_span_end(script, p);
        continue;
      case '-':
      case '#':
      case '/':
        if (std::optional<size_t> end = comment_end(script, p)) {
          p = *end;
          continue;
        }
        break;
      case ';':
        push(start, p);
        start = p + 1;
        break;
      default:
        break;
    }
    ++p;
  }
  if (start < script.size()) push(start, script.size());
  return out;
}

std::vector<std::string_view> prepare_sql_script(std::string_view script) {
  return split_sql_statements(unwrap_begin_end_block(text::trim(script)));
}

// --- parsing ---

std::string qualified_table_name(const sql::TableName& name) {
  std::string out;
  for (size_t i = 0; i < name.parts.size(); ++i) {
    if (i) out += '.';
    out += name.parts[i];
  }
  return out;
}

ParserOutcome<std::vector<SqlStatementRefs>> parse_statement_refs(std::string_view statement) {
  ParserOutcome<std::vector<SqlStatementRefs>> outcome;
  sql::ScriptParse parsed = sql::parse_script(statement);
  if (!parsed.ok()) {
    outcome.failure = std::move(parsed.error);
    return outcome;
  }
  std::vector<SqlStatementRefs> all;
  for (const sql::StatementInfo& info : parsed.statements) {
    SqlStatementRefs refs;
    if (info.target)  // present exactly for the statements that write it
      refs.writes.push_back(qualified_table_name(*info.target));
    if (std::optional<std::string> call =
            called_name(statement.substr(info.begin, info.end - info.begin)))
      refs.calls.push_back(std::move(*call));
    for (const std::string& table : info.tables)
      if (std::find(refs.writes.begin(), refs.writes.end(), table) == refs.writes.end())
        refs.reads.push_back(table);
    all.push_back(std::move(refs));
  }
  outcome.value = std::move(all);
  return outcome;
}

ParserOutcome<SqlQueryLineage> run_query_analysis(std::string_view query) {
  ParserOutcome<SqlQueryLineage> outcome;
  sql::QueryAnalysis analysis = sql::analyze_query(query);
  if (!analysis.ok()) {
    outcome.failure = std::move(analysis.error);
    return outcome;
  }
  SqlQueryLineage lineage;
  lineage.tables = std::move(analysis.tables);
  for (sql::OutputColumn& column : analysis.columns) {
    // Columns whose sources stars hide are kept with the sources found; the
    // flag makes their loss visible.
    if (column.star || column.star_limited) lineage.star = true;
    if (column.star) continue;
    if (!column.name) continue;
    OutputColumnLineage out;
    out.name = std::move(*column.name);
    for (sql::ColumnSource& source : column.sources)
      if (!source.table.empty())
        out.sources.emplace_back(std::move(source.table), std::move(source.column));
    lineage.columns.push_back(std::move(out));
  }
  outcome.value = std::move(lineage);
  return outcome;
}

// --- the parser thread ---

ParserThreadStack::ParserThreadStack(size_t size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size = (size + page - 1) / page * page;
  if (size == 0 || size > (size_t{1} << 46)) {
    error_ = ENOMEM;
    return;
  }
  mapped_ = size + page;
  mapping_ = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (mapping_ == MAP_FAILED) {
    error_ = errno;
    mapping_ = nullptr;
    return;
  }
  if (mprotect(mapping_, page, PROT_NONE) != 0) {
    error_ = errno;
    munmap(mapping_, mapped_);
    mapping_ = nullptr;
    return;
  }
  base_ = static_cast<char*>(mapping_) + page;
  size_ = size;
}

ParserThreadStack::~ParserThreadStack() {
  if (mapping_) munmap(mapping_, mapped_);
}

// Holds a lent stack for one parser thread's life, from before its creation
// until after its join; none when there is no stack or it is lent already.
class ParserStackLoan {
 public:
  explicit ParserStackLoan(ParserThreadStack* stack)
      : stack_(stack && !stack->lent_.exchange(true, std::memory_order_acquire) ? stack : nullptr) {}
  ~ParserStackLoan() {
    if (stack_) stack_->lent_.store(false, std::memory_order_release);
  }
  ParserStackLoan(const ParserStackLoan&) = delete;
  ParserStackLoan& operator=(const ParserStackLoan&) = delete;

  ParserThreadStack* stack() const { return stack_; }

 private:
  ParserThreadStack* stack_;
};

std::optional<std::string> run_on_parser_thread(std::string_view text,
                                                std::function<void(std::string_view)> body,
                                                ParserThreadStack* stack) {
  if (text.size() > kMaxSqlBytes)
    return "SQL exceeds " + std::to_string(kMaxSqlBytes) + " bytes; skipped by static lineage";
  if (stack && stack->error()) return spawn_failure(stack->error());
  auto state = std::make_shared<ParserThreadState>();
  state->text.assign(text);
  state->body = std::move(body);

  ParserStackLoan loan(stack);
  pthread_t thread;
  if (int rc = start_parser_thread(state, loan.stack(), thread)) return spawn_failure(rc);

  pthread_join(thread, nullptr);
  if (state->allocation_failure) std::rethrow_exception(state->allocation_failure);
  if (!state->completed) return std::string("SQL parser thread terminated unexpectedly");
  return std::nullopt;
}

ParserOutcome<std::vector<SqlStatementRefs>> parse_statement_refs_in_thread(
    std::string_view statement, ParserThreadStack* stack) {
  auto slot = std::make_shared<ParserOutcome<std::vector<SqlStatementRefs>>>();
  std::optional<std::string> failure = run_on_parser_thread(
      statement, [slot](std::string_view text) { *slot = parse_statement_refs(text); }, stack);
  if (failure) return {std::nullopt, std::move(*failure)};
  return std::move(*slot);
}

ParserOutcome<SqlQueryLineage> run_query_analysis_in_thread(std::string_view query,
                                                            ParserThreadStack* stack) {
  auto slot = std::make_shared<ParserOutcome<SqlQueryLineage>>();
  std::optional<std::string> failure = run_on_parser_thread(
      query, [slot](std::string_view text) { *slot = run_query_analysis(text); }, stack);
  if (failure) return {std::nullopt, std::move(*failure)};
  return std::move(*slot);
}

// --- the textual fallback ---

std::vector<std::string> scan_table_refs_textually(std::string_view sql) {
  // Quoted spans become one space; comments vanish.
  std::string cleaned;
  cleaned.reserve(sql.size());
  for (size_t p = 0; p < sql.size();) {
    if (is_quote(sql[p])) {
      p = quoted_span_end(sql, p);
      cleaned += ' ';
    } else if (std::optional<size_t> end = comment_end(sql, p)) {
      p = *end;
    } else {
      cleaned += sql[p++];
    }
  }

  std::vector<std::string> names;
  auto dots = [](std::string_view s) { return std::count(s.begin(), s.end(), '.'); };

  // Backtick names are read from the text itself, comments and strings
  // included.
  for (size_t p = 0;;) {
    size_t open = sql.find('`', p);
    if (open == std::string_view::npos) break;
    size_t close = sql.find('`', open + 1);
    if (close == std::string_view::npos) break;
    std::string_view inner = sql.substr(open + 1, close - open - 1);
    if (dots(inner) == 2 && inner.find(' ') == std::string_view::npos) names.emplace_back(inner);
    p = close + 1;
  }

  auto is_name = [&](std::string_view piece) {
    if (dots(piece) != 2 || piece.front() == '.' || piece.back() == '.') return false;
    for (char c : piece)
      if (!is_word_char(c) && c != '-' && c != '.') return false;
    return true;
  };
  std::string_view text = cleaned;
  size_t start = 0;
  for (size_t p = 0; p <= text.size();) {
    size_t space = text::space_length_at(text, p);
    bool separator = p == text.size() || space > 0 || text[p] == '(' || text[p] == ')' ||
                     text[p] == ',' || text[p] == ';';
    if (!separator) {
      ++p;
      continue;
    }
    std::string_view piece = text.substr(start, p - start);
    if (!piece.empty() && is_name(piece)) names.emplace_back(piece);
    p += space > 0 ? space : 1;
    start = p;
  }

  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace zemlor::sql_lineage
