// The syntax tree of a compiled template. Nodes live in the template's
// arena and point at each other with plain pointers, so freeing a tree never
// recurses however deep it is. Names are views into the template's source.
#pragma once

#include <cstddef>
#include <new>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/template_engine/template_engine.h"

namespace zemlor::template_engine {

class Renderer;

using BuiltinFn = Result<Value> (*)(Renderer& renderer, const CallArgs& args);

// The work of a built-in filter on a call without keyword arguments, given
// the filtered value (the subject) in a handle the renderer gives up, so
// that the result may take over its bytes, and the positional arguments
// after it. True when the subject now holds the filter's result; false,
// with the subject unchanged, when the call needs the filter's general
// form (unusual arguments, conversions, errors).
using SubjectFn = bool (*)(Renderer& renderer, Value& subject, std::span<const Value> args);

// The subject form of a built-in filter that only reads the elements of a
// list, given those of a list literal, which then need not become a list.
// True when `out` holds the filter's result.
using ItemsFn = bool (*)(Renderer& renderer, std::span<const Value> items, std::span<const Value> args,
                         Value& out);

// A filter or test resolved when the template is compiled: a custom one of
// the environment (added, or from its constant table), a built-in, or none
// (an error only when rendered).
struct CallableRef {
  const Function* custom = nullptr;
  PlainFunction plain = nullptr;
  BuiltinFn builtin = nullptr;
  SubjectFn subject = nullptr;  // a built-in filter's form for the usual calls, when it has one
  ItemsFn items = nullptr;      // its form for a list literal, when it has one
  bool known() const { return custom || plain || builtin; }
};

struct Node {
  virtual ~Node() = default;
};

// ---------------------------------------------------------------------------
// Expressions

enum class ExprKind : uint8_t {
  Const,
  Name,
  GetAttr,
  GetItem,
  Slice,
  Call,
  MethodCall,
  Filter,
  Test,
  Unary,
  Binary,
  Concat,
  Compare,
  And,
  Or,
  Cond,
  List,
  Tuple,
  Dict,
};

struct Expr : Node {
  Expr(ExprKind k, Span s) : kind(k), span(s) {}
  ExprKind kind;
  Span span;
};

struct ConstExpr : Expr {
  ConstExpr(Span s, Value v) : Expr(ExprKind::Const, s), value(std::move(v)) {}
  Value value;
};

struct NameExpr : Expr {
  NameExpr(Span s, std::string_view n, uint32_t sl)
      : Expr(ExprKind::Name, s), name(n), hash(ValueMap::hash_text(n)), slot(sl) {}
  std::string_view name;
  size_t hash;    // of the name, for lookups
  uint32_t slot;  // numbers the name expressions of a template, for per-render caches
  // Whether any statement of the template can bind the name; when none can,
  // only an including template's scopes, the context and the globals hold it.
  bool bindable = true;
};

struct AttrExpr : Expr {
  AttrExpr(Span s, Expr* o, std::string_view a) : Expr(ExprKind::GetAttr, s), object(o), attr(a) {}
  Expr* object;
  std::string_view attr;
};

struct ItemExpr : Expr {
  ItemExpr(Span s, Expr* o, Expr* k) : Expr(ExprKind::GetItem, s), object(o), key(k) {}
  Expr* object;
  Expr* key;
};

struct SliceExpr : Expr {
  SliceExpr(Span s, Expr* o) : Expr(ExprKind::Slice, s), object(o) {}
  Expr* object;
  Expr* start = nullptr;  // each bound may be absent
  Expr* stop = nullptr;
  Expr* step = nullptr;
};

struct KeywordExpr {
  std::string_view name;
  Expr* value;
};

struct Args {
  std::vector<Expr*> positional;
  std::vector<KeywordExpr> keywords;
};

struct CallExpr : Expr {
  CallExpr(Span s, Expr* c) : Expr(ExprKind::Call, s), callee(c) {}
  Expr* callee;
  Args args;
};

// `object.method(args)`: a callable attribute, else the unknown-method
// callback.
struct MethodCallExpr : Expr {
  MethodCallExpr(Span s, Expr* o, std::string_view m) : Expr(ExprKind::MethodCall, s), object(o), method(m) {}
  Expr* object;
  std::string_view method;
  Args args;
};

// `value | name(args)` and `value is [not] name(args)`.
struct FilterExpr : Expr {
  FilterExpr(ExprKind k, Span s, Expr* v, std::string_view n, Span ns)
      : Expr(k, s), value(v), name(n), name_span(ns) {}
  Expr* value;
  std::string_view name;
  Span name_span;
  Args args;
  CallableRef ref;
  bool negated = false;  // tests only
};

enum class UnaryOp : uint8_t { Not, Neg, Pos };

struct UnaryExpr : Expr {
  UnaryExpr(Span s, UnaryOp o, Expr* e) : Expr(ExprKind::Unary, s), op(o), operand(e) {}
  UnaryOp op;
  Expr* operand;
};

enum class BinaryOp : uint8_t { Add, Sub, Mul, Div, FloorDiv, Mod, Pow, In, NotIn };

// Binary operators, and `and`/`or` (kinds And and Or, op unused).
struct BinaryExpr : Expr {
  BinaryExpr(ExprKind k, Span s, BinaryOp o, Expr* l, Expr* r) : Expr(k, s), op(o), left(l), right(r) {}
  BinaryOp op;
  Expr* left;
  Expr* right;
};

enum class CompareOp : uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

// `a < b <= c`: each comparison in turn, false at the first that fails.
struct CompareExpr : Expr {
  CompareExpr(Span s, Expr* f) : Expr(ExprKind::Compare, s), first(f) {}
  Expr* first;
  std::vector<std::pair<CompareOp, Expr*>> rest;
};

struct CondExpr : Expr {
  CondExpr(Span s, Expr* t, Expr* c, Expr* o)
      : Expr(ExprKind::Cond, s), then(t), condition(c), otherwise(o) {}
  Expr* then;
  Expr* condition;
  Expr* otherwise;  // absent: the result is an undefined that prints as nothing
};

// List and Tuple literals (a tuple also serves as an unpacking target), and
// `a ~ b ~ c` as one Concat of all its operands, joined at once.
struct ListExpr : Expr {
  ListExpr(ExprKind k, Span s) : Expr(k, s) {}
  std::vector<Expr*> items;
};

struct DictExpr : Expr {
  explicit DictExpr(Span s) : Expr(ExprKind::Dict, s) {}
  std::vector<std::pair<Expr*, Expr*>> items;
};

// ---------------------------------------------------------------------------
// Statements

enum class StmtKind : uint8_t {
  Data,
  Print,
  If,
  For,
  Set,
  SetBlock,
  With,
  Include,
  Import,
  FromImport,
  Macro,
  FilterBlock,
  CallBlock,
  Extends,
  Block,
  Autoescape,
};

struct Stmt : Node {
  Stmt(StmtKind k, Span s) : kind(k), span(s) {}
  StmtKind kind;
  Span span;  // the statement's opening tag
};

// The statements of a template, a branch or a block, in order, with the
// steps of work one run of them costs before the calls and loops it makes:
// a step for each node of its statements and their expressions (the bodies
// nested in them count their own runs). A render charges them as the body
// starts, so expressions need no count of their own.
struct Body : std::vector<Stmt*> {
  uint64_t steps = 0;
};

struct DataStmt : Stmt {
  DataStmt(Span s, std::string_view t) : Stmt(StmtKind::Data, s), text(t) {}
  std::string_view text;
};

struct PrintStmt : Stmt {
  PrintStmt(Span s, Expr* e) : Stmt(StmtKind::Print, s), expr(e) {}
  Expr* expr;
};

struct IfStmt : Stmt {
  explicit IfStmt(Span s) : Stmt(StmtKind::If, s) {}
  std::vector<std::pair<Expr*, Body>> branches;  // `if` and each `elif`
  Body otherwise;
};

struct ForStmt : Stmt {
  explicit ForStmt(Span s) : Stmt(StmtKind::For, s) {}
  Expr* target = nullptr;     // a name or a tuple of names
  Expr* iterable = nullptr;
  Expr* condition = nullptr;  // `for x in xs if cond`
  uint64_t condition_steps = 0;  // of testing one item with it
  Body body;                     // its steps include the pass itself
  Body otherwise;
  bool uses_loop = false;     // the body may read `loop`: only then is it built
  bool recursive = false;     // `loop(items)` in the body runs the loop again, one level deeper
};

// The target is a name, a tuple of names, or `ns.attr` of a namespace.
struct SetStmt : Stmt {
  SetStmt(Span s, Expr* t, Expr* v) : Stmt(StmtKind::Set, s), target(t), value(v) {}
  Expr* target;
  Expr* value;
};

struct SetBlockStmt : Stmt {
  SetBlockStmt(Span s, std::string_view n) : Stmt(StmtKind::SetBlock, s), name(n) {}
  std::string_view name;
  Body body;
};

struct WithStmt : Stmt {
  explicit WithStmt(Span s) : Stmt(StmtKind::With, s) {}
  std::vector<std::pair<Expr*, Expr*>> assignments;  // target, value
  Body body;
};

struct IncludeStmt : Stmt {
  IncludeStmt(Span s, Expr* n) : Stmt(StmtKind::Include, s), name(n) {}
  Expr* name;
  bool ignore_missing = false;
  bool with_context = true;
};

struct ImportStmt : Stmt {
  ImportStmt(Span s, Expr* n, std::string_view a) : Stmt(StmtKind::Import, s), name(n), alias(a) {}
  Expr* name;
  std::string_view alias;
  bool with_context = false;
};

struct ImportedName {
  std::string_view name;
  std::string_view alias;
  Span span;
};

struct FromImportStmt : Stmt {
  FromImportStmt(Span s, Expr* n) : Stmt(StmtKind::FromImport, s), name(n) {}
  Expr* name;
  std::vector<ImportedName> names;
  bool with_context = false;
};

struct MacroParam {
  std::string_view name;
  Expr* default_value;  // absent: an undefined value when not passed
};

struct MacroStmt : Stmt {
  MacroStmt(Span s, std::string_view n) : Stmt(StmtKind::Macro, s), name(n) {}
  std::string_view name;
  std::vector<MacroParam> params;
  Body body;
  bool uses_varargs = false;  // extra positional arguments are collected in `varargs`
  bool uses_kwargs = false;   // extra keyword arguments in `kwargs`
  bool uses_caller = false;   // takes the body of a call block as the keyword argument `caller`
};

// `{% call(params) m(args) %}body{% endcall %}`: calls `m` with the body as
// the keyword argument `caller`, a macro of the given parameters that sees
// the variables of the call site.
struct CallBlockStmt : Stmt {
  CallBlockStmt(Span s, Expr* c, MacroStmt* b) : Stmt(StmtKind::CallBlock, s), call(c), caller(b) {}
  Expr* call;          // a CallExpr or a MethodCallExpr
  MacroStmt* caller;   // named "caller"
};

// `{% extends name %}`: once run, the template's own output stops and its
// parent renders in its place, with this template's blocks overriding.
struct ExtendsStmt : Stmt {
  ExtendsStmt(Span s, Expr* n) : Stmt(StmtKind::Extends, s), name(n) {}
  Expr* name;
};

// `{% block name [scoped] [required] %}`: renders where it stands the most
// derived template's block of that name.
struct BlockStmt : Stmt {
  BlockStmt(Span s, std::string_view n) : Stmt(StmtKind::Block, s), name(n) {}
  std::string_view name;
  Body body;
  bool scoped = false;    // sees the variables where it stands, loop variables included
  bool required = false;  // must be overridden by a template that extends this one
};

// `{% autoescape expr %}body{% endautoescape %}`: escaping on or off for the body.
struct AutoescapeStmt : Stmt {
  AutoescapeStmt(Span s, Expr* e) : Stmt(StmtKind::Autoescape, s), enabled(e) {}
  Expr* enabled;
  Body body;
};

// `{% filter f | g(x) %}body{% endfilter %}`: the chain applies to the
// body's output, which it reads as the variable kFilterBlockInput.
struct FilterBlockStmt : Stmt {
  explicit FilterBlockStmt(Span s) : Stmt(StmtKind::FilterBlock, s) {}
  Expr* chain = nullptr;
  Body body;
};
// Holds a NUL byte, so no template can name it.
inline constexpr std::string_view kFilterBlockInput{"\0filter block", 13};

// Owns every node of one template. Nodes are placed one after another in
// blocks, so that a compile makes a few allocations rather than one per
// node, and are destroyed with the arena. The first block is sized for the
// nodes the compile expects, so that a short template takes a small one.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    for (Node* node : nodes_) node->~Node();
    while (head_) ::operator delete(std::exchange(head_, head_->previous));
  }

  // Room for about `nodes` nodes, asked before the first is made.
  void reserve(size_t nodes) {
    nodes_.reserve(nodes);
    size_t bytes = nodes < kBlockSize / kBytesPerNode ? nodes * kBytesPerNode : kBlockSize;
    first_block_size_ = bytes < kMinBlockSize ? kMinBlockSize : bytes;
  }

  // The nodes made so far.
  size_t count() const { return nodes_.size(); }
  // The memory they take: the blocks, and the list of the nodes to destroy.
  size_t bytes() const { return block_bytes_ + nodes_.capacity() * sizeof(Node*); }

  template <class T, class... A>
  T* make(A&&... args) {
    static_assert(alignof(T) <= kAlign && sizeof(T) <= kMinBlockSize);
    void* memory = place(sizeof(T));
    nodes_.push_back(nullptr);  // room first: nothing to undo if this fails
    T* node;
    try {
      node = new (memory) T(std::forward<A>(args)...);
    } catch (...) {
      nodes_.pop_back();
      throw;
    }
    nodes_.back() = node;
    return node;
  }

 private:
  static constexpr size_t kAlign = alignof(std::max_align_t);
  static constexpr size_t kBlockSize = 8192;
  static constexpr size_t kMinBlockSize = 512;
  static constexpr size_t kBytesPerNode = 64;
  static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= kAlign);

  // A block's bytes follow its header in the same allocation.
  struct alignas(kAlign) Block {
    Block* previous;
  };

  void* place(size_t size) {
    size = (size + kAlign - 1) & ~(kAlign - 1);
    if (size > capacity_ - used_) add_block();
    void* memory = reinterpret_cast<unsigned char*>(head_ + 1) + used_;
    used_ += size;
    return memory;
  }

  void add_block() {
    size_t bytes = head_ ? kBlockSize : first_block_size_;
    head_ = new (::operator new(sizeof(Block) + bytes)) Block{head_};  // bytes left uninitialised
    block_bytes_ += sizeof(Block) + bytes;
    capacity_ = bytes;
    used_ = 0;
  }

  Block* head_ = nullptr;  // the block being filled; each holds the one before
  size_t capacity_ = 0;
  size_t used_ = 0;
  size_t block_bytes_ = 0;
  size_t first_block_size_ = kBlockSize;
  std::vector<Node*> nodes_;
};

}  // namespace zemlor::template_engine
