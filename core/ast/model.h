// The template syntax tree: one parsed template (`TemplateDecl`), its
// declarations and the expression tree (`Expr`).
//
// The records are plain data: construction, deep copy, comparison and
// release, nothing else. Every rule about what goes into them lives in the
// parsers (core/ast/parse.h, core/ast/internal/interpolation.h).
//
// Conventions:
//   - an optional text or record is std::optional; an empty text is a present
//     value, distinct from an absent one;
//   - lists keep the order of the document;
//   - a pair list keeps (key as written, record) pairs; the parser never drops
//     pairs with equal keys;
//   - every record exclusively owns what it holds, so copying a record copies
//     the whole tree and the tree has no sharing and no back references;
//   - no record carries a source position;
//   - field names are the template language's own; a name that is a C++
//     keyword carries a trailing underscore (`default_`, `import_`, ...), and
//     the resource option fields keep the template's camelCase option names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace zemlor::ast {

// ---- owned, deep-copied pointer ----------------------------------------------

// A nullable owning pointer whose copy copies the pointee. It lets a record
// hold a record of its own type (a config parameter's `items`, a builtin's
// operands) and keeps the larger expression payloads out of line.
template <class T>
class Box {
 public:
  Box() = default;
  explicit Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
  Box& operator=(const Box& other) {
    if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
    return *this;
  }
  Box(Box&&) noexcept = default;
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  explicit operator bool() const { return p_ != nullptr; }
  T* get() const { return p_.get(); }
  T& operator*() const { return *p_; }
  T* operator->() const { return p_.get(); }

  friend bool operator==(const Box& a, const Box& b) {
    if (!a.p_ || !b.p_) return !a.p_ && !b.p_;
    return *a.p_ == *b.p_;
  }

 private:
  std::unique_ptr<T> p_;
};

// (key as written, record) pairs in document order.
template <class T>
using PairList = std::vector<std::pair<std::string, T>>;

// ---- property paths and interpolation -----------------------------------------

enum class AccessorKind : uint8_t {
  Name,    // a bare name:            a.b
  StrSub,  // a quoted subscript:     a["b c"]
  IntSub,  // a numeric subscript:    a[0]
};

// One step of a property path. `text` holds the name or the quoted key;
// `index` holds the list index of an IntSub step.
struct PropertyAccessor {
  AccessorKind kind = AccessorKind::Name;
  std::string text;
  int64_t index = 0;

  static PropertyAccessor name(std::string text) {
    return {AccessorKind::Name, std::move(text), 0};
  }
  static PropertyAccessor str_sub(std::string key) {
    return {AccessorKind::StrSub, std::move(key), 0};
  }
  static PropertyAccessor int_sub(int64_t index) { return {AccessorKind::IntSub, {}, index}; }

  friend bool operator==(const PropertyAccessor&, const PropertyAccessor&) = default;
};

using PropertyPath = std::vector<PropertyAccessor>;

// One part of an interpolated string: the literal text before a reference
// (every "$$" already turned into "$"; may be empty) and the reference's
// path, absent for a trailing literal.
struct InterpolationPart {
  std::string text;
  std::optional<PropertyPath> path;

  friend bool operator==(const InterpolationPart&, const InterpolationPart&) = default;
};

// ---- expression kinds ---------------------------------------------------------

// The 36 kinds, in the order of their index. Kinds from Join on are the
// builtins; a builtin's template key is "fn::" followed by its tag text.
enum class ExprKind : uint8_t {
  Null = 0,
  Bool = 1,
  Number = 2,
  String = 3,
  Interp = 4,
  Sym = 5,
  List = 6,
  Obj = 7,
  Invoke = 8,
  Join = 9,
  Select = 10,
  Split = 11,
  ToJSON = 12,
  ToBase64 = 13,
  FromBase64 = 14,
  Secret = 15,
  ReadFile = 16,
  Abs = 17,
  Floor = 18,
  Ceil = 19,
  Max = 20,
  Min = 21,
  StringLen = 22,
  Substring = 23,
  TimeUtc = 24,
  TimeUnix = 25,
  Uuid = 26,
  RandomString = 27,
  DateFormat = 28,
  StringAsset = 29,
  FileAsset = 30,
  RemoteAsset = 31,
  FileArchive = 32,
  RemoteArchive = 33,
  AssetArchive = 34,
  Starlark = 35,
};

