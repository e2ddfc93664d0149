// The built-in filters. Each receives the filtered value as its first
// positional argument; the errors they return get their place from the
// renderer.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "core/template_engine/builtins.h"
#include "core/template_engine/render.h"
#include "core/template_engine/text.h"
#include "core/template_engine/value_internal.h"
#include "core/unicode/utf8.h"

namespace zemlor::template_engine {
namespace {

using Params = std::initializer_list<std::string_view>;

Error too_deep() { return Error(ErrorCategory::InvalidOperation, "value nests too deeply"); }

// A string result that stays safe when its input was.
Value string_like(const Value& input, std::string s) {
  return input.is_safe() ? Value::safe_string(std::move(s)) : Value::string(std::move(s));
}

// ---- text filters

using AsciiChange = void (*)(const char* in, char* out, size_t n);

// A case change of an ASCII string, made in the subject's own bytes when it
// holds them alone. Other texts take the filter's general form.
template <AsciiChange Change>
bool ascii_subject(Renderer&, Value& subject, std::span<const Value> args) {
  if (!args.empty() || !subject.is_string()) return false;
  std::string_view in = subject.as_string();
  if (!text::is_ascii(in)) return false;
  if (char* own = detail::unique_text(subject)) {
    Change(own, own, in.size());
    return true;
  }
  Value changed;
  char* bytes = Value::text_buffer(changed, in.size(), subject.is_safe());
  Change(in.data(), bytes, in.size());
  subject = std::move(changed);
  return true;
}

// Case changes of any value's text: the Unicode mappings where the ASCII
// form does not serve.
template <AsciiChange Change, std::string (*Transform)(std::string_view)>
Result<Value> case_filter(Renderer& r, const CallArgs& args) {
  if (!only_leading_args(args, 1)) return Error(ErrorCategory::TooManyArguments);
  Value subject = args[0];
  if (ascii_subject<Change>(r, subject, {})) return subject;
  TextArg s(args, args[0]);
  if (!s.ok()) return s.error();
  return string_like(args[0], Transform(s.view()));
}

// `trim` of a string without a character set.
bool trim_subject(Renderer&, Value& subject, std::span<const Value> args) {
  if (!args.empty() || !subject.is_string()) return false;
  std::string_view in = subject.as_string();
  std::string_view trimmed = text::trim(in);
  if (trimmed.size() != in.size()) subject = Value::from_text(trimmed, subject.is_safe());
  return true;
}

Result<Value> filter_trim(Renderer&, const CallArgs& args) {
  BoundArgs b;
  if (auto e = bind_args(args, 1, {"chars"}, b)) return *e;
  TextArg s(args, args[0]);
  if (!s.ok()) return s.error();
  if (b[0] && !b[0]->is_none()) {
    TextArg chars(args, *b[0]);
    if (!chars.ok()) return chars.error();
    return Value::from_text(text::trim_chars(s.view(), chars.view()), args[0].is_safe());
  }
  return Value::from_text(text::trim(s.view()), args[0].is_safe());
}

// Replaces the first `count` matches of a non-empty `old` (all of them when
// `count` is negative) in a string, keeping its safe mark; in the string's
// own bytes when it holds them alone and the lengths agree.
void replace_matches(Value& subject, std::string_view old, std::string_view replacement, int64_t count) {
  std::string_view in = subject.as_string();
  if (old.size() == 1 && replacement.size() == 1 && count < 0) {
    // One character for another everywhere: a pass over the bytes.
    const char from = old[0], to = replacement[0];
    auto swap_all = [&](const char* source, char* bytes) {
      for (size_t i = 0; i < in.size(); ++i) bytes[i] = source[i] == from ? to : source[i];
    };
    if (char* own = detail::unique_text(subject)) {
      swap_all(own, own);
    } else if (std::memchr(in.data(), from, in.size()) != nullptr) {
      Value result;
      swap_all(in.data(), Value::text_buffer(result, in.size(), subject.is_safe()));
      subject = std::move(result);
    }
    return;
  }
  auto next_hit = [&](size_t from) -> size_t {
    if (old.size() == 1) {
      const void* p = from < in.size() ? std::memchr(in.data() + from, old[0], in.size() - from) : nullptr;
      return p ? static_cast<const char*>(p) - in.data() : std::string_view::npos;
    }
    return in.find(old, from);
  };
  if (old.size() == replacement.size()) {
    if (char* own = detail::unique_text(subject)) {
      for (size_t hit = next_hit(0), n = 0; hit != std::string_view::npos && (count < 0 || n < static_cast<size_t>(count));
           hit = next_hit(hit + old.size()), ++n)
        std::memcpy(own + hit, replacement.data(), replacement.size());
      return;
    }
  }
  // Count the matches first, so the result is written once at its size.
  size_t matches = 0;
  for (size_t hit = next_hit(0); hit != std::string_view::npos && (count < 0 || matches < static_cast<size_t>(count));
       hit = next_hit(hit + old.size()))
    ++matches;
  if (matches == 0) return;
  Value result;
  char* bytes = Value::text_buffer(result, in.size() - matches * old.size() + matches * replacement.size(),
                                   subject.is_safe());
  size_t pos = 0;
  for (size_t n = 0; n < matches; ++n) {
    size_t hit = next_hit(pos);
    std::memcpy(bytes, in.data() + pos, hit - pos);
    bytes += hit - pos;
    std::memcpy(bytes, replacement.data(), replacement.size());
    bytes += replacement.size();
    pos = hit + old.size();
  }
  std::memcpy(bytes, in.data() + pos, in.size() - pos);
  subject = std::move(result);
}

// `replace(old, new)` of strings in a string that is not marked safe (which
// would escape the new text).
bool replace_subject(Renderer&, Value& subject, std::span<const Value> args) {
  if (args.size() != 2 || !subject.is_string() || subject.is_safe() || !args[0].is_string() ||
      !args[1].is_string() || args[0].as_string().empty())
    return false;
  replace_matches(subject, args[0].as_string(), args[1].as_string(), -1);
  return true;
}

Result<Value> filter_replace(Renderer&, const CallArgs& args) {
  BoundArgs b;
  if (auto e = bind_args(args, 1, {"old", "new", "count"}, b)) return *e;
  if (!b[0] || !b[1]) return Error(ErrorCategory::MissingArgument, "replace needs the old and the new text");
  TextArg s(args, args[0]), old_text(args, *b[0]), new_text(args, *b[1]);
  if (!s.ok() || !old_text.ok() || !new_text.ok()) return s.error();
  int64_t count;
  if (auto e = int_arg(b[2], -1, count)) return *e;
  std::string_view in = s.view(), old = old_text.view();
  // Replacing into a safe string escapes the new text, as markup would.
  std::string escaped;
  std::string_view replacement = new_text.view();
  if (args[0].is_safe() && !b[1]->is_safe()) {
    text::append_html_escaped(escaped, new_text.view());
    replacement = escaped;
  }
  if (!old.empty()) {
    Value subject = args[0].is_string() ? args[0] : Value::from_text(in);
    replace_matches(subject, old, replacement, count);
    return subject;
  }
  // An empty pattern matches before every character and at the end.
  std::string out;
  size_t pos = 0;
  while (count != 0 && pos <= in.size()) {
    out += replacement;
    --count;
    if (pos == in.size()) {
      pos = in.size() + 1;
      break;
    }
    std::string_view c = text::next_char(in, pos);
    out += c;
    pos += c.size();
  }
  if (pos <= in.size()) out += in.substr(pos);
  return string_like(args[0], std::move(out));
}

Result<Value> filter_center(Renderer&, const CallArgs& args) {
  BoundArgs b;
  if (auto e = bind_args(args, 1, {"width"}, b)) return *e;
  TextArg s(args, args[0]);
  if (!s.ok()) return s.error();
  int64_t width;
  if (auto e = int_arg(b[0], 80, width)) return *e;
  size_t len = text::char_count(s.view());
  width = std::min<int64_t>(width, 1 << 20);
  if (width <= static_cast<int64_t>(len)) return string_like(args[0], std::string(s.view()));
  size_t pad = static_cast<size_t>(width) - len;
  // An odd padding puts its extra space on the left when the width is odd,
  // as Python's str.center does.
  size_t left = pad / 2 + (pad & static_cast<size_t>(width) & 1);
  std::string out(left, ' ');
  out += s.view();
  out.append(pad - left, ' ');
  return string_like(args[0], std::move(out));
}

Result<Value> filter_wordcount(Renderer&, const CallArgs& args) {
  if (!only_leading_args(args, 1)) return Error(ErrorCategory::TooManyArguments);
  TextArg s(args, args[0]);
  if (!s.ok()) return s.error();
  int64_t words = 0;
  bool in_word = false;
  for (unsigned char c : s.view()) {
    bool word_char = std::isalnum(c) || c == '_' || c >= 0x80;
    if (word_char && !in_word) ++words;
    in_word = word_char;
  }
  return Value::integer(words);
}

Result<Value> filter_indent(Renderer&, const CallArgs& args) {
  BoundArgs b;
  if (auto e = bind_args(args, 1, {"width", "first", "blank"}, b)) return *e;
  TextArg s(args, args[0]);
  if (!s.ok()) return s.error();
  std::string indentation;
  if (b[0] && b[0]->is_string()) {
    indentation = b[0]->as_string();
  } else {
    int64_t width;
    if (auto e = int_arg(b[0], 4, width)) return *e;
    indentation.assign(static_cast<size_t>(std::clamp<int64_t>(width, 0, 1 << 16)), ' ');
  }
  bool first = bool_arg(b[1], false), blank = bool_arg(b[2], false);
  // Lines as splitlines() sees them: a final line break ends the last line.
  std::string_view in = s.view();
  std::vector<std::string_view> lines;
  for (size_t pos = 0; pos < in.size();) {
    size_t nl = in.find('\n', pos);
    if (nl == std::string_view::npos) nl = in.size();
    lines.push_back(in.substr(pos, nl - pos));
    pos = nl + 1;
  }
  if (lines.empty()) lines.push_back({});
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    bool indent = i == 0 ? first : (blank || !lines[i].empty());
    if (indent) out += indentation;
    out += lines[i];
  }
  return string_like(args[0], std::move(out));
}

Result<Value> filter_safe(Renderer&, const CallArgs& args) {
  if (!only_leading_args(args, 1)) return Error(ErrorCategory::TooManyArguments);
  TextArg s(args, args[0]);
  if (!s.ok()) return s.error();
  return Value::from_text(s.view(), true);
}

Result<Value> filter_escape(Renderer&, const CallArgs& args) {
  if (!only_leading_args(args, 1)) return Error(ErrorCategory::TooManyArguments);
  if (args[0].is_safe()) return args[0];
  TextArg s(args, args[0]);
  if (!s.ok()) return s.error();
  std::string out;
  text::append_html_escaped(out, s.view());
  return Value::safe_string(std::move(out));
}

// `string` of anything but an undefined value: its printed form.
bool string_subject(Renderer&, Value& subject, std::span<const Value> args) {
  if (!args.empty() || subject.is_undefined()) return false;
  if (!subject.is_string()) subject = Value::from_text(subject.to_text());
  return true;
}

Result<Value> filter_string(Renderer&, const CallArgs& args) {
  if (!only_leading_args(args, 1)) return Error(ErrorCategory::TooManyArguments);
  if (args[0].is_string()) return args[0];
  TextArg s(args, args[0]);
  if (!s.ok()) return s.error();
  return Value::from_text(s.view());
}

// ---- values and defaults

// `default` with at most the default value: the subject unless undefined.
bool default_subject(Renderer&, Value& subject, std::span<const Value> args) {
  if (args.size() > 1) return false;
  if (subject.is_undefined()) subject = args.empty() ? Value::string("") : args[0];
  return true;
}

Result<Value> filter_default(Renderer&, const CallArgs& args) {
  BoundArgs b;
  if (auto e = bind_args(args, 1, {"default_value", "boolean"}, b)) return *e;
  const Value& v = args[0];
  bool use_default = v.is_undefined() || (bool_arg(b[1], false) && !v.is_true());
  if (!use_default) return v;
  return b[0] ? *b[0] : Value::string("");
}

Result<Value> filter_int(Renderer&, const CallArgs& args) {
  BoundArgs b;
  if (auto e = bind_args(args, 1, {"default", "base"}, b)) return *e;
  int64_t base;
  if (auto e = int_arg(b[1], 10, base)) return *e;
  Value fallback = b[0] ? *b[0] : Value::integer(0);
  const Value& v = args[0];
  switch (v.kind()) {
    case Value::Kind::Int: return v;
    case Value::Kind::Bool: return Value::integer(v.as_bool() ? 1 : 0);
    case Value::Kind::Float: {
      double d = std::trunc(v.as_float());
      if (!std::isfinite(d) || std::fabs(d) >= 9.2233720368547758e18) return fallback;
      return Value::integer(static_cast<int64_t>(d));
    }
    case Value::Kind::String: {
      if (auto i = text::parse_int(v.as_string(), static_cast<int>(base))) return Value::integer(*i);
      if (base == 10)
        if (auto d = text::parse_float(v.as_string()))
          if (std::isfinite(*d) && std::fabs(*d) < 9.2233720368547758e18)
            return Value::integer(static_cast<int64_t>(std::trunc(*d)));
      return fallback;
    }
    case Value::Kind::Undefined:
      if (args.strict_undefined() && !v.marked()) return Error(ErrorCategory::UndefinedValue);
      return fallback;
    default: return fallback;
  }
}

Result<Value> filter_float(Renderer&, const CallArgs& args) {
  BoundArgs b;
  if (auto e = bind_args(args, 1, {"default"}, b)) return *e;
  Value fallback = b[0] ? *b[0] : Value::number(0.0);
  const Value& v = args[0];
  switch (v.kind()) {
    case Value::Kind::Float: return v;
    case Value::Kind::Int: return Value::number(static_cast<double>(v.as_int()));
    case Value::Kind::Bool: return Value::number(v.as_bool() ? 1.0 : 0.0);
    case Value::Kind::String:
      if (auto d = text::parse_float(v.as_string())) return Value::number(*d);
      return fallback;
    case Value::Kind::Undefined:
      if (args.strict_undefined() && !v.marked()) return Error(ErrorCategory::UndefinedValue);
      return fallback;
    default: return fallback;
  }
}

Result<Value> filter_abs(Renderer&, const CallArgs& args) {
  if (!only_leading_args(args, 1)) return Error(ErrorCategory::TooManyArguments);
  const Value& v = args[0];
  if (v.is_int()) {
    if (v.as_int() == INT64_MIN) return Error(ErrorCategory::InvalidOperation, "integer overflow");
    return Value::integer(v.as_int() < 0 ? -v.as_int() : v.as_int());
  }
  if (v.is_float()) return Value::number(std::fabs(v.as_float()));
  if (v.is_undefined()) return Error(ErrorCategory::UndefinedValue);
  return Error(ErrorCategory::InvalidOperation, std::string("abs needs a number, not ") + value_kind_name(v));
}

Result<Value> filter_round(Renderer&, const CallArgs& args) {
  BoundArgs b;
  if (auto e = bind_args(args, 1, {"precision", "method"}, b)) return *e;
  int64_t precision;
  if (auto e = int_arg(b[0], 0, precision)) return *e;
  std::string_view method = b[1] && b[1]->is_string() ? b[1]->as_string() : "common";
  if (method != "common" && method != "ceil" && method != "floor")
    return Error(ErrorCategory::InvalidOperation, "method must be 'common', 'ceil' or 'floor'");
  const Value& v = args[0];
  if (v.is_undefined()) return Error(ErrorCategory::UndefinedValue);
  std::optional<double> d = v.to_number();
  if (!d) return Error(ErrorCategory::InvalidOperation, std::string("round needs a number, not ") + value_kind_name(v));
  precision = std::clamp<int64_t>(precision, -308, 308);
  if (method == "common" && precision >= 0 && std::isfinite(*d)) {
    // Rounded from the exact binary value, ties to even: 2.675 (just below
    // 2.675 in binary) rounds to 2.67.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(precision), *d);
    return Value::number(std::strtod(buf, nullptr));
  }
  double scale = std::pow(10.0, static_cast<double>(precision));
  double x = *d * scale;
  x = method == "ceil" ? std::ceil(x) : method == "floor" ? std::floor(x) : std::nearbyint(x);
  return Value::number(x / scale);
}

// ---- sequences

Result<Value> filter_length(Renderer&, const CallArgs& args) {
  if (!only_leading_args(args, 1)) return Error(ErrorCategory::TooManyArguments);
  const Value& v = args[0];
  switch (v.kind()) {
    case Value::Kind::String: return Value::integer(static_cast<int64_t>(text::char_count(v.as_string())));
    case Value::Kind::List: return Value::integer(static_cast<int64_t>(v.as_list().size()));
    case Value::Kind::Map: return Value::integer(static_cast<int64_t>(v.as_map().size()));
    case Value::Kind::Undefined:
      if (args.strict_undefined() && !v.marked()) return Error(ErrorCategory::UndefinedValue);
      return Value::integer(0);
    default:
      return Error(ErrorCategory::InvalidOperation,
                   std::string("a value of type ") + value_kind_name(v) + " has no length");
  }
}

Result<Value> filter_first_or_last(const CallArgs& args, bool first) {
  if (!only_leading_args(args, 1)) return Error(ErrorCategory::TooManyArguments);
  const Value& v = args[0];
  if (v.is_list()) {
    const auto& items = v.as_list();
    if (items.empty()) return Value();
    return first ? items.front() : items.back();
  }
  std::vector<Value> items;
  if (auto e = iterate(args, v, items)) return *e;
  if (items.empty()) return Value();
  return first ? items.front() : items.back();
}

Result<Value> filter_first(Renderer&, const CallArgs& args) { return filter_first_or_last(args, true); }
Result<Value> filter_last(Renderer&, const CallArgs& args) { return filter_first_or_last(args, false); }

Result<Value> filter_list(Renderer&, const CallArgs& args) {
  if (!only_leading_args(args, 1)) return Error(ErrorCategory::TooManyArguments);
  if (args[0].is_list()) return args[0];
  std::vector<Value> items;
  if (auto e = iterate(args, args[0], items)) return *e;
  return Value::list(std::move(items));
}

Result<Value> filter_reverse(Renderer&, const CallArgs& args) {
  if (!only_leading_args(args, 1)) return Error(ErrorCategory::TooManyArguments);
  std::vector<Value> items;
  if (auto e = iterate(args, args[0], items)) return *e;
  std::reverse(items.begin(), items.end());
  if (args[0].is_string()) {
    std::string out;
    for (const Value& c : items) out += c.as_string();
    return Value::string(std::move(out));
  }
  return Value::list(std::move(items));
}

// `join` of strings and integers, with a string separator or none, where
// nothing is escaped: the result written once at its size.
bool join_items(Renderer& r, std::span<const Value> items, std::span<const Value> args, Value& out) {
  if (args.size() > 1 || (args.size() == 1 && !args[0].is_string()) || r.auto_escape()) return false;
  std::string_view separator = args.empty() ? std::string_view() : args[0].as_string();
  char digits[24];
  size_t size = items.empty() ? 0 : separator.size() * (items.size() - 1);
  for (const Value& item : items) {
    if (item.is_string()) {
      size += item.as_string().size();
    } else if (item.is_int()) {
      size += static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, item.as_int()).ptr - digits);
    } else {
      return false;
    }
  }
  char* bytes = Value::text_buffer(out, size, false);
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      text::copy_bytes(bytes, separator.data(), separator.size());
      bytes += separator.size();
    }
    if (items[i].is_string()) {
      std::string_view piece = items[i].as_string();
      text::copy_bytes(bytes, piece.data(), piece.size());
      bytes += piece.size();
    } else {
      size_t n = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, items[i].as_int()).ptr - digits);
      text::copy_bytes(bytes, digits, n);
      bytes += n;
    }
  }
  return true;
}

