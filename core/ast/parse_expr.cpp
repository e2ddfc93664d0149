// Expressions: YAML values into Expr trees, with the builtin forms.
//
// Recursion follows the YAML nesting, which the reader bounds; the parser
// keeps its own bound as well, because alias expansion can nest a copied
// value below the reader's depth, and it stops where the thread's stack runs
// low, which on a small thread comes before either. The recursive functions
// keep their frames small: the builtin readers, which hold the larger locals,
// are separate functions that are entered once per builtin.

#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "core/ast/internal/interpolation.h"
#include "core/ast/internal/keys.h"
#include "core/ast/parse.h"
#include "core/ast/property.h"
#include "core/text/text.h"

namespace zemlor::ast {
namespace {

using yaml::Node;
using yaml::NodeKind;

enum class Shape : uint8_t {
  Argument,        // any value
  Pair,            // a list of exactly two items
  Triple,          // a list of exactly three items
  Invoke,          // an object with function, arguments, options, return
  AssetArchive,    // an object of assets and archives
  Starlark,        // an object with invoke and input
  StackReference,  // refused
};

struct BuiltinSpec {
  std::string_view key;  // the canonical key
  ExprKind kind;
  Shape shape;
  const char* shape_error;  // Pair and Triple
};

constexpr BuiltinSpec kBuiltins[] = {
    {"fn::invoke", ExprKind::Invoke, Shape::Invoke, nullptr},
    {"fn::join", ExprKind::Join, Shape::Pair, "the argument to fn::join must be a two-valued list"},
    {"fn::select", ExprKind::Select, Shape::Pair,
     "the argument to fn::select must be a two-valued list"},
    {"fn::split", ExprKind::Split, Shape::Pair,
     "The argument to fn::split must be a two-values list"},
    {"fn::substring", ExprKind::Substring, Shape::Triple,
     "the argument to fn::substring must be a three-valued list [string, start, length]"},
    {"fn::assetArchive", ExprKind::AssetArchive, Shape::AssetArchive, nullptr},
    {"fn::starlark", ExprKind::Starlark, Shape::Starlark, nullptr},
    {"fn::toJSON", ExprKind::ToJSON, Shape::Argument, nullptr},
    {"fn::toBase64", ExprKind::ToBase64, Shape::Argument, nullptr},
    {"fn::fromBase64", ExprKind::FromBase64, Shape::Argument, nullptr},
    {"fn::secret", ExprKind::Secret, Shape::Argument, nullptr},
    {"fn::readFile", ExprKind::ReadFile, Shape::Argument, nullptr},
    {"fn::abs", ExprKind::Abs, Shape::Argument, nullptr},
    {"fn::floor", ExprKind::Floor, Shape::Argument, nullptr},
    {"fn::ceil", ExprKind::Ceil, Shape::Argument, nullptr},
    {"fn::max", ExprKind::Max, Shape::Argument, nullptr},
    {"fn::min", ExprKind::Min, Shape::Argument, nullptr},
    {"fn::stringLen", ExprKind::StringLen, Shape::Argument, nullptr},
    {"fn::timeUtc", ExprKind::TimeUtc, Shape::Argument, nullptr},
    {"fn::timeUnix", ExprKind::TimeUnix, Shape::Argument, nullptr},
    {"fn::uuid", ExprKind::Uuid, Shape::Argument, nullptr},
    {"fn::randomString", ExprKind::RandomString, Shape::Argument, nullptr},
    {"fn::dateFormat", ExprKind::DateFormat, Shape::Argument, nullptr},
    {"fn::stringAsset", ExprKind::StringAsset, Shape::Argument, nullptr},
    {"fn::fileAsset", ExprKind::FileAsset, Shape::Argument, nullptr},
    {"fn::remoteAsset", ExprKind::RemoteAsset, Shape::Argument, nullptr},
    {"fn::fileArchive", ExprKind::FileArchive, Shape::Argument, nullptr},
    {"fn::remoteArchive", ExprKind::RemoteArchive, Shape::Argument, nullptr},
    {"fn::stackReference", ExprKind::Null, Shape::StackReference, nullptr},
};

constexpr const char* kInvokeShapeError =
    "the argument to fn::invoke must be an object containing 'function', 'arguments', "
    "'options', and 'return'";
constexpr const char* kMissingFunctionName = "missing function name ('function')";
constexpr const char* kAssetArchiveShapeError = "the argument to fn::assetArchive must be an object";
constexpr const char* kNotAnAsset = "value must be an asset or an archive";
constexpr const char* kAssetKeyNotString =
    "keys in fn::assetArchive arguments must be string literals";
constexpr const char* kStarlarkShapeError =
    "the argument to fn::starlark must be an object with 'invoke' and 'input'";
constexpr const char* kStarlarkShapeDetail =
    "Expected:\n  fn::starlark:\n    invoke: function_name\n    input: ${config.value}";
constexpr const char* kStarlarkMissingInvoke = "fn::starlark: missing required 'invoke' field";
constexpr const char* kStarlarkMissingInvokeDetail =
    "'invoke' specifies which starlark function to call. Available functions are defined in "
    "the top-level starlark: block.";
constexpr const char* kStarlarkMissingInput = "fn::starlark: missing required 'input' field";
constexpr const char* kStarlarkMissingInputDetail =
    "'input' is the value passed to the starlark function. Use a literal, interpolation, or "
    "object:\n  input: ${config.myValue}";
constexpr const char* kStackReferenceRefused =
    "fn::stackReference is not supported; use a 'zemlor:zemlor:StackReference' resource type "
    "instead";

// `lowered` (already lower-cased) equals the lower-cased canonical key.
bool equals_lowered_key(std::string_view lowered, std::string_view canonical) {
  if (lowered.size() != canonical.size()) return false;
  for (size_t i = 0; i < lowered.size(); ++i) {
    char c = canonical[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (lowered[i] != c) return false;
  }
  return true;
}

const BuiltinSpec* find_builtin(std::string_view lowered) {
  for (const BuiltinSpec& builtin : kBuiltins) {
    if (equals_lowered_key(lowered, builtin.key)) return &builtin;
  }
  return nullptr;
}

// "fn::" followed by a token of two or three non-empty segments.
bool is_invoke_shorthand(std::string_view lowered) {
  if (lowered.size() <= 4) return false;
  std::string_view rest = lowered.substr(4);
  size_t colons = 0;
  size_t segment = 0;
  for (char c : rest) {
    if (c == ':') {
      if (segment == 0) return false;
      ++colons;
      segment = 0;
    } else {
      ++segment;
    }
  }
  return colons >= 1 && colons <= 2 && segment > 0;
}

// The text of a `string` expression, or null.
const std::string* string_text(const Expr& e) {
  return e.kind() == ExprKind::String ? &e.string_value() : nullptr;
}

bool is_asset_or_archive(ExprKind kind) {
  switch (kind) {
    case ExprKind::StringAsset:
    case ExprKind::FileAsset:
    case ExprKind::RemoteAsset:
    case ExprKind::FileArchive:
    case ExprKind::RemoteArchive:
    case ExprKind::AssetArchive:
      return true;
    default:
      return false;
  }
}

void push_error(diag::Diagnostics& diags, const char* message, const char* detail = "") {
  diags.push_back(diag::Diagnostic::error(message, detail));
}

// What the checking walk keeps of a value: the kind its expression would
// have and, for a list, the number of items; the only things the shape
// checks of the builtins look at, apart from the objects that invoke,
// assetArchive and starlark read, which are built.
struct Checked {
  ExprKind kind_ = ExprKind::Null;
  size_t items = 0;
  ExprKind kind() const { return kind_; }
};

size_t list_items(const Expr& e) { return e.as<ListExpr>().items.size(); }
size_t list_items(const Checked& c) { return c.items; }

Checked checked_of(const Expr& e) {
  return Checked{e.kind(), e.kind() == ExprKind::List ? list_items(e) : 0};
}

// The argument of a join, select, split or substring has its items.
template <class Result>
bool has_operands(const Result& arg, const BuiltinSpec& builtin) {
  const size_t wanted = builtin.shape == Shape::Pair ? 2 : 3;
  return arg.kind() == ExprKind::List && list_items(arg) == wanted;
}

// ---- builtin argument readers -------------------------------------------------------
// Each takes the parsed argument. On a shape error it pushes the error and
// returns the argument itself, which then stands in the builtin's place.

Expr read_list_operands(Expr arg, const BuiltinSpec& builtin, diag::Diagnostics& diags) {
  if (!has_operands(arg, builtin)) {
    push_error(diags, builtin.shape_error);
    return arg;
  }
  std::vector<Expr>& items = arg.as<ListExpr>().items;
  switch (builtin.kind) {
    case ExprKind::Join:
      return Expr::join(std::move(items[0]), std::move(items[1]));
    case ExprKind::Select:
      return Expr::select(std::move(items[0]), std::move(items[1]));
    case ExprKind::Split:
      return Expr::split(std::move(items[0]), std::move(items[1]));
    default:
      return Expr::substring(std::move(items[0]), std::move(items[1]), std::move(items[2]));
  }
}

// The fields of an invoke argument are found first, as pointers into the
// argument object (the last entry of a field winning), and moved out only
// when the invoke is complete; an incomplete one gives back the object
// untouched.
struct InvokeFields {
  Expr* function = nullptr;  // a `string`, or null when absent
  Expr* arguments = nullptr;
  Expr* parent = nullptr;
  Expr* provider = nullptr;
  Expr* depends_on = nullptr;
  Expr* version = nullptr;  // a `string`, or null
  Expr* plugin_download_url = nullptr;
  Expr* return_ = nullptr;  // a `string`, or null
};

Expr* if_string(Expr& e) { return e.kind() == ExprKind::String ? &e : nullptr; }

void find_invoke_options(ObjExpr& options, InvokeFields& f) {
  for (ObjectEntry& entry : options.entries) {
    const std::string* key = string_text(entry.key);
    if (key == nullptr) continue;
    const LoweredKey lowered(*key);
    if (lowered == "parent") {
      f.parent = &entry.value;
    } else if (lowered == "provider") {
      f.provider = &entry.value;
    } else if (lowered == "dependson") {
      f.depends_on = &entry.value;
    } else if (lowered == "version") {
      f.version = if_string(entry.value);
    } else if (lowered == "plugindownloadurl") {
      f.plugin_download_url = if_string(entry.value);
    }
  }
}

std::optional<Expr> take(Expr* e) {
  if (e == nullptr) return std::nullopt;
  return std::move(*e);
}

std::optional<std::string> take_text(Expr* e) {
  if (e == nullptr) return std::nullopt;
  return std::move(e->as<StringExpr>().value);
}

Expr read_invoke(Expr arg, diag::Diagnostics& diags) {
  if (arg.kind() != ExprKind::Obj) {
    push_error(diags, kInvokeShapeError);
    return arg;
  }
  InvokeFields f;
  for (ObjectEntry& entry : arg.as<ObjExpr>().entries) {
    const std::string* key = string_text(entry.key);
    if (key == nullptr) continue;
    const LoweredKey lowered(*key);
    if (lowered == "function") {
      f.function = if_string(entry.value);
    } else if (lowered == "arguments") {
      f.arguments = &entry.value;
    } else if (lowered == "options") {
      if (entry.value.kind() == ExprKind::Obj) find_invoke_options(entry.value.as<ObjExpr>(), f);
    } else if (lowered == "return") {
      f.return_ = if_string(entry.value);
    }
  }
  if (f.function == nullptr) {
    push_error(diags, kMissingFunctionName);
    return arg;
  }
  InvokeExpr invoke;
  invoke.function = std::move(f.function->as<StringExpr>().value);
  invoke.arguments = take(f.arguments);
  invoke.options.parent = take(f.parent);
  invoke.options.provider = take(f.provider);
  invoke.options.dependsOn = take(f.depends_on);
  invoke.options.version = take_text(f.version);
  invoke.options.pluginDownloadURL = take_text(f.plugin_download_url);
  invoke.return_ = take_text(f.return_);
  return Expr::invoke(std::move(invoke));
}

Expr read_asset_archive(Expr arg, diag::Diagnostics& diags) {
  if (arg.kind() != ExprKind::Obj) {
    push_error(diags, kAssetArchiveShapeError);
    return arg;
  }
  PairList<Expr> entries;
  for (ObjectEntry& entry : arg.as<ObjExpr>().entries) {
    if (entry.key.kind() != ExprKind::String) {
      push_error(diags, kAssetKeyNotString);
      continue;
    }
    if (!is_asset_or_archive(entry.value.kind())) push_error(diags, kNotAnAsset);
    entries.emplace_back(std::move(entry.key.as<StringExpr>().value), std::move(entry.value));
  }
  return Expr::asset_archive(std::move(entries));
}

Expr read_starlark_call(Expr arg, diag::Diagnostics& diags) {
  if (arg.kind() != ExprKind::Obj) {
    push_error(diags, kStarlarkShapeError, kStarlarkShapeDetail);
    return arg;
  }
  Expr* invoke = nullptr;  // a `string`, or null
  Expr* input = nullptr;
  for (ObjectEntry& entry : arg.as<ObjExpr>().entries) {
    const std::string* key = string_text(entry.key);
    if (key == nullptr) continue;
    const LoweredKey lowered(*key);
    if (lowered == "invoke") {
      invoke = if_string(entry.value);
    } else if (lowered == "input") {
      input = &entry.value;
    }
  }
  if (invoke == nullptr) {
    push_error(diags, kStarlarkMissingInvoke, kStarlarkMissingInvokeDetail);
    return arg;
  }
  if (input == nullptr) {
    push_error(diags, kStarlarkMissingInput, kStarlarkMissingInputDetail);
    return arg;
  }
  return Expr::starlark(std::move(invoke->as<StringExpr>().value), std::move(*input));
}

[[gnu::noinline]] Expr build_builtin(const BuiltinSpec& builtin, Expr arg, diag::Diagnostics& diags) {
  switch (builtin.shape) {
    case Shape::Argument:
      return Expr::builtin(builtin.kind, std::move(arg));
    case Shape::Pair:
    case Shape::Triple:
      return read_list_operands(std::move(arg), builtin, diags);
    case Shape::Invoke:
      return read_invoke(std::move(arg), diags);
    case Shape::AssetArchive:
      return read_asset_archive(std::move(arg), diags);
    case Shape::Starlark:
      return read_starlark_call(std::move(arg), diags);
    case Shape::StackReference:
      break;
  }
  return Expr::null();
}

void push_reserved_prefix_warning(diag::Diagnostics& diags, std::string_view key) {
  std::string detail = "If you need to use the raw key '";
  detail.append(key);
  detail.append("', please open an issue at ");
  detail.append(kIssueTrackerUrl);
  diags.push_back(diag::Diagnostic::warning("'fn::' is a reserved prefix", std::move(detail)));
}

// What a one-entry mapping's key names.
enum class BuiltinForm : uint8_t { None, Builtin, Shorthand, Reserved };

struct BuiltinMatch {
  BuiltinForm form = BuiltinForm::None;
  const BuiltinSpec* builtin = nullptr;  // for Builtin
};

[[gnu::noinline]] BuiltinMatch match_builtin(std::string_view key) {
  if (key.empty()) return {};
  // No character outside ASCII lower-cases to 'f', so most keys are settled
  // by their first byte without lower-casing the whole key.
  const unsigned char first = static_cast<unsigned char>(key[0]);
  if (first < 0x80 && first != 'f' && first != 'F') return {};
  const LoweredKey lowered_key(key);
  const std::string_view lowered = lowered_key.text();
  if (lowered.substr(0, 4) != "fn::") return {};
  if (const BuiltinSpec* builtin = find_builtin(lowered)) return {BuiltinForm::Builtin, builtin};
  if (is_invoke_shorthand(lowered)) return {BuiltinForm::Shorthand, nullptr};
  return {BuiltinForm::Reserved, nullptr};
}

// The function is the key as written without its "fn::" (in whatever
// capitalisation); the shorthand has no options and no return.
[[gnu::noinline]] Expr invoke_shorthand(std::string_view key, std::optional<Expr> arguments) {
  InvokeExpr invoke;
  invoke.function = std::string(key.substr(4));
  invoke.arguments = std::move(arguments);
  return Expr::invoke(std::move(invoke));
}

// ---- the recursive walk ----------------------------------------------------------------

// The walk builds Expr trees (kBuild) or only checks the values, giving the
// same diagnostics in the same order without building anything.
template <bool kBuild>
class ExprParser {
 public:
  using Result = std::conditional_t<kBuild, Expr, Checked>;

  ExprParser(diag::Diagnostics& diags, uintptr_t stack_floor, base::StopPoll* poll = nullptr)
      : diags_(diags), stack_floor_(stack_floor), poll_(poll) {}

  Result parse(const Node& value);
  // Inlined into parse_mapping, so that a builtin costs the recursion no
  // frame of its own.
  [[gnu::always_inline]] std::optional<Result> builtin(std::string_view key, const Node& value);

 private:
  // Kept out of line so that the frame of the recursion through parse()
  // holds no string-reading state.
  [[gnu::noinline]] Result parse_string(std::string_view text);
  [[gnu::noinline]] Result parse_sequence(const Node& seq);
  [[gnu::noinline]] Result parse_mapping(const Node& map);
  [[gnu::noinline]] Result read_builtin(const BuiltinSpec& builtin, const Node& value);
  static Result leaf(const Node& value);
  // Once the poll has said stop, the rest of an expression is left unread.
  bool stopped() const { return poll_ != nullptr && poll_->stopped(); }
  // The checking walk's result for what the building walk reads with
  // read(parser), at this depth; the expression is dropped.
  template <class Read>
  Checked checked_by_building(Read read);

  // The checking walk hands values nested deeper than this to the building
  // walk. Its own frames are smaller: on a small stack it would reach deeper
  // than the building walk, whose nesting error it must give alike.
  static constexpr size_t kCheckedDepth = 32;
  static Result text_result(std::string_view text);

  diag::Diagnostics& diags_;
  const uintptr_t stack_floor_;
  // Asked for every value: one expression may hold millions. Once it says
  // yes, what is left is read as null.
  base::StopPoll* const poll_;
  size_t depth_ = 0;
  bool reported_depth_ = false;

  template <bool>
  friend class ExprParser;
};

template <bool kBuild>
template <class Read>
Checked ExprParser<kBuild>::checked_by_building(Read read) {
  ExprParser<true> building(diags_, stack_floor_, poll_);
  building.depth_ = depth_;
  building.reported_depth_ = reported_depth_;
  const Expr read_expr = read(building);
  reported_depth_ = building.reported_depth_;
  return checked_of(read_expr);
}

// A null, boolean or number.
template <bool kBuild>
auto ExprParser<kBuild>::leaf(const Node& value) -> Result {
  switch (value.kind) {
    case NodeKind::Bool:
      if constexpr (kBuild) {
        return Expr::boolean(value.bool_value);
      } else {
        return Result{ExprKind::Bool};
      }
    case NodeKind::Int:
    case NodeKind::UInt:
    case NodeKind::Float:
      if constexpr (kBuild) {
        if (value.kind == NodeKind::Int) return Expr::number(static_cast<double>(value.int_value));
        if (value.kind == NodeKind::UInt) return Expr::number(static_cast<double>(value.uint_value));
        return Expr::number(value.float_value);
      } else {
        return Result{ExprKind::Number};
      }
    default:  // Null, and Tagged, where untagged() never stops
      return Result();
  }
}

template <bool kBuild>
auto ExprParser<kBuild>::parse(const Node& tagged) -> Result {
  if (poll_ != nullptr && poll_->step()) return Result();
  const Node& value = tagged.untagged();
  switch (value.kind) {
    case NodeKind::String:
      return parse_string(value.text());
    case NodeKind::Sequence:
    case NodeKind::Mapping:
      break;
    default:
      return leaf(value);
  }
  if constexpr (!kBuild) {
    if (depth_ >= kCheckedDepth) {
      return checked_by_building([&](ExprParser<true>& p) { return p.parse(value); });
    }
  }
  // Deeper expressions are cut off with one error.
  if (const char* fault = nesting_fault(depth_, stack_floor_)) {
    if (!reported_depth_) push_error(diags_, fault);
    reported_depth_ = true;
    return Result();
  }
  ++depth_;
  Result result = value.kind == NodeKind::Sequence ? parse_sequence(value) : parse_mapping(value);
  --depth_;
  return result;
}

template <bool kBuild>
auto ExprParser<kBuild>::text_result(std::string_view text) -> Result {
  if constexpr (kBuild) {
    return Expr::string(std::string(text));
  } else {
    return Result{ExprKind::String};
  }
}

template <bool kBuild>
auto ExprParser<kBuild>::parse_string(std::string_view text) -> Result {
  if (!has_interpolation(text)) return text_result(text);
  // A string that is exactly one reference is the most common form; reading
  // the reference alone gives the same `sym` without building parts.
  const bool one_reference = text.size() > 2 && text[0] == '$' && text[1] == '{';
  if constexpr (kBuild) {
    if (one_reference) {
      ReferenceRead ref = read_reference(text, 2);
      if (ref.fault == nullptr && ref.end == text.size()) return Expr::sym(std::move(ref.path));
    }
    std::vector<InterpolationPart> parts = parse_interpolation(text, diags_);
    if (parts.empty()) return text_result(text);
    if (parts.size() == 1 && !parts[0].path) return text_result(parts[0].text);
    if (parts.size() == 1 && parts[0].text.empty()) return Expr::sym(std::move(*parts[0].path));
    return Expr::interp(std::move(parts));
  } else {
    if (one_reference) {
      ReferenceEnd ref = check_reference(text, 2);
      if (ref.fault == nullptr && ref.end == text.size()) return Result{ExprKind::Sym};
    }
    const InterpolationShape parts = check_interpolation(text, diags_);
    if (parts.parts == 0 || (parts.parts == 1 && !parts.last_has_path)) return text_result(text);
    if (parts.parts == 1 && parts.first_text_empty) return Result{ExprKind::Sym};
    return Result{ExprKind::Interp};
  }
}

template <bool kBuild>
auto ExprParser<kBuild>::parse_sequence(const Node& seq) -> Result {
  std::span<const Node> seq_items = seq.items();
  if constexpr (kBuild) {
    std::vector<Expr> items;
    items.reserve(seq_items.size());
    for (const Node& item : seq_items) {
      if (stopped()) break;
      items.push_back(parse(item));
    }
    return Expr::list(std::move(items));
  } else {
    for (const Node& item : seq_items) {
      if (stopped()) break;
      parse(item);
    }
    return Result{ExprKind::List, seq_items.size()};
  }
}

template <bool kBuild>
inline auto ExprParser<kBuild>::builtin(std::string_view key, const Node& value)
    -> std::optional<Result> {
  const BuiltinMatch match = match_builtin(key);
  switch (match.form) {
    case BuiltinForm::None:
      return std::nullopt;
    case BuiltinForm::Reserved:
      push_reserved_prefix_warning(diags_, key);
      return std::nullopt;
    case BuiltinForm::Shorthand: {
      // Only a mapping is read as the arguments; anything else is not looked at.
      std::optional<Result> arguments;
      if (value.is_mapping()) arguments = parse(value);
      if constexpr (kBuild) {
        return invoke_shorthand(key, std::move(arguments));
      } else {
        return Result{ExprKind::Invoke};
      }
    }
    case BuiltinForm::Builtin:
      break;
  }
  if (match.builtin->shape == Shape::StackReference) {
    push_error(diags_, kStackReferenceRefused);
    return Result();
  }
  push_miscapitalization_warning(diags_, key, match.builtin->key);
  return read_builtin(*match.builtin, value);
}

template <bool kBuild>
auto ExprParser<kBuild>::read_builtin(const BuiltinSpec& builtin, const Node& value) -> Result {
  if constexpr (kBuild) {
    return build_builtin(builtin, parse(value), diags_);
  } else {
    switch (builtin.shape) {
      case Shape::Argument:
        parse(value);
        return Result{builtin.kind};
      case Shape::Pair:
      case Shape::Triple: {
        Result arg = parse(value);
        if (has_operands(arg, builtin)) return Result{builtin.kind};
        push_error(diags_, builtin.shape_error);
        return arg;
      }
      default: {
        // Invoke, assetArchive and starlark read the object they are given:
        // it is built, and dropped once read.
        return checked_by_building([&](ExprParser<true>& p) {
          return build_builtin(builtin, p.parse(value), diags_);
        });
      }
    }
  }
}

template <bool kBuild>
auto ExprParser<kBuild>::parse_mapping(const Node& map) -> Result {
  std::span<const yaml::Entry> map_entries = map.entries();
  if (map_entries.size() == 1) {
    const Node& key = map_entries[0].key.untagged();
    if (key.kind == NodeKind::String) {
      if (std::optional<Result> b = builtin(key.text(), map_entries[0].value)) return std::move(*b);
    }
  }
  if constexpr (kBuild) {
    std::vector<ObjectEntry> entries;
    entries.reserve(map_entries.size());
    for (const auto& [key, value] : map_entries) {
      if (stopped()) break;
      ObjectEntry& entry = entries.emplace_back();
      entry.key = parse(key);
      entry.value = parse(value);
    }
    return Expr::obj(std::move(entries));
  } else {
    for (const auto& [key, value] : map_entries) {
      if (stopped()) break;
      parse(key);
      parse(value);
    }
    return Result{ExprKind::Obj};
  }
}

}  // namespace

const char* nesting_fault(size_t depth, uintptr_t stack_floor) {
  if (depth >= kMaxNesting) return kNestingTooDeep;
  if (text::below_stack_floor(stack_floor)) return kNestingTooDeepForStack;
  return nullptr;
}

Expr parse_expr(const yaml::Node& value, diag::Diagnostics& diags) {
  return parse_expr(value, diags, text::stack_floor());
}

void check_expr(const yaml::Node& value, diag::Diagnostics& diags) {
  check_expr(value, diags, text::stack_floor());
}

Expr parse_expr(const yaml::Node& value, diag::Diagnostics& diags, uintptr_t stack_floor,
                base::StopPoll* poll) {
  return ExprParser<true>(diags, stack_floor, poll).parse(value);
}

void check_expr(const yaml::Node& value, diag::Diagnostics& diags, uintptr_t stack_floor,
                base::StopPoll* poll) {
  ExprParser<false>(diags, stack_floor, poll).parse(value);
}

std::optional<diag::Diagnostic> miscapitalization_warning(std::string_view given,
                                                    std::string_view canonical) {
  if (given == canonical) return std::nullopt;
  std::string message = "'";
  message.append(given);
  message.append("' looks like a miscapitalization of '");
  message.append(canonical);
  message.append("'");
  std::string detail = "A future version of Zemlor YAML will enforce camelCase fields. See ";
  detail.append(kCamelCaseIssueUrl);
  detail.append(" for details.");
  return diag::Diagnostic::warning(std::move(message), std::move(detail));
}

void push_miscapitalization_warning(diag::Diagnostics& diags, std::string_view given,
                                    std::string_view canonical) {
  if (std::optional<diag::Diagnostic> w = miscapitalization_warning(given, canonical)) {
    diags.push_back(std::move(*w));
  }
}

}  // namespace zemlor::ast
