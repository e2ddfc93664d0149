/*
 * Evaluates the builtins natively: each one first returns an unknown when its arguments hold one,
 * then checks argument kinds in a fixed order through shared helpers that push one error and give
 * no value. Builtins whose result can outgrow their input size it against bounds.max_bytes before
 * building it: join and split by counting, dateFormat by writing once into a counter, toBase64
 * through the encoded size. toJSON walks the value with an explicit stack of open containers,
 * measuring each text before it is written and advancing the stop poll on every turn. The clock
 * helpers turn Unix seconds into zero-padded UTC fields, which timeUtc, dateFormat and
 * expand_date_format share.
 */
#include "core/eval/builtins.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

#include "core/base64/base64.h"
#include "core/json/json.h"
#include "core/random/random.h"
#include "core/text/text.h"
#include "core/unicode/unicode.h"

namespace zemlor::eval {
namespace {

// ---- shared steps ----------------------------------------------------------------

void push_error(diag::Diagnostics& diags, std::string message) {
  diags.push_back(diag::Diagnostic::error(std::move(message)));
}

// The error of a result that would outgrow the bound.
Outcome too_large(const char* label, const EvalBounds& bounds, diag::Diagnostics& diags) {
  // The label gains " result", so "fn::join" reports "fn::join result is too large: over the limit
  // of N bytes".
  push_error(diags, too_large_message(std::string(label) + " result", bounds.max_bytes));
  return std::nullopt;
}

// Callers run this before any kind check, so an unknown nested anywhere wins over a type error in
// another argument.
bool any_unknown(std::initializer_list<const EvalValue*> args) {
  for (const EvalValue* v : args)
    if (contains_unknown(*v)) return true;
  return false;
}

// The pointer refers to the string inside `v` and lives as long as `v`; null means the error is
// already pushed.
const std::string* expect_string_arg(const EvalValue& v, const char* label, diag::Diagnostics& diags) {
  if (v.is(ValueKind::String)) return &v.as_string();
  push_error(diags, std::string("argument to ") + label + " must be a string, got " + v.type_name());
  return nullptr;
}

std::optional<double> expect_number_arg(const EvalValue& v, const char* label,
                                        diag::Diagnostics& diags) {
  if (v.is(ValueKind::Number)) return v.as_number();
  push_error(diags, std::string("argument to ") + label + " must be a number, got " + v.type_name());
  return std::nullopt;
}

const EvalValue::List* expect_list_arg(const EvalValue& v, const char* label,
                                       diag::Diagnostics& diags) {
  if (v.is(ValueKind::List)) return &v.as_list();
  push_error(diags, std::string("argument to ") + label + " must be a list, got " + v.type_name());
  return nullptr;
}

// A count or index: integral, not negative (negative zero is zero), at most
// 2^64, which stands for the largest count.
std::optional<uint64_t> check_non_negative_integer(const char* label, double x,
                                                   diag::Diagnostics& diags) {
  // 2^64 is exact as a double, and the next double below it, 2^64 - 2048, still fits in uint64_t,
  // so every accepted value except the top one converts directly.
  constexpr double kTwoTo64 = 18446744073709551616.0;
  if (std::isnan(x) || std::isinf(x) || x < 0 || x > kTwoTo64 || x != std::trunc(x)) {
    push_error(diags,
               std::string(label) + " must be a non-negative integer, got " + plain_number_text(x));
    return std::nullopt;
  }
  // Casting 2^64 itself would overflow uint64_t, so it maps to the largest count.
  if (x == kTwoTo64) return UINT64_MAX;
  return static_cast<uint64_t>(x);
}

// The byte offset after `count` characters from `pos` (or the end). A
// character is a lead byte and its continuation bytes.
size_t skip_chars(std::string_view text, size_t pos, uint64_t count) {
  // Example: "héllo" from 0 with count 2 steps past "h" and the two bytes of "é" and returns 3; a
  // count past the end stops at text.size(), so the loop never runs longer than the text.
  for (; count > 0 && pos < text.size(); --count) {
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  }
  return pos;
}

// ---- numbers -----------------------------------------------------------------------

template <class Op>
Outcome number_builtin(const EvalValue& arg, const char* label, diag::Diagnostics& diags, Op op) {
  // Any number, NaN or infinities included, reaches `op`; only the kind is checked.
  if (contains_unknown(arg)) return EvalValue::unknown();
  std::optional<double> x = expect_number_arg(arg, label, diags);
  if (!x) return std::nullopt;
  return EvalValue::number(op(*x));
}

// max and min: start from the infinity that loses every comparison and take
// an element only when it strictly wins, so NaN is never taken.
template <class Better>
Outcome extremum_builtin(const EvalValue& arg, const char* name, double start, diag::Diagnostics& diags,
                         Better better) {
  if (contains_unknown(arg)) return EvalValue::unknown();
  std::string label = std::string("fn::") + name;
  const EvalValue::List* list = expect_list_arg(arg, label.c_str(), diags);
  if (!list) return std::nullopt;
  // An empty list is refused before any element is looked at, so a result is always one of the
  // elements.
  if (list->empty()) {
    push_error(diags, label + " requires a non-empty list");
    return std::nullopt;
  }
  double best = start;
  for (size_t i = 0; i < list->size(); ++i) {
    const EvalValue& e = (*list)[i];
    if (!e.is(ValueKind::Number)) {
      push_error(diags, label + " list element at index " + std::to_string(i) +
                            " must be a number, got " + e.type_name());
      return std::nullopt;
    }
    if (better(e.as_number(), best)) best = e.as_number();
  }
  return EvalValue::number(best);
}

// ---- the clock -----------------------------------------------------------------------

struct UtcFields {
  int64_t year;
  unsigned month, day, hour, minute, second;
};

// Proleptic Gregorian calendar from a day count since 1970-01-01.
UtcFields utc_fields(int64_t unix_seconds) {
  // Division truncates toward zero, so a negative time is moved back one day: -1 gives days -1 and
  // rest 86399, which later yields 23:59:59.
  int64_t days = unix_seconds / 86400;
  int64_t rest = unix_seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Shifts day 0 to the March 1 that opens a 400-year era of 146097 days; counting months from
  // March puts the leap day at the end of each year.
  days += 719468;
  // Subtracting 146096 first makes the division floor for negative day counts, so `doe` stays
  // within 0..146096.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  UtcFields f;
  f.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  // mp 0..9 are March to December and 10..11 are January and February, which fall in the next
  // civil year, hence the +1 on the year for months up to 2.
  f.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  f.year = yoe + era * 400 + (f.month <= 2);
  f.hour = static_cast<unsigned>(rest / 3600);
  f.minute = static_cast<unsigned>(rest / 60 % 60);
  f.second = static_cast<unsigned>(rest % 60);
  return f;
}

std::string padded(int64_t value, int width) {
  char buf[32];
  // The width comes as an argument to "%0*lld": 7 at width 2 gives "07"; the year uses width 4.
  int len = std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(value));
  return std::string(buf, static_cast<size_t>(len));
}

// The zero-padded texts of the fields, made once for a whole format.
struct UtcTexts {
  std::string year, month, day, hour, minute, second;
  explicit UtcTexts(const UtcFields& f)
      : year(padded(f.year, 4)), month(padded(f.month, 2)), day(padded(f.day, 2)),
        hour(padded(f.hour, 2)), minute(padded(f.minute, 2)), second(padded(f.second, 2)) {}
};

// The format with its conversions replaced, appended to `out`: a string, a
// text::ByteCount that sizes the result before it is made, or the room made
// for it.
template <class Out>
void write_date_format(Out& out, std::string_view format, const UtcTexts& t) {
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {  // the run up to the next "%" as it stands
      // Copies the literal run in one append; setting i to next - 1 lets the loop's ++i land on
      // the "%" or the end.
      size_t next = std::min(format.find('%', i), format.size());
      out.append(format.substr(i, next - i));
      i = next - 1;
      continue;
    }
    // A "%" as the last character has nothing to convert and is copied as is.
    if (i + 1 == format.size()) {
      out.push_back('%');
      continue;
    }
    switch (format[i + 1]) {
      case 'Y': out.append(std::string_view(t.year)); break;
      case 'm': out.append(std::string_view(t.month)); break;
      case 'd': out.append(std::string_view(t.day)); break;
      case 'H': out.append(std::string_view(t.hour)); break;
      case 'M': out.append(std::string_view(t.minute)); break;
      case 'S': out.append(std::string_view(t.second)); break;
      case '%': out.push_back('%'); break;
      // Example: "%q" writes "%" here and then "q" as a literal run on the next turn.
      default:
        // Not a conversion: the "%" stays and the next character is copied
        // on the next turn.
        out.push_back('%');
        continue;
    }
    // Skips the conversion letter as well, so "%%Y" gives "%Y", not the year.
    ++i;
  }
}

