// Text filters: case changes, trimming, replacing, centring, counting,
// indenting, truncating, wrapping, printf-style formatting and `string`.
#include "core/template_engine/internal/filters_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/template_engine/internal/engine_text.h"
#include "core/template_engine/internal/value_internal.h"
#include "core/unicode/unicode.h"

namespace zemlor::template_engine::filters {

namespace {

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

}  // namespace

// The case filters, each in its general form and its form for a subject.
Result<Value> filter_capitalize(Renderer& r, const CallArgs& args) {
  return case_filter<text::ascii_capitalize, text::capitalize>(r, args);
}
bool capitalize_subject(Renderer& r, Value& subject, std::span<const Value> args) {
  return ascii_subject<text::ascii_capitalize>(r, subject, args);
}
Result<Value> filter_lower(Renderer& r, const CallArgs& args) {
  return case_filter<text::ascii_to_lower, text::to_lower>(r, args);
}
bool lower_subject(Renderer& r, Value& subject, std::span<const Value> args) {
  return ascii_subject<text::ascii_to_lower>(r, subject, args);
}
Result<Value> filter_title(Renderer& r, const CallArgs& args) {
  return case_filter<text::ascii_title, text::title>(r, args);
}
bool title_subject(Renderer& r, Value& subject, std::span<const Value> args) {
  return ascii_subject<text::ascii_title>(r, subject, args);
}
Result<Value> filter_upper(Renderer& r, const CallArgs& args) {
  return case_filter<text::ascii_to_upper, text::to_upper>(r, args);
}
bool upper_subject(Renderer& r, Value& subject, std::span<const Value> args) {
  return ascii_subject<text::ascii_to_upper>(r, subject, args);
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

namespace {

// Replaces the first `count` matches of a non-empty `old` (all of them when
// `count` is negative) in a string, keeping its safe mark; in the string's
// own bytes when it holds them alone and the lengths agree. False, with the
// subject unchanged, when the result would outgrow kMaxTextBytes.
bool replace_matches(Value& subject, std::string_view old, std::string_view replacement, int64_t count) {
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
    return true;
  }
  const text::TextSearch search(old);
  auto next_hit = [&](size_t from) -> size_t {
    if (old.size() == 1) {
      const void* p = from < in.size() ? std::memchr(in.data() + from, old[0], in.size() - from) : nullptr;
      return p ? static_cast<const char*>(p) - in.data() : std::string_view::npos;
    }
    return search.find(in, from);
  };
  if (old.size() == replacement.size()) {
    if (char* own = detail::unique_text(subject)) {
      for (size_t hit = next_hit(0), n = 0; hit != std::string_view::npos && (count < 0 || n < static_cast<size_t>(count));
           hit = next_hit(hit + old.size()), ++n)
        std::memcpy(own + hit, replacement.data(), replacement.size());
      return true;
    }
  }
  // Count the matches first, so the result is written once at its size.
  size_t matches = 0;
  for (size_t hit = next_hit(0); hit != std::string_view::npos && (count < 0 || matches < static_cast<size_t>(count));
       hit = next_hit(hit + old.size()))
    ++matches;
  if (matches == 0) return true;
  size_t kept = in.size() - matches * old.size();
  size_t added;
  if (__builtin_mul_overflow(matches, replacement.size(), &added) || !text_fits(kept, added)) return false;
  Value result;
  char* bytes = Value::text_buffer(result, kept + added, subject.is_safe());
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
  return true;
}

}  // namespace

// `replace(old, new)` of strings in a string that is not marked safe (which
// would escape the new text).
bool replace_subject(Renderer&, Value& subject, std::span<const Value> args) {
  if (args.size() != 2 || !subject.is_string() || subject.is_safe() || !args[0].is_string() ||
      !args[1].is_string() || args[0].as_string().empty())
    return false;
  // A result too large is left to the general form, which refuses it.
  return replace_matches(subject, args[0].as_string(), args[1].as_string(), -1);
}

Result<Value> filter_replace(Renderer&, const CallArgs& args) {
  BoundArgs b;
  if (auto e = bind_args(args, 1, {"old", "new", "count"}, b)) return *e;
  if (!b[0] || !b[1]) return Error(ErrorCategory::MissingArgument, "replace needs the old and the new text");
  TextArg s(args, args[0]), old_text(args, *b[0]), new_text(args, *b[1]);
  for (const TextArg* arg : {&s, &old_text, &new_text})
    if (!arg->ok()) return arg->error();
  int64_t count;
  if (auto e = int_arg(b[2], -1, count)) return *e;
  std::string_view in = s.view(), old = old_text.view();
  // Replacing into a safe string escapes the new text, as markup would.
  std::string escaped;
  std::string_view replacement = new_text.view();
  if (args[0].is_safe() && !b[1]->is_safe()) {
    if (!text::append_measured(escaped, [&](auto& sink) { text::append_html_escaped(sink, new_text.view()); }))
      return result_too_large();
    replacement = escaped;
  }
  if (!old.empty()) {
    Value subject = args[0].is_string() ? args[0] : Value::from_text(in);
    if (!replace_matches(subject, old, replacement, count)) return result_too_large();
    return subject;
  }
  // An empty pattern matches before every character and at the end.
  std::string out;
  size_t pos = 0;
  while (count != 0 && pos <= in.size()) {
    std::string_view c = pos < in.size() ? text::next_char(in, pos) : std::string_view();
    if (!text_fits(out.size(), replacement.size() + c.size())) return result_too_large();
    out += replacement;
    --count;
    if (pos == in.size()) {
      pos = in.size() + 1;
      break;
    }
    out += c;
    pos += c.size();
  }
  if (pos <= in.size()) {
    if (!text_fits(out.size(), in.size() - pos)) return result_too_large();
    out += in.substr(pos);
  }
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
  if (width <= static_cast<int64_t>(len)) return string_like(args[0], std::string(s.view()));
  if (static_cast<uint64_t>(width) - len > kMaxTextBytes ||
      !text_fits(s.view().size(), static_cast<size_t>(width) - len))
    return result_too_large();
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
    bool word_char = text::is_ascii_alnum(c) || c == '_' || c >= 0x80;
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
  // A text, or a number of spaces, which is only made where a line needs it.
  std::string_view indentation;
  uint64_t spaces = 0;
  if (b[0] && b[0]->is_string()) {
    indentation = b[0]->as_string();
  } else {
    int64_t width;
    if (auto e = int_arg(b[0], 4, width)) return *e;
    spaces = static_cast<uint64_t>(std::max<int64_t>(width, 0));
  }
  const uint64_t indent_size = indentation.empty() ? spaces : indentation.size();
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
    const uint64_t added = (indent ? indent_size : 0) + lines[i].size() + 1;
    if (added > kMaxTextBytes || !text_fits(out.size(), added)) return result_too_large();
    if (indent) {
      if (indentation.empty()) out.append(spaces, ' ');
      else out += indentation;
    }
    out += lines[i];
  }
  return string_like(args[0], std::move(out));
}

