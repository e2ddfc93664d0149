// Filters of sequences and maps: lengths, ends, joins, sorting, grouping,
// batches, slices and the filters and tests applied to each element.
#include "core/template_engine/internal/filters_internal.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "core/template_engine/internal/engine_text.h"
#include "core/template_engine/internal/value_internal.h"

namespace zemlor::template_engine::filters {

namespace {

// The work a filter does on each item, charged before it starts so that a
// spent budget refuses the call first: a step an item, the attribute path it
// follows into each, and each item's size when the filter reads the items
// (sorting, comparing or hashing them).
std::optional<Error> charge_items(Renderer& r, std::span<const Value> items, const Value* path, bool reads_items) {
  // Each item costs one step, plus one step per kBytesPerStep bytes of a string path it is
  // followed through; for example, a path of 3 * kBytesPerStep bytes makes each item cost 4 steps.
  uint64_t per_item = 1 + (path && path->is_string() ? path->as_string().size() / kBytesPerStep : 0);
  uint64_t steps = per_item * items.size();
  // Filters that read their items (sort, unique, min, max, groupby) also pay each item's own size
  // through value_steps, so large or nested items cost more than small ones.
  if (reads_items)
    for (const Value& item : items) steps += value_steps(item);
  // The error, if any, is returned before the caller does any of its work, so a spent budget
  // refuses the call without partial output.
  return r.spend_now(steps);
}

}  // namespace

// Strings count characters through text::char_count rather than bytes; lists and maps count their
// elements.
Result<Value> filter_length(Renderer&, const CallArgs& args) {
  if (!only_leading_args(args, 1)) return Error(ErrorCategory::TooManyArguments);
  const Value& v = args[0];
  switch (v.kind()) {
    case Value::Kind::String: return Value::integer(static_cast<int64_t>(text::char_count(v.as_string())));
    case Value::Kind::List: return Value::integer(static_cast<int64_t>(v.as_list().size()));
    case Value::Kind::Map: return Value::integer(static_cast<int64_t>(v.as_map().size()));
    case Value::Kind::Undefined:
      // Under strict undefined handling, an undefined subject that is not marked is an error;
      // otherwise its length is 0.
      if (args.strict_undefined() && !v.marked()) return Error(ErrorCategory::UndefinedValue);
      return Value::integer(0);
    // Any other kind has no length and is refused, with the kind's name in the message.
    default:
      return Error(ErrorCategory::InvalidOperation,
                   std::string("a value of type ") + value_kind_name(v) + " has no length");
  }
}

namespace {

// The shared body of first and last; `first` picks the front or the back of the items.
Result<Value> filter_first_or_last(const CallArgs& args, bool first) {
  if (!only_leading_args(args, 1)) return Error(ErrorCategory::TooManyArguments);
  const Value& v = args[0];
  // A list is read where it is, without being listed again; an empty one gives a
  // default-constructed Value.
  if (v.is_list()) {
    const auto& items = v.as_list();
    if (items.empty()) return Value();
    return first ? items.front() : items.back();
  }
  // The first character of a string is taken whole through text::next_char, so a multi-byte
  // character is not split; `last` of a string takes the general path through iterate.
  if (v.is_string() && first) {
    std::string_view s = v.as_string();
    if (s.empty()) return Value();
    return Value::from_text(text::next_char(s, 0));
  }
  // Other subjects are listed through iterate, whose error is returned as it is.
  std::vector<Value> items;
  if (auto e = iterate(args, v, items)) return *e;
  if (items.empty()) return Value();
  return first ? items.front() : items.back();
}

}  // namespace

Result<Value> filter_first(Renderer&, const CallArgs& args) { return filter_first_or_last(args, true); }
Result<Value> filter_last(Renderer&, const CallArgs& args) { return filter_first_or_last(args, false); }

Result<Value> filter_list(Renderer&, const CallArgs& args) {
  if (!only_leading_args(args, 1)) return Error(ErrorCategory::TooManyArguments);
  // A list is returned as it is; only other iterables are listed.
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
  // A string subject is rebuilt by joining the reversed items with as_string, so this relies on
  // iterate yielding string items for a string.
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
  // False leaves `out` untouched and leaves the call to filter_join; this happens with more than
  // one argument, a separator that is not a string, or auto-escaping on.
  if (args.size() > 1 || (args.size() == 1 && !args[0].is_string()) || r.auto_escape()) return false;
  std::string_view separator = args.empty() ? std::string_view() : args[0].as_string();
  // 24 bytes hold any int64_t in decimal: at most 19 digits and a sign.
  char digits[24];
  // One separator goes between each pair of items; for example, 3 items joined with ", " start at
  // 4 bytes.
  size_t size = items.empty() ? 0 : separator.size() * (items.size() - 1);
  for (const Value& item : items) {
    if (item.is_string()) {
      size += item.as_string().size();
    } else if (item.is_int()) {
      // The integer is printed here only to measure it; the second pass prints it again.
      size += static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, item.as_int()).ptr - digits);
    } else {
      // Any item that is neither a string nor an integer sends the call to the general form.
      return false;
    }
  }
  if (size > kMaxTextBytes) return false;  // the general form refuses it
  // The buffer is exactly `size` bytes, and the loop below writes the same pieces in the same
  // order as they were measured, so `bytes` ends exactly at its end.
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