bool join_subject(Renderer& r, Value& subject, std::span<const Value> args) {
  if (!subject.is_list()) return false;
  Value joined;
  if (!join_items(r, subject.as_list(), args, joined)) return false;
  subject = std::move(joined);
  return true;
}

Result<Value> filter_join(Renderer& r, const CallArgs& args) {
  BoundArgs b;
  if (auto e = bind_args(args, 1, {"d", "attribute"}, b)) return *e;
  // A list is joined where it is; other iterables are listed first.
  std::vector<Value> listed;
  const std::vector<Value>* source = &listed;
  if (args[0].is_list()) {
    source = &args[0].as_list();
  } else if (auto e = iterate(args, args[0], listed)) {
    return *e;
  }
  if (b[1] && !b[1]->is_none()) {
    TextArg attribute(args, *b[1]);
    if (source != &listed) listed = *source;
    for (Value& item : listed) item = r.get_path(item, attribute.view());
    source = &listed;
  }
  const std::vector<Value>& items = *source;
  Value separator = b[0] ? *b[0] : Value::string("");
  TextArg sep(args, separator);
  if (!sep.ok()) return sep.error();
  // With auto-escaping, safe items make the result safe and the others are
  // escaped into it.
  bool markup = r.auto_escape() &&
                (separator.is_safe() || std::any_of(items.begin(), items.end(), [](const Value& v) { return v.is_safe(); }));
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      if (markup && !separator.is_safe()) text::append_html_escaped(out, sep.view());
      else out += sep.view();
    }
    const Value& item = items[i];
    if (item.is_undefined() && args.strict_undefined() && !item.marked()) return Error(ErrorCategory::UndefinedValue);
    if (item.is_string() && !(markup && !item.is_safe())) {
      out += item.as_string();
      continue;
    }
    std::string piece;
    if (!append_printed(item, piece)) return too_deep();
    if (markup && !item.is_safe()) text::append_html_escaped(out, piece);
    else out += piece;
  }
  return markup ? Value::safe_string(std::move(out)) : Value::string(std::move(out));
}

