#include "core/jinja/internal/extensions.h"

#include <cmath>

#include "core/base64/base64.h"
#include "core/jinja/internal/include_loader.h"
#include "core/jinja/internal/jinja_text.h"
#include "core/jinja/read_file.h"
#include "core/json/json.h"
#include "core/text/text.h"
#include "core/unicode/unicode.h"
#include "core/yaml/yaml.h"

namespace zemlor::jinja {

namespace te = template_engine;
using te::CallArgs;
using te::Error;
using te::ErrorCategory;
using te::Result;
using te::text_fits;
using te::Value;

namespace {

// ---- argument rules ------------------------------------------------------------

// Filters of one argument refuse any other, keywords included.
std::optional<Error> only_one_argument(const CallArgs& args) {
  if (args.count() == 0) return Error(ErrorCategory::MissingArgument);
  if (args.count() > 1 || !args.keywords().empty()) return Error(ErrorCategory::TooManyArguments);
  return std::nullopt;
}

std::optional<Error> unexpected_keyword(const CallArgs& args,
                                        std::initializer_list<std::string_view> allowed) {
  if (const te::KeywordArg* kw = args.unexpected_keyword(allowed))
    return Error(ErrorCategory::TooManyArguments,
                 "unknown keyword argument '" + std::string(kw->name) + "'");
  return std::nullopt;
}

Result<std::string> text_argument(const CallArgs& args, size_t i) {
  if (i >= args.count()) return Error(ErrorCategory::MissingArgument);
  const Value& v = args[i];
  if (v.is_undefined() && args.strict_undefined()) return Error(ErrorCategory::UndefinedValue);
  std::string text;
  if (!v.append_text(text)) return te::printed_too_large();
  return text;
}

// An int, or a float without a fraction that fits one.
std::optional<int64_t> as_integer(const Value& v) {
  if (v.is_int()) return v.as_int();
  if (v.is_float()) {
    double f = v.as_float();
    if (std::isfinite(f) && std::trunc(f) == f && f >= -9.2e18 && f <= 9.2e18)
      return static_cast<int64_t>(f);
  }
  return std::nullopt;
}

// A keyword that must hold a non-negative integer; absent gives `fallback`.
Result<int64_t> non_negative_keyword(const CallArgs& args, std::string_view name, int64_t fallback) {
  const Value* v = args.keyword(name);
  if (v == nullptr) return fallback;
  auto n = as_integer(*v);
  if (!n || *n < 0)
    return Error(ErrorCategory::InvalidOperation,
                 "argument '" + std::string(name) + "' must be a non-negative integer");
  return *n;
}

// A flag: the positional argument's truthiness, else a boolean keyword.
Result<bool> flag_argument(const CallArgs& args, size_t i, std::string_view name) {
  if (args.count() > i) return args[i].is_true();
  const Value* v = args.keyword(name);
  if (v == nullptr) return false;
  if (!v->is_bool())
    return Error(ErrorCategory::InvalidOperation,
                 "argument '" + std::string(name) + "' must be a boolean");
  return v->as_bool();
}

// ---- serialisation -------------------------------------------------------------

bool undefined_error(SerialiseError& error) {
  error.message = "undefined value";
  error.undefined = true;
  return false;
}

bool too_large_error(SerialiseError& error) {
  error.message = "the text would be larger than the limit of " + std::to_string(te::kMaxTextBytes) + " bytes";
  error.too_large = true;
  return false;
}

size_t lines_with_content(std::string_view text) {
  size_t lines = 0;
  for (size_t start = 0; start < text.size();) {
    size_t nl = std::min(text.find('\n', start), text.size());
    lines += nl > start;
    start = nl + 1;
  }
  return lines;
}

template <class Sink>
bool write_value(const Value& v, Sink& sink, SerialiseError& error, uint32_t depth, uintptr_t stack_floor);

// Map keys are primitive values; JSON and YAML keys take their text form.
template <class Sink>
bool write_node(const Value& v, Sink& sink, SerialiseError& error, uint32_t depth, uintptr_t stack_floor) {
  switch (v.kind()) {
    case Value::Kind::Undefined:
      return undefined_error(error);
    case Value::Kind::None:
      sink.null_value();
      return true;
    case Value::Kind::Bool:
      sink.bool_value(v.as_bool());
      return true;
    case Value::Kind::Int:
      sink.int_value(v.as_int());
      return true;
    case Value::Kind::Float:
      sink.float_value(v.as_float());
      return true;
    case Value::Kind::String:
      sink.string(v.as_string());
      return true;
    case Value::Kind::List:
      sink.begin_sequence();
      for (const Value& item : v.as_list())
        if (!write_value(item, sink, error, depth + 1, stack_floor)) return false;
      if (!sink.room(Value(), depth)) return too_large_error(error);
      sink.end_sequence();
      return true;
    case Value::Kind::Map:
      sink.begin_mapping();
      for (const auto& [key, value] : v.as_map()) {
        if (key.is_undefined()) return undefined_error(error);
        if (!sink.room(key, depth + 1)) return too_large_error(error);
        sink.key(key);
        if (!write_value(value, sink, error, depth + 1, stack_floor)) return false;
      }
      if (!sink.room(Value(), depth)) return too_large_error(error);
      sink.end_mapping();
      return true;
    case Value::Kind::Callable:
      error.message = "cannot serialise the callable '" + std::string(v.callable_name()) + "'";
      return false;
  }
  return false;
}

// The text written stays within kMaxTextBytes: every node is checked before
// it is written, against what it adds at least (the sink's `room`), and the
// text after it (escapes may have lengthened a string). The nesting stops at
// the depth bound and at the floor of the thread's stack, which the root
// takes.
template <class Sink>
bool write_value(const Value& v, Sink& sink, SerialiseError& error, uint32_t depth, uintptr_t stack_floor) {
  if (depth > te::kMaxValueDepth || zemlor::text::below_stack_floor(stack_floor)) {
    error.message = "value nested too deeply";
    return false;
  }
  if (!sink.room(v, depth)) return too_large_error(error);
  if (!write_node(v, sink, error, depth, stack_floor)) return false;
  return sink.text_size() <= te::kMaxTextBytes || too_large_error(error);
}

// Fits in the writer's int: an indent that could not fit in a text of the
// bound leaves only texts without indentation (a scalar, an empty
// container), which any wider indent writes alike.
int json_indent(int64_t indent) {
  return indent < 0 ? -1 : static_cast<int>(std::min<int64_t>(indent, te::kMaxTextBytes + 1));
}

struct JsonSink {
  std::string& out;
  int indent;
  json::Writer w{out, indent};
  size_t text_size() const { return out.size(); }
  // A node at `depth` starts a line indented `depth` times, then adds its
  // own bytes: a text as written, which escapes make up to six times longer
  // (counted exactly only where the longest would not fit), any other
  // scalar or a bracket at least one.
  bool room(const Value& v, uint32_t depth) const {
    size_t line = indent < 0 ? 0 : 1 + static_cast<size_t>(indent) * depth;
    if (line > te::kMaxTextBytes) return false;
    if (!v.is_string()) return text_fits(out.size(), line + 1);
    std::string_view s = v.as_string();
    return text_fits(out.size(), line + 6 * s.size() + 2) || text_fits(out.size(), line + json::string_size(s));
  }
  void null_value() { w.null_value(); }
  void bool_value(bool b) { w.bool_value(b); }
  void int_value(int64_t i) { w.int_value(i); }
  void float_value(double f) { w.number(f); }
  void string(std::string_view s) { w.string(s); }
  void begin_sequence() { w.begin_array(); }
  void end_sequence() { w.end_array(); }
  void begin_mapping() { w.begin_object(); }
  void end_mapping() { w.end_object(); }
  void key(const Value& k) {
    if (k.is_string()) {
      w.key(k.as_string());
    } else {
      w.key(k.to_text());
    }
  }
};

struct YamlSink {
  std::string& out;
  yaml::Writer w{out};
  size_t text_size() const { return out.size(); }
  // A node at `depth` is indented by two spaces a level. A text of several
  // lines, written as a literal block, indents each line with content; one
  // written quoted is made up to four times longer by its escapes (counted
  // exactly only where the longest would not fit). Any other scalar or a
  // bracket adds at least one byte.
  bool room(const Value& v, uint32_t depth) const {
    size_t indent = 2 * static_cast<size_t>(depth) + 2;
    if (!v.is_string()) return text_fits(out.size(), indent + 1);
    std::string_view s = v.as_string();
    size_t block = s.size() + indent * lines_with_content(s);
    return text_fits(out.size(), indent + std::max(block, 4 * s.size() + 2)) ||
           text_fits(out.size(), indent + std::max(block, yaml::quoted_scalar_size(s)));
  }
  void null_value() { w.null_value(); }
  void bool_value(bool b) { w.bool_value(b); }
  void int_value(int64_t i) { w.int_value(i); }
  void float_value(double f) { w.float_value(f); }
  void string(std::string_view s) { w.string(s); }
  void begin_sequence() { w.begin_sequence(); }
  void end_sequence() { w.end_sequence(); }
  void begin_mapping() { w.begin_mapping(); }
  void end_mapping() { w.end_mapping(); }
  // YAML keeps primitive keys as the scalars they are.
  void key(const Value& k) {
    switch (k.kind()) {
      case Value::Kind::None: w.null_value(); break;
      case Value::Kind::Bool: w.bool_value(k.as_bool()); break;
      case Value::Kind::Int: w.int_value(k.as_int()); break;
      case Value::Kind::Float: w.float_value(k.as_float()); break;
      case Value::Kind::String: w.string(k.as_string()); break;
      default: w.string(k.to_text()); break;
    }
  }
};

// The position of the first byte that does not start a well-formed UTF-8
// sequence.
size_t first_invalid_utf8(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp;
    if (!utf8::decode(text, pos, &cp)) return pos;
  }
  return pos;
}

std::string utf8_error_text(std::string_view bytes) {
  return "invalid utf-8 sequence from index " + std::to_string(first_invalid_utf8(bytes));
}

// An undefined value reaching a serialising filter fails as undefined in a
// strict rendering; in a lenient one it is one more value JSON cannot hold.
bool strict_undefined(const SerialiseError& error, const CallArgs& args) {
  return error.undefined && args.strict_undefined();
}

// ---- the filters ---------------------------------------------------------------

// A serialisation refused for its size is the engine's error of a result
// too large; one refused for an undefined value in a strict rendering, the
// undefined-value error.
std::optional<Error> serialise_refusal(const SerialiseError& error, const CallArgs& args) {
  if (error.too_large) return te::result_too_large();
  if (strict_undefined(error, args)) return Error(ErrorCategory::UndefinedValue);
  return std::nullopt;
}

Result<Value> to_json_filter(const CallArgs& args) {
  if (auto e = only_one_argument(args)) return *e;
  std::string out;
  SerialiseError error;
  if (!value_to_json(args[0], -1, out, error)) {
    if (auto refusal = serialise_refusal(error, args)) return *refusal;
    return Value::string("");
  }
  return Value::string(std::move(out));
}

Result<Value> tojson_filter(const CallArgs& args) {
  if (args.count() == 0) return Error(ErrorCategory::MissingArgument);
  if (auto e = unexpected_keyword(args, {"indent"})) return *e;
  int64_t indent = -1;
  if (args.count() >= 2) {
    if (auto n = as_integer(args[1])) indent = *n < 0 ? 0 : *n;
  } else {
    Result<int64_t> kw = non_negative_keyword(args, "indent", -1);
    if (!kw) return std::move(kw).error();
    indent = kw.value();
  }
  std::string out;
  SerialiseError error;
  if (!value_to_json(args[0], indent, out, error)) {
    if (auto refusal = serialise_refusal(error, args)) return *refusal;
    return Error(ErrorCategory::InvalidOperation, "tojson could not serialise value: " + error.message);
  }
  if (!utf8::is_valid(out))
    return Error(ErrorCategory::InvalidOperation,
                 "tojson produced invalid UTF-8: " + utf8_error_text(out));
  return Value::string(std::move(out));
}

Result<Value> to_yaml_filter(const CallArgs& args) {
  if (auto e = only_one_argument(args)) return *e;
  std::string out;
  SerialiseError error;
  if (!value_to_yaml(args[0], out, error)) {
    if (auto refusal = serialise_refusal(error, args)) return *refusal;
    return Value::string("");
  }
  return Value::string(std::move(out));
}

Result<Value> base64_encode_filter(const CallArgs& args) {
  if (auto e = only_one_argument(args)) return *e;
  Result<std::string> text = text_argument(args, 0);
  if (!text) return std::move(text).error();
  // A third longer: a text near the bound is refused before it is encoded.
  if (!text_fits(0, base64::encoded_size(text.value().size()))) return te::result_too_large();
  return Value::string(base64::encode(text.value()));
}

Result<Value> base64_decode_filter(const CallArgs& args) {
  if (auto e = only_one_argument(args)) return *e;
  Result<std::string> text = text_argument(args, 0);
  if (!text) return std::move(text).error();
  std::string bytes;
  std::string error;
  if (!base64::decode(text.value(), bytes, error))
    return Error(ErrorCategory::InvalidOperation, "base64 decode failed: " + error);
  if (!utf8::is_valid(bytes))
    return Error(ErrorCategory::InvalidOperation,
                 "base64 decode produced invalid UTF-8: " + utf8_error_text(bytes));
  return Value::string(std::move(bytes));
}

Result<Value> indent_filter(const CallArgs& args) {
  if (auto e = unexpected_keyword(args, {"width", "first", "blank"})) return *e;
  Result<std::string> text = text_argument(args, 0);
  if (!text) return std::move(text).error();
  int64_t width = 4;
  if (args.count() >= 2) {
    if (auto n = as_integer(args[1])) width = *n < 0 ? 0 : *n;
  } else {
    Result<int64_t> kw = non_negative_keyword(args, "width", 4);
    if (!kw) return std::move(kw).error();
    width = kw.value();
  }
  Result<bool> first = flag_argument(args, 2, "first");
  if (!first) return std::move(first).error();
  Result<bool> blank = flag_argument(args, 3, "blank");
  if (!blank) return std::move(blank).error();

  const std::string_view input = text.value();
  const uint64_t pad = static_cast<uint64_t>(width);
  std::string out;
  out.reserve(input.size());
  size_t start = 0;
  for (size_t piece_index = 0;; ++piece_index) {
    size_t nl = input.find('\n', start);
    std::string_view piece = input.substr(start, nl == std::string_view::npos ? nl : nl - start);
    bool indented = (!text::trim(piece).empty() || blank.value()) && (piece_index > 0 || first.value());
    if (indented) {
      if (pad > te::kMaxTextBytes || !text_fits(out.size(), pad + piece.size())) return te::result_too_large();
      out.append(pad, ' ');
    }
    out += piece;
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return Value::string(std::move(out));
}

// ---- map methods ---------------------------------------------------------------

const Value* lookup(const Value& receiver, const Value& key) {
  if (receiver.is_map()) return receiver.as_map().find(key);
  if (receiver.is_list() && key.is_int()) {
    const auto& items = receiver.as_list();
    int64_t i = key.as_int() < 0 ? key.as_int() + static_cast<int64_t>(items.size()) : key.as_int();
    if (i < 0 || i >= static_cast<int64_t>(items.size())) return nullptr;
    return &items[static_cast<size_t>(i)];
  }
  return nullptr;
}

Result<Value> map_get(const Value& receiver, const CallArgs& args) {
  if (args.count() == 0) return Error(ErrorCategory::MissingArgument, "get requires a key");
  const Value* found = receiver.is_undefined() ? nullptr : lookup(receiver, args[0]);
  if (found != nullptr && !found->is_undefined()) return *found;
  return args.count() >= 2 ? args[1] : Value::none();
}

enum class PairPart { Key, Value, Both };

Result<Value> map_pairs(const Value& receiver, std::string_view name, const CallArgs& args,
                        PairPart part) {
  if (args.count() > 0 || !args.keywords().empty())
    return Error(ErrorCategory::TooManyArguments, std::string(name) + " takes no arguments");
  if (!receiver.is_map())
    return Error(ErrorCategory::InvalidOperation, "cannot convert value into pairs");
  std::vector<Value> out;
  out.reserve(receiver.as_map().size());
  for (const auto& [key, value] : receiver.as_map()) {
    switch (part) {
      case PairPart::Key: out.push_back(key); break;
      case PairPart::Value: out.push_back(value); break;
      case PairPart::Both: out.push_back(Value::list({key, value})); break;
    }
  }
  return Value::list(std::move(out));
}

}  // namespace

bool value_to_json(const Value& value, int64_t indent, std::string& out, SerialiseError& error) {
  JsonSink sink{out, json_indent(indent)};
  return write_value(value, sink, error, 0, zemlor::text::stack_floor());
}

bool value_to_yaml(const Value& value, std::string& out, SerialiseError& error) {
  YamlSink sink{out};
  if (!write_value(value, sink, error, 0, zemlor::text::stack_floor())) return false;
  if (!sink.w.ok()) {
    error.message = "not one YAML document";
    return false;
  }
  return true;
}

// Constant data: an environment refers to the table and builds nothing.
constexpr te::NamedFunction kCustomFilters[] = {
    {"base64_decode", base64_decode_filter},
    {"base64_encode", base64_encode_filter},
    {"indent", indent_filter},
    {"to_json", to_json_filter},
    {"to_yaml", to_yaml_filter},
    {"tojson", tojson_filter},
};
static_assert(text::sorted_by_name(kCustomFilters));

void register_custom_filters(te::Environment& env) { env.set_filter_table(kCustomFilters); }

std::optional<Result<Value>> map_method_callback(const Value& receiver, std::string_view method,
                                                 const CallArgs& args) {
  if (method == "get") return map_get(receiver, args);
  if (method == "keys") return map_pairs(receiver, method, args, PairPart::Key);
  if (method == "values") return map_pairs(receiver, method, args, PairPart::Value);
  if (method == "items") return map_pairs(receiver, method, args, PairPart::Both);
  return Result<Value>(Error(ErrorCategory::UnknownMethod));
}

void register_readfile_function(te::Environment& env, const std::string& project_dir, ReadFileStore& store) {
  // Two references, which the function object holds without an allocation.
  env.add_function("readFile", [&dir = project_dir, &store](const CallArgs& args) -> Result<Value> {
    if (auto e = only_one_argument(args)) return *e;
    Result<std::string> path = text_argument(args, 0);
    if (!path) return std::move(path).error();
    // A file read is work beyond the call's arguments and result: its
    // opening, and the bytes it stores (the room the store gives up).
    args.charge_steps(te::kFileReadSteps);
    size_t room = store.room();
    ReadFileCall call = read_file_call(dir, path.value(), store);
    if (!call.ok()) return Error(ErrorCategory::InvalidOperation, std::move(call.error));
    args.charge_bytes(room - store.room());
    return Value::string(std::move(call.marker));
  });
}

void register_include_loader(te::Environment& env, const IncludeLoader& loader) {
  env.set_loader([&loader](std::string_view name) -> Result<std::optional<std::string>> {
    IncludeResult r = loader.load(name);
    switch (r.status) {
      case IncludeResult::Status::Served:
        return std::optional<std::string>(std::move(r.text));
      case IncludeResult::Status::NotFound:
        return std::optional<std::string>();
      case IncludeResult::Status::Refused:
        break;
    }
    return Error(ErrorCategory::IncludeNotRendered, include_refused_detail(r.refusal, name));
  });
}

}  // namespace zemlor::jinja