// The in-place form for a list subject: the subject is replaced only when join_items succeeds, and
// is left as it was when it returns false.
bool join_subject(Renderer& r, Value& subject, std::span<const Value> args) {
  if (!subject.is_list()) return false;
  Value joined;
  if (!join_items(r, subject.as_list(), args, joined)) return false;
  subject = std::move(joined);
  return true;
}

Result<Value> filter_join(Renderer& r, const CallArgs& args) {
  BoundArgs b;
  // b[0] is the separator `d`, b[1] the attribute.
  if (auto e = bind_args(args, 1, {"d", "attribute"}, b)) return *e;
  // A list is joined where it is; other iterables are listed first.
  std::vector<Value> listed;
  // `source` points at the subject's own list when there is one, so a list is not copied unless an
  // attribute must be applied.
  const std::vector<Value>* source = &listed;
  if (args[0].is_list()) {
    source = &args[0].as_list();
  } else if (auto e = iterate(args, args[0], listed)) {
    return *e;
  }
  // With an attribute, each item is replaced by the value at its path; a subject list is copied
  // into `listed` first, so the argument itself is not changed.
  if (b[1] && !b[1]->is_none()) {
    TextArg attribute(args, *b[1]);
    if (!attribute.ok()) return attribute.error();
    // The charge counts steps and the path only (reads_items false), since joining does not
    // compare the items.
    if (auto e = charge_items(r, *source, b[1], false)) return *e;
    if (source != &listed) listed = *source;
    for (Value& item : listed) item = r.get_path(item, attribute.view());
    source = &listed;
  }
  const std::vector<Value>& items = *source;
  // With no separator, the items are joined with an empty string between them.
  Value separator = b[0] ? *b[0] : Value::string("");
  TextArg sep(args, separator);
  if (!sep.ok()) return sep.error();
  // With auto-escaping, safe items make the result safe and the others are
  // escaped into it.
  bool markup = r.auto_escape() &&
                (separator.is_safe() || std::any_of(items.begin(), items.end(), [](const Value& v) { return v.is_safe(); }));
  // Each piece is checked before it is appended, at its escaped size when
  // it is escaped.
  std::string out;
  // Returns false when the piece would make the result too large; escaped pieces are measured by
  // append_measured and plain ones are checked with text_fits.
  auto append = [&](std::string_view piece, bool escape) {
    if (escape) return text::append_measured(out, [&](auto& sink) { text::append_html_escaped(sink, piece); });
    if (!text_fits(out.size(), piece.size())) return false;
    out += piece;
    return true;
  };
  for (size_t i = 0; i < items.size(); ++i) {
    // The separator goes before every item but the first, and is escaped only in markup mode when
    // it is not safe itself.
    if (i > 0 && !append(sep.view(), markup && !separator.is_safe())) return result_too_large();
    const Value& item = items[i];
    // An unmarked undefined item is an error only under strict handling; otherwise it is printed
    // like any other value.
    if (item.is_undefined() && args.strict_undefined() && !item.marked()) return Error(ErrorCategory::UndefinedValue);
    if (item.is_string()) {
      if (!append(item.as_string(), markup && !item.is_safe())) return result_too_large();
      continue;
    }
    // A value that is not a string is printed through append_printed, and print_error turns a
    // failed print into an error.
    std::string piece;
    if (auto e = print_error(append_printed(item, piece))) return *e;
    if (!append(piece, markup && !item.is_safe())) return result_too_large();
  }
  // The result is marked safe only when it was built in markup mode.
  return markup ? Value::safe_string(std::move(out)) : Value::string(std::move(out));
}