// Sort keys: with case_sensitive false, strings compare lower-cased.
Value sort_key(Renderer& r, const Value& v, const Value* attribute, bool case_sensitive) {
  Value key = attribute && attribute->is_string() ? r.get_path(v, attribute->as_string()) : v;
  if (!case_sensitive && key.is_string()) return Value::string(text::to_lower(key.as_string()));
  return key;
}

std::optional<Error> sort_values(std::vector<std::pair<Value, Value>>& keyed, bool reverse) {
  // Every pair of keys must be comparable, which a check of each against the
  // first (and their kinds) settles for numbers and strings.
  bool failed = false;
  auto less = [&](const std::pair<Value, Value>& a, const std::pair<Value, Value>& b) {
    int order = 0;
    if (!compare_values(a.first, b.first, order)) {
      failed = true;
      return false;
    }
    return reverse ? order == 1 : order == -1;
  };
  std::stable_sort(keyed.begin(), keyed.end(), less);
  if (failed) return Error(ErrorCategory::InvalidOperation, "cannot sort values that do not compare");
  return std::nullopt;
}

Result<Value> filter_sort(Renderer& r, const CallArgs& args) {
  BoundArgs b;
  if (auto e = bind_args(args, 1, {"reverse", "case_sensitive", "attribute"}, b)) return *e;
  std::vector<Value> items;
  if (auto e = iterate(args, args[0], items)) return *e;
  std::vector<std::pair<Value, Value>> keyed;
  keyed.reserve(items.size());
  for (Value& item : items) keyed.emplace_back(sort_key(r, item, b[2], bool_arg(b[1], false)), std::move(item));
  if (auto e = sort_values(keyed, bool_arg(b[0], false))) return *e;
  items.clear();
  for (auto& [key, item] : keyed) items.push_back(std::move(item));
  return Value::list(std::move(items));
}