// `string` of a string or a scalar: its printed form. A list or a map, whose
// printed form may be too large to make, takes the general form.
bool string_subject(Renderer&, Value& subject, std::span<const Value> args) {
  if (!args.empty() || subject.is_undefined() || subject.is_list() || subject.is_map()) return false;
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
    if (!first_line) {
      if (!text_fits(out.size(), wrap.size())) return result_too_large();
      out += wrap;
    }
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
        size_t row_size = first_row ? 0 : wrap.size();
        for (std::string_view piece : row) row_size += piece.size();
        if (!text_fits(out.size(), row_size)) return result_too_large();
        if (!first_row) out += wrap;
        for (std::string_view piece : row) out += piece;
        first_row = false;
      }
    }
  }
  return string_like(args[0], std::move(out));
}

namespace {

// The widest field and the longest precision `format` takes.
constexpr int64_t kMaxFormatField = 1 << 16;

Error format_too_large() { return Error(ErrorCategory::InvalidOperation, "format result is too large"); }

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
      // A text is used as it is; only other values are printed first.
      std::string printing;
      std::string_view printed;
      if (v.is_string()) {
        printed = v.as_string();
      } else {
        if (auto e = print_error(append_printed(v, printing))) return *e;
        printed = printing;
      }
      if (c.precision >= 0 && text::char_count(printed) > static_cast<size_t>(c.precision)) {
        size_t bytes = 0;
        for (int64_t k = 0; k < c.precision; ++k) bytes += text::next_char(printed, bytes).size();
        printed = printed.substr(0, bytes);
      }
      size_t count = text::char_count(printed);
      size_t pad = c.width > 0 && static_cast<size_t>(c.width) > count ? static_cast<size_t>(c.width) - count : 0;
      if (!text_fits(out.size(), pad + printed.size())) return format_too_large();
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

}  // namespace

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
    if (out.size() > kMaxTextBytes) return format_too_large();
  }
  if (next < args.count())
    return Error(ErrorCategory::TooManyArguments, "not all arguments converted during string formatting");
  return string_like(args[0], std::move(out));
}

}  // namespace zemlor::template_engine::filters