namespace {

// Sort keys: with case_sensitive false, strings compare lower-cased.
Value sort_key(Renderer& r, const Value& v, const Value* attribute, bool case_sensitive) {
  // The attribute is followed only when it is a string; otherwise the item itself is the key.
  Value key = attribute && attribute->is_string() ? r.get_path(v, attribute->as_string()) : v;
  if (!case_sensitive && key.is_string()) return Value::string(text::to_lower(key.as_string()));
  return key;
}

std::optional<Error> sort_values(std::vector<std::pair<Value, Value>>& keyed, bool reverse) {
  // Every pair of keys must be comparable, which a check of each against the
  // first (and their kinds) settles for numbers and strings.
  bool failed = false;
  // std::stable_sort cannot be stopped from a comparator, so an incomparable pair sets `failed`
  // and answers false; the sort runs to its end and the error is reported afterwards.
  auto less = [&](const std::pair<Value, Value>& a, const std::pair<Value, Value>& b) {
    int order = 0;
    if (!compare_values(a.first, b.first, order)) {
      failed = true;
      return false;
    }
    // Reversing asks for a greater key first; stable_sort keeps items with equal keys in their
    // input order either way. For example, keys 2, 1, 2 on items a, b, c sort in reverse to a, c,
    // b.
    return reverse ? order == 1 : order == -1;
  };
  std::stable_sort(keyed.begin(), keyed.end(), less);
  if (failed) return Error(ErrorCategory::InvalidOperation, "cannot sort values that do not compare");
  return std::nullopt;
}

}  // namespace

Result<Value> filter_sort(Renderer& r, const CallArgs& args) {
  BoundArgs b;
  // b[0] is reverse, b[1] case_sensitive, b[2] attribute; the two flags default to false.
  if (auto e = bind_args(args, 1, {"reverse", "case_sensitive", "attribute"}, b)) return *e;
  std::vector<Value> items;
  if (auto e = iterate(args, args[0], items)) return *e;
  if (auto e = charge_items(r, items, b[2], true)) return *e;
  std::vector<std::pair<Value, Value>> keyed;
  keyed.reserve(items.size());
  // Each key is computed once, and each item is moved into its pair, so `items` holds only
  // moved-from values until it is cleared and refilled in sorted order.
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
    // An undefined subject is refused whether or not strict handling is on.
    if (args[0].is_undefined()) return Error(ErrorCategory::UndefinedValue);
    return Error(ErrorCategory::InvalidOperation, std::string("dictsort needs a map, not ") + value_kind_name(args[0]));
  }
  // `by` may be absent, "key" or "value"; any other value given, a non-string included, is
  // refused.
  bool by_value = b[1] && b[1]->is_string() && b[1]->as_string() == "value";
  if (b[1] && !by_value && !(b[1]->is_string() && b[1]->as_string() == "key"))
    return Error(ErrorCategory::InvalidOperation, "you can only sort by either 'key' or 'value'");
  bool case_sensitive = bool_arg(b[0], false);
  std::vector<std::pair<Value, Value>> keyed;
  for (const auto& [k, v] : args[0].as_map()) {
    // Entries sort by key or by value, and string keys are lower-cased unless case_sensitive is
    // set.
    Value key = by_value ? v : k;
    if (!case_sensitive && key.is_string()) key = Value::string(text::to_lower(key.as_string()));
    // Each entry becomes a two-element list [key, value] with its original key and value, whatever
    // the sort key was.
    keyed.emplace_back(std::move(key), Value::list({k, v}));
  }
  // b[2] is reverse, default false.
  if (auto e = sort_values(keyed, bool_arg(b[2], false))) return *e;
  std::vector<Value> pairs;
  for (auto& [key, pair] : keyed) pairs.push_back(std::move(pair));
  return Value::list(std::move(pairs));
}