Result<Value> filter_dictsort(Renderer&, const CallArgs& args) {
  BoundArgs b;
  if (auto e = bind_args(args, 1, {"case_sensitive", "by", "reverse"}, b)) return *e;
  if (!args[0].is_map()) {
    if (args[0].is_undefined()) return Error(ErrorCategory::UndefinedValue);
    return Error(ErrorCategory::InvalidOperation, std::string("dictsort needs a map, not ") + value_kind_name(args[0]));
  }
  bool by_value = b[1] && b[1]->is_string() && b[1]->as_string() == "value";
  if (b[1] && !by_value && !(b[1]->is_string() && b[1]->as_string() == "key"))
    return Error(ErrorCategory::InvalidOperation, "you can only sort by either 'key' or 'value'");
  bool case_sensitive = bool_arg(b[0], false);
  std::vector<std::pair<Value, Value>> keyed;
  for (const auto& [k, v] : args[0].as_map()) {
    Value key = by_value ? v : k;
    if (!case_sensitive && key.is_string()) key = Value::string(text::to_lower(key.as_string()));
    keyed.emplace_back(std::move(key), Value::list({k, v}));
  }
  if (auto e = sort_values(keyed, bool_arg(b[2], false))) return *e;
  std::vector<Value> pairs;
  for (auto& [key, pair] : keyed) pairs.push_back(std::move(pair));
  return Value::list(std::move(pairs));
}

Result<Value> filter_items(Renderer&, const CallArgs& args) {
  if (!only_leading_args(args, 1)) return Error(ErrorCategory::TooManyArguments);
  const Value& v = args[0];
  if (v.is_undefined()) {
    if (args.strict_undefined() && !v.marked()) return Error(ErrorCategory::UndefinedValue);
    return Value::list({});
  }
  if (!v.is_map()) return Error(ErrorCategory::InvalidOperation, std::string("items needs a map, not ") + value_kind_name(v));
  std::vector<Value> pairs;
  pairs.reserve(v.as_map().size());
  for (const auto& [key, value] : v.as_map()) pairs.push_back(Value::list({key, value}));
  return Value::list(std::move(pairs));
}

Result<Value> filter_unique(Renderer& r, const CallArgs& args) {
  BoundArgs b;
  if (auto e = bind_args(args, 1, {"case_sensitive", "attribute"}, b)) return *e;
  std::vector<Value> items;
  if (auto e = iterate(args, args[0], items)) return *e;
  // Keys already seen, by hash: lists and maps (which have none) share one
  // bucket and are compared with all of it.
  std::vector<Value> kept;
  std::unordered_multimap<size_t, Value> seen;
  for (Value& item : items) {
    Value key = sort_key(r, item, b[1], bool_arg(b[0], false));
    size_t hash = is_key_value(key) ? hash_key(key) : 0;
    auto [first, last] = seen.equal_range(hash);
    if (std::any_of(first, last, [&](const auto& entry) { return entry.second == key; })) continue;
    seen.emplace(hash, std::move(key));
    kept.push_back(std::move(item));
  }
  return Value::list(std::move(kept));
}

Result<Value> filter_min_or_max(Renderer& r, const CallArgs& args, bool want_max) {
  BoundArgs b;
  if (auto e = bind_args(args, 1, {"case_sensitive", "attribute"}, b)) return *e;
  std::vector<Value> items;
  if (auto e = iterate(args, args[0], items)) return *e;
  if (items.empty()) return Value();
  size_t best = 0;
  Value best_key = sort_key(r, items[0], b[1], bool_arg(b[0], false));
  for (size_t i = 1; i < items.size(); ++i) {
    Value key = sort_key(r, items[i], b[1], bool_arg(b[0], false));
    int order;
    if (!compare_values(key, best_key, order))
      return Error(ErrorCategory::InvalidOperation, "cannot compare the values");
    if (order == (want_max ? 1 : -1)) {
      best = i;
      best_key = std::move(key);
    }
  }
  return items[best];
}

Result<Value> filter_min(Renderer& r, const CallArgs& args) { return filter_min_or_max(r, args, false); }
Result<Value> filter_max(Renderer& r, const CallArgs& args) { return filter_min_or_max(r, args, true); }

Result<Value> filter_sum(Renderer& r, const CallArgs& args) {
  BoundArgs b;
  if (auto e = bind_args(args, 1, {"attribute", "start"}, b)) return *e;
  std::vector<Value> items;
  if (auto e = iterate(args, args[0], items)) return *e;
  Value total = b[1] ? *b[1] : Value::integer(0);
  for (const Value& raw : items) {
    Value item = b[0] && b[0]->is_string() ? r.get_path(raw, b[0]->as_string()) : raw;
    if (total.is_int() && item.is_int()) {
      int64_t s;
      if (__builtin_add_overflow(total.as_int(), item.as_int(), &s))
        return Error(ErrorCategory::InvalidOperation, "integer overflow");
      total = Value::integer(s);
    } else if (total.is_number() && item.is_number()) {
      total = Value::number(*total.to_number() + *item.to_number());
    } else {
      if (item.is_undefined()) return Error(ErrorCategory::UndefinedValue);
      return Error(ErrorCategory::InvalidOperation,
                   std::string("cannot add a value of type ") + value_kind_name(item) + " to a sum");
    }
  }
  return total;
}

Result<Value> filter_batch(Renderer&, const CallArgs& args) {
  BoundArgs b;
  if (auto e = bind_args(args, 1, {"linecount", "fill_with"}, b)) return *e;
  if (!b[0]) return Error(ErrorCategory::MissingArgument, "batch needs a line count");
  int64_t size;
  if (auto e = int_arg(b[0], 1, size)) return *e;
  if (size <= 0 || size > (int64_t{1} << 20))
    return Error(ErrorCategory::InvalidOperation, "batch size must be between 1 and 1048576");
  std::vector<Value> items;
  if (auto e = iterate(args, args[0], items)) return *e;
  std::vector<Value> batches, current;
  for (Value& item : items) {
    current.push_back(std::move(item));
    if (static_cast<int64_t>(current.size()) == size) batches.push_back(Value::list(std::move(current))), current.clear();
  }
  if (!current.empty()) {
    if (b[1] && !b[1]->is_none())
      while (static_cast<int64_t>(current.size()) < size) current.push_back(*b[1]);
    batches.push_back(Value::list(std::move(current)));
  }
  return Value::list(std::move(batches));
}

Result<Value> filter_attr(Renderer& r, const CallArgs& args) {
  BoundArgs b;
  if (auto e = bind_args(args, 1, {"name"}, b)) return *e;
  if (!b[0] || !b[0]->is_string()) return Error(ErrorCategory::MissingArgument, "attr needs an attribute name");
  if (args[0].is_undefined()) return Error(ErrorCategory::UndefinedValue);
  if (!args[0].is_map()) return Value();
  const Value* found = args[0].as_map().find(b[0]->as_string());
  return found ? *found : Value();
}

// ---- filters and tests applied to each element