// ---- JSON --------------------------------------------------------------------------

// The entry indices of an object in ascending byte order of their keys
// (stable), keeping only the last of equal keys.
std::vector<size_t> json_member_order(const EvalValue::Entries& entries) {
  // Example: keys [b, a, b] sort stably to indices [1, 0, 2]; only 0 is followed by an equal key,
  // so [1, 2] remain, and the later "b" wins because a stable sort keeps equal keys in their
  // original order.
  std::vector<size_t> order(entries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return entries[a].key < entries[b].key; });
  std::vector<size_t> kept;
  kept.reserve(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    bool last_of_key =
        i + 1 == order.size() || entries[order[i]].key != entries[order[i + 1]].key;
    if (last_of_key) kept.push_back(order[i]);
  }
  return kept;
}

}  // namespace

// ---- builtins --------------------------------------------------------------------------

Outcome builtin_join(const EvalValue& delimiter, const EvalValue& list, diag::Diagnostics& diags,
                     const EvalBounds& bounds) {
  // Unknowns are tested before the delimiter's kind, so an unknown list with a numeric delimiter
  // still gives an unknown.
  if (any_unknown({&delimiter, &list})) return EvalValue::unknown();
  std::string_view delim;
  // A null delimiter leaves `delim` empty, so the items are joined with nothing between them.
  if (delimiter.is(ValueKind::String)) {
    delim = delimiter.as_string();
  } else if (!delimiter.is(ValueKind::Null)) {
    push_error(diags, std::string("delimiter must be a string, not ") + delimiter.type_name());
    return std::nullopt;
  }
  if (!list.is(ValueKind::List)) {
    push_error(diags,
               std::string("the second argument to fn::join must be a list, found ") +
                   list.type_name());
    return std::nullopt;
  }
  const EvalValue::List& items = list.as_list();
  size_t total = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].is(ValueKind::String)) {
      push_error(diags, std::string("the second argument to fn::join must be a list of strings, "
                                    "found ") +
                            items[i].type_name() + " at index " + std::to_string(i));
      return std::nullopt;
    }
    total = saturating_add(total, items[i].as_string().size());
  }
  // Example: three items of 4 bytes with ", " need 12 + 2 * 2 = 16 bytes; saturation keeps huge
  // counts at SIZE_MAX, which fails the bound instead of wrapping.
  if (items.size() > 1) total = saturating_add(total, saturating_mul(items.size() - 1, delim.size()));
  // The check comes before reserve, so nothing past the bound is ever allocated.
  if (total > bounds.max_bytes) return too_large("fn::join", bounds, diags);
  std::string out;
  out.reserve(total);
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.append(delim);
    out.append(items[i].as_string());
  }
  return EvalValue::string(std::move(out));
}

