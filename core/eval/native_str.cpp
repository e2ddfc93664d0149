#include "core/eval/native_str.h"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace zemlor::eval {
namespace {

// ---- arguments ---------------------------------------------------------------------

const std::string* string_arg(const StrArguments& args, std::string_view name) {
  auto it = args.find(name);
  if (it == args.end() || !it->second.is(ValueKind::String)) return nullptr;
  return &it->second.as_string();
}

// The split limit: absent or null is no limit; otherwise an integral number
// from 1 up to the signed 64-bit range. False when the count is unacceptable.
bool count_arg(const StrArguments& args, std::optional<int64_t>& limit) {
  limit.reset();
  auto it = args.find("count");
  if (it == args.end() || it->second.is(ValueKind::Null)) return true;
  if (!it->second.is(ValueKind::Number)) return false;
  double x = it->second.as_number();
  if (!(x >= 1 && x < 9223372036854775808.0) || x != std::trunc(x)) return false;
  limit = static_cast<int64_t>(x);
  return true;
}

StrOutcome single_output(const char* name, EvalValue value) {
  return StrOutcome{StrOutput{name, std::move(value)}, {}};
}

StrOutcome result_text_output(std::string text) {
  return single_output("result", EvalValue::string(std::move(text)));
}

StrOutcome not_handled() { return StrOutcome{std::nullopt, StrRefusal::NotHandled}; }

// ---- the work of one call ------------------------------------------------------------------

// The bounds of one call and what its work has met: the stop check asked
// every few thousand steps, and whether the result outgrew its bound.
class Work {
 public:
  explicit Work(const EvalBounds& bounds) : bounds_(bounds), poll_(bounds.should_stop) {}

  // Counts one step; true when the work must end.
  bool step() { return poll_.step(); }
  // Whether a text of `size` bytes may grow by `more`; remembers when not.
  bool fits(size_t size, size_t more) {
    if (text::text_fits(size, more, bounds_.max_bytes)) return true;
    too_large_ = true;
    return false;
  }
  bool ended() const { return too_large_ || poll_.stopped(); }
  // The outcome of a call whose work ended early.
  StrOutcome refusal() const {
    return StrOutcome{std::nullopt, too_large_ ? StrRefusal::TooLarge : StrRefusal::Stopped};
  }