// `map(attribute='x', default=d)` or `map('filter', args...)`.
Result<Value> filter_map(Renderer& r, const CallArgs& args) {
  std::vector<Value> items;
  if (auto e = iterate(args, args[0], items)) return *e;
  const Value* attribute = args.keyword("attribute");
  if (attribute) {
    if (const KeywordArg* kw = args.unexpected_keyword({"attribute", "default"}))
      return Error(ErrorCategory::TooManyArguments, "unexpected keyword argument '" + std::string(kw->name) + "'");
    if (args.count() > 1) return Error(ErrorCategory::TooManyArguments);
    const Value* fallback = args.keyword("default");
    TextArg path(args, *attribute);
    for (Value& item : items) {
      item = r.get_path(item, path.view());
      if (item.is_undefined() && fallback) item = *fallback;
    }
    return Value::list(std::move(items));
  }
  if (args.count() < 2 || !args[1].is_string())
    return Error(ErrorCategory::MissingArgument, "map needs a filter name or an attribute");
  std::string_view name = args[1].as_string();
  std::vector<Value> call(args.positional().begin() + 1, args.positional().end());
  for (Value& item : items) {
    call[0] = item;
    Result<Value> mapped = r.call_filter(name, call, args.keywords());
    if (!mapped) return std::move(mapped.error());
    item = std::move(mapped.value());
  }
  return Value::list(std::move(items));
}

// select / reject / selectattr / rejectattr.
Result<Value> select_items(Renderer& r, const CallArgs& args, bool by_attribute, bool keep_when) {
  if (!args.keywords().empty()) return Error(ErrorCategory::TooManyArguments);
  std::vector<Value> items;
  if (auto e = iterate(args, args[0], items)) return *e;
  size_t next = 1;
  std::string_view attribute;
  if (by_attribute) {
    if (args.count() < 2 || !args[1].is_string())
      return Error(ErrorCategory::MissingArgument, "an attribute name is needed");
    attribute = args[1].as_string();
    next = 2;
  }
  bool has_test = args.count() > next;
  if (has_test && !args[next].is_string()) return Error(ErrorCategory::InvalidOperation, "the test name must be a string");
  std::vector<Value> call;
  if (has_test) {
    call.push_back(Value());
    call.insert(call.end(), args.positional().begin() + static_cast<ptrdiff_t>(next) + 1, args.positional().end());
  }
  std::vector<Value> kept;
  for (Value& item : items) {
    Value subject = by_attribute ? r.get_path(item, attribute) : item;
    bool passes;
    if (has_test) {
      call[0] = subject;
      Result<Value> answer = r.call_test(args[next].as_string(), call);
      if (!answer) return std::move(answer.error());
      passes = answer.value().is_true();
    } else {
      if (subject.is_undefined() && args.strict_undefined()) return Error(ErrorCategory::UndefinedValue);
      passes = subject.is_true();
    }
    if (passes == keep_when) kept.push_back(std::move(item));
  }
  return Value::list(std::move(kept));
}

Result<Value> filter_select(Renderer& r, const CallArgs& args) { return select_items(r, args, false, true); }
Result<Value> filter_reject(Renderer& r, const CallArgs& args) { return select_items(r, args, false, false); }
Result<Value> filter_selectattr(Renderer& r, const CallArgs& args) { return select_items(r, args, true, true); }
Result<Value> filter_rejectattr(Renderer& r, const CallArgs& args) { return select_items(r, args, true, false); }

// ---- JSON

void append_json_string(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      // Markup-safe: these never end a script or an attribute.
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      case '\'': out += "\\u0027"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

bool write_json(const Value& v, std::string& out, int64_t indent, uint32_t depth, Error& error) {
  if (depth > kMaxValueDepth) {
    error = too_deep();
    return false;
  }
  auto newline = [&](uint32_t level) {
    if (indent < 0) return;
    out.push_back('\n');
    out.append(static_cast<size_t>(indent) * level, ' ');
  };
  switch (v.kind()) {
    case Value::Kind::None: out += "null"; return true;
    case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; return true;
    case Value::Kind::Int: text::append_int(out, v.as_int()); return true;
    case Value::Kind::Float:
      if (!std::isfinite(v.as_float())) {
        out += std::isnan(v.as_float()) ? "NaN" : v.as_float() > 0 ? "Infinity" : "-Infinity";
      } else {
        text::append_float(out, v.as_float());
      }
      return true;
    case Value::Kind::String: append_json_string(out, v.as_string()); return true;
    case Value::Kind::List: {
      const auto& items = v.as_list();
      out.push_back('[');
      for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += indent < 0 ? ", " : ",";
        newline(depth + 1);
        if (!write_json(items[i], out, indent, depth + 1, error)) return false;
      }
      if (!items.empty()) newline(depth);
      out.push_back(']');
      return true;
    }
    case Value::Kind::Map: {
      const ValueMap& map = v.as_map();
      out.push_back('{');
      size_t i = 0;
      for (const auto& [key, value] : map) {
        if (i++ > 0) out += indent < 0 ? ", " : ",";
        newline(depth + 1);
        std::string key_text;
        if (key.is_string()) key_text = key.as_string();
        else if (key.is_none()) key_text = "null";
        else key.append_text(key_text);
        append_json_string(out, key_text);
        out += ": ";
        if (!write_json(value, out, indent, depth + 1, error)) return false;
      }
      if (!map.empty()) newline(depth);
      out.push_back('}');
      return true;
    }
    default:
      error = Error(ErrorCategory::ValueNotSerialisable,
                    std::string("a value of type ") + value_kind_name(v) + " cannot be written as JSON");
      return false;
  }
}

Result<Value> filter_tojson(Renderer&, const CallArgs& args) {
  BoundArgs b;
  if (auto e = bind_args(args, 1, {"indent"}, b)) return *e;
  int64_t indent;
  if (auto e = int_arg(b[0], -1, indent)) return *e;
  if (args[0].is_undefined()) return Error(ErrorCategory::UndefinedValue);
  std::string out;
  Error error;
  if (!write_json(args[0], out, std::min<int64_t>(indent, 1 << 10), 0, error)) return error;
  return Value::safe_string(std::move(out));
}

// ---- more text filters

// `truncate(length=255, killwords=false, end='...', leeway=5)`: a text
// longer than length + leeway characters is cut to `length` with `end`,
// at a word boundary unless killwords.
Result<Value> filter_truncate(Renderer&, const CallArgs& args) {
  BoundArgs b;
  if (auto e = bind_args(args, 1, {"length", "killwords", "end", "leeway"}, b)) return *e;
  TextArg s(args, args[0]);
  if (!s.ok()) return s.error();
  int64_t length, leeway;
  if (auto e = int_arg(b[0], 255, length)) return *e;
  if (auto e = int_arg(b[3], 5, leeway)) return *e;
  std::string end = "...";
  if (b[2]) {
    TextArg given(args, *b[2]);
    if (!given.ok()) return given.error();
    end = given.view();
  }
  int64_t end_length = static_cast<int64_t>(text::char_count(end));
  if (length < end_length) return Error(ErrorCategory::InvalidOperation, "truncate length is shorter than its end");
  if (leeway < 0) return Error(ErrorCategory::InvalidOperation, "truncate leeway must not be negative");
  std::string_view in = s.view();
  int64_t count = static_cast<int64_t>(text::char_count(in));
  if (count <= length || count - length <= leeway) return args[0].is_string() ? args[0] : Value::from_text(in);
  // The first length - len(end) characters.
  size_t cut = 0;
  for (int64_t n = length - end_length; n > 0; --n) cut += text::next_char(in, cut).size();
  std::string_view kept = in.substr(0, cut);
  if (!bool_arg(b[1], false)) {
    size_t space = kept.rfind(' ');
    if (space != std::string_view::npos) kept = kept.substr(0, space);
  }
  return Value::string(std::string(kept) + end);
}