Outcome builtin_split(const EvalValue& delimiter, const EvalValue& source, diag::Diagnostics& diags,
                      const EvalBounds& bounds) {
  if (any_unknown({&delimiter, &source})) return EvalValue::unknown();
  for (const EvalValue* v : {&delimiter, &source}) {
    if (!v->is(ValueKind::String)) {
      push_error(diags, std::string("Must be a string, not ") + v->type_name());
      return std::nullopt;
    }
  }
  std::string_view delim = delimiter.as_string();
  std::string_view text = source.as_string();
  // The pieces are counted first: the list weighs its texts (the source
  // without its delimiters) and every element.
  size_t count = 1;
  if (delim.empty()) {
    // A match at every character boundary: an empty piece first and last,
    // one character in each piece between.
    count = utf8::count_code_points(text) + 2;
  } else {
    // Matches are found without overlap, as in the split loop below, so the count equals the
    // pieces made: "aaa" split by "aa" matches once and gives "" and "a".
    for (size_t at = text.find(delim); at != std::string_view::npos;
         at = text.find(delim, at + delim.size()))
      ++count;
  }
  // Each match removes one delimiter from the texts: "a,b,c" by "," gives count 3 and 5 - 2 = 3
  // text bytes, weighing 3 + 3 * 128 = 387.
  const size_t text_bytes = delim.empty() ? text.size() : text.size() - (count - 1) * delim.size();
  if (list_weight(count, text_bytes) > bounds.max_bytes) return too_large("fn::split", bounds, diags);
  std::vector<std::string_view> pieces;
  pieces.reserve(count);
  if (delim.empty()) {
    // The pieces are views of the source string, which lives through the call to
    // string_list_value.
    pieces.push_back(text.substr(0, 0));
    for (size_t pos = 0; pos < text.size();) {
      size_t next = skip_chars(text, pos, 1);
      pieces.push_back(text.substr(pos, next - pos));
      pos = next;
    }
    pieces.push_back(text.substr(text.size()));
    return string_list_value(pieces);
  }
  size_t begin = 0;
  for (size_t at = text.find(delim); at != std::string_view::npos;
       at = text.find(delim, begin)) {
    pieces.push_back(text.substr(begin, at - begin));
    begin = at + delim.size();
  }
  pieces.push_back(text.substr(begin));
  return string_list_value(pieces);
}

