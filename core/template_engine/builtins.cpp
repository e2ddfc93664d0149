// Argument helpers of the built-ins, and the global functions.
#include "core/template_engine/internal/builtins.h"

#include "core/template_engine/internal/engine_text.h"
#include "core/template_engine/internal/value_internal.h"
#include "core/text/text.h"

namespace zemlor::template_engine {

// Leading positional arguments after the first `skip` fill slots in the order of `params`, then
// each keyword fills the slot of its name. When only the skipped leading arguments are present,
// the result is success with every slot null. For example, with skip 1 and params {"indent"}, the
// call tojson(x, 2) sets values[0] to the second positional. A further keyword indent= then finds
// that slot taken and fails. Excess positionals, unknown keywords and duplicates are all reported
// as TooManyArguments.
std::optional<Error> bind_args(const CallArgs& args, size_t skip,
                               std::initializer_list<std::string_view> params, BoundArgs& out) {
  // Slots are cleared first so that a parameter given neither way reads as null, which int_arg and
  // bool_arg take as "use the fallback".
  out.values.fill(nullptr);
  if (only_leading_args(args, skip)) return std::nullopt;
  std::span<const Value> positional = args.positional();
  // Rejected before any slot is written, so `i - skip` in the next loop stays below the number of
  // params.
  if (positional.size() > skip + params.size()) return Error(ErrorCategory::TooManyArguments);
  for (size_t i = skip; i < positional.size(); ++i) out.values[i - skip] = &positional[i];
  for (const KeywordArg& kw : args.keywords()) {
    size_t i = 0;
    for (std::string_view p : params) {
      // The search leaves `i` at the matching parameter's index, or at params.size() when no name
      // matches.
      if (p == kw.name) break;
      ++i;
    }
    if (i == params.size())
      return Error(ErrorCategory::TooManyArguments, "unexpected keyword argument '" + std::string(kw.name) + "'");
    // This catches a keyword naming a slot already filled, either by a positional or by an earlier
    // keyword of the same name.
    if (out.values[i])
      return Error(ErrorCategory::TooManyArguments, "multiple values for argument '" + std::string(kw.name) + "'");
    out.values[i] = &kw.value;
  }
  return std::nullopt;
}

// An undefined value is accepted unless strict undefined is on and the value is not marked, and it
// appends nothing to storage_. Otherwise the text is appended to storage_, and a false return is
// recorded as too large. view_ points into storage_, so it is only good while this TextArg lives.
void TextArg::convert(const CallArgs& args, const Value& v) {
  if (v.is_undefined()) {
    ok_ = !args.strict_undefined() || v.marked();
    return;
  }
  too_large_ = !v.append_text(storage_);
  ok_ = !too_large_;
  view_ = storage_;
}

// These two errors are the only ways convert leaves ok_ false.
Error TextArg::error() const {
  if (too_large_) return printed_too_large();
  return Error(ErrorCategory::UndefinedValue);
}

// A list replaces `out` with a copy of its items, a map appends its keys in the map's order, and a
// string appends one value per character. An undefined value adds nothing, unless strict undefined
// is on and the value is not marked.
std::optional<Error> iterate(const CallArgs& args, const Value& v, std::vector<Value>& out) {
  switch (v.kind()) {
    case Value::Kind::List: out = v.as_list(); return std::nullopt;
    case Value::Kind::Map:
      out.reserve(v.as_map().size());
      for (const auto& entry : v.as_map()) out.push_back(entry.first);
      return std::nullopt;
    case Value::Kind::String: {
      // A value for each character is work of its own beyond the text's bytes.
      std::string_view s = v.as_string();
      for (size_t pos = 0; pos < s.size();) {
        // The position steps by the size of the view next_char returns, so each value holds
        // whatever bytes that view spans.
        std::string_view c = text::next_char(s, pos);
        out.push_back(Value::from_text(c));
        pos += c.size();
      }
      // The charge is made once, after the loop, for out.size() steps.
      args.charge_steps(out.size());
      return std::nullopt;
    }
    case Value::Kind::Undefined:
      if (args.strict_undefined() && !v.marked()) return Error(ErrorCategory::UndefinedValue);
      return std::nullopt;
    default:
      return Error(ErrorCategory::InvalidOperation,
                   std::string("a value of type ") + value_kind_name(v) + " is not iterable");
  }
}

const char* value_kind_name(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Undefined: return "undefined";
    case Value::Kind::None: return "none";
    case Value::Kind::Bool: return "bool";
    case Value::Kind::Int: return "int";
    case Value::Kind::Float: return "float";
    case Value::Kind::String: return "string";
    case Value::Kind::List: return "list";
    case Value::Kind::Map: return "map";
    case Value::Kind::Callable: return "callable";
  }
  // This is reached only by a kind value outside the listed enumerators.
  return "value";
}