 private:
  const EvalBounds& bounds_;
  base::StopPoll poll_;
  bool too_large_ = false;
};

// ---- characters ----------------------------------------------------------------------------

// The offset of the character after the one at `pos`; one past the end when
// `pos` is the end. Never lands inside a multi-byte character.
size_t next_char(std::string_view text, size_t pos) {
  if (pos >= text.size()) return text.size() + 1;
  ++pos;
  while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

size_t count_chars(std::string_view text) {
  size_t n = 0;
  for (size_t pos = 0; pos < text.size(); pos = next_char(text, pos)) ++n;
  return n;
}

// ---- regular expressions ---------------------------------------------------------------

std::unique_ptr<re2::RE2> compile(std::string_view pattern) {
  re2::RE2::Options options;
  options.set_log_errors(false);  // a refused pattern is an answer, not a log line
  std::string rewritten = rewrite_named_groups(pattern);
  auto re = std::make_unique<re2::RE2>(re2::StringPiece(rewritten), options);
  if (!re->ok()) return nullptr;
  return re;
}

struct Match {
  size_t start;
  size_t end;
  const std::vector<re2::StringPiece>* groups;  // groups[0] is the whole match
};

// Calls visit(match) for each match from left to right, without overlap,
// skipping an empty match that begins where the previous match ended; after
// an empty match the search resumes one character further on. `visit`
// returns false to stop; each match is a step of the work.
template <class Visit>
void for_each_match(const re2::RE2& re, std::string_view text, int ngroups, Work& work, Visit visit) {
  std::vector<re2::StringPiece> groups(static_cast<size_t>(ngroups));
  const re2::StringPiece subject(text.data(), text.size());
  size_t pos = 0;
  std::optional<size_t> previous_end;
  while (pos <= text.size()) {
    if (work.step()) return;
    if (!re.Match(subject, pos, text.size(), re2::RE2::UNANCHORED, groups.data(), ngroups)) return;
    size_t start = static_cast<size_t>(groups[0].data() - text.data());
    size_t end = start + groups[0].size();
    if (start == end) {
      pos = next_char(text, end);
      if (previous_end == end) continue;
    } else {
      pos = end;
    }
    previous_end = end;
    if (!visit(Match{start, end, &groups})) return;
  }
}

// The pieces, or fewer once the list outgrows its bound (work.ended()):
// every piece is weighed as it is taken.
std::vector<std::string_view> regex_split_limited(const re2::RE2& re, std::string_view pattern,
                                                  std::string_view text, std::optional<int64_t> limit,
                                                  Work& work) {
  std::vector<std::string_view> pieces;
  if (text.empty() && !pattern.empty()) {
    pieces.push_back(text);
    return pieces;
  }
  size_t weight = 0;
  auto take = [&](std::string_view piece) {
    if (!work.fits(weight, list_weight(1, piece.size()))) return false;
    weight += list_weight(1, piece.size());
    pieces.push_back(piece);
    return true;
  };
  size_t begin = 0;
  size_t end = 0;
  for_each_match(re, text, 1, work, [&](const Match& m) {
    if (limit && pieces.size() == static_cast<uint64_t>(*limit - 1)) return false;
    end = m.start;
    if (m.end != 0 && !take(text.substr(begin, m.start - begin))) return false;
    begin = m.end;
    return true;
  });
  if (!work.ended() && end != text.size()) take(text.substr(begin));
  return pieces;
}

// A replacement template, parsed once: literal runs and group references.
// "$name" takes the longest run of ASCII letters, digits and underscores,
// "${name}" any name up to the closing brace, "$$" is one "$"; a name of
// digits only is a group number. A "$" without a valid reference stays.
struct TemplatePart {
  std::string_view literal;
  int group = -1;  // -1: literal only; otherwise the group inserted after it
};
constexpr int kNoSuchGroup = -2;

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

int resolve_group(const re2::RE2& re, std::string_view name) {
  if (std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    uint64_t n = 0;
    for (char c : name) {
      n = n * 10 + static_cast<uint64_t>(c - '0');
      if (n > static_cast<uint64_t>(re.NumberOfCapturingGroups())) return kNoSuchGroup;
    }
    return static_cast<int>(n);
  }
  const auto& named = re.NamedCapturingGroups();
  auto it = named.find(std::string(name));
  return it == named.end() ? kNoSuchGroup : it->second;
}

std::vector<TemplatePart> parse_template(const re2::RE2& re, std::string_view t) {
  std::vector<TemplatePart> parts;
  size_t literal_start = 0;
  size_t i = 0;
  auto flush = [&](size_t literal_end, int group) {
    parts.push_back(TemplatePart{t.substr(literal_start, literal_end - literal_start), group});
  };
  while (i < t.size()) {
    if (t[i] != '$' || i + 1 == t.size()) {
      ++i;
      continue;
    }
    if (t[i + 1] == '$') {
      flush(i + 1, -1);  // the literal run keeps one "$"
      i += 2;
      literal_start = i;
      continue;
    }
    std::string_view name;
    size_t after = 0;
    if (t[i + 1] == '{') {
      size_t close = t.find('}', i + 2);
      if (close != std::string_view::npos && close > i + 2) {
        name = t.substr(i + 2, close - (i + 2));
        after = close + 1;
      }
    } else {
      size_t j = i + 1;
      while (j < t.size() && is_name_char(t[j])) ++j;
      if (j > i + 1) {
        name = t.substr(i + 1, j - (i + 1));
        after = j;
      }
    }
    if (name.empty()) {  // not a reference: the "$" stays literally
      ++i;
      continue;
    }
    flush(i, resolve_group(re, name));
    i = after;
    literal_start = i;
  }
  flush(t.size(), -1);
  return parts;
}

// The bytes one match's expansion adds to the result.
size_t expansion_size(const std::vector<TemplatePart>& parts, const Match& m) {
  size_t size = 0;
  for (const TemplatePart& part : parts) {
    size = saturating_add(size, part.literal.size());
    if (part.group >= 0) size = saturating_add(size, (*m.groups)[part.group].size());
  }
  return size;
}

void append_expansion(std::string& out, const std::vector<TemplatePart>& parts, const Match& m) {
  for (const TemplatePart& part : parts) {
    out.append(part.literal);
    if (part.group >= 0) {
      const re2::StringPiece& g = (*m.groups)[static_cast<size_t>(part.group)];
      if (g.data() != nullptr) out.append(g.data(), g.size());
    }
  }
}

// The text with every match replaced by the expanded template, checked
// against its bound before each append; empty once the work ended.
std::string regex_replace_all(const re2::RE2& re, std::string_view text, std::string_view tmpl, Work& work) {
  const std::vector<TemplatePart> parts = parse_template(re, tmpl);
  const int ngroups = 1 + re.NumberOfCapturingGroups();
  std::string out;
  size_t copied = 0;
  for_each_match(re, text, ngroups, work, [&](const Match& m) {
    if (!work.fits(out.size(), saturating_add(m.start - copied, expansion_size(parts, m)))) return false;
    out.append(text.substr(copied, m.start - copied));
    append_expansion(out, parts, m);
    copied = m.end;
    return true;
  });
  if (work.ended() || !work.fits(out.size(), text.size() - copied)) return {};
  out.append(text.substr(copied));
  return out;
}

// ---- plain text -------------------------------------------------------------------------------

// Every non-overlapping occurrence of `old` from the left replaced by `with`;
// an empty `old` puts `with` before every character and at the end. The
// occurrences are counted first, so the result is refused before it is
// made when it would outgrow its bound; empty once the work ended.
std::string text_replace_all(std::string_view text, std::string_view old, std::string_view with, Work& work) {
  size_t count = 0;
  if (old.empty()) {
    count = count_chars(text) + 1;
  } else {
    for (size_t at = text.find(old); at != std::string_view::npos && !work.step();
         at = text.find(old, at + old.size()))
      ++count;
  }
  // At most the text's own size is removed.
  if (work.ended() || !work.fits(text.size() - count * old.size(), saturating_mul(count, with.size())))
    return {};
  std::string out;
  out.reserve(text.size() - count * old.size() + count * with.size());
  if (old.empty()) {
    for (size_t pos = 0; pos < text.size() && !work.step();) {
      size_t next = next_char(text, pos);
      out.append(with).append(text.substr(pos, next - pos));
      pos = next;
    }
    if (work.ended()) return {};
    out.append(with);
    return out;
  }
  size_t begin = 0;
  for (size_t at = text.find(old); at != std::string_view::npos && !work.step(); at = text.find(old, begin)) {
    out.append(text.substr(begin, at - begin)).append(with);
    begin = at + old.size();
  }
  if (work.ended()) return {};
  out.append(text.substr(begin));
  return out;
}

// ---- the six functions -----------------------------------------------------------------------------

StrOutcome regexp_match(const StrArguments& args, Work&) {
  const std::string* text = string_arg(args, "string");
  const std::string* pattern = string_arg(args, "pattern");
  if (!text || !pattern) return not_handled();
  auto re = compile(*pattern);
  if (!re) return not_handled();
  return single_output("matches", EvalValue::boolean(re2::RE2::PartialMatch(*text, *re)));
}

StrOutcome regexp_split(const StrArguments& args, Work& work) {
  const std::string* text = string_arg(args, "string");
  const std::string* on = string_arg(args, "on");
  std::optional<int64_t> limit;
  if (!text || !on || !count_arg(args, limit)) return not_handled();
  auto re = compile(*on);
  if (!re) return not_handled();
  std::vector<std::string_view> pieces = regex_split_limited(*re, *on, *text, limit, work);
  if (work.ended()) return work.refusal();
  return single_output("result", string_list_value(pieces));
}

StrOutcome regexp_replace(const StrArguments& args, Work& work) {
  const std::string* text = string_arg(args, "string");
  const std::string* old = string_arg(args, "old");
  const std::string* with = string_arg(args, "new");
  if (!text || !old || !with) return not_handled();
  auto re = compile(*old);
  if (!re) return not_handled();
  std::string result = regex_replace_all(*re, *text, *with, work);
  if (work.ended()) return work.refusal();
  return result_text_output(std::move(result));
}

StrOutcome index_replace(const StrArguments& args, Work& work) {
  const std::string* text = string_arg(args, "string");
  const std::string* old = string_arg(args, "old");
  const std::string* with = string_arg(args, "new");
  if (!text || !old || !with) return not_handled();
  std::string result = text_replace_all(*text, *old, *with, work);
  if (work.ended()) return work.refusal();
  return result_text_output(std::move(result));
}

// A trim makes no more than it is given.
StrOutcome index_trim_prefix(const StrArguments& args, Work&) {
  const std::string* text = string_arg(args, "string");
  const std::string* prefix = string_arg(args, "prefix");
  if (!text || !prefix) return not_handled();
  std::string_view t = *text;
  if (t.substr(0, prefix->size()) == *prefix) t.remove_prefix(prefix->size());
  return result_text_output(std::string(t));
}

StrOutcome index_trim_suffix(const StrArguments& args, Work&) {
  const std::string* text = string_arg(args, "string");
  const std::string* suffix = string_arg(args, "suffix");
  if (!text || !suffix) return not_handled();
  std::string_view t = *text;
  if (t.size() >= suffix->size() && t.substr(t.size() - suffix->size()) == *suffix)
    t.remove_suffix(suffix->size());
  return result_text_output(std::string(t));
}

}  // namespace

std::string canonical_str_token(std::string_view token) {
  size_t first = token.find(':');
  if (first == std::string_view::npos || token.substr(0, first) != "str") return std::string(token);
  size_t second = token.find(':', first + 1);
  if (second == std::string_view::npos || token.find(':', second + 1) != std::string_view::npos)
    return std::string(token);
  std::string_view middle = token.substr(first + 1, second - first - 1);
  std::string_view name = token.substr(second + 1);
  size_t slash = middle.find('/');
  if (slash == std::string_view::npos || middle.substr(slash + 1) != name) return std::string(token);
  std::string out("str:");
  out.append(middle.substr(0, slash)).append(":").append(name);
  return out;
}

StrOutcome evaluate_str_function(std::string_view token, const StrArguments& args,
                                 const EvalBounds& bounds) {
  using Function = StrOutcome (*)(const StrArguments&, Work&);
  static constexpr std::pair<std::string_view, Function> kFunctions[] = {
      {"str:regexp:match", regexp_match},       {"str:regexp:split", regexp_split},
      {"str:regexp:replace", regexp_replace},   {"str:index:replace", index_replace},
      {"str:index:trimPrefix", index_trim_prefix}, {"str:index:trimSuffix", index_trim_suffix},
  };
  const std::string canonical = canonical_str_token(token);
  for (const auto& [name, fn] : kFunctions) {
    if (canonical != name) continue;
    Work work(bounds);
    return fn(args, work);
  }
  return not_handled();
}

std::string rewrite_named_groups(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 8);
  bool in_class = false;
  size_t i = 0;
  while (i < p.size()) {
    char c = p[i];
    if (c == '\\') {
      if (!in_class && i + 1 < p.size() && p[i + 1] == 'Q') {
        // A literal section runs to \E or to the end of the pattern.
        size_t e = p.find("\\E", i + 2);
        size_t stop = e == std::string_view::npos ? p.size() : e + 2;
        out.append(p.substr(i, stop - i));
        i = stop;
        continue;
      }
      out.append(p.substr(i, 2));
      i += 2;
      continue;
    }
    if (in_class) {
      if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
        size_t e = p.find(":]", i + 2);
        if (e != std::string_view::npos) {  // a named class such as [:alpha:]
          out.append(p.substr(i, e + 2 - i));
          i = e + 2;
          continue;
        }
      }
      if (c == ']') in_class = false;
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == '[') {
      // A "]" right after the opening (or after "^") is a member, not the end.
      in_class = true;
      out.push_back(c);
      ++i;
      if (i < p.size() && p[i] == '^') out.push_back(p[i++]);
      if (i < p.size() && p[i] == ']') out.push_back(p[i++]);
      continue;
    }
    if (p.substr(i, 3) == "(?<" && i + 3 < p.size() && p[i + 3] != '=' && p[i + 3] != '!') {
      out.append("(?P<");
      i += 3;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace zemlor::eval