Outcome builtin_select(const EvalValue& index, const EvalValue& list, diag::Diagnostics& diags,
                       const EvalBounds&) {
  // The index kind and range are checked before the list kind, so a bad index is reported even
  // when the list is also wrong.
  if (any_unknown({&index, &list})) return EvalValue::unknown();
  if (!index.is(ValueKind::Number)) {
    push_error(diags, std::string("index must be a number, not ") + index.type_name());
    return std::nullopt;
  }
  std::optional<uint64_t> i = check_non_negative_integer("fn::select index", index.as_number(), diags);
  if (!i) return std::nullopt;
  if (!list.is(ValueKind::List)) {
    push_error(diags, std::string("the second argument to fn::select must be a list, found ") +
                          list.type_name());
    return std::nullopt;
  }
  const EvalValue::List& items = list.as_list();
  // A 2^64 index, mapped to UINT64_MAX, always fails here.
  if (*i >= items.size()) {
    push_error(diags, "list index " + std::to_string(*i) + " out-of-bounds for list of length " +
                          std::to_string(items.size()));
    return std::nullopt;
  }
  return items[*i];
}

WriteEnd value_to_json(const EvalValue& root, std::string& text, const EvalBounds& bounds) {
  // Containers are walked with an explicit stack rather than by recursion, so nesting depth costs
  // heap frames, not call stack.
  const size_t max_bytes = bounds.max_bytes;
  base::StopPoll poll(bounds.should_stop);
  json::Writer out(text);
  // One frame per open array or object; `order` holds an object's member
  // indices, `next` the position of the next element or member.
  struct Frame {
    const EvalValue* container;
    std::vector<size_t> order;
    size_t next = 0;
  };
  std::vector<Frame> open;
  // A text is measured before it is written, a key or string with its
  // quotes, escapes and the separator before it: at most six bytes a byte
  // and three more, counted exactly only where that would not fit, or where
  // the text is long enough that growing into it would copy it again and
  // again.
  constexpr size_t kMeasuredAbove = size_t{1} << 20;
  // A text of s bytes needs at most 6s bytes plus two quotes and a separator; when text_fits
  // accepts that worst case nothing more is done, otherwise the exact JSON size is computed,
  // checked and reserved, so a long string grows the buffer once.
  auto fits = [&](std::string_view s) {
    if (s.size() <= kMeasuredAbove && text::text_fits(text.size(), 6 * s.size() + 3, max_bytes)) return true;
    const size_t size = saturating_add(json::string_size(s), 1);
    if (!text::text_fits(text.size(), size, max_bytes)) return false;
    text.reserve(text.size() + size);
    return true;
  };
  auto write = [&](const EvalValue* v) {
    while (v->is(ValueKind::Secret)) v = &v->secret_inner();
    switch (v->kind()) {
      case ValueKind::Bool: out.bool_value(v->as_bool()); break;
      case ValueKind::Number: out.number(v->as_number()); break;
      case ValueKind::String:
        if (!fits(v->as_string())) return false;
        out.string(v->as_string());
        break;
      case ValueKind::List:
        out.begin_array();
        open.push_back(Frame{v, {}, 0});
        break;
      case ValueKind::Object:
        out.begin_object();
        open.push_back(Frame{v, json_member_order(v->as_object()), 0});
        break;
      default: out.null_value(); break;
    }
    // Everything other than a string is checked only after it is written.
    return text.size() <= max_bytes;  // any other node adds a few bytes
  };
  // A scalar root is written here and leaves `open` empty, so the loop never runs.
  if (!write(&root)) return WriteEnd::TooLarge;
  while (!open.empty()) {
    // Each turn writes or closes one node and advances the poll built from should_stop.
    if (poll.step()) return WriteEnd::Stopped;
    Frame& top = open.back();
    if (top.container->is(ValueKind::List)) {
      const EvalValue::List& items = top.container->as_list();
      // A finished container is popped before its closing bracket is written, and the bracket's
      // byte is checked like any other node.
      if (top.next == items.size()) {
        open.pop_back();
        out.end_array();
        if (text.size() > max_bytes) return WriteEnd::TooLarge;
        continue;
      }
      if (!write(&items[top.next++])) return WriteEnd::TooLarge;  // may grow `open`: `top` is not used after
    } else {
      if (top.next == top.order.size()) {
        open.pop_back();
        out.end_object();
        if (text.size() > max_bytes) return WriteEnd::TooLarge;
        continue;
      }
      // `order` holds only the last entry of each key, so the index picks the winning entry
      // directly.
      const EvalValue::Entry& entry = top.container->as_object()[top.order[top.next++]];
      // A key is measured with its separator before it is written, the same as a string value.
      if (!fits(entry.key)) return WriteEnd::TooLarge;
      out.key(entry.key);
      if (!write(&entry.value)) return WriteEnd::TooLarge;
    }
  }
  return WriteEnd::Done;
}