Result<Value> filter_items(Renderer&, const CallArgs& args) {
  if (!only_leading_args(args, 1)) return Error(ErrorCategory::TooManyArguments);
  const Value& v = args[0];
  // Outside strict handling, or when the undefined value is marked, an undefined subject has no
  // items: an empty list.
  if (v.is_undefined()) {
    if (args.strict_undefined() && !v.marked()) return Error(ErrorCategory::UndefinedValue);
    return Value::list({});
  }
  if (!v.is_map()) return Error(ErrorCategory::InvalidOperation, std::string("items needs a map, not ") + value_kind_name(v));
  std::vector<Value> pairs;
  pairs.reserve(v.as_map().size());
  // The pairs follow the map's own iteration order.
  for (const auto& [key, value] : v.as_map()) pairs.push_back(Value::list({key, value}));
  return Value::list(std::move(pairs));
}

Result<Value> filter_unique(Renderer& r, const CallArgs& args) {
  BoundArgs b;
  // b[0] is case_sensitive, b[1] attribute; the first item with each key is kept as it was, so
  // ["A", "a", "b"] gives ["A", "b"] when case does not matter.
  if (auto e = bind_args(args, 1, {"case_sensitive", "attribute"}, b)) return *e;
  std::vector<Value> items;
  if (auto e = iterate(args, args[0], items)) return *e;
  if (auto e = charge_items(r, items, b[1], true)) return *e;
  // Keys already seen, by hash: lists and maps (which have none) share one
  // bucket and are compared with all of it.
  std::vector<Value> kept;
  std::unordered_multimap<size_t, Value> seen;
  for (Value& item : items) {
    Value key = sort_key(r, item, b[1], bool_arg(b[0], false));
    // Values that cannot be hashed as keys all go to bucket 0, where a key hashing to 0 also
    // lands; values_equal settles every candidate in the bucket.
    size_t hash = is_key_value(key) ? hash_key(key) : 0;
    auto [first, last] = seen.equal_range(hash);
    bool repeated = false;
    // values_equal reports equality through `repeated` and returns false only when the values nest
    // too deeply, which aborts the filter.
    for (auto it = first; it != last && !repeated; ++it)
      if (!values_equal(it->second, key, repeated)) return too_deep();
    if (repeated) continue;
    seen.emplace(hash, std::move(key));
    kept.push_back(std::move(item));
  }
  return Value::list(std::move(kept));
}