inline constexpr size_t kExprKindCount = 36;

// The tag text of each kind ("null", "bool", ..., "toJSON", ..., "starlark"),
// indexed by the kind's value. Tag texts name the kinds everywhere, the
// Python form of expressions included.
inline constexpr std::string_view kExprTags[kExprKindCount] = {
    "null",        "bool",         "number",       "string",      "interp",      "sym",
    "list",        "obj",          "invoke",       "join",        "select",      "split",
    "toJSON",      "toBase64",     "fromBase64",   "secret",      "readFile",    "abs",
    "floor",       "ceil",         "max",          "min",         "stringLen",   "substring",
    "timeUtc",     "timeUnix",     "uuid",         "randomString", "dateFormat", "stringAsset",
    "fileAsset",   "remoteAsset",  "fileArchive",  "remoteArchive", "assetArchive", "starlark",
};

constexpr std::string_view tag_text(ExprKind kind) {
  return kExprTags[static_cast<size_t>(kind)];
}

// The kind whose tag text is exactly `tag`, if any.
std::optional<ExprKind> kind_from_tag(std::string_view tag);

// Join and every kind after it.
constexpr bool is_builtin(ExprKind kind) { return kind >= ExprKind::Join; }

// The builtins whose whole payload is one `argument` expression: toJSON to
// stringLen, and timeUtc to remoteArchive.
constexpr bool is_single_argument_builtin(ExprKind kind) {
  return (kind >= ExprKind::ToJSON && kind <= ExprKind::StringLen) ||
         (kind >= ExprKind::TimeUtc && kind <= ExprKind::RemoteArchive);
}

// ---- expression payloads --------------------------------------------------------

struct Expr;
struct ObjectEntry;

struct NullExpr {
  friend bool operator==(const NullExpr&, const NullExpr&) = default;
};
struct BoolExpr {
  bool value = false;
  friend bool operator==(const BoolExpr&, const BoolExpr&) = default;
};
struct NumberExpr {
  double value = 0.0;
  // Structural equality: not-a-number equals itself, so equal trees compare
  // equal.
  friend bool operator==(const NumberExpr& a, const NumberExpr& b) {
    return a.value == b.value || (a.value != a.value && b.value != b.value);
  }
};
struct StringExpr {
  std::string value;
  friend bool operator==(const StringExpr&, const StringExpr&) = default;
};
struct InterpExpr {
  std::vector<InterpolationPart> parts;
  friend bool operator==(const InterpExpr&, const InterpExpr&) = default;
};
struct SymExpr {
  PropertyPath path;
  friend bool operator==(const SymExpr&, const SymExpr&) = default;
};

// A list and an object are a vector each (of elements not complete yet,
// which std::vector allows) and stay inline, like the payloads above.
struct ListExpr {
  std::vector<Expr> items;
  friend bool operator==(const ListExpr&, const ListExpr&) = default;
};
struct ObjExpr {
  std::vector<ObjectEntry> entries;  // ObjectEntry is defined after Expr
  friend bool operator==(const ObjExpr&, const ObjExpr&) = default;
};

// The payloads below hold expressions directly; they are complete after Expr
// and are kept behind a Box.
struct InvokeExpr;        // invoke
struct JoinExpr;          // join
struct SelectExpr;        // select
struct SplitExpr;         // split
struct ArgumentExpr;      // every single-argument builtin
struct SubstringExpr;     // substring
struct AssetArchiveExpr;  // assetArchive
struct StarlarkExpr;      // starlark

// ---- Expr -----------------------------------------------------------------------

// One expression: a kind and the payload of that kind. A default Expr is
// `null`. Accessors of a payload that does not match the kind throw
// std::bad_variant_access (a broken invariant, never a template fault).
struct Expr {
  Expr() = default;

