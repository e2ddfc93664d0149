// The built-in tests of `x is name(args)`. Each receives the tested value as
// its first positional argument and answers with a boolean. Tests that only
// ask what a value is accept undefined values, even when strict.
#include <algorithm>
#include <cmath>

#include "core/template_engine/internal/builtins.h"
#include "core/template_engine/internal/engine_text.h"
#include "core/template_engine/internal/render.h"
#include "core/template_engine/internal/value_internal.h"
#include "core/text/text.h"
#include "core/unicode/unicode.h"

namespace zemlor::template_engine {
namespace {

// Wraps a one-value predicate as a test: an argument beyond the tested value is refused with
// TooManyArguments, and the predicate sees args[0] as it is, so no error comes from an undefined
// value.
template <bool (*Predicate)(const Value&)>
Result<Value> kind_test(Renderer&, const CallArgs& args) {
  if (!only_leading_args(args, 1)) return Error(ErrorCategory::TooManyArguments);
  return Value::boolean(Predicate(args[0]));
}

bool is_defined(const Value& v) { return !v.is_undefined(); }
bool is_undefined(const Value& v) { return v.is_undefined(); }
bool is_none(const Value& v) { return v.is_none(); }
bool is_boolean(const Value& v) { return v.is_bool(); }
// Only a boolean counts here, so `1 is true` and `"x" is true` both answer false.
bool is_true(const Value& v) { return v.is_bool() && v.as_bool(); }
bool is_false(const Value& v) { return v.is_bool() && !v.as_bool(); }
bool is_integer(const Value& v) { return v.is_int(); }
bool is_float(const Value& v) { return v.is_float(); }
// Booleans are numbers, as Jinja users know them.
bool is_number(const Value& v) { return v.is_number() || v.is_bool(); }
bool is_string(const Value& v) { return v.is_string(); }
bool is_mapping(const Value& v) { return v.is_map(); }
// Anything with a length and items: strings, lists and maps.
bool is_sequence(const Value& v) { return v.is_string() || v.is_list() || v.is_map(); }
// Answers for exactly the same kinds as is_sequence.
bool is_iterable(const Value& v) { return v.is_string() || v.is_list() || v.is_map(); }
bool is_callable(const Value& v) { return v.is_callable(); }
// Reads the safe-text mark of the value, not its content.
bool is_escaped(const Value& v) { return v.is_safe(); }

// An undefined operand reports UndefinedValue rather than a type error, so it is reported as
// undefined whatever the test; `what` names the test in the message.
Error undefined_or_type(const Value& v, const char* what) {
  if (v.is_undefined()) return Error(ErrorCategory::UndefinedValue);
  return Error(ErrorCategory::InvalidOperation,
               std::string(what) + " needs an integer, not " + value_kind_name(v));
}

Result<Value> test_odd_or_even(const CallArgs& args, bool odd) {
  if (!only_leading_args(args, 1)) return Error(ErrorCategory::TooManyArguments);
  if (!args[0].is_int()) return undefined_or_type(args[0], odd ? "odd" : "even");
  // Compares against zero rather than one because C++ keeps the sign of the dividend: -3 % 2 is
  // -1, which still counts as odd.
  return Value::boolean((args[0].as_int() % 2 != 0) == odd);
}
Result<Value> test_odd(Renderer&, const CallArgs& args) { return test_odd_or_even(args, true); }
Result<Value> test_even(Renderer&, const CallArgs& args) { return test_odd_or_even(args, false); }

Result<Value> test_divisibleby(Renderer&, const CallArgs& args) {
  BoundArgs b;
  // The divisor is bound as the first argument after the tested value, by position or by the name
  // `num`; b[0] stays empty when it is not given.
  if (auto e = bind_args(args, 1, {"num"}, b)) return *e;
  if (!b[0]) return Error(ErrorCategory::MissingArgument, "divisibleby needs a divisor");
  if (!args[0].is_int()) return undefined_or_type(args[0], "divisibleby");
  if (!b[0]->is_int()) return undefined_or_type(*b[0], "divisibleby");
  if (b[0]->as_int() == 0) return Error(ErrorCategory::InvalidOperation, "division by zero");
  // Every integer is divisible by -1, and answering early keeps INT64_MIN % -1 from being
  // evaluated, which overflows in C++.
  if (b[0]->as_int() == -1) return Value::boolean(true);
  return Value::boolean(args[0].as_int() % b[0]->as_int() == 0);
}

enum class Relation { Eq, Ne, Lt, Le, Gt, Ge };

template <Relation R>
Result<Value> relation_test(Renderer&, const CallArgs& args) {
  BoundArgs b;
  if (auto e = bind_args(args, 1, {"other"}, b)) return *e;
  if (!b[0]) return Error(ErrorCategory::MissingArgument, "the test needs a value to compare with");
  const Value& a = args[0];
  const Value& other = *b[0];
  // R is a template argument, so each instance keeps only one of the two branches.
  if (R == Relation::Eq || R == Relation::Ne) {
    // Equality errors on an undefined side only in strict mode; otherwise values_equal decides,
    // and an undefined equals only another undefined.
    if (args.strict_undefined() && (a.is_undefined() || other.is_undefined()))
      return Error(ErrorCategory::UndefinedValue);
    bool equal = false;
    if (!values_equal(a, other, equal)) return Error(ErrorCategory::InvalidOperation, "values nest too deeply");
    return Value::boolean(equal == (R == Relation::Eq));
  }
  // Ordering never accepts an undefined side, strict or not.
  if (a.is_undefined() || other.is_undefined()) return Error(ErrorCategory::UndefinedValue);
  int order;
  // compare_values fails for kinds that have no order between them (a number and a string, two
  // maps) and for lists nested too deeply.
  if (!compare_values(a, other, order)) {
    return Error(ErrorCategory::InvalidOperation,
                 std::string("cannot compare ") + value_kind_name(a) + " with " + value_kind_name(other));
  }
  switch (R) {
    // An order of 2 marks a NaN operand and matches none of these cases, so `nan is lt(1)` and
    // `nan is ge(1)` are both false.
    case Relation::Lt: return Value::boolean(order == -1);
    case Relation::Le: return Value::boolean(order == -1 || order == 0);
    case Relation::Gt: return Value::boolean(order == 1);
    // The default case is Ge, the only relation left.
    default: return Value::boolean(order == 1 || order == 0);
  }
}

Result<Value> test_in(Renderer&, const CallArgs& args) {
  BoundArgs b;
  if (auto e = bind_args(args, 1, {"seq"}, b)) return *e;
  if (!b[0]) return Error(ErrorCategory::MissingArgument, "in needs a container");
  const Value& a = args[0];
  const Value& seq = *b[0];
  if (args.strict_undefined() && (a.is_undefined() || seq.is_undefined()))
    return Error(ErrorCategory::UndefinedValue);
  // The container is searched: work of its size, as `in` costs.
  if (!seq.is_map()) args.charge_steps(value_steps(seq));
  switch (seq.kind()) {
    case Value::Kind::String:
      // A substring search; a non-string needle never matches, so `1 is in("123")` is false.
      return Value::boolean(a.is_string() &&
                            text::find_text(seq.as_string(), a.as_string()) != std::string_view::npos);
    case Value::Kind::List:
      return Value::boolean(std::any_of(seq.as_list().begin(), seq.as_list().end(),
                                        [&](const Value& item) { return item == a; }));
    // Only scalar kinds can be keys, so a list or map needle answers false without a lookup.
    case Value::Kind::Map: return Value::boolean(is_key_value(a) && seq.as_map().find(a) != nullptr);
    // Reached only when not strict: an undefined container holds nothing.
    case Value::Kind::Undefined: return Value::boolean(false);
    default:
      return Error(ErrorCategory::InvalidOperation,
                   std::string("a value of type ") + value_kind_name(seq) + " is not a container");
  }
}

Result<Value> test_sameas(Renderer&, const CallArgs& args) {
  BoundArgs b;
  if (auto e = bind_args(args, 1, {"other"}, b)) return *e;
  if (!b[0]) return Error(ErrorCategory::MissingArgument, "sameas needs a value");
  const Value& a = args[0];
  const Value& o = *b[0];
  // Two values of the same kind on the heap are the same only when they share one object; inline
  // ones (scalars and short texts) fall back to equality, so two equal short texts count as the
  // same.
  if (a.kind() != o.kind()) return Value::boolean(false);
  if (a.heap()) return Value::boolean(a.heap() == o.heap());
  return Value::boolean(a == o);
}

// As Python's str.islower() and str.isupper().
Result<Value> case_test(const CallArgs& args, bool upper) {
  if (!only_leading_args(args, 1)) return Error(ErrorCategory::TooManyArguments);
  // s.error() is returned when TextArg reports the tested value as not usable as text.
  TextArg s(args, args[0]);
  if (!s.ok()) return s.error();
  return Value::boolean(upper ? unicode::is_upper(s.view()) : unicode::is_lower(s.view()));
}
Result<Value> test_lower(Renderer&, const CallArgs& args) { return case_test(args, false); }
Result<Value> test_upper(Renderer&, const CallArgs& args) { return case_test(args, true); }

Result<Value> test_filter_exists(Renderer& r, const CallArgs& args) {
  // True only for a string naming a filter the renderer knows; no argument count is checked here.
  return Value::boolean(args[0].is_string() && r.has_filter(args[0].as_string()));
}

struct TestEntry {
  std::string_view name;
  BuiltinFn fn;
};

// Kept in byte order of names, which the static_assert below checks at compile time: a new test
// must go in its sorted place or the build fails. Several names share one function, e.g. "==",
// "eq" and "equalto".
constexpr TestEntry kTests[] = {
    {"!=", relation_test<Relation::Ne>},
    {"<", relation_test<Relation::Lt>},
    {"<=", relation_test<Relation::Le>},
    {"==", relation_test<Relation::Eq>},
    {">", relation_test<Relation::Gt>},
    {">=", relation_test<Relation::Ge>},
    {"boolean", kind_test<is_boolean>},
    {"callable", kind_test<is_callable>},
    {"defined", kind_test<is_defined>},
    {"divisibleby", test_divisibleby},
    {"eq", relation_test<Relation::Eq>},
    {"equalto", relation_test<Relation::Eq>},
    {"escaped", kind_test<is_escaped>},
    {"even", test_even},
    {"false", kind_test<is_false>},
    {"filter", test_filter_exists},
    {"float", kind_test<is_float>},
    {"ge", relation_test<Relation::Ge>},
    {"greaterthan", relation_test<Relation::Gt>},
    {"gt", relation_test<Relation::Gt>},
    {"in", test_in},
    {"integer", kind_test<is_integer>},
    {"iterable", kind_test<is_iterable>},
    {"le", relation_test<Relation::Le>},
    {"lessthan", relation_test<Relation::Lt>},
    {"lower", test_lower},
    {"lt", relation_test<Relation::Lt>},
    {"mapping", kind_test<is_mapping>},
    {"ne", relation_test<Relation::Ne>},
    {"none", kind_test<is_none>},
    {"number", kind_test<is_number>},
    {"odd", test_odd},
    {"sameas", test_sameas},
    {"sequence", kind_test<is_sequence>},
    {"string", kind_test<is_string>},
    {"true", kind_test<is_true>},
    {"undefined", kind_test<is_undefined>},
    {"upper", test_upper},
};

static_assert(zemlor::text::sorted_by_name(kTests));

}  // namespace

// Answers nullptr for a name with no test.
BuiltinFn find_builtin_test(std::string_view name) {
  const TestEntry* entry = zemlor::text::find_by_name(kTests, name);
  return entry ? entry->fn : nullptr;
}

}  // namespace zemlor::template_engine
