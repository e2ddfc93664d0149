#include "core/sql_lineage/textual_scan.h"

#include <algorithm>
#include <optional>

#include "core/sql_lineage/internal/quoted_spans.h"
#include "core/text/text.h"

namespace zemlor::sql_lineage {
namespace {

// Bytes read between two asks of the stop check.
constexpr size_t kBytesBetweenStopChecks = size_t{1} << 20;

// A byte that may open a quoted span or a comment.
bool may_open_span(char c) { return is_quote(c) || c == '#' || c == '-' || c == '/'; }

size_t dots(std::string_view s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '.')); }

bool is_word_name(std::string_view piece) {
  if (dots(piece) != 2 || piece.front() == '.' || piece.back() == '.') return false;
  for (char c : piece)
    if (!is_word_char(c) && c != '-' && c != '.') return false;
  return true;
}

void sort_distinct(std::vector<std::string_view>& names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

}  // namespace

class TextualTableRefs::Scan {
 public:
  Scan(TextualTableRefs& out, const base::StopCheck& should_stop)
      : out_(out), should_stop_(should_stop) {}

  void run(std::string_view sql) {
    if (clean(sql) && backtick_names(sql)) word_names();
    sort_distinct(out_.names_);
  }

 private:
  // Whether the scan may go on at byte `at` of what it reads.
  bool going_on(size_t at) {
    if (at < next_check_) return true;
    next_check_ = at + kBytesBetweenStopChecks;
    stopped_ = stopped_ || (should_stop_ && should_stop_());
    return !stopped_;
  }

  // A long text of one name again and again would keep a view per
  // occurrence: the names are made distinct whenever they have doubled
  // since they last were.
  void add(std::string_view name) {
    std::vector<std::string_view>& names = out_.names_;
    if (names.size() >= next_compaction_) {
      sort_distinct(names);
      next_compaction_ = std::max(kFirstCompaction, 2 * names.size());
    }
    names.push_back(name);
  }

  // The copy the words are read from: quoted spans become one space, and
  // comments vanish. Runs of other bytes are copied whole.
  bool clean(std::string_view sql) {
    std::string& cleaned = out_.cleaned_;
    cleaned.reserve(sql.size());
    for (size_t p = 0; p < sql.size();) {
      if (!going_on(p)) return false;
      const size_t end = std::min(sql.size(), p + kBytesBetweenStopChecks);
      size_t run = p;
      while (run < end && !may_open_span(sql[run])) ++run;
      cleaned.append(sql, p, run - p);
      p = run;
      if (p == end) continue;
      if (is_quote(sql[p])) {
        p = quoted_span_end(sql, p);
        cleaned += ' ';
      } else if (std::optional<size_t> end = comment_end(sql, p)) {
        p = *end;
      } else {
        cleaned += sql[p++];
      }
    }
    return true;
  }

  // Backtick names are read from the text itself, comments and strings
  // included.
  bool backtick_names(std::string_view sql) {
    next_check_ = 0;
    for (size_t p = 0;;) {
      if (!going_on(p)) return false;
      size_t open = sql.find('`', p);
      if (open == std::string_view::npos) break;
      size_t close = sql.find('`', open + 1);
      if (close == std::string_view::npos) break;
      std::string_view inner = sql.substr(open + 1, close - open - 1);
      if (dots(inner) == 2 && inner.find(' ') == std::string_view::npos) add(inner);
      p = close + 1;
    }
    return true;
  }

  // The pieces between white space, "(", ")", "," and ";" of the copy.
  void word_names() {
    std::string_view text = out_.cleaned_;
    next_check_ = 0;
    size_t start = 0;
    for (size_t p = 0; p <= text.size();) {
      if (!going_on(p)) return;
      size_t space = text::space_length_at(text, p);
      bool separator = p == text.size() || space > 0 || text[p] == '(' || text[p] == ')' ||
                       text[p] == ',' || text[p] == ';';
      if (!separator) {
        ++p;
        continue;
      }
      std::string_view piece = text.substr(start, p - start);
      if (!piece.empty() && is_word_name(piece)) add(piece);
      p += space > 0 ? space : 1;
      start = p;
    }
  }

  static constexpr size_t kFirstCompaction = 4096;

  TextualTableRefs& out_;
  const base::StopCheck& should_stop_;
  size_t next_check_ = 0;
  size_t next_compaction_ = kFirstCompaction;
  bool stopped_ = false;
};

TextualTableRefs::TextualTableRefs(std::string_view sql, const base::StopCheck& should_stop) {
  Scan(*this, should_stop).run(sql);
}

std::vector<std::string> scan_table_refs_textually(std::string_view sql) {
  TextualTableRefs refs(sql);
  return std::vector<std::string>(refs.names().begin(), refs.names().end());
}

}  // namespace zemlor::sql_lineage