  static Expr null();
  static Expr boolean(bool value);
  static Expr number(double value);
  static Expr string(std::string value);
  static Expr interp(std::vector<InterpolationPart> parts);
  static Expr sym(PropertyPath path);
  static Expr list(std::vector<Expr> items);
  static Expr obj(std::vector<ObjectEntry> entries);
  static Expr invoke(InvokeExpr payload);
  static Expr join(Expr delimiter, Expr values);
  static Expr select(Expr index, Expr values);
  static Expr split(Expr delimiter, Expr source);
  // `kind` must satisfy is_single_argument_builtin.
  static Expr builtin(ExprKind kind, Expr argument);
  static Expr substring(Expr source, Expr start, Expr length);
  static Expr asset_archive(PairList<Expr> entries);
  static Expr starlark(std::string invoke, Expr input);

  ExprKind kind() const { return kind_; }
  std::string_view tag() const { return tag_text(kind_); }

  bool bool_value() const { return std::get<BoolExpr>(payload_).value; }
  double number_value() const { return std::get<NumberExpr>(payload_).value; }
  const std::string& string_value() const { return std::get<StringExpr>(payload_).value; }

  // Typed payload access; T is one of the payload structs, NullExpr to
  // StarlarkExpr (ArgumentExpr for every single-argument builtin).
  template <class T>
  const T& as() const;
  template <class T>
  T& as();

  friend bool operator==(const Expr& a, const Expr& b);

 private:
  using Payload =
      std::variant<NullExpr, BoolExpr, NumberExpr, StringExpr, InterpExpr, SymExpr, ListExpr,
                   ObjExpr, Box<InvokeExpr>, Box<JoinExpr>, Box<SelectExpr>, Box<SplitExpr>,
                   Box<ArgumentExpr>, Box<SubstringExpr>, Box<AssetArchiveExpr>, Box<StarlarkExpr>>;
  // Defined once ObjectEntry is complete: moving the payload destroys an
  // ObjExpr's vector, which some compilers instantiate right here.
  Expr(ExprKind kind, Payload payload);

  ExprKind kind_ = ExprKind::Null;
  Payload payload_;
};

// An object entry: keys are expressions of any kind (a number key is a
// `number`, a string key a `string`, `sym` or `interp`).
struct ObjectEntry {
  Expr key;
  Expr value;
  friend bool operator==(const ObjectEntry&, const ObjectEntry&) = default;
};

