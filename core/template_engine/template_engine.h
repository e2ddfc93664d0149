// The template engine: a Jinja-compatible language compiled once into a
// syntax tree and rendered with string appends.
//
// An Environment holds the settings, filters, globals and callbacks; it
// compiles a source text into a Template, which renders a context into text.
// No fault crosses this header as an exception: every fault is an Error
// value with a category, an optional detail, a line and a byte span in the
// source of the template where it happened. (Allocation failure and
// exceptions thrown by callbacks pass through unchanged.)
//
// Values are small handles. Strings, lists, maps and callables are shared and
// reference-counted, so copying a value never copies its contents; short
// strings live in the handle itself. A value is immutable once built (the
// one exception, a template's own namespace() object, never leaves its
// render), which is what lets independent renders run on several threads at
// once. Nothing in the engine is global or interned.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/text/text.h"

namespace zemlor::template_engine {

// ---------------------------------------------------------------------------
// Errors

// Every error the engine reports, and every error a callback hands back, has
// one of these categories. The comment is the category's description, which
// is the error's message when it carries no detail.
enum class ErrorCategory : uint8_t {
  NonPrimitiveValue,     // "not a primitive"
  NonKeyValue,           // "not a key type"
  InvalidOperation,      // "invalid operation"
  SyntaxError,           // "syntax error"
  TemplateNotFound,      // "template not found"
  TooManyArguments,      // "too many arguments"
  MissingArgument,       // "missing argument"
  UnknownFilter,         // "unknown filter"
  UnknownTest,           // "unknown test"
  UnknownFunction,       // "unknown function"
  UnknownMethod,         // "unknown method"
  BadStringEscape,       // "bad string escape"
  UndefinedValue,        // "undefined value"
  ValueNotSerialisable,  // "could not serialize to value"
  CannotDeserialise,     // "cannot deserialize"
  IncludeNotRendered,    // "could not render include"
  BlockNotRendered,      // "could not render block"
  CannotUnpack,          // "cannot unpack"
  OutputWriteFailed,     // "failed to write output"
  UnknownBlock,          // "unknown block"
};
inline constexpr size_t kErrorCategoryCount = 20;

// The description of a category, as in the comments above.
std::string_view category_description(ErrorCategory category);

// Half-open byte range [start, end) in a template's source text.
struct Span {
  uint32_t start = 0;
  uint32_t end = 0;
  bool operator==(const Span&) const = default;
};

struct Error {
  ErrorCategory category = ErrorCategory::InvalidOperation;
  std::optional<std::string> detail;
  // 1-based line of the fault in the source of `template_name`; 0 when the
  // fault has no place (a callback's error that never reached a template).
  uint32_t line = 0;
  // Where the fault is in that source: the offending expression or tag.
  std::optional<Span> span;
  // The template the line and span refer to: the rendered template itself,
  // or the included or imported template in which the fault happened.
  std::string template_name;

  Error() = default;
  explicit Error(ErrorCategory c) : category(c) {}
  Error(ErrorCategory c, std::string text) : category(c), detail(std::move(text)) {}

  // The detail when there is one, else the category's description.
  std::string_view message() const;
};

// A value or the error that took its place.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  Error& error() & { return std::get<1>(v_); }
  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

// ---------------------------------------------------------------------------
// Values

class Value;
class ValueMap;
class CallArgs;
namespace detail {
struct WorkMeter;
}

// A filter, a global function or a callable value. Filters receive the
// filtered value as their first positional argument.
using Function = std::function<Result<Value>(const CallArgs& args)>;

// One that keeps no state of its own: a plain function, which a table of
// constant data can hold.
using PlainFunction = Result<Value> (*)(const CallArgs& args);
struct NamedFunction {
  std::string_view name;
  PlainFunction fn;
};

namespace detail {
// The shared payload of strings, lists, maps and callables. Counts are
// atomic: a context value may be shared by renders on several threads, and
// an uncontended atomic step is cheap.
struct HeapObject {
  std::atomic<size_t> refs{1};
};
}  // namespace detail

class Value {
 public:
  enum class Kind : uint8_t {
    Undefined,
    None,
    Bool,
    Int,       // signed 64-bit
    Float,     // double
    String,    // UTF-8 text, optionally marked safe (already escaped markup)
    List,      // sequence
    Map,       // insertion-ordered mapping
    Callable,  // a function, filter or macro
  };