Outcome builtin_to_json(const EvalValue& value, diag::Diagnostics& diags, const EvalBounds& bounds) {
  if (contains_unknown(value)) return EvalValue::unknown();
  std::string text;
  switch (value_to_json(value, text, bounds)) {
    case WriteEnd::Done: return EvalValue::string(std::move(text));
    case WriteEnd::TooLarge: return too_large("fn::toJSON", bounds, diags);
    case WriteEnd::Stopped: break;
  }
  // Only the Stopped case reaches this point.
  push_error(diags, std::string(kBuiltinInterrupted));
  return std::nullopt;
}

Outcome builtin_to_base64(const EvalValue& text, diag::Diagnostics& diags, const EvalBounds& bounds) {
  if (contains_unknown(text)) return EvalValue::unknown();
  const std::string* s = expect_string_arg(text, "fn::toBase64", diags);
  if (!s) return std::nullopt;
  // The encoded size is known from the input length, so an oversized result is refused before
  // encoding.
  if (base64::encoded_size(s->size()) > bounds.max_bytes) return too_large("fn::toBase64", bounds, diags);
  return EvalValue::string(base64::encode(*s));
}

Outcome builtin_from_base64(const EvalValue& text, diag::Diagnostics& diags, const EvalBounds&) {
  if (contains_unknown(text)) return EvalValue::unknown();
  const std::string* s = expect_string_arg(text, "fn::fromBase64", diags);
  if (!s) return std::nullopt;
  std::string decoded, error;
  // The error quotes the input string along with the decoder's own message.
  if (!base64::decode(*s, decoded, error)) {
    push_error(diags, "fn::fromBase64 unable to decode " + *s + ", error: " + error);
    return std::nullopt;
  }
  // Decoded bytes can be any binary data, but a string value must be valid UTF-8.
  if (!utf8::is_valid(decoded)) {
    push_error(diags, "fn::fromBase64 output is not a valid UTF-8 string");
    return std::nullopt;
  }
  return EvalValue::string(std::move(decoded));
}

