// evaluate_builtin and evaluate_str_invoke: one builtin or one `str` package
// function evaluated in process on converted Python values. The interpreter
// lock is held throughout; the arguments convert within the bound of one
// evaluation, the result is held to it, and an interruption (Ctrl-C) ends
// the call between its phases and at the checks the long ones make.

#include <string>
#include <string_view>

#include "core/diag/diag.h"
#include "core/eval/eval.h"
#include "core/packages/packages.h"
#include "python/eval_values.h"
#include "python/functions.h"

namespace native {
namespace {

using zemlor::diag::Diagnostics;
using zemlor::eval::EvalBounds;
using zemlor::eval::EvalValue;
using zemlor::eval::Outcome;
using zemlor::eval::ValueKind;

// A builtin by its bare name, with how it takes its arguments from the one
// converted value: ignored, as the one argument, or as a list of exactly two
// or three (else ValueError with `shape`).
struct BuiltinRow {
  std::string_view name;
  Outcome (*none)(Diagnostics&) = nullptr;
  Outcome (*one)(const EvalValue&, Diagnostics&, const EvalBounds&) = nullptr;
  Outcome (*two)(const EvalValue&, const EvalValue&, Diagnostics&, const EvalBounds&) = nullptr;
  Outcome (*three)(const EvalValue&, const EvalValue&, const EvalValue&, Diagnostics&,
                   const EvalBounds&) = nullptr;
  const char* shape = nullptr;
};

namespace ev = zemlor::eval;
const BuiltinRow kBuiltins[] = {
    {.name = "join", .two = ev::builtin_join, .shape = "join expects a list of [delimiter, list]"},
    {.name = "split", .two = ev::builtin_split, .shape = "split expects a list of [delimiter, source]"},
    {.name = "select", .two = ev::builtin_select, .shape = "select expects a list of [index, list]"},
    {.name = "substring", .three = ev::builtin_substring,
     .shape = "substring expects a list of [source, start, length]"},
    {.name = "toJSON", .one = ev::builtin_to_json},
    {.name = "toBase64", .one = ev::builtin_to_base64},
    {.name = "fromBase64", .one = ev::builtin_from_base64},
    {.name = "secret", .one = ev::builtin_secret},
    {.name = "abs", .one = ev::builtin_abs},
    {.name = "floor", .one = ev::builtin_floor},
    {.name = "ceil", .one = ev::builtin_ceil},
    {.name = "max", .one = ev::builtin_max},
    {.name = "min", .one = ev::builtin_min},
    {.name = "stringLen", .one = ev::builtin_string_len},
    {.name = "dateFormat", .one = ev::builtin_date_format},
    {.name = "randomString", .one = ev::builtin_random_string},
    {.name = "timeUtc", .none = ev::builtin_time_utc},
    {.name = "timeUnix", .none = ev::builtin_time_unix},
    {.name = "uuid", .none = ev::builtin_uuid},
};

const BuiltinRow* find_builtin(std::string_view name) {
  for (const BuiltinRow& row : kBuiltins)
    if (row.name == name) return &row;
  return nullptr;
}

const EvalValue::List& argument_list(const EvalValue& args, size_t count, const char* shape) {
  if (!args.is(ValueKind::List) || args.as_list().size() != count) raise_value_error(shape);
  return args.as_list();
}

Outcome run_builtin(const BuiltinRow& row, const EvalValue& args, Diagnostics& diags,
                    const EvalBounds& bounds) {
  if (row.none) return row.none(diags);
  if (row.one) return row.one(args, diags, bounds);
  if (row.two) {
    const EvalValue::List& a = argument_list(args, 2, row.shape);
    return row.two(a[0], a[1], diags, bounds);
  }
  const EvalValue::List& a = argument_list(args, 3, row.shape);
  return row.three(a[0], a[1], a[2], diags, bounds);
}

// The value of one str-function argument, or nothing when it does not
// convert: such an argument is left out, not reported. Interruptions,
// memory exhaustion and arguments past their bound still end the call.
std::optional<EvalValue> optional_value(PyObject* o, ValueBudget& budget) {
  try {
    return py_to_value(o, budget);
  } catch (const PyErrorSet&) {
    if (budget.ended() || !PyErr_ExceptionMatches(PyExc_Exception) ||
        PyErr_ExceptionMatches(PyExc_MemoryError))
      throw;
    PyErr_Clear();
    return std::nullopt;
  }
}

zemlor::eval::StrArguments str_arguments(PyObject* dict, ValueBudget& budget) {
  zemlor::eval::StrArguments out;
  for_each_dict_item(dict, [&](PyObject* key, PyObject* value) {
    if (!PyUnicode_Check(key)) return;
    Py_ssize_t len = 0;
    const char* text = PyUnicode_AsUTF8AndSize(key, &len);
    if (text == nullptr) {  // a key that is not valid UTF-8 is left out too
      if (!PyErr_ExceptionMatches(PyExc_UnicodeError)) throw PyErrorSet{};
      PyErr_Clear();
      return;
    }
    std::string name(text, static_cast<size_t>(len));
    std::optional<EvalValue> converted = optional_value(value, budget);
    if (converted) out.insert_or_assign(std::move(name), std::move(*converted));
  });
  return out;
}

// Runs the pending signal handlers between the phases of a call (the
// conversion, the evaluation, the result), each of which may copy a text of
// hundreds of megabytes in one piece: an interruption ends the call there.
void between_phases() { check(PyErr_CheckSignals() == 0); }

const FunctionSpec kBuiltinSpec{"evaluate_builtin", {"name", "args"}, 2, 2};
const FunctionSpec kStrInvokeSpec{"evaluate_str_invoke", {"token", "args"}, 2, 2};

}  // namespace

NATIVE_FUNCTION(fn_evaluate_builtin) {
  return guarded_call([&]() -> Ref {
    Arguments a = match_arguments(kBuiltinSpec, args, nargs, kwnames);
    std::string name = arg_str(a[0], "name");
    ValueBudget budget("evaluate_builtin argument 'args'");
    EvalValue value = py_to_value(a[1], budget);
    const BuiltinRow* row = find_builtin(name);
    if (row == nullptr) raise_value_error("unknown builtin function: " + name);
    between_phases();
    Diagnostics diags;
    Outcome result = interruptible([&](const zemlor::base::StopCheck& stop) {
      return run_builtin(*row, value, diags, EvalBounds{.should_stop = stop});
    });
    between_phases();
    if (zemlor::diag::has_errors(diags))
      raise_value_error("builtin error: " + zemlor::diag::format_diagnostics(diags));
    if (!result) raise_value_error("builtin returned no result");
    return build_interruptible_result([&](ResultInterrupts& interrupts) { return value_to_py(*result, interrupts); });
  });
}

NATIVE_FUNCTION(fn_evaluate_str_invoke) {
  return guarded_call([&]() -> Ref {
    Arguments a = match_arguments(kStrInvokeSpec, args, nargs, kwnames);
    std::string token = arg_str(a[0], "token");
    if (!PyDict_Check(a[1])) raise_value_error("evaluate_str_invoke expects a dict of arguments");
    ValueBudget budget("evaluate_str_invoke argument 'args'");
    zemlor::eval::StrArguments arguments = str_arguments(a[1], budget);
    between_phases();
    const std::string expanded = zemlor::packages::expand_type_token(token);
    zemlor::eval::StrOutcome outcome = interruptible([&](const zemlor::base::StopCheck& stop) {
      return zemlor::eval::evaluate_str_function(expanded, arguments, EvalBounds{.should_stop = stop});
    });
    between_phases();
    if (outcome.error == zemlor::eval::StrRefusal::TooLarge)
      raise_value_error(zemlor::eval::too_large_message(
          zemlor::eval::canonical_str_token(expanded) + " result", EvalBounds().max_bytes));
    if (!outcome.value) return none();
    const zemlor::eval::StrOutput& output = *outcome.value;
    return build_interruptible_result([&](ResultInterrupts& interrupts) {
      Ref dict = new_dict();
      dict_set(dict.get(), std::string_view(output.name), value_to_py(output.value, interrupts));
      return dict;
    });
  });
}

}  // namespace native