  constexpr Value() noexcept : r_{} {}
  Value(const Value& other) noexcept : r_(other.r_) { retain(); }
  Value(Value&& other) noexcept : r_(other.r_) { other.r_ = Repr{}; }
  Value& operator=(const Value& other) noexcept {
    other.retain();
    release();
    r_ = other.r_;
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      release();
      r_ = other.r_;
      other.r_ = Repr{};
    }
    return *this;
  }
  ~Value() { release(); }

  static Value undefined() { return Value(); }
  static Value none();
  static Value boolean(bool b);
  static Value integer(int64_t i);
  static Value number(double f);
  static Value string(std::string text);
  static Value safe_string(std::string text);  // marked safe: never escaped again
  static Value list(std::vector<Value> items);
  static Value map(ValueMap entries);
  static Value function(std::string name, Function fn);

  Kind kind() const { return r_.scalar.kind; }
  bool is_undefined() const { return kind() == Kind::Undefined; }
  bool is_none() const { return kind() == Kind::None; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_int() const { return kind() == Kind::Int; }
  bool is_float() const { return kind() == Kind::Float; }
  bool is_number() const { return kind() == Kind::Int || kind() == Kind::Float; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_list() const { return kind() == Kind::List; }
  bool is_map() const { return kind() == Kind::Map; }
  bool is_callable() const { return kind() == Kind::Callable; }
  // A string marked safe (by `safe`, `escape` or auto-escaped rendering).
  bool is_safe() const { return kind() == Kind::String && (flag() & kMarked) != 0; }

  // Accessors; each requires the matching kind.
  bool as_bool() const { return r_.scalar.b; }
  int64_t as_int() const { return r_.scalar.i; }
  double as_float() const { return r_.scalar.f; }
  std::string_view as_string() const;
  const std::vector<Value>& as_list() const;
  const ValueMap& as_map() const;
  std::string_view callable_name() const;

  // Truthiness as a condition sees it: false for undefined, none, false, 0,
  // 0.0 and empty strings, lists and maps.
  bool is_true() const;
  // An int or a float as a double.
  std::optional<double> to_number() const;

  // The printed form: strings as they are, none as "none", booleans as
  // "true"/"false", integers in decimal, floats in their shortest round-trip
  // form with a ".0" when integral, lists and maps in literal form with
  // strings double-quoted; undefined prints as the empty text. A value that
  // nests deeper than kMaxValueDepth, or than the calling thread's stack
  // can follow, prints as "[...]" or "{...}". False,
  // with `out` holding only the start of the text, when the text would
  // outgrow kMaxTextBytes.
  [[nodiscard]] bool append_text(std::string& out) const;
  // The same as a new text, for values whose printed form is short (keys,
  // numbers): a text that would outgrow kMaxTextBytes is cut there.
  std::string to_text() const;

  // Equality as the template language's `==` sees it (1 == 1.0; lists and
  // maps element by element; callables by identity).
  bool operator==(const Value& other) const;

  // Engine internals.
  static constexpr uint8_t kMarked = 0x01;  // String: safe; Undefined: silent; Map: the loop object;
                                            // List: a groupby pair
  const detail::HeapObject* heap() const { return is_heap() ? r_.scalar.obj : nullptr; }
  bool marked() const { return (flag() & kMarked) != 0; }
  static Value from_heap(Kind kind, detail::HeapObject* adopted, bool marked = false);
  static Value from_text(std::string_view text, bool safe = false);
  // Makes `out` a string of `size` bytes and returns where to write them;
  // they must be written before `out` is moved or copied.
  static char* text_buffer(Value& out, size_t size, bool safe);
  static Value silent_undefined();  // prints as the empty text even when strict

 private:
  static constexpr uint8_t kInline = 0x80;  // String: the bytes live in the handle
  static constexpr size_t kInlineCapacity = 13;

  // The same 16 bytes seen two ways; both begin with the kind and the flags.
  struct Scalar {
    Kind kind;
    uint8_t flags;
    uint8_t unused[6];
    union {
      bool b;
      int64_t i;
      double f;
      detail::HeapObject* obj;
    };
  };
  struct InlineText {
    Kind kind;
    uint8_t flags;
    uint8_t length;
    char bytes[kInlineCapacity];
  };
  union Repr {
    Scalar scalar;
    InlineText text;
  };

  uint8_t flag() const { return r_.scalar.flags; }
  bool is_heap() const { return kind() >= Kind::String && (flag() & kInline) == 0; }
  void retain() const noexcept {
    if (is_heap()) r_.scalar.obj->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept {
    if (is_heap() && r_.scalar.obj->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy();
  }
  void destroy() noexcept;  // frees the payload whose last reference went

  Repr r_;
};

// A mapping that keeps its keys in insertion order. Keys are primitive
// values (none, booleans, numbers, strings); inserting an equal key again
// replaces its value in place.
class ValueMap {
 public:
  using Entry = std::pair<Value, Value>;

  void insert(Value key, Value value);
  void insert(std::string_view key, Value value);
  const Value* find(const Value& key) const;
  const Value* find(std::string_view key) const;
  // With the key's hash_text() computed beforehand.
  const Value* find(std::string_view key, size_t hash) const;
  static size_t hash_text(std::string_view key);

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void reserve(size_t n) { entries_.reserve(n); }
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

  // Engine internals: replaces the value at a position.
  void set_value_at(size_t pos, Value value) { entries_[pos].second = std::move(value); }

 private:
  size_t find_position(const Value& key, size_t hash) const;
  size_t find_position(std::string_view key, size_t hash) const;
  void append_new(Value key, Value value, size_t hash);
  void rebuild_index();

  std::vector<Entry> entries_;
  // Open-addressing slots holding entry position + 1 (0 is empty); only
  // built once the map outgrows a linear scan.
  std::vector<uint32_t> slots_;
};

namespace detail {
// The bytes follow the header in the same allocation.
struct StringObject : HeapObject {
  size_t size = 0;
  const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }
  char* bytes() { return reinterpret_cast<char*>(this + 1); }
};
struct ListObject : HeapObject {
  explicit ListObject(std::vector<Value> v) : items(std::move(v)) {}
  std::vector<Value> items;
};
struct MapObject : HeapObject {
  explicit MapObject(ValueMap m) : map(std::move(m)) {}
  ValueMap map;
  bool is_namespace = false;  // made by namespace(): `set ns.attr` changes it in place
  bool assigned = false;      // a namespace on its render's list to empty at the end
};
}  // namespace detail

inline Value Value::none() {
  Value v;
  v.r_.scalar.kind = Kind::None;
  return v;
}

inline Value Value::boolean(bool b) {
  Value v;
  v.r_.scalar.kind = Kind::Bool;
  v.r_.scalar.b = b;
  return v;
}

inline Value Value::integer(int64_t i) {
  Value v;
  v.r_.scalar.kind = Kind::Int;
  v.r_.scalar.i = i;
  return v;
}

inline Value Value::number(double f) {
  Value v;
  v.r_.scalar.kind = Kind::Float;
  v.r_.scalar.f = f;
  return v;
}

inline std::string_view Value::as_string() const {
  if (flag() & kInline) return std::string_view(r_.text.bytes, r_.text.length);
  const auto* s = static_cast<const detail::StringObject*>(r_.scalar.obj);
  return std::string_view(s->bytes(), s->size);
}
inline const std::vector<Value>& Value::as_list() const {
  return static_cast<const detail::ListObject*>(r_.scalar.obj)->items;
}
inline const ValueMap& Value::as_map() const {
  return static_cast<const detail::MapObject*>(r_.scalar.obj)->map;
}

// ---------------------------------------------------------------------------
// Calls

struct KeywordArg {
  std::string_view name;
  Value value;
};

// The arguments of one call of a filter, test, function or method: the
// positional arguments first, then the keyword arguments in call order.
// Names and values are valid for the duration of the call.
class CallArgs {
 public:
  CallArgs(std::span<const Value> positional, std::span<const KeywordArg> keywords,
           bool strict_undefined, detail::WorkMeter* meter = nullptr)
      : positional_(positional), keywords_(keywords), strict_(strict_undefined), meter_(meter) {}

  std::span<const Value> positional() const { return positional_; }
  std::span<const KeywordArg> keywords() const { return keywords_; }
  size_t count() const { return positional_.size(); }
  // The i-th positional argument, undefined when there is none.
  const Value& operator[](size_t i) const { return i < positional_.size() ? positional_[i] : kMissing; }
  // The keyword argument of that name, nullptr when absent.
  const Value* keyword(std::string_view name) const;
  // The first keyword argument whose name is not among `allowed`.
  const KeywordArg* unexpected_keyword(std::initializer_list<std::string_view> allowed) const;
  // Whether the rendering treats undefined values as errors.
  bool strict_undefined() const { return strict_; }
  // Charges the render's work budget with work the call does that the
  // renderer cannot see (a file it reads, say); the renderer sees the
  // arguments and the result. A call made outside a render charges nothing.
  void charge_steps(uint64_t steps) const;
  void charge_bytes(uint64_t bytes) const;

 private:
  static const Value kMissing;
  std::span<const Value> positional_;
  std::span<const KeywordArg> keywords_;
  bool strict_;
  detail::WorkMeter* meter_;
};

inline constinit const Value CallArgs::kMissing{};

// Called for a method call `x.name(args)` whose receiver has no callable
// attribute of that name, an undefined receiver included. std::nullopt
// declines, which the engine reports as an unknown method.
using MethodCallback = std::function<std::optional<Result<Value>>(
    const Value& receiver, std::string_view method, const CallArgs& args)>;

// Serves `include`, `import` and `from ... import`: the source text of a
// template name, std::nullopt when there is no such template (the engine
// reports it as not found), or an error that refuses the name.
using Loader = std::function<Result<std::optional<std::string>>(std::string_view name)>;

// ---------------------------------------------------------------------------
// Environment and templates

enum class UndefinedBehavior : uint8_t {
  Strict,   // printing, iterating, testing for truth or operating on an undefined value fails
  Lenient,  // undefined prints as nothing, iterates as empty and is false
};

enum class AutoEscape : uint8_t {
  ByName,  // HTML escaping for names ending .html, .htm or .xml (before a final .j2/.jinja2/.jinja)
  Html,    // always
  Off,     // never
};

inline constexpr uint32_t kDefaultRecursionLimit = 500;  // macro calls, includes, imports
inline constexpr uint32_t kMaxNestingDepth = 200;        // brackets and blocks in a source
inline constexpr uint32_t kMaxValueDepth = 500;          // nesting of values printed or compared

// ---------------------------------------------------------------------------
// Bounds of a render
//
// A short template must not multiply itself into all of memory or hours of
// work: a render's texts and its work are bounded, far beyond any template
// that renders a configuration file.

// The longest text a render may make: its output, a block, a printed or
// joined value, a filter's result. What builds a text step by step checks
// it as the text grows (text_fits, before it appends). The bound is the
// ground's, shared with the evaluation of builtins.
using ::zemlor::text::kMaxTextBytes;
using ::zemlor::text::text_fits;

// "call result is too large": the error of a filter or function whose text
// would outgrow kMaxTextBytes. "printed value is too large": that of a value
// whose printed form would.
Error result_too_large();
Error printed_too_large();
// "rendered text is larger than the limit of {kMaxTextBytes} bytes": the
// output of a render that outgrows the bound.
Error rendered_text_too_large();

// A render's work is counted in steps, each some ten nanoseconds: a
// statement and every node of its expressions are a step each time it runs,
// so are a loop's pass and the test of an item by its condition, a call is
// a few, and the values filters and operators read and make cost a step per
// kBytesPerStep bytes or per item. The default limit ends a runaway render
// (a macro that calls itself twice, a loop that upper-cases a megabyte on
// every pass) in about a second; the largest configuration files take a
// small fraction of it (10,000 resources of a few filters each, 600,000).
inline constexpr uint64_t kDefaultWorkLimit = 100'000'000;
inline constexpr uint64_t kBytesPerStep = 8;
// What reading one file costs beyond its bytes (resolving its path, opening
// it): a template the loader serves, a file a function reads.
inline constexpr uint64_t kFileReadSteps = 1'000;

// What a caller sets for one render besides its context.
struct RenderOptions {
  uint64_t work_limit = kDefaultWorkLimit;
  // Asked at the start and then every few thousand steps; true ends the
  // render with the error "rendering was interrupted". It is how a caller
  // that must stay responsive (one that holds a lock others wait for) lets
  // an interruption through; empty, nothing is asked.
  std::function<bool()> should_stop;
};

// The most memory a compiled template may take: its syntax tree, counted
// as it grows, and the texts of its literals. A node takes some fifty bytes
// and a text dense with tags makes one every few bytes, so 3 to 10 MB of
// such text meet it; a project file of 10,000 resources of four expressions
// each takes under a tenth of it. The templates one render loads (includes,
// imports, parents) share a second budget of the same size.
inline constexpr size_t kMaxTemplateBytes = size_t{1} << 28;

// What a caller sets for one compile.
struct CompileOptions {
  // Past it the compile ends with the error "compiled template is larger
  // than the limit of {size_limit} bytes".
  size_t size_limit = kMaxTemplateBytes;
  // Asked every few thousand tokens; true ends the compile with the error
  // "compiling was interrupted". Empty, nothing is asked.
  std::function<bool()> should_stop;
};

class Template;

namespace detail {
struct EnvironmentState;
struct CompiledTemplate;
}

// Settings are fixed for a template when it is compiled: changing the
// environment afterwards does not affect templates compiled before. An
// environment is configured from one thread; templates compiled from it may
// render concurrently, so callbacks must be safe to call from several
// threads when a template is shared between threads.
class Environment {
 public:
  Environment();
  Environment(const Environment&);
  Environment(Environment&&) noexcept;
  Environment& operator=(const Environment&);
  Environment& operator=(Environment&&) noexcept;
  ~Environment();

  void set_undefined_behavior(UndefinedBehavior behavior);  // default Strict
  void set_auto_escape(AutoEscape mode);                    // default ByName
  // When false (the default) one final "\n" and then one final "\r" of the
  // source are dropped before compiling.
  void set_keep_trailing_newline(bool keep);
  void set_recursion_limit(uint32_t limit);  // default kDefaultRecursionLimit

  // A filter of a built-in's name replaces the built-in.
  void add_filter(std::string name, Function filter);
  // Filters of a constant table, sorted by name with each name once (see
  // text::sorted_by_name), which the environment refers to and never
  // copies: setting it builds nothing. They replace the built-ins of their
  // names; add_filter replaces them in turn. A later table replaces an
  // earlier one.
  void set_filter_table(std::span<const NamedFunction> table);
  void add_global(std::string name, Value value);
  void add_function(std::string name, Function fn);
  void set_loader(Loader loader);
  void set_unknown_method_callback(MethodCallback callback);

  // Compiles a source under a name (which also chooses auto-escaping).
  // Syntax faults are errors here; unknown filters, tests and functions are
  // errors only when rendering reaches them. A fault of the lexer anywhere
  // in the source is the error before any of the parser's; the size bound
  // and the stop check of the options end the compile as they are met.
  Result<Template> compile(std::string_view source, std::string_view name,
                           const CompileOptions& options = {}) const;

  // Whether AutoEscape::ByName escapes a template of this name.
  static bool name_auto_escapes(std::string_view name);

 private:
  std::shared_ptr<detail::EnvironmentState> state_;
  detail::EnvironmentState& mutable_state();
};

class Template {
 public:
  // Renders with the entries of `context` (a map, or undefined/none for no
  // variables) as variables.
  Result<std::string> render(const Value& context, const RenderOptions& options = {}) const;

  const std::string& name() const;
  std::string_view source() const;

 private:
  friend class Environment;
  Template(std::shared_ptr<const detail::EnvironmentState> env,
           std::shared_ptr<const detail::CompiledTemplate> compiled)
      : env_(std::move(env)), compiled_(std::move(compiled)) {}

  std::shared_ptr<const detail::EnvironmentState> env_;
  std::shared_ptr<const detail::CompiledTemplate> compiled_;
};

}  // namespace zemlor::template_engine