namespace {

Result<Value> filter_min_or_max(Renderer& r, const CallArgs& args, bool want_max) {
  BoundArgs b;
  if (auto e = bind_args(args, 1, {"case_sensitive", "attribute"}, b)) return *e;
  std::vector<Value> items;
  if (auto e = iterate(args, args[0], items)) return *e;
  // An empty subject gives a default-constructed Value before any charge.
  if (items.empty()) return Value();
  if (auto e = charge_items(r, items, b[1], true)) return *e;
  size_t best = 0;
  // The first item is the initial best; each later one replaces it only when strictly greater (for
  // max) or strictly less (for min).
  Value best_key = sort_key(r, items[0], b[1], bool_arg(b[0], false));
  for (size_t i = 1; i < items.size(); ++i) {
    Value key = sort_key(r, items[i], b[1], bool_arg(b[0], false));
    int order;
    // The first incomparable pair ends the filter with an error.
    if (!compare_values(key, best_key, order))
      return Error(ErrorCategory::InvalidOperation, "cannot compare the values");
    // Ties keep the earlier item: max of [1, 3, 3] returns the item at index 1.
    if (order == (want_max ? 1 : -1)) {
      best = i;
      best_key = std::move(key);
    }
  }
  return items[best];
}

}  // namespace

Result<Value> filter_min(Renderer& r, const CallArgs& args) { return filter_min_or_max(r, args, false); }
Result<Value> filter_max(Renderer& r, const CallArgs& args) { return filter_min_or_max(r, args, true); }

Result<Value> filter_sum(Renderer& r, const CallArgs& args) {
  BoundArgs b;
  // b[0] is attribute, b[1] start, which defaults to the integer 0.
  if (auto e = bind_args(args, 1, {"attribute", "start"}, b)) return *e;
  std::vector<Value> items;
  if (auto e = iterate(args, args[0], items)) return *e;
  if (auto e = charge_items(r, items, b[0], false)) return *e;
  Value total = b[1] ? *b[1] : Value::integer(0);
  for (const Value& raw : items) {
    Value item = b[0] && b[0]->is_string() ? r.get_path(raw, b[0]->as_string()) : raw;
    // Two integers add with an overflow check, so INT64_MAX + 1 is an error rather than a wrapped
    // negative total.
    if (total.is_int() && item.is_int()) {
      int64_t s;
      if (__builtin_add_overflow(total.as_int(), item.as_int(), &s))
        return Error(ErrorCategory::InvalidOperation, "integer overflow");
      total = Value::integer(s);
    } else if (total.is_number() && item.is_number()) {
      total = Value::number(*total.to_number() + *item.to_number());
    } else {
      // An undefined item is an error even without strict handling; any other kind that is not a
      // number is refused by name.
      if (item.is_undefined()) return Error(ErrorCategory::UndefinedValue);
      return Error(ErrorCategory::InvalidOperation,
                   std::string("cannot add a value of type ") + value_kind_name(item) + " to a sum");
    }
  }
  return total;
}

Result<Value> filter_batch(Renderer&, const CallArgs& args) {
  BoundArgs b;
  // b[0] is linecount and is required; b[1] is fill_with.
  if (auto e = bind_args(args, 1, {"linecount", "fill_with"}, b)) return *e;
  if (!b[0]) return Error(ErrorCategory::MissingArgument, "batch needs a line count");
  int64_t size;
  if (auto e = int_arg(b[0], 1, size)) return *e;
  // The size must be from 1 to 1 << 20 (1048576).
  if (size <= 0 || size > (int64_t{1} << 20))
    return Error(ErrorCategory::InvalidOperation, "batch size must be between 1 and 1048576");
  std::vector<Value> items;
  if (auto e = iterate(args, args[0], items)) return *e;
  std::vector<Value> batches, current;
  for (Value& item : items) {
    current.push_back(std::move(item));
    // Each full batch is moved out and `current` is cleared for the next one; 5 items in batches
    // of 2 give [[1, 2], [3, 4], [5]].
    if (static_cast<int64_t>(current.size()) == size) batches.push_back(Value::list(std::move(current))), current.clear();
  }
  if (!current.empty()) {
    // Only a given fill_with that is not none pads the last batch; with fill_with 0 the example
    // above ends [5, 0].
    if (b[1] && !b[1]->is_none()) {
      // The filling is work of its own: the result counts only the batches.
      args.charge_steps(static_cast<uint64_t>(size) - current.size());
      while (static_cast<int64_t>(current.size()) < size) current.push_back(*b[1]);
    }
    batches.push_back(Value::list(std::move(current)));
  }
  return Value::list(std::move(batches));
}