Outcome builtin_secret(const EvalValue& value, diag::Diagnostics& diags, const EvalBounds&) {
  // No unknown or kind check: any value, an unknown included, is wrapped.
  return EvalValue::secret(value);
}

Outcome builtin_abs(const EvalValue& number, diag::Diagnostics& diags, const EvalBounds&) {
  return number_builtin(number, "fn::abs", diags, [](double x) { return std::fabs(x); });
}

Outcome builtin_floor(const EvalValue& number, diag::Diagnostics& diags, const EvalBounds&) {
  return number_builtin(number, "fn::floor", diags, [](double x) { return std::floor(x); });
}

Outcome builtin_ceil(const EvalValue& number, diag::Diagnostics& diags, const EvalBounds&) {
  return number_builtin(number, "fn::ceil", diags, [](double x) { return std::ceil(x); });
}

Outcome builtin_max(const EvalValue& list, diag::Diagnostics& diags, const EvalBounds&) {
  return extremum_builtin(list, "max", -INFINITY, diags, [](double x, double best) { return x > best; });
}

Outcome builtin_min(const EvalValue& list, diag::Diagnostics& diags, const EvalBounds&) {
  return extremum_builtin(list, "min", INFINITY, diags, [](double x, double best) { return x < best; });
}

Outcome builtin_string_len(const EvalValue& text, diag::Diagnostics& diags, const EvalBounds&) {
  if (contains_unknown(text)) return EvalValue::unknown();
  const std::string* s = expect_string_arg(text, "fn::stringLen", diags);
  if (!s) return std::nullopt;
  // Counts code points, not bytes: "é" counts 1.
  return EvalValue::number(static_cast<double>(utf8::count_code_points(*s)));
}

Outcome builtin_substring(const EvalValue& source, const EvalValue& start, const EvalValue& length,
                          diag::Diagnostics& diags, const EvalBounds&) {
  // The checks run in argument order: source kind, start kind and range, then length kind and
  // range.
  if (any_unknown({&source, &start, &length})) return EvalValue::unknown();
  if (!source.is(ValueKind::String)) {
    push_error(diags, std::string("first argument to fn::substring must be a string, got ") +
                          source.type_name());
    return std::nullopt;
  }
  if (!start.is(ValueKind::Number)) {
    push_error(diags, std::string("second argument to fn::substring must be a number, got ") +
                          start.type_name());
    return std::nullopt;
  }
  std::optional<uint64_t> from =
      check_non_negative_integer("fn::substring start index", start.as_number(), diags);
  if (!from) return std::nullopt;
  if (!length.is(ValueKind::Number)) {
    push_error(diags, std::string("third argument to fn::substring must be a number, got ") +
                          length.type_name());
    return std::nullopt;
  }
  std::optional<uint64_t> count =
      check_non_negative_integer("fn::substring length", length.as_number(), diags);
  if (!count) return std::nullopt;
  std::string_view text = source.as_string();
  // Example: "héllo" with start 1 and length 2: begin is byte 1 and end is byte 4, giving "él"; a
  // start past the end gives an empty string.
  size_t begin = skip_chars(text, 0, *from);
  size_t end = skip_chars(text, begin, *count);
  return EvalValue::string(std::string(text.substr(begin, end - begin)));
}