inline Expr::Expr(ExprKind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

// The options of an invoke; all absent for the shorthand form.
struct InvokeOptionsDecl {
  std::optional<Expr> parent;
  std::optional<Expr> provider;
  std::optional<Expr> dependsOn;
  std::optional<std::string> version;
  std::optional<std::string> pluginDownloadURL;
  friend bool operator==(const InvokeOptionsDecl&, const InvokeOptionsDecl&) = default;
};

struct InvokeExpr {
  std::string function;  // the function token as written (never empty in a parsed tree)
  std::optional<Expr> arguments;
  InvokeOptionsDecl options;
  std::optional<std::string> return_;  // the `return` property name
  friend bool operator==(const InvokeExpr&, const InvokeExpr&) = default;
};

struct JoinExpr {
  Expr delimiter;
  Expr values;
  friend bool operator==(const JoinExpr&, const JoinExpr&) = default;
};

struct SelectExpr {
  Expr index;
  Expr values;
  friend bool operator==(const SelectExpr&, const SelectExpr&) = default;
};

struct SplitExpr {
  Expr delimiter;
  Expr source;
  friend bool operator==(const SplitExpr&, const SplitExpr&) = default;
};

// toJSON, toBase64, fromBase64, secret, readFile, abs, floor, ceil, max, min,
// stringLen, timeUtc, timeUnix, uuid, randomString, dateFormat, stringAsset,
// fileAsset, remoteAsset, fileArchive, remoteArchive: the value written after
// the key (timeUtc, timeUnix and uuid carry it although evaluation ignores it).
struct ArgumentExpr {
  Expr argument;
  friend bool operator==(const ArgumentExpr&, const ArgumentExpr&) = default;
};

struct SubstringExpr {
  Expr source;
  Expr start;
  Expr length;
  friend bool operator==(const SubstringExpr&, const SubstringExpr&) = default;
};

// (entry name, asset or archive expression) pairs.
struct AssetArchiveExpr {
  PairList<Expr> entries;
  friend bool operator==(const AssetArchiveExpr&, const AssetArchiveExpr&) = default;
};

struct StarlarkExpr {
  std::string invoke;  // the name of a function of the `starlark` block
  Expr input;
  friend bool operator==(const StarlarkExpr&, const StarlarkExpr&) = default;
};

// ---- declarations ---------------------------------------------------------------

// The settings block (`zemlor`) of a template or component.
struct SettingsDecl {
  std::optional<Expr> requiredversion;
  friend bool operator==(const SettingsDecl&, const SettingsDecl&) = default;
};

// One config parameter or component input. A config entry whose value is not
// a mapping has only `value`.
struct ConfigParamDecl {
  std::optional<std::string> type;
  std::optional<std::string> name;
  std::optional<Expr> default_;
  std::optional<Expr> value;
  Box<ConfigParamDecl> items;  // the element declaration of a list parameter; null when absent
  std::optional<bool> secret;
  friend bool operator==(const ConfigParamDecl&, const ConfigParamDecl&) = default;
};

// A resource's properties: the entries form (the `properties` value was a
// mapping, or there was none) or the expression form (anything else, null
// included).
struct ResourceProperties {
  PairList<Expr> entries;          // the entries form
  std::optional<Expr> expression;  // present: the expression form, `entries` empty

  bool is_expression() const { return expression.has_value(); }
  friend bool operator==(const ResourceProperties&, const ResourceProperties&) = default;
};

struct CustomTimeoutsDecl {
  std::optional<std::string> create;
  std::optional<std::string> update;
  std::optional<std::string> delete_;
  friend bool operator==(const CustomTimeoutsDecl&, const CustomTimeoutsDecl&) = default;
};

// The `options` block of a resource; every field absent by default. A present
// list may be empty.
struct ResourceOptionsDecl {
  std::optional<std::vector<std::string>> additionalSecretOutputs;
  std::optional<Expr> aliases;
  std::optional<CustomTimeoutsDecl> customTimeouts;
  std::optional<Expr> dependsOn;
  std::optional<std::vector<std::string>> ignoreChanges;
  std::optional<std::string> import_;
  std::optional<Expr> parent;
  std::optional<Expr> protect;
  std::optional<Expr> provider;
  std::optional<Expr> providers;
  std::optional<std::string> version;
  std::optional<std::string> pluginDownloadURL;
  std::optional<std::vector<std::string>> replaceOnChanges;
  std::optional<Expr> replaceWith;
  std::optional<Expr> deletedWith;
  std::optional<std::vector<std::string>> hideDiffs;
  std::optional<bool> deleteBeforeReplace;
  std::optional<bool> retainOnDelete;
  friend bool operator==(const ResourceOptionsDecl&, const ResourceOptionsDecl&) = default;
};

// The `get` block of a resource.
struct GetDecl {
  Expr id;  // `null` when the block gives no id
  PairList<Expr> state;
  friend bool operator==(const GetDecl&, const GetDecl&) = default;
};

struct ResourceDecl {
  std::string name;  // the logical name: the resource's key
  std::string type;  // the type token; empty when the resource gives none
  std::optional<std::string> resource_name;  // the physical name (the `name` key)
  ResourceProperties properties;
  ResourceOptionsDecl options;
  std::optional<GetDecl> get;
  std::optional<bool> defaultprovider;
  friend bool operator==(const ResourceDecl&, const ResourceDecl&) = default;
};

struct ComponentDecl {
  std::string key;
  std::optional<std::string> name;
  std::optional<std::string> description;
  SettingsDecl settings;
  PairList<ConfigParamDecl> inputs;
  PairList<Expr> variables;
  std::vector<ResourceDecl> resources;
  PairList<Expr> outputs;
  friend bool operator==(const ComponentDecl&, const ComponentDecl&) = default;
};

// One function of the `starlark` block; names are unique within a template.
struct StarlarkFunctionDecl {
  std::string name;
  std::string script;
  friend bool operator==(const StarlarkFunctionDecl&, const StarlarkFunctionDecl&) = default;
};

// One template document. A default-constructed TemplateDecl is the empty
// template: what the parser returns for a document it cannot read.
struct TemplateDecl {
  std::optional<std::string> name;
  std::optional<std::string> namespace_;
  std::optional<std::string> description;
  SettingsDecl settings;
  PairList<ConfigParamDecl> config;
  PairList<Expr> variables;
  std::vector<ResourceDecl> resources;
  PairList<Expr> outputs;
  std::vector<ComponentDecl> components;
  std::vector<StarlarkFunctionDecl> starlark;
  friend bool operator==(const TemplateDecl&, const TemplateDecl&) = default;
};

// The source map of a project's merged template: declaration name -> display
// name of the file that declares it. It only adds file names to messages.
using SourceMap = std::unordered_map<std::string, std::string>;

// ---- Expr members that need the complete payloads --------------------------------

namespace detail {
template <class T>
inline constexpr bool kBoxedPayload =
    !std::is_same_v<T, NullExpr> && !std::is_same_v<T, BoolExpr> &&
    !std::is_same_v<T, NumberExpr> && !std::is_same_v<T, StringExpr> &&
    !std::is_same_v<T, InterpExpr> && !std::is_same_v<T, SymExpr> &&
    !std::is_same_v<T, ListExpr> && !std::is_same_v<T, ObjExpr>;
}  // namespace detail

template <class T>
const T& Expr::as() const {
  if constexpr (detail::kBoxedPayload<T>) {
    return *std::get<Box<T>>(payload_);
  } else {
    return std::get<T>(payload_);
  }
}

template <class T>
T& Expr::as() {
  if constexpr (detail::kBoxedPayload<T>) {
    return *std::get<Box<T>>(payload_);
  } else {
    return std::get<T>(payload_);
  }
}

inline Expr Expr::null() { return Expr(); }
inline Expr Expr::boolean(bool value) { return Expr(ExprKind::Bool, BoolExpr{value}); }
inline Expr Expr::number(double value) { return Expr(ExprKind::Number, NumberExpr{value}); }
inline Expr Expr::string(std::string value) {
  return Expr(ExprKind::String, StringExpr{std::move(value)});
}
inline Expr Expr::interp(std::vector<InterpolationPart> parts) {
  return Expr(ExprKind::Interp, InterpExpr{std::move(parts)});
}
inline Expr Expr::sym(PropertyPath path) { return Expr(ExprKind::Sym, SymExpr{std::move(path)}); }
inline Expr Expr::list(std::vector<Expr> items) {
  return Expr(ExprKind::List, ListExpr{std::move(items)});
}
inline Expr Expr::obj(std::vector<ObjectEntry> entries) {
  return Expr(ExprKind::Obj, ObjExpr{std::move(entries)});
}
inline Expr Expr::invoke(InvokeExpr payload) {
  return Expr(ExprKind::Invoke, Box<InvokeExpr>(std::move(payload)));
}
inline Expr Expr::join(Expr delimiter, Expr values) {
  return Expr(ExprKind::Join, Box<JoinExpr>(JoinExpr{std::move(delimiter), std::move(values)}));
}
inline Expr Expr::select(Expr index, Expr values) {
  return Expr(ExprKind::Select, Box<SelectExpr>(SelectExpr{std::move(index), std::move(values)}));
}
inline Expr Expr::split(Expr delimiter, Expr source) {
  return Expr(ExprKind::Split, Box<SplitExpr>(SplitExpr{std::move(delimiter), std::move(source)}));
}
inline Expr Expr::builtin(ExprKind kind, Expr argument) {
  return Expr(kind, Box<ArgumentExpr>(ArgumentExpr{std::move(argument)}));
}
inline Expr Expr::substring(Expr source, Expr start, Expr length) {
  return Expr(ExprKind::Substring, Box<SubstringExpr>(SubstringExpr{
                                       std::move(source), std::move(start), std::move(length)}));
}
inline Expr Expr::asset_archive(PairList<Expr> entries) {
  return Expr(ExprKind::AssetArchive, Box<AssetArchiveExpr>(AssetArchiveExpr{std::move(entries)}));
}
inline Expr Expr::starlark(std::string invoke, Expr input) {
  return Expr(ExprKind::Starlark,
              Box<StarlarkExpr>(StarlarkExpr{std::move(invoke), std::move(input)}));
}

inline bool operator==(const Expr& a, const Expr& b) {
  return a.kind_ == b.kind_ && a.payload_ == b.payload_;
}

}  // namespace zemlor::ast
