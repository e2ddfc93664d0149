// The built-in filters by family, for the table in filters.cpp. Each takes
// the filtered value as its first positional argument; the errors they return
// get their place from the renderer.
#pragma once

#include <span>
#include <string>

#include "core/template_engine/internal/builtins.h"
#include "core/template_engine/internal/render.h"
#include "core/template_engine/internal/value_internal.h"

namespace zemlor::template_engine::filters {

// The error that print_error gives for Printed::TooDeep: category InvalidOperation, with a fixed
// detail text.
inline Error too_deep() { return Error(ErrorCategory::InvalidOperation, "value nests too deeply"); }

// The error of a printing that failed, none when it did not.
inline std::optional<Error> print_error(Printed printed) {
  // Ok yields no error and TooDeep the too_deep() error. TooLarge breaks out of the switch to
  // printed_too_large(), and so does any Printed value the switch does not list, so a failed
  // printing always yields some error.
  switch (printed) {
    case Printed::Ok: return std::nullopt;
    case Printed::TooDeep: return too_deep();
    case Printed::TooLarge: break;
  }
  return printed_too_large();
}

// A string result that stays safe when its input was.
inline Value string_like(const Value& input, std::string s) {
  // Only the safe mark of the input carries over, not its kind. A safe input of any kind gives a
  // safe string; every other input gives a plain string.
  return input.is_safe() ? Value::safe_string(std::move(s)) : Value::string(std::move(s));
}

// ---- filters_text.cpp
Result<Value> filter_capitalize(Renderer&, const CallArgs&);
// Most names below come in pairs. filter_X takes CallArgs and returns a Result. X_subject takes a
// Value& subject, with the remaining arguments as a span, and returns a bool instead of a Result.
bool capitalize_subject(Renderer&, Value&, std::span<const Value>);
Result<Value> filter_lower(Renderer&, const CallArgs&);
bool lower_subject(Renderer&, Value&, std::span<const Value>);
Result<Value> filter_title(Renderer&, const CallArgs&);
bool title_subject(Renderer&, Value&, std::span<const Value>);
Result<Value> filter_upper(Renderer&, const CallArgs&);
bool upper_subject(Renderer&, Value&, std::span<const Value>);
bool trim_subject(Renderer&, Value&, std::span<const Value>);
Result<Value> filter_trim(Renderer&, const CallArgs&);
bool replace_subject(Renderer&, Value&, std::span<const Value>);
Result<Value> filter_replace(Renderer&, const CallArgs&);
// center, wordcount, indent, truncate, wordwrap and format have only the CallArgs form.
Result<Value> filter_center(Renderer&, const CallArgs&);
Result<Value> filter_wordcount(Renderer&, const CallArgs&);
Result<Value> filter_indent(Renderer&, const CallArgs&);
bool string_subject(Renderer&, Value&, std::span<const Value>);
Result<Value> filter_string(Renderer&, const CallArgs&);
Result<Value> filter_truncate(Renderer&, const CallArgs&);
Result<Value> filter_wordwrap(Renderer&, const CallArgs&);
Result<Value> filter_format(Renderer&, const CallArgs&);

// ---- filters_markup.cpp
Result<Value> filter_safe(Renderer&, const CallArgs&);
// None of the markup filters has a _subject form.
Result<Value> filter_escape(Renderer&, const CallArgs&);
Result<Value> filter_tojson(Renderer&, const CallArgs&);
Result<Value> filter_striptags(Renderer&, const CallArgs&);
Result<Value> filter_urlencode(Renderer&, const CallArgs&);
Result<Value> filter_forceescape(Renderer&, const CallArgs&);
Result<Value> filter_xmlattr(Renderer&, const CallArgs&);

// ---- filters_value.cpp
bool default_subject(Renderer&, Value&, std::span<const Value>);
// default_subject is the only _subject form among the value filters.
Result<Value> filter_default(Renderer&, const CallArgs&);
Result<Value> filter_int(Renderer&, const CallArgs&);
Result<Value> filter_float(Renderer&, const CallArgs&);
Result<Value> filter_abs(Renderer&, const CallArgs&);
Result<Value> filter_round(Renderer&, const CallArgs&);
Result<Value> filter_attr(Renderer&, const CallArgs&);
Result<Value> filter_filesizeformat(Renderer&, const CallArgs&);

// ---- filters_sequence.cpp
Result<Value> filter_length(Renderer&, const CallArgs&);
Result<Value> filter_first(Renderer&, const CallArgs&);
Result<Value> filter_last(Renderer&, const CallArgs&);
Result<Value> filter_list(Renderer&, const CallArgs&);
Result<Value> filter_reverse(Renderer&, const CallArgs&);
// join_items joins a span of items that need not sit in a list Value, writing the joined text to
// `out`. It reports failure as a bool, like the _subject forms, and is declared next to
// join_subject and filter_join.
bool join_items(Renderer& r, std::span<const Value> items, std::span<const Value> args, Value& out);
bool join_subject(Renderer&, Value&, std::span<const Value>);
Result<Value> filter_join(Renderer&, const CallArgs&);
// The dotted paths that sort takes ("a.b.0") are resolved through Renderer::get_path.
Result<Value> filter_sort(Renderer&, const CallArgs&);
Result<Value> filter_dictsort(Renderer&, const CallArgs&);
Result<Value> filter_items(Renderer&, const CallArgs&);
Result<Value> filter_unique(Renderer&, const CallArgs&);
Result<Value> filter_min(Renderer&, const CallArgs&);
Result<Value> filter_max(Renderer&, const CallArgs&);
Result<Value> filter_sum(Renderer&, const CallArgs&);
Result<Value> filter_batch(Renderer&, const CallArgs&);
// map also resolves its dotted attribute paths through Renderer::get_path.
Result<Value> filter_map(Renderer&, const CallArgs&);
Result<Value> filter_select(Renderer&, const CallArgs&);
Result<Value> filter_reject(Renderer&, const CallArgs&);
Result<Value> filter_selectattr(Renderer&, const CallArgs&);
Result<Value> filter_rejectattr(Renderer&, const CallArgs&);
Result<Value> filter_slice(Renderer&, const CallArgs&);
// groupby is the last of the built-in filters that are declared here.
Result<Value> filter_groupby(Renderer&, const CallArgs&);

}  // namespace zemlor::template_engine::filters