Outcome builtin_time_utc(diag::Diagnostics& diags) {
  // The clock read cannot fail, so no diagnostic is ever pushed.
  return EvalValue::string(utc_timestamp(current_unix_seconds()));
}

Outcome builtin_time_unix(diag::Diagnostics& diags) {
  return EvalValue::number(static_cast<double>(current_unix_seconds()));
}

Outcome builtin_date_format(const EvalValue& format, diag::Diagnostics& diags, const EvalBounds& bounds) {
  if (contains_unknown(format)) return EvalValue::unknown();
  const std::string* s = expect_string_arg(format, "fn::dateFormat", diags);
  if (!s) return std::nullopt;
  // The clock is read once, so the measuring pass and the writing pass see the same fields.
  const UtcTexts texts(utc_fields(current_unix_seconds()));
  auto write = [&](auto& sink) { write_date_format(sink, *s, texts); };
  // The format is written twice, first into a byte counter, then into room of exactly that size;
  // because both passes use the same texts, their sizes agree.
  const size_t size = text::measured_size(write);
  if (size > bounds.max_bytes) return too_large("fn::dateFormat", bounds, diags);
  return EvalValue::string(text::made_at_size(size, write));
}

Outcome builtin_uuid(diag::Diagnostics& diags) {
  uint8_t b[16];
  std::string error;
  if (!random::os_random_bytes(b, sizeof b, error)) {
    push_error(diags, "fn::uuid could not read the operating system's random source: " + error);
    return std::nullopt;
  }
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // variant 10
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 hex groups, 36 characters in all.
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0xF]);
  }
  return EvalValue::string(std::move(out));
}

Outcome builtin_random_string(const EvalValue& length, diag::Diagnostics& diags, const EvalBounds&) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  if (!length.is(ValueKind::Number)) {
    push_error(diags, std::string("argument to fn::randomString must be a number, got ") +
                          length.type_name());
    return std::nullopt;
  }
  std::optional<uint64_t> n =
      check_non_negative_integer("fn::randomString length", length.as_number(), diags);
  if (!n) return std::nullopt;
  // The limit is inclusive: exactly kRandomStringMax is accepted.
  if (*n > kRandomStringMax) {
    push_error(diags, "fn::randomString length " + std::to_string(*n) + " exceeds maximum " +
                          std::to_string(kRandomStringMax));
    return std::nullopt;
  }
  std::string out;
  // Zero returns before the generator is seeded, so it cannot fail on a seeding error.
  if (*n == 0) return EvalValue::string(std::move(out));
  std::string error;
  random::ThreadRng* rng = random::thread_rng(error);
  if (!rng) {
    push_error(diags, "fn::randomString could not seed its random generator: " + error);
    return std::nullopt;
  }
  out.reserve(*n);
  // below(62) picks an index among the 62 letters and digits of kAlphabet.
  for (uint64_t i = 0; i < *n; ++i) out.push_back(kAlphabet[rng->below(62)]);
  return EvalValue::string(std::move(out));
}

// ---- the clock -------------------------------------------------------------------------

int64_t current_unix_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 reports 0 instead of a negative count.
  return seconds < 0 ? 0 : seconds;
}

std::string utc_timestamp(int64_t unix_seconds) {
  const UtcTexts t(utc_fields(unix_seconds));
  // Always 20 characters for a four-digit year, such as "YYYY-MM-DDTHH:MM:SSZ".
  return t.year + "-" + t.month + "-" + t.day + "T" + t.hour + ":" + t.minute + ":" + t.second + "Z";
}

std::string expand_date_format(std::string_view format, int64_t unix_seconds) {
  std::string out;
  // The reserve is only a starting size; unlike the dateFormat builtin, no bound is applied here.
  out.reserve(format.size() + 16);
  write_date_format(out, format, UtcTexts(utc_fields(unix_seconds)));
  return out;
}

}  // namespace zemlor::eval
