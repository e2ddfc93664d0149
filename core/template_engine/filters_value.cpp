// Filters of one value: defaults, attributes and the number conversions.
#include "core/template_engine/internal/filters_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/template_engine/internal/engine_text.h"
#include "core/template_engine/internal/value_internal.h"

namespace zemlor::template_engine::filters {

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
  // With boolean=true, a defined value that is_true rejects is replaced as well; without the flag,
  // only an undefined value gets the default.
  bool use_default = v.is_undefined() || (bool_arg(b[1], false) && !v.is_true());
  if (!use_default) return v;
  // When no default_value is given, the empty string is used.
  return b[0] ? *b[0] : Value::string("");
}

Result<Value> filter_int(Renderer&, const CallArgs& args) {
  BoundArgs b;
  if (auto e = bind_args(args, 1, {"default", "base"}, b)) return *e;
  int64_t base;
  // The base defaults to 10. It is narrowed to int only when it is handed to text::parse_int.
  if (auto e = int_arg(b[1], 10, base)) return *e;
  Value fallback = b[0] ? *b[0] : Value::integer(0);
  const Value& v = args[0];
  switch (v.kind()) {
    case Value::Kind::Int: return v;
    case Value::Kind::Bool: return Value::integer(v.as_bool() ? 1 : 0);
    case Value::Kind::Float: {
      double d = std::trunc(v.as_float());
      // 9.2233720368547758e18 is 2^63, so truncated values from there outward, and NaN or
      // infinities, cannot fit int64_t and give the fallback. Truncation goes toward zero: 3.9
      // gives 3 and -3.9 gives -3.
      if (!std::isfinite(d) || std::fabs(d) >= 9.2233720368547758e18) return fallback;
      return Value::integer(static_cast<int64_t>(d));
    }
    case Value::Kind::String: {
      // Integer text in the requested base is tried first. Only when that fails does base 10 try
      // decimal text, truncating, so "3.7" would give 3 but with base 16 it gives the fallback.
      if (auto i = text::parse_int(v.as_string(), static_cast<int>(base))) return Value::integer(*i);
      if (base == 10)
        if (auto d = text::parse_float(v.as_string()))
          if (std::isfinite(*d) && std::fabs(*d) < 9.2233720368547758e18)
            return Value::integer(static_cast<int64_t>(std::trunc(*d)));
      return fallback;
    }
    case Value::Kind::Undefined:
      // In a strict rendering, an unmarked undefined value is an error; otherwise it converts to
      // the fallback like any unconvertible value.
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
    // Integers beyond 2^53 in magnitude may not convert exactly to double.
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
    // Negating INT64_MIN has no int64_t result, so it is reported instead of overflowing.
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
  // A method argument that is missing or not a string counts as "common".
  std::string_view method = b[1] && b[1]->is_string() ? b[1]->as_string() : "common";
  if (method != "common" && method != "ceil" && method != "floor")
    return Error(ErrorCategory::InvalidOperation, "method must be 'common', 'ceil' or 'floor'");
  const Value& v = args[0];
  if (v.is_undefined()) return Error(ErrorCategory::UndefinedValue);
  std::optional<double> d = v.to_number();
  if (!d) return Error(ErrorCategory::InvalidOperation, std::string("round needs a number, not ") + value_kind_name(v));
  // Clamping keeps the power of ten used below within the exponent range of double.
  precision = std::clamp<int64_t>(precision, -308, 308);
  if (method == "common" && precision >= 0 && std::isfinite(*d)) {
    // Rounded from the exact binary value, ties to even: 2.675 (just below
    // 2.675 in binary) rounds to 2.67.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(precision), *d);
    return Value::number(std::strtod(buf, nullptr));
  }
  // This path handles ceil, floor, negative precision and non-finite numbers by scaling.
  // round(1234, -2): scale 0.01, x 12.34, nearbyint 12, result 1200. floor(2.57, 1): 25.7 becomes
  // 25, giving 2.5.
  double scale = std::pow(10.0, static_cast<double>(precision));
  double x = *d * scale;
  // nearbyint follows the current rounding mode, which by default sends ties to even: round(250,
  // -2) scales to 2.5, rounds to 2 and gives 200.
  x = method == "ceil" ? std::ceil(x) : method == "floor" ? std::floor(x) : std::nearbyint(x);
  return Value::number(x / scale);
}

Result<Value> filter_attr(Renderer& r, const CallArgs& args) {
  BoundArgs b;
  if (auto e = bind_args(args, 1, {"name"}, b)) return *e;
  if (!b[0] || !b[0]->is_string()) return Error(ErrorCategory::MissingArgument, "attr needs an attribute name");
  if (args[0].is_undefined()) return Error(ErrorCategory::UndefinedValue);
  // A non-map subject, like a missing key, yields an undefined Value rather than an error.
  if (!args[0].is_map()) return Value();
  const Value* found = args[0].as_map().find(b[0]->as_string());
  return found ? *found : Value();
}

// `filesizeformat(binary=false)`: a byte count in kB, MB, ... (or KiB,
// MiB, ... with powers of 1024) with one decimal.
Result<Value> filter_filesizeformat(Renderer&, const CallArgs& args) {
  BoundArgs b;
  if (auto e = bind_args(args, 1, {"binary"}, b)) return *e;
  const Value& v = args[0];
  std::optional<double> bytes = v.to_number();
  // Strings that to_number does not accept are trimmed and parsed again, so " 2048 " still counts.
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
  // Only exactly one byte takes the singular form.
  if (n == 1) return Value::string("1 Byte");
  if (n < base) {
    std::string out;
    // Counts below one unit are truncated toward zero, so 999.9 prints "999 Bytes". A non-finite
    // or out-of-range count prints 0.
    text::append_int(out, std::isfinite(n) && std::fabs(n) < 9.2e18 ? static_cast<int64_t>(n) : 0);
    return Value::string(out + " Bytes");
  }
  double unit = base;
  size_t i = 0;
  // unit starts at base squared, so step i tests n < base^(i+2) and picks the name at i, worth
  // base^(i+1). Decimal 1500000: at i=0 the unit is 1e6 and fails, at i=1 the unit is 1e9 and
  // passes, giving MB.
  for (; i < 8; ++i) {
    unit *= base;
    // The last name, at i == 7, takes every larger count.
    if (n < unit || i == 7) break;
  }
  char buffer[400];
  // base * n / unit equals n / base^(i+1). With 1500000 that is 1000 * 1.5e6 / 1e9 = 1.5, printed
  // "1.5 MB".
  std::snprintf(buffer, sizeof buffer, "%.1f %s", base * n / unit, binary ? kBinary[i] : kDecimal[i]);
  return Value::string(buffer);
}

}  // namespace zemlor::template_engine::filters
