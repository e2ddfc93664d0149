/*
 * Three text checks on Jinja-bearing text that need no engine: dropping lines that hold only a
 * block tag, finding the leading name of an expression, and telling whether text holds any Jinja
 * opener.
 */
#include "core/jinja/block_lines.h"

#include "core/jinja/internal/jinja_text.h"
#include "core/text/text.h"
#include "core/unicode/unicode.h"

namespace zemlor::jinja {

namespace {

bool is_block_line(std::string_view line) {
  std::string_view t = text::trim(line);
  return t.size() >= 2 && t.starts_with("{%") && t.ends_with("%}");
}

}  // namespace

std::string strip_block_lines(std::string_view text, const base::StopCheck& should_stop) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  LineCursor lines(text);
  std::string_view line;
  base::StopPoll poll(should_stop);
  while (lines.next(line)) {
    if (poll.step()) return out;
    // The line end is cut off here, so a "\r\n" ending comes back as the "\n" joiner.
    std::string_view content = line.substr(0, line.size() - line_end_length(line));
    if (is_block_line(content)) continue;
    if (!first) out += '\n';
    out += content;
    first = false;
  }
  // The joined lines carry no end after the last one, so the text's final newline is put back
  // here.
  if (text.ends_with('\n')) out += '\n';
  return out;
}

std::optional<ExpressionRoot> expression_root(std::string_view expression) {
  std::string_view t = text::trim(expression);
  if (t.empty() || t.front() == '\'' || t.front() == '"') return std::nullopt;
  size_t end = 0;
  while (end < t.size()) {
    size_t next = end;
    char32_t cp;
    // decode advances `next` past one code point; the scan stops at bytes that do not decode or at
    // the first non-name character.
    if (!utf8::decode(t, next, &cp) || !is_name_char(cp)) break;
    end = next;
  }
  if (end == 0) return std::nullopt;
  std::string_view rest = text::trim_start(t.substr(end));
  // For "foo (x)" the root is "foo" and called is true, since spaces before "(" are skipped.
  return ExpressionRoot{t.substr(0, end), rest.starts_with('(')};
}

bool has_jinja_delimiters(std::string_view text) {
  for (size_t pos = text.find('{'); pos != std::string_view::npos; pos = text.find('{', pos + 1)) {
    // A '{' as the last byte has nothing after it to make an opener.
    if (pos + 1 >= text.size()) break;
    char next = text[pos + 1];
    if (next == '{' || next == '%' || next == '#') return true;
  }
  return false;
}

}  // namespace zemlor::jinja
