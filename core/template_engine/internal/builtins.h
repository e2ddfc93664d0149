// The built-in filters, tests and global functions, and the argument
// helpers they share.
#pragma once

#include <array>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/template_engine/internal/template_tree.h"

namespace zemlor::template_engine {

// nullptr when there is no built-in of that name.
BuiltinFn find_builtin_filter(std::string_view name);
// nullptr when the built-in filter of that name has no subject form, or no
// form for list literals.
SubjectFn find_subject_filter(std::string_view name);
ItemsFn find_items_filter(std::string_view name);
BuiltinFn find_builtin_test(std::string_view name);

// The global functions every render offers (dict, namespace, range), sorted
// by name; a global of the environment or a variable of the context hides
// one of the same name. A render makes the callable of one when it first
// looks the name up.
inline constexpr size_t kBuiltinGlobalCount = 3;
std::span<const NamedFunction, kBuiltinGlobalCount> builtin_globals();

// ---------------------------------------------------------------------------
// Argument helpers

// A built-in's parameters after its first `skip` positional arguments (the
// filtered or tested value), given by position or by keyword.
struct BoundArgs {
  std::array<const Value*, 8> values{};  // nullptr when not given
  const Value* operator[](size_t i) const { return values[i]; }
};

// TooManyArguments for surplus positional arguments, unknown keywords or a
// parameter given twice.
std::optional<Error> bind_args(const CallArgs& args, size_t skip,
                               std::initializer_list<std::string_view> params, BoundArgs& out);
// The usual call with nothing beyond the leading arguments, decided inline.
inline bool only_leading_args(const CallArgs& args, size_t skip) {
  return args.count() == skip && args.keywords().empty();
}

// The text of a value as printed. An undefined value is an error when the
// rendering is strict and the empty text when lenient; so is a printed form
// that would outgrow kMaxTextBytes.
class TextArg {
 public:
  TextArg(const CallArgs& args, const Value& v) {
    if (v.is_string()) {
      view_ = v.as_string();
    } else {
      convert(args, v);
    }
  }
  bool ok() const { return ok_; }
  // An undefined value in a strict rendering, or a printed form too large
  // to make.
  Error error() const;
  std::string_view view() const { return view_; }

 private:
  void convert(const CallArgs& args, const Value& v);

  std::string storage_;
  std::string_view view_;
  bool ok_ = true;
  bool too_large_ = false;
};

// The elements a value iterates over: a list's items, a map's keys, a
// string's characters. Undefined is an error when strict and empty when
// lenient; other values cannot be iterated.
std::optional<Error> iterate(const CallArgs& args, const Value& v, std::vector<Value>& out);

const char* value_kind_name(const Value& v);

// Integer and boolean arguments with their defaults.
std::optional<Error> int_arg(const Value* v, int64_t fallback, int64_t& out);
bool bool_arg(const Value* v, bool fallback);

}  // namespace zemlor::template_engine
