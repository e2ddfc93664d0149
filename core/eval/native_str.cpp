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

StrOutput single_output(const char* name, EvalValue value) {
  return StrOutput{name, std::move(value)};
}

StrOutput result_text_output(std::string text) {
  return single_output("result", EvalValue::string(std::move(text)));
}

// ---- output sizing -----------------------------------------------------------------------

size_t saturating_add(size_t a, size_t b) { return b > SIZE_MAX - a ? SIZE_MAX : a + b; }
size_t saturating_mul(size_t a, size_t b) {
  return a != 0 && b > SIZE_MAX / a ? SIZE_MAX : a * b;
}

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
// returns false to stop.
template <class Visit>
void for_each_match(const re2::RE2& re, std::string_view text, int ngroups, Visit visit) {
  std::vector<re2::StringPiece> groups(static_cast<size_t>(ngroups));
  const re2::StringPiece subject(text.data(), text.size());
  size_t pos = 0;
  std::optional<size_t> previous_end;
  while (pos <= text.size()) {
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

std::vector<std::string_view> regex_split_limited(const re2::RE2& re, std::string_view pattern,
                                                  std::string_view text,
                                                  std::optional<int64_t> limit) {
  std::vector<std::string_view> pieces;
  if (text.empty() && !pattern.empty()) {
    pieces.push_back(text);
    return pieces;
  }
  size_t begin = 0;
  size_t end = 0;
  for_each_match(re, text, 1, [&](const Match& m) {
    if (limit && pieces.size() == static_cast<uint64_t>(*limit - 1)) return false;
    end = m.start;
    if (m.end != 0) pieces.push_back(text.substr(begin, m.start - begin));
    begin = m.end;
    return true;
  });
  if (end != text.size()) pieces.push_back(text.substr(begin));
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

std::string regex_replace_all(const re2::RE2& re, std::string_view text, std::string_view tmpl) {
  const std::vector<TemplatePart> parts = parse_template(re, tmpl);
  const int ngroups = 1 + re.NumberOfCapturingGroups();
  // Every match may add the whole template, each reference up to the whole
  // text. When that bound is large, the exact size is measured in a first
  // pass, so a result that cannot be held is refused before it is built.
  constexpr size_t kMeasureAbove = size_t{64} << 20;
  size_t per_match = 0;
  for (const TemplatePart& part : parts) {
    per_match = saturating_add(per_match, part.literal.size());
    if (part.group >= 0) per_match = saturating_add(per_match, text.size());
  }
  size_t capacity = text.size();
  if (saturating_add(text.size(), saturating_mul(text.size() + 1, per_match)) > kMeasureAbove) {
    size_t total = 0;
    size_t copied = 0;
    for_each_match(re, text, ngroups, [&](const Match& m) {
      total = saturating_add(total, saturating_add(m.start - copied, expansion_size(parts, m)));
      copied = m.end;
      return true;
    });
    capacity = saturating_add(total, text.size() - copied);
    ensure_allocatable(capacity);
  }
  std::string out;
  out.reserve(capacity);
  size_t copied = 0;
  for_each_match(re, text, ngroups, [&](const Match& m) {
    out.append(text.substr(copied, m.start - copied));
    append_expansion(out, parts, m);
    copied = m.end;
    return true;
  });
  out.append(text.substr(copied));
  return out;
}

// ---- plain text -------------------------------------------------------------------------------

// Every non-overlapping occurrence of `old` from the left replaced by `with`;
// an empty `old` puts `with` before every character and at the end. The
// result's size is known before it is built.
std::string text_replace_all(std::string_view text, std::string_view old, std::string_view with) {
  size_t count = 0;
  if (old.empty()) {
    count = count_chars(text) + 1;
  } else {
    for (size_t at = text.find(old); at != std::string_view::npos;
         at = text.find(old, at + old.size()))
      ++count;
  }
  ensure_allocatable(count, with.size());
  size_t added = count * with.size();
  size_t removed = count * old.size();  // at most the text's own size
  if (added > SIZE_MAX - text.size()) throw std::bad_alloc();
  size_t total = text.size() - removed + added;
  ensure_allocatable(total);
  std::string out;
  out.reserve(total);
  if (old.empty()) {
    for (size_t pos = 0; pos < text.size();) {
      size_t next = next_char(text, pos);
      out.append(with).append(text.substr(pos, next - pos));
      pos = next;
    }
    out.append(with);
    return out;
  }
  size_t begin = 0;
  for (size_t at = text.find(old); at != std::string_view::npos; at = text.find(old, begin)) {
    out.append(text.substr(begin, at - begin)).append(with);
    begin = at + old.size();
  }
  out.append(text.substr(begin));
  return out;
}

// ---- the six functions -----------------------------------------------------------------------------

std::optional<StrOutput> regexp_match(const StrArguments& args) {
  const std::string* text = string_arg(args, "string");
  const std::string* pattern = string_arg(args, "pattern");
  if (!text || !pattern) return std::nullopt;
  auto re = compile(*pattern);
  if (!re) return std::nullopt;
  return single_output("matches", EvalValue::boolean(re2::RE2::PartialMatch(*text, *re)));
}

std::optional<StrOutput> regexp_split(const StrArguments& args) {
  const std::string* text = string_arg(args, "string");
  const std::string* on = string_arg(args, "on");
  std::optional<int64_t> limit;
  if (!text || !on || !count_arg(args, limit)) return std::nullopt;
  auto re = compile(*on);
  if (!re) return std::nullopt;
  return single_output("result", string_list_value(regex_split_limited(*re, *on, *text, limit)));
}

std::optional<StrOutput> regexp_replace(const StrArguments& args) {
  const std::string* text = string_arg(args, "string");
  const std::string* old = string_arg(args, "old");
  const std::string* with = string_arg(args, "new");
  if (!text || !old || !with) return std::nullopt;
  auto re = compile(*old);
  if (!re) return std::nullopt;
  return result_text_output(regex_replace_all(*re, *text, *with));
}

std::optional<StrOutput> index_replace(const StrArguments& args) {
  const std::string* text = string_arg(args, "string");
  const std::string* old = string_arg(args, "old");
  const std::string* with = string_arg(args, "new");
  if (!text || !old || !with) return std::nullopt;
  return result_text_output(text_replace_all(*text, *old, *with));
}

std::optional<StrOutput> index_trim_prefix(const StrArguments& args) {
  const std::string* text = string_arg(args, "string");
  const std::string* prefix = string_arg(args, "prefix");
  if (!text || !prefix) return std::nullopt;
  std::string_view t = *text;
  if (t.substr(0, prefix->size()) == *prefix) t.remove_prefix(prefix->size());
  return result_text_output(std::string(t));
}

std::optional<StrOutput> index_trim_suffix(const StrArguments& args) {
  const std::string* text = string_arg(args, "string");
  const std::string* suffix = string_arg(args, "suffix");
  if (!text || !suffix) return std::nullopt;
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

std::optional<StrOutput> evaluate_str_function(std::string_view token, const StrArguments& args) {
  using Function = std::optional<StrOutput> (*)(const StrArguments&);
  static constexpr std::pair<std::string_view, Function> kFunctions[] = {
      {"str:regexp:match", regexp_match},       {"str:regexp:split", regexp_split},
      {"str:regexp:replace", regexp_replace},   {"str:index:replace", index_replace},
      {"str:index:trimPrefix", index_trim_prefix}, {"str:index:trimSuffix", index_trim_suffix},
  };
  const std::string canonical = canonical_str_token(token);
  for (const auto& [name, fn] : kFunctions)
    if (canonical == name) return fn(args);
  return std::nullopt;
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