// `map(attribute='x', default=d)` or `map('filter', args...)`.
Result<Value> filter_map(Renderer& r, const CallArgs& args) {
  std::vector<Value> items;
  // The subject is listed before the arguments are checked, so an iteration error comes first.
  if (auto e = iterate(args, args[0], items)) return *e;
  const Value* attribute = args.keyword("attribute");
  // The attribute form accepts only the keywords attribute and default, and no positional argument
  // after the subject.
  if (attribute) {
    if (const KeywordArg* kw = args.unexpected_keyword({"attribute", "default"}))
      return Error(ErrorCategory::TooManyArguments, "unexpected keyword argument '" + std::string(kw->name) + "'");
    if (args.count() > 1) return Error(ErrorCategory::TooManyArguments);
    const Value* fallback = args.keyword("default");
    TextArg path(args, *attribute);
    if (!path.ok()) return path.error();
    if (auto e = charge_items(r, items, attribute, false)) return *e;
    for (Value& item : items) {
      item = r.get_path(item, path.view());
      // The default replaces only an undefined result; any other value from the path is kept as it
      // is.
      if (item.is_undefined() && fallback) item = *fallback;
    }
    return Value::list(std::move(items));
  }
  // Without an attribute, args[1] must name a filter.
  if (args.count() < 2 || !args[1].is_string())
    return Error(ErrorCategory::MissingArgument, "map needs a filter name or an attribute");
  std::string_view name = args[1].as_string();
  // `call` takes the positionals from the filter name on, and slot 0 is overwritten with each
  // item; map('replace', 'a', 'b') calls replace with [item, 'a', 'b'] and the same keywords.
  std::vector<Value> call(args.positional().begin() + 1, args.positional().end());
  for (Value& item : items) {
    call[0] = item;
    Result<Value> mapped = r.call_filter(name, call, args.keywords());
    // The first failing call ends the map with its error.
    if (!mapped) return std::move(mapped.error());
    item = std::move(mapped.value());
  }
  return Value::list(std::move(items));
}

namespace {

// select / reject / selectattr / rejectattr.
Result<Value> select_items(Renderer& r, const CallArgs& args, bool by_attribute, bool keep_when) {
  // No keyword arguments are accepted by any of the four forms.
  if (!args.keywords().empty()) return Error(ErrorCategory::TooManyArguments);
  std::vector<Value> items;
  if (auto e = iterate(args, args[0], items)) return *e;
  // `next` indexes the test name: 1 for select and reject, 2 for the attribute forms, where
  // args[1] is the attribute.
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
  // The test call is built once: slot 0 for the subject, then the arguments after the test name,
  // so selectattr('age', 'gt', 3) calls gt with [subject, 3].
  if (has_test) {
    call.push_back(Value());
    call.insert(call.end(), args.positional().begin() + static_cast<ptrdiff_t>(next) + 1, args.positional().end());
  }
  // Only the attribute forms are charged, for the attribute path they follow into each item.
  if (by_attribute)
    if (auto e = charge_items(r, items, &args[1], false)) return *e;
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
      // Without a test, items are judged by truth; an undefined subject is an error under strict
      // handling even when it is marked.
      if (subject.is_undefined() && args.strict_undefined()) return Error(ErrorCategory::UndefinedValue);
      passes = subject.is_true();
    }
    // keep_when true keeps passing items (select); false keeps failing ones (reject).
    if (passes == keep_when) kept.push_back(std::move(item));
  }
  return Value::list(std::move(kept));
}

}  // namespace