// `wordwrap(width=79, break_long_words=true, wrapstring='\n')`: each line
// filled with whole words up to width characters; a word longer than a
// line is split when break_long_words. Whitespace where a line breaks is
// dropped; hyphens are not break points.
Result<Value> filter_wordwrap(Renderer&, const CallArgs& args) {
  BoundArgs b;
  if (auto e = bind_args(args, 1, {"width", "break_long_words", "wrapstring", "break_on_hyphens"}, b)) return *e;
  TextArg s(args, args[0]);
  if (!s.ok()) return s.error();
  int64_t width;
  if (auto e = int_arg(b[0], 79, width)) return *e;
  if (width <= 0) return Error(ErrorCategory::InvalidOperation, "wordwrap width must be positive");
  bool break_long = bool_arg(b[1], true);
  std::string wrap = "\n";
  if (b[2]) {
    TextArg given(args, *b[2]);
    if (!given.ok()) return given.error();
    wrap = given.view();
  }
  const size_t w = static_cast<size_t>(width);
  auto is_blank = [](std::string_view chunk) { return chunk.find_first_not_of(" \t\v\f") == std::string_view::npos; };
  std::string out;
  std::string_view in = s.view();
  bool first_line = true;
  for (size_t pos = 0; pos <= in.size();) {
    size_t nl = in.find('\n', pos);
    if (nl == std::string_view::npos) nl = in.size();
    std::string_view line = in.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = nl + 1;
    if (nl == in.size() && line.empty() && !first_line) break;  // a final line break ends the last line
    if (!first_line) out += wrap;
    first_line = false;
    // Chunks: runs of blanks and runs of the rest, each with its length in characters.
    std::vector<std::pair<std::string_view, size_t>> chunks;
    for (size_t i = 0; i < line.size();) {
      bool blank = line[i] == ' ' || line[i] == '\t' || line[i] == '\v' || line[i] == '\f';
      size_t j = i;
      size_t chars = 0;
      while (j < line.size() && (line[j] == ' ' || line[j] == '\t' || line[j] == '\v' || line[j] == '\f') == blank) {
        j += text::next_char(line, j).size();
        ++chars;
      }
      chunks.emplace_back(line.substr(i, j - i), chars);
      i = j;
    }
    std::reverse(chunks.begin(), chunks.end());  // taken from the back
    bool first_row = true;
    while (!chunks.empty()) {
      if (!first_row && is_blank(chunks.back().first)) chunks.pop_back();
      std::vector<std::string_view> row;
      size_t used = 0;
      while (!chunks.empty() && used + chunks.back().second <= w) {
        used += chunks.back().second;
        row.push_back(chunks.back().first);
        chunks.pop_back();
      }
      if (!chunks.empty() && chunks.back().second > w) {
        auto& [chunk, chars] = chunks.back();
        if (break_long) {
          size_t take = std::max<size_t>(w - used, 1), bytes = 0;
          for (size_t k = 0; k < take; ++k) bytes += text::next_char(chunk, bytes).size();
          row.push_back(chunk.substr(0, bytes));
          chunk.remove_prefix(bytes);
          chars -= take;
        } else if (row.empty()) {
          row.push_back(chunk);
          chunks.pop_back();
        }
      }
      if (!row.empty() && is_blank(row.back())) row.pop_back();
      if (!row.empty()) {
        if (!first_row) out += wrap;
        for (std::string_view piece : row) out += piece;
        first_row = false;
      }
    }
  }
  return string_like(args[0], std::move(out));
}

// The widest field and the longest precision `format` takes.
constexpr int64_t kMaxFormatField = 1 << 16;

// One printf-style conversion of `format`.
struct Conversion {
  std::string flags;
  int64_t width = -1;
  int64_t precision = -1;
  char type = 's';
};

std::optional<Error> convert_one(const Conversion& c, const Value& v, std::string& out) {
  std::string directive = "%" + c.flags;
  if (c.width >= 0) directive += std::to_string(c.width);
  if (c.precision >= 0) directive += "." + std::to_string(c.precision);
  // Printed at its full length: width and precision are bounded, but a
  // wide number or a long fraction is still far longer than any fixed buffer.
  auto put = [&](auto value, const char* length_modifier) {
    std::string full = directive + length_modifier + c.type;
    int n = std::snprintf(nullptr, 0, full.c_str(), value);
    if (n <= 0) return;
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(n) + 1);
    std::snprintf(out.data() + at, static_cast<size_t>(n) + 1, full.c_str(), value);
    out.resize(at + static_cast<size_t>(n));
  };
  switch (c.type) {
    case 's': case 'r': {
      if (v.is_undefined()) return Error(ErrorCategory::UndefinedValue);
      std::string printed;
      if (!append_printed(v, printed)) return too_deep();
      if (c.precision >= 0 && text::char_count(printed) > static_cast<size_t>(c.precision)) {
        size_t bytes = 0;
        for (int64_t k = 0; k < c.precision; ++k) bytes += text::next_char(printed, bytes).size();
        printed.resize(bytes);
      }
      size_t count = text::char_count(printed);
      size_t pad = c.width > 0 && static_cast<size_t>(c.width) > count ? static_cast<size_t>(c.width) - count : 0;
      bool left = c.flags.find('-') != std::string::npos;
      if (!left) out.append(pad, ' ');
      out += printed;
      if (left) out.append(pad, ' ');
      return std::nullopt;
    }
    case 'd': case 'i': case 'x': case 'X': case 'o': case 'c': {
      int64_t i;
      if (v.is_int()) i = v.as_int();
      else if (v.is_bool()) i = v.as_bool() ? 1 : 0;
      else if (v.is_float() && c.type != 'x' && c.type != 'X' && c.type != 'o' && std::isfinite(v.as_float()) &&
               std::fabs(v.as_float()) < 9.2e18)
        i = static_cast<int64_t>(v.as_float());
      else if (v.is_undefined()) return Error(ErrorCategory::UndefinedValue);
      else
        return Error(ErrorCategory::InvalidOperation,
                     std::string("%") + c.type + " format needs an integer, not " + value_kind_name(v));
      if (c.type == 'c') {
        if (i < 0 || i > 0x10FFFF) return Error(ErrorCategory::InvalidOperation, "%c argument out of range");
        std::string ch;
        utf8::append(ch, static_cast<uint32_t>(i));
        out += ch;
        return std::nullopt;
      }
      if (c.type == 'i') {
        Conversion d = c;
        d.type = 'd';
        return convert_one(d, v, out);
      }
      if (c.type != 'd' && i < 0) {
        // Python prints a negative hexadecimal or octal number with a sign.
        out += '-';
        put(static_cast<unsigned long long>(0ULL - static_cast<unsigned long long>(i)), "ll");
        return std::nullopt;
      }
      if (c.type == 'd') put(static_cast<long long>(i), "ll");
      else put(static_cast<unsigned long long>(i), "ll");
      return std::nullopt;
    }
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': {
      std::optional<double> d = v.is_bool() ? std::optional<double>(v.as_bool() ? 1.0 : 0.0) : v.to_number();
      if (!d) {
        if (v.is_undefined()) return Error(ErrorCategory::UndefinedValue);
        return Error(ErrorCategory::InvalidOperation,
                     std::string("%") + c.type + " format needs a number, not " + value_kind_name(v));
      }
      put(*d, "");
      return std::nullopt;
    }
    default:
      return Error(ErrorCategory::InvalidOperation, std::string("unsupported format character '") + c.type + "'");
  }
}