// A missing pointer or none gives the fallback, and a bool gives 0 or 1. An undefined value is
// always an UndefinedValue error here, whatever the strict setting.
std::optional<Error> int_arg(const Value* v, int64_t fallback, int64_t& out) {
  if (!v || v->is_none()) {
    out = fallback;
    return std::nullopt;
  }
  if (v->is_int()) {
    out = v->as_int();
    return std::nullopt;
  }
  if (v->is_bool()) {
    out = v->as_bool() ? 1 : 0;
    return std::nullopt;
  }
  if (v->is_undefined()) return Error(ErrorCategory::UndefinedValue);
  return Error(ErrorCategory::InvalidOperation,
               std::string("expected an integer argument, not ") + value_kind_name(*v));
}

// Truthiness decides, so a value of any kind is accepted. For example, an empty string gives
// false.
bool bool_arg(const Value* v, bool fallback) { return v ? v->is_true() : fallback; }

// ---------------------------------------------------------------------------
// Global functions

namespace {

constexpr int64_t kMaxRangeLength = 1'000'000;

Result<Value> range_function(const CallArgs& args) {
  if (!args.keywords().empty())
    return Error(ErrorCategory::TooManyArguments, "range takes no keyword arguments");
  if (args.count() == 0) return Error(ErrorCategory::MissingArgument, "range needs at least a stop value");
  if (args.count() > 3) return Error(ErrorCategory::TooManyArguments);
  // The defaults are start 0, stop 0 and step 1.
  int64_t bounds[3] = {0, 0, 1};
  for (size_t i = 0; i < args.count(); ++i) {
    int64_t v;
    if (auto error = int_arg(&args[i], 0, v)) return *error;
    // With one argument it is the stop; with two or three arguments they fill start, stop and step
    // in order. range(5) thus gives bounds {0, 5, 1}.
    bounds[args.count() == 1 ? 1 : i] = v;
  }
  auto [start, stop, step] = bounds;
  if (step == 0) return Error(ErrorCategory::InvalidOperation, "range step cannot be zero");
  // Counted in unsigned arithmetic so that extreme bounds cannot overflow.
  uint64_t span = step > 0 ? (stop > start ? static_cast<uint64_t>(stop) - static_cast<uint64_t>(start) : 0)
                           : (start > stop ? static_cast<uint64_t>(start) - static_cast<uint64_t>(stop) : 0);
  // Negating in unsigned arithmetic gives the magnitude even for the most negative int64.
  uint64_t magnitude = step > 0 ? static_cast<uint64_t>(step) : 0 - static_cast<uint64_t>(step);
  // This is span / magnitude rounded up. range(0, 10, 3) has span 10 and magnitude 3, so 9 / 3 + 1
  // = 4 items: 0, 3, 6, 9. range(10, 0, -3) gives 10, 7, 4, 1.
  uint64_t count = span == 0 ? 0 : (span - 1) / magnitude + 1;
  if (count > static_cast<uint64_t>(kMaxRangeLength)) {
    return Error(ErrorCategory::InvalidOperation,
                 "range of " + std::to_string(count) + " items is larger than the limit of " +
                     std::to_string(kMaxRangeLength));
  }
  std::vector<Value> items;
  items.reserve(count);
  int64_t v = start;
  // The step is added only between items, never after the last one, so v never moves past the
  // final value. range(INT64_MAX - 1, INT64_MAX) therefore makes one item and no addition.
  for (uint64_t i = 0; i < count; ++i, v += (i < count ? step : 0)) items.push_back(Value::integer(v));
  return Value::list(std::move(items));
}

Result<Value> dict_function(const CallArgs& args) {
  if (args.count() > 1) return Error(ErrorCategory::TooManyArguments);
  ValueMap map;
  if (args.count() == 1) {
    if (!args[0].is_map())
      return Error(ErrorCategory::InvalidOperation,
                   std::string("dict needs a map, not ") + value_kind_name(args[0]));
    map = args[0].as_map();
  }
  // Keywords are inserted after the entries copied from the positional map.
  for (const KeywordArg& kw : args.keywords()) map.insert(kw.name, kw.value);
  return Value::map(std::move(map));
}

// A map that `set ns.attr = value` may change, for results a loop hands
// on past its end.
Result<Value> namespace_function(const CallArgs& args) {
  if (args.count() > 1) return Error(ErrorCategory::TooManyArguments);
  ValueMap map;
  if (args.count() == 1) {
    if (!args[0].is_map())
      return Error(ErrorCategory::InvalidOperation,
                   std::string("namespace needs a map, not ") + value_kind_name(args[0]));
    map = args[0].as_map();
  }
  for (const KeywordArg& kw : args.keywords()) map.insert(kw.name, kw.value);
  auto* object = new detail::MapObject(std::move(map));
  // This flag is the only thing that sets the result apart from what dict builds from the same
  // arguments.
  object->is_namespace = true;
  return Value::from_heap(Value::Kind::Map, object);
}

// The names must stay in sorted order: the static_assert below fails the build if an entry is
// added out of order.
constexpr NamedFunction kBuiltinGlobals[] = {
    {"dict", dict_function},
    {"namespace", namespace_function},
    {"range", range_function},
};
static_assert(zemlor::text::sorted_by_name(kBuiltinGlobals));

}  // namespace

// The fixed extent makes the build fail if kBuiltinGlobalCount differs from the number of entries.
std::span<const NamedFunction, kBuiltinGlobalCount> builtin_globals() { return kBuiltinGlobals; }

}  // namespace zemlor::template_engine