Result<Value> filter_select(Renderer& r, const CallArgs& args) { return select_items(r, args, false, true); }
Result<Value> filter_reject(Renderer& r, const CallArgs& args) { return select_items(r, args, false, false); }
Result<Value> filter_selectattr(Renderer& r, const CallArgs& args) { return select_items(r, args, true, true); }
Result<Value> filter_rejectattr(Renderer& r, const CallArgs& args) { return select_items(r, args, true, false); }

// `slice(slices, fill_with=none)`: the items in that many columns, the
// first ones one longer when they do not divide evenly; the shorter ones
// padded with fill_with when given.
Result<Value> filter_slice(Renderer&, const CallArgs& args) {
  BoundArgs b;
  // b[0] is slices and is required; b[1] is fill_with.
  if (auto e = bind_args(args, 1, {"slices", "fill_with"}, b)) return *e;
  if (!b[0]) return Error(ErrorCategory::MissingArgument, "slice needs a number of slices");
  int64_t slices;
  if (auto e = int_arg(b[0], 1, slices)) return *e;
  if (slices <= 0 || slices > (int64_t{1} << 20))
    return Error(ErrorCategory::InvalidOperation, "slice count must be between 1 and 1048576");
  std::vector<Value> items;
  if (auto e = iterate(args, args[0], items)) return *e;
  size_t n = static_cast<size_t>(slices);
  // 7 items in 3 slices give per 2 and extra 1, so the columns hold 3, 2 and 2 items; 2 items in 4
  // slices give [a], [b], [], [].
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
    // Columns from index `extra` on take one fill item each; in the 7-item example, columns 2 and
    // 3 each get one.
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
  // The attribute is required and must be a string or an integer; an integer is turned into a path
  // by to_text.
  if (!b[0] || !(b[0]->is_string() || b[0]->is_int()))
    return Error(ErrorCategory::MissingArgument, "groupby needs an attribute");
  std::vector<Value> items;
  if (auto e = iterate(args, args[0], items)) return *e;
  // Grouping sorts and compares the keys, so each item's size is charged as well.
  if (auto e = charge_items(r, items, b[0], true)) return *e;
  std::string path = b[0]->to_text();
  bool case_sensitive = bool_arg(b[2], false);
  std::vector<std::pair<Value, Value>> keyed;
  keyed.reserve(items.size());
  for (Value& item : items) {
    Value key = r.get_path(item, path);
    // A default stands in for a missing attribute; an item whose key is still undefined is an
    // error.
    if (key.is_undefined() && b[1]) key = *b[1];
    if (key.is_undefined()) return Error(ErrorCategory::UndefinedValue, "an item has no attribute '" + path + "'");
    // Keys are lower-cased for sorting and grouping unless case_sensitive is set; the items
    // themselves are kept unchanged.
    keyed.emplace_back(!case_sensitive && key.is_string() ? Value::string(text::to_lower(key.as_string())) : key,
                       std::move(item));
  }
  // The sort is ascending and stable, so each group's members keep their input order.
  if (auto e = sort_values(keyed, false)) return *e;
  std::vector<Value> groups;
  for (size_t i = 0; i < keyed.size();) {
    size_t j = i;
    std::vector<Value> members;
    bool equal = true;
    // Members are gathered while each next key equals the group's first key, as values_equal
    // reports through `equal`; keys a, a, b give a group of two, then a group of one.
    while (j < keyed.size() && equal) {
      members.push_back(keyed[j].second);
      ++j;
      if (j < keyed.size() && !values_equal(keyed[i].first, keyed[j].first, equal)) return too_deep();
    }
    // The grouper is the first member's own key, not its lower-cased form.
    Value grouper = r.get_path(members.front(), path);
    // The default also stands in for a grouper whose attribute is missing.
    if (grouper.is_undefined() && b[1]) grouper = *b[1];
    groups.push_back(detail::make_group_pair(std::move(grouper), Value::list(std::move(members))));
    // The next group starts at the first item whose key differed.
    i = j;
  }
  return Value::list(std::move(groups));
}

}  // namespace zemlor::template_engine::filters