// `format(args...)`: printf-style conversions of the text with the
// positional arguments in turn (%s %d %i %f %e %g %x %o %c and %%, with
// flags, width and precision).
Result<Value> filter_format(Renderer&, const CallArgs& args) {
  if (!args.keywords().empty())
    return Error(ErrorCategory::TooManyArguments, "format takes positional arguments only");
  TextArg s(args, args[0]);
  if (!s.ok()) return s.error();
  std::string_view f = s.view();
  std::string out;
  size_t next = 1;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') {
      out += f[i];
      continue;
    }
    if (++i >= f.size()) return Error(ErrorCategory::InvalidOperation, "incomplete format");
    if (f[i] == '%') {
      out += '%';
      continue;
    }
    Conversion c;
    while (i < f.size() && std::strchr("-+ #0", f[i])) c.flags += f[i++];
    // Widths and precisions past the bound are refused, not cut down: a
    // silently shorter field would be a wrong answer.
    bool too_wide = false;
    auto number = [&](int64_t& n) {
      if (i >= f.size() || !std::isdigit(static_cast<unsigned char>(f[i]))) return;
      n = 0;
      while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i]))) {
        n = n * 10 + (f[i++] - '0');
        if (n > kMaxFormatField) {
          too_wide = true;
          n = kMaxFormatField;
        }
      }
    };
    number(c.width);
    if (i < f.size() && f[i] == '.') {
      ++i;
      c.precision = 0;
      number(c.precision);
    }
    if (too_wide)
      return Error(ErrorCategory::InvalidOperation,
                   "format width or precision is larger than " + std::to_string(kMaxFormatField));
    if (i >= f.size()) return Error(ErrorCategory::InvalidOperation, "incomplete format");
    c.type = f[i];
    if (next >= args.count()) return Error(ErrorCategory::MissingArgument, "not enough arguments for format string");
    if (auto e = convert_one(c, args[next++], out)) return *e;
    if (out.size() > kMaxTextBytes) return Error(ErrorCategory::InvalidOperation, "format result is too large");
  }
  if (next < args.count())
    return Error(ErrorCategory::TooManyArguments, "not all arguments converted during string formatting");
  return string_like(args[0], std::move(out));
}

