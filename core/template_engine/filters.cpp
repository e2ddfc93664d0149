// The table of the built-in filters, sorted by name for the lookups; the
// filters themselves are in the filters_*.cpp files of their families.
#include "core/template_engine/internal/filters_internal.h"
#include "core/text/text.h"

namespace zemlor::template_engine {
namespace {

using namespace filters;

// One row per filter name. `subject` and `items` are optional hooks, null unless a row gives them.
struct FilterEntry {
  std::string_view name;
  BuiltinFn fn;
  SubjectFn subject = nullptr;
  ItemsFn items = nullptr;
};

// The rows must stay sorted by name, which the static_assert below checks at build time. Aliases
// share one function: "count" and "length", "d" and "default", "e" and "escape".
constexpr FilterEntry kFilters[] = {
    {"abs", filter_abs},
    {"attr", filter_attr},
    {"batch", filter_batch},
    {"capitalize", filter_capitalize, capitalize_subject},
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
    {"lower", filter_lower, lower_subject},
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
    {"title", filter_title, title_subject},
    {"tojson", filter_tojson},
    {"trim", filter_trim, trim_subject},
    {"truncate", filter_truncate},
    {"unique", filter_unique},
    {"upper", filter_upper, upper_subject},
    {"urlencode", filter_urlencode},
    {"wordcount", filter_wordcount},
    {"wordwrap", filter_wordwrap},
    {"xmlattr", filter_xmlattr},
};

static_assert(zemlor::text::sorted_by_name(kFilters));

// Each of the three finders below repeats this lookup on its own.
const FilterEntry* find_filter_entry(std::string_view name) { return zemlor::text::find_by_name(kFilters, name); }

}  // namespace

// The result is null for an unknown name.
BuiltinFn find_builtin_filter(std::string_view name) {
  const FilterEntry* entry = find_filter_entry(name);
  return entry ? entry->fn : nullptr;
}

// The result is null both for an unknown name and for a filter whose row has no subject hook.
SubjectFn find_subject_filter(std::string_view name) {
  const FilterEntry* entry = find_filter_entry(name);
  return entry ? entry->subject : nullptr;
}

// The result is null both for an unknown name and for a filter whose row has no items hook.
ItemsFn find_items_filter(std::string_view name) {
  const FilterEntry* entry = find_filter_entry(name);
  return entry ? entry->items : nullptr;
}

}  // namespace zemlor::template_engine