// `striptags`: markup tags and comments removed, the common entities
// decoded and runs of whitespace joined into one space.
Result<Value> filter_striptags(Renderer&, const CallArgs& args) {
  if (!only_leading_args(args, 1)) return Error(ErrorCategory::TooManyArguments);
  TextArg s(args, args[0]);
  if (!s.ok()) return s.error();
  std::string_view in = s.view();
  std::string bare;
  for (size_t i = 0; i < in.size();) {
    if (in.compare(i, 4, "<!--") == 0) {
      size_t end = in.find("-->", i + 4);
      if (end != std::string_view::npos) {
        i = end + 3;
        continue;
      }
    } else if (in[i] == '<') {
      size_t end = in.find('>', i + 1);
      if (end != std::string_view::npos) {
        i = end + 1;
        continue;
      }
    }
    bare += in[i++];
  }
  static const std::pair<std::string_view, std::string_view> kEntities[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
  std::string decoded;
  for (size_t i = 0; i < bare.size();) {
    size_t semi = bare[i] == '&' ? bare.find(';', i + 1) : std::string::npos;
    if (semi != std::string::npos && semi - i <= 10) {
      std::string_view name(bare.data() + i + 1, semi - i - 1);
      std::optional<int64_t> code;
      if (name.starts_with("#x") || name.starts_with("#X")) code = text::parse_int(name.substr(2), 16);
      else if (name.starts_with("#")) code = text::parse_int(name.substr(1), 10);
      if (code && *code > 0 && *code <= 0x10FFFF && !(*code >= 0xD800 && *code <= 0xDFFF)) {
        utf8::append(decoded, static_cast<uint32_t>(*code));
        i = semi + 1;
        continue;
      }
      bool known = false;
      for (const auto& [entity, text] : kEntities) {
        if (name == entity) {
          decoded += text;
          known = true;
          break;
        }
      }
      if (known) {
        i = semi + 1;
        continue;
      }
    }
    decoded += bare[i++];
  }
  std::string out;
  for (size_t i = 0; i < decoded.size();) {
    std::string_view c = text::next_char(decoded, i);
    char32_t cp = static_cast<unsigned char>(c[0]);
    size_t at = 0;
    if (c.size() > 1 && !utf8::decode(c, at, &cp)) cp = 0;
    if (text::is_space(cp)) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
    i += c.size();
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return Value::string(std::move(out));
}

// Percent-encoding: unreserved ASCII stays; in a query string a space is a
// '+' and '/' is encoded, elsewhere '/' stays.
void url_quote(std::string& out, std::string_view s, bool for_query) {
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~' || (c == '/' && !for_query)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && for_query) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

// `urlencode`: a text quoted for a URL path, or a map (or a list of pairs)
// as a query string.
Result<Value> filter_urlencode(Renderer&, const CallArgs& args) {
  if (!only_leading_args(args, 1)) return Error(ErrorCategory::TooManyArguments);
  const Value& v = args[0];
  std::vector<std::pair<Value, Value>> pairs;
  if (v.is_map()) {
    for (const auto& [key, value] : v.as_map()) pairs.emplace_back(key, value);
  } else if (v.is_list()) {
    for (const Value& item : v.as_list()) {
      if (!item.is_list() || item.as_list().size() != 2)
        return Error(ErrorCategory::InvalidOperation, "urlencode needs a map or a list of pairs");
      pairs.emplace_back(item.as_list()[0], item.as_list()[1]);
    }
  } else {
    TextArg s(args, v);
    if (!s.ok()) return s.error();
    std::string out;
    url_quote(out, s.view(), false);
    return Value::string(std::move(out));
  }
  std::string out;
  for (const auto& [key, value] : pairs) {
    TextArg k(args, key), x(args, value);
    if (!k.ok() || !x.ok()) return k.error();
    if (!out.empty()) out += '&';
    url_quote(out, k.view(), true);
    out += '=';
    url_quote(out, x.view(), true);
  }
  return Value::string(std::move(out));
}

// `filesizeformat(binary=false)`: a byte count in kB, MB, ... (or KiB,
// MiB, ... with powers of 1024) with one decimal.
Result<Value> filter_filesizeformat(Renderer&, const CallArgs& args) {
  BoundArgs b;
  if (auto e = bind_args(args, 1, {"binary"}, b)) return *e;
  const Value& v = args[0];
  std::optional<double> bytes = v.to_number();
  if (!bytes && v.is_string()) bytes = text::parse_float(text::trim(v.as_string()));
  if (!bytes) {
    if (v.is_undefined()) return Error(ErrorCategory::UndefinedValue);
    return Error(ErrorCategory::InvalidOperation, std::string("filesizeformat needs a number, not ") + value_kind_name(v));
  }
  bool binary = bool_arg(b[0], false);
  const double base = binary ? 1024 : 1000;
  static const char* const kDecimal[] = {"kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
  static const char* const kBinary[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"};
  double n = *bytes;
  if (n == 1) return Value::string("1 Byte");
  if (n < base) {
    std::string out;
    text::append_int(out, std::isfinite(n) && std::fabs(n) < 9.2e18 ? static_cast<int64_t>(n) : 0);
    return Value::string(out + " Bytes");
  }
  double unit = base;
  size_t i = 0;
  for (; i < 8; ++i) {
    unit *= base;
    if (n < unit || i == 7) break;
  }
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.1f %s", base * n / unit, binary ? kBinary[i] : kDecimal[i]);
  return Value::string(buffer);
}

// `forceescape`: HTML escaping even of a text already marked safe.
Result<Value> filter_forceescape(Renderer&, const CallArgs& args) {
  if (!only_leading_args(args, 1)) return Error(ErrorCategory::TooManyArguments);
  TextArg s(args, args[0]);
  if (!s.ok()) return s.error();
  std::string out;
  text::append_html_escaped(out, s.view());
  return Value::safe_string(std::move(out));
}

// `xmlattr(autospace=true)`: a map as escaped XML attributes, leaving out
// none and undefined values.
Result<Value> filter_xmlattr(Renderer&, const CallArgs& args) {
  BoundArgs b;
  if (auto e = bind_args(args, 1, {"autospace"}, b)) return *e;
  if (!args[0].is_map()) {
    if (args[0].is_undefined()) return Error(ErrorCategory::UndefinedValue);
    return Error(ErrorCategory::InvalidOperation, std::string("xmlattr needs a map, not ") + value_kind_name(args[0]));
  }
  std::string out;
  for (const auto& [key, value] : args[0].as_map()) {
    if (value.is_none() || value.is_undefined()) continue;
    std::string name = key.to_text();
    if (name.empty() || name.find_first_of(" \t\n\f/>=") != std::string::npos)
      return Error(ErrorCategory::InvalidOperation, "invalid character in attribute name '" + name + "'");
    std::string printed;
    if (!append_printed(value, printed)) return too_deep();
    if (!out.empty()) out += ' ';
    text::append_html_escaped(out, name);
    out += "=\"";
    if (value.is_safe()) out += printed;
    else text::append_html_escaped(out, printed);
    out += '"';
  }
  if (!out.empty() && bool_arg(b[0], true)) out.insert(out.begin(), ' ');
  return Value::safe_string(std::move(out));
}

// ---- more list filters

// `slice(slices, fill_with=none)`: the items in that many columns, the
// first ones one longer when they do not divide evenly; the shorter ones
// padded with fill_with when given.
Result<Value> filter_slice(Renderer&, const CallArgs& args) {
  BoundArgs b;
  if (auto e = bind_args(args, 1, {"slices", "fill_with"}, b)) return *e;
  if (!b[0]) return Error(ErrorCategory::MissingArgument, "slice needs a number of slices");
  int64_t slices;
  if (auto e = int_arg(b[0], 1, slices)) return *e;
  if (slices <= 0 || slices > (int64_t{1} << 20))
    return Error(ErrorCategory::InvalidOperation, "slice count must be between 1 and 1048576");
  std::vector<Value> items;
  if (auto e = iterate(args, args[0], items)) return *e;
  size_t n = static_cast<size_t>(slices);
  size_t per = items.size() / n, extra = items.size() % n;
  bool fill = b[1] && !b[1]->is_none();
  std::vector<Value> out;
  out.reserve(n);
  size_t pos = 0;
  for (size_t k = 0; k < n; ++k) {
    size_t take = per + (k < extra ? 1 : 0);
    std::vector<Value> column(items.begin() + static_cast<ptrdiff_t>(pos),
                              items.begin() + static_cast<ptrdiff_t>(pos + take));
    pos += take;
    if (fill && k >= extra) column.push_back(*b[1]);
    out.push_back(Value::list(std::move(column)));
  }
  return Value::list(std::move(out));
}

// `groupby(attribute, default=none, case_sensitive=false)`: the items
// sorted and grouped by an attribute, as (grouper, list) pairs that also
// answer `.grouper` and `.list`.
Result<Value> filter_groupby(Renderer& r, const CallArgs& args) {
  BoundArgs b;
  if (auto e = bind_args(args, 1, {"attribute", "default", "case_sensitive"}, b)) return *e;
  if (!b[0] || !(b[0]->is_string() || b[0]->is_int()))
    return Error(ErrorCategory::MissingArgument, "groupby needs an attribute");
  std::vector<Value> items;
  if (auto e = iterate(args, args[0], items)) return *e;
  std::string path = b[0]->to_text();
  bool case_sensitive = bool_arg(b[2], false);
  std::vector<std::pair<Value, Value>> keyed;
  keyed.reserve(items.size());
  for (Value& item : items) {
    Value key = r.get_path(item, path);
    if (key.is_undefined() && b[1]) key = *b[1];
    if (key.is_undefined()) return Error(ErrorCategory::UndefinedValue, "an item has no attribute '" + path + "'");
    keyed.emplace_back(!case_sensitive && key.is_string() ? Value::string(text::to_lower(key.as_string())) : key,
                       std::move(item));
  }
  if (auto e = sort_values(keyed, false)) return *e;
  std::vector<Value> groups;
  for (size_t i = 0; i < keyed.size();) {
    size_t j = i;
    std::vector<Value> members;
    bool equal = true;
    while (j < keyed.size() && equal) {
      members.push_back(keyed[j].second);
      ++j;
      if (j < keyed.size() && !values_equal(keyed[i].first, keyed[j].first, equal)) return too_deep();
    }
    // The grouper is the first member's own key, not its lower-cased form.
    Value grouper = r.get_path(members.front(), path);
    if (grouper.is_undefined() && b[1]) grouper = *b[1];
    groups.push_back(detail::make_group_pair(std::move(grouper), Value::list(std::move(members))));
    i = j;
  }
  return Value::list(std::move(groups));
}

struct FilterEntry {
  std::string_view name;
  BuiltinFn fn;
  SubjectFn subject = nullptr;
  ItemsFn items = nullptr;
};

constexpr FilterEntry kFilters[] = {
    {"abs", filter_abs},
    {"attr", filter_attr},
    {"batch", filter_batch},
    {"capitalize", case_filter<text::ascii_capitalize, text::capitalize>, ascii_subject<text::ascii_capitalize>},
    {"center", filter_center},
    {"count", filter_length},
    {"d", filter_default, default_subject},
    {"default", filter_default, default_subject},
    {"dictsort", filter_dictsort},
    {"e", filter_escape},
    {"escape", filter_escape},
    {"filesizeformat", filter_filesizeformat},
    {"first", filter_first},
    {"float", filter_float},
    {"forceescape", filter_forceescape},
    {"format", filter_format},
    {"groupby", filter_groupby},
    {"indent", filter_indent},
    {"int", filter_int},
    {"items", filter_items},
    {"join", filter_join, join_subject, join_items},
    {"last", filter_last},
    {"length", filter_length},
    {"list", filter_list},
    {"lower", case_filter<text::ascii_to_lower, text::to_lower>, ascii_subject<text::ascii_to_lower>},
    {"map", filter_map},
    {"max", filter_max},
    {"min", filter_min},
    {"reject", filter_reject},
    {"rejectattr", filter_rejectattr},
    {"replace", filter_replace, replace_subject},
    {"reverse", filter_reverse},
    {"round", filter_round},
    {"safe", filter_safe},
    {"select", filter_select},
    {"selectattr", filter_selectattr},
    {"slice", filter_slice},
    {"sort", filter_sort},
    {"string", filter_string, string_subject},
    {"striptags", filter_striptags},
    {"sum", filter_sum},
    {"title", case_filter<text::ascii_title, text::title>, ascii_subject<text::ascii_title>},
    {"tojson", filter_tojson},
    {"trim", filter_trim, trim_subject},
    {"truncate", filter_truncate},
    {"unique", filter_unique},
    {"upper", case_filter<text::ascii_to_upper, text::to_upper>, ascii_subject<text::ascii_to_upper>},
    {"urlencode", filter_urlencode},
    {"wordcount", filter_wordcount},
    {"wordwrap", filter_wordwrap},
    {"xmlattr", filter_xmlattr},
};

const FilterEntry* find_filter_entry(std::string_view name) {
  auto it = std::lower_bound(std::begin(kFilters), std::end(kFilters), name,
                             [](const FilterEntry& e, std::string_view n) { return e.name < n; });
  return it != std::end(kFilters) && it->name == name ? it : nullptr;
}

}  // namespace

BuiltinFn find_builtin_filter(std::string_view name) {
  const FilterEntry* entry = find_filter_entry(name);
  return entry ? entry->fn : nullptr;
}

SubjectFn find_subject_filter(std::string_view name) {
  const FilterEntry* entry = find_filter_entry(name);
  return entry ? entry->subject : nullptr;
}

ItemsFn find_items_filter(std::string_view name) {
  const FilterEntry* entry = find_filter_entry(name);
  return entry ? entry->items : nullptr;
}

}  // namespace zemlor::template_engine
