#include "core/template_engine/render.h"

#include <pthread.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/template_engine/builtins.h"
#include "core/template_engine/lexer.h"
#include "core/template_engine/text.h"

namespace zemlor::template_engine {

using detail::CompiledTemplate;

// Where lookups happen: the template being run, its module, the first local
// binding that belongs to it and the first of the innermost scope (where a
// `set` lands). An include continues its lookups in the frame it was
// included from.
struct Renderer::Frame {
  std::shared_ptr<const CompiledTemplate> tmpl;
  std::shared_ptr<Module> module;
  size_t floor = 0;
  size_t scope = 0;
  uint32_t nested_scopes = 0;  // open `for` and `with` blocks; at 0 a `set` is top-level
  const Frame* outer = nullptr;
  size_t outer_top = 0;  // the bindings of `outer` visible from here end below this
  // Whether names that no statement of tmpl binds may still be bound in a
  // scope: an outer frame's, or a module that templates of an inheritance
  // chain share.
  bool search_scopes = false;
  bool in_macro = false;
  bool auto_escape = false;
  const Value** outer_names = nullptr;  // Renderer::name_cache of tmpl
  // Inheritance: once an `extends` has run, the template's own output stops
  // and `parent` renders after it.
  bool extended = false;
  std::shared_ptr<const CompiledTemplate> parent;
  const Expr* extends_site = nullptr;
  // In a block: its chain and layer, for super().
  const Module::BlockChain* block = nullptr;
  size_t block_layer = 0;
  const Frame* block_scope = nullptr;  // what a scoped block sees
};

namespace {

// A short vector that lives on the stack for the usual handful of call
// arguments; its inline slots are only constructed when used.
template <class T, size_t N>
class SmallVec {
 public:
  SmallVec() = default;
  SmallVec(const SmallVec&) = delete;
  SmallVec& operator=(const SmallVec&) = delete;
  ~SmallVec() {
    T* p = data();
    for (size_t i = 0; i < size_; ++i) p[i].~T();
    if (heap_) ::operator delete(heap_);
  }
  void push_back(T v) {
    if (size_ == capacity_) grow();
    new (data() + size_) T(std::move(v));
    ++size_;
  }
  std::span<const T> span() const { return std::span<const T>(data(), size_); }
  std::span<T> mutable_span() { return std::span<T>(data(), size_); }
  T& front() { return data()[0]; }
  size_t size() const { return size_; }

 private:
  T* data() { return heap_ ? heap_ : reinterpret_cast<T*>(inline_); }
  const T* data() const { return heap_ ? heap_ : reinterpret_cast<const T*>(inline_); }
  void grow() {
    size_t capacity = capacity_ * 2;
    T* fresh = static_cast<T*>(::operator new(capacity * sizeof(T)));
    T* old = data();
    for (size_t i = 0; i < size_; ++i) {
      new (fresh + i) T(std::move(old[i]));
      old[i].~T();
    }
    if (heap_) ::operator delete(heap_);
    heap_ = fresh;
    capacity_ = capacity;
  }

  alignas(T) unsigned char inline_[N * sizeof(T)];
  T* heap_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = N;
};

// The lowest stack address a render may reach: the thread's stack bottom
// plus a reserve for the leaves (callbacks, value printing). Computed once
// per thread.
uintptr_t stack_floor() {
  thread_local uintptr_t floor = [] {
    char here;
    uintptr_t current = reinterpret_cast<uintptr_t>(&here);
    pthread_attr_t attr;
    uintptr_t bottom = 0;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      if (pthread_attr_getstack(&attr, &addr, &size) == 0) bottom = reinterpret_cast<uintptr_t>(addr);
      pthread_attr_destroy(&attr);
    }
    if (bottom == 0 || bottom >= current || size == 0) {
      size = size_t{1} << 20;  // unknown: allow one MiB below this point
      bottom = current - size;
    }
    size_t reserve = std::max<size_t>(size_t{256} << 10, size / 8);
    return bottom + std::min(reserve, (current - bottom) / 2);
  }();
  return floor;
}

// The largest results of `"x" * n` (bytes) and `list * n` (elements).
constexpr size_t kMaxRepeatedBytes = size_t{1} << 26;
constexpr size_t kMaxRepeatedItems = size_t{1} << 22;

// A render's work is bounded by its text, not by what its loops and joins
// multiply that text into: a few nested loops or a self-doubling value would
// otherwise run for hours or take all memory, with no way for the caller to
// interrupt the render. The bounds lie far beyond any template that renders
// a configuration file.
constexpr uint64_t kMaxLoopPasses = 10'000'000;  // over all loops of one render
constexpr size_t kMaxJoinedItems = kMaxRepeatedItems;  // `list + list`

// Python's floor division and modulo on integers.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
int64_t floor_mod(int64_t a, int64_t b) {
  int64_t m = a % b;
  if (m != 0 && ((m < 0) != (b < 0))) m += b;
  return m;
}

bool checked_pow(int64_t base, int64_t exp, int64_t& out) {
  int64_t result = 1;
  while (exp > 0) {
    if (exp & 1) {
      if (__builtin_mul_overflow(result, base, &result)) return false;
    }
    exp >>= 1;
    if (exp > 0 && __builtin_mul_overflow(base, base, &base)) return false;
  }
  out = result;
  return true;
}

template <class Out>
void append_escaped_text(Out& out, std::string_view s, bool escape) {
  if (escape) {
    text::append_html_escaped(out, s);
  } else {
    out.append(s);
  }
}

}  // namespace

Renderer::Renderer(std::shared_ptr<const detail::EnvironmentState> env, const Value& context)
    : env_(std::move(env)), context_(context) {}

bool Renderer::auto_escape() const { return frame_ && frame_->auto_escape; }

Result<std::string> Renderer::render(const std::shared_ptr<const CompiledTemplate>& tmpl) {
  stack_limit_ = stack_floor();
  auto module = std::make_shared<Module>();
  modules_.push_back(module);
  Frame root;
  root.tmpl = tmpl;
  root.module = module;
  root.outer_names = name_cache(tmpl.get(), true);
  root.auto_escape = tmpl->auto_escape;
  frame_ = &root;
  if (context_.is_map()) {
    context_map_ = &context_.as_map();
  } else if (context_.is_undefined() || context_.is_none()) {
    static const ValueMap kNoVariables;
    context_map_ = &kNoVariables;
  } else {
    fail(ErrorCategory::InvalidOperation, Span{}, "the render context must be a map");
    error_.line = 0;
    error_.span.reset();
    return std::move(error_);
  }
  text::Buffer out;
  out.reserve(tmpl->source.size() + tmpl->source.size() / 2);
  bool ok = run_template(root, out);
  frame_ = nullptr;
  if (!ok) return std::move(error_);
  return out.to_string();
}

// ---------------------------------------------------------------------------
// Errors

bool Renderer::fail(ErrorCategory category, Span span, std::optional<std::string> detail) {
  error_ = Error(category);
  error_.detail = std::move(detail);
  error_.span = span;
  error_.template_name = frame_->tmpl->name;
  error_.line = line_of(frame_->tmpl->source, span.start);
  return false;
}

// An error from a callback, a built-in or a nested template: it keeps its own
// place when it has one.
bool Renderer::fail_error(Error error, Span span) {
  if (error.template_name.empty() && !error.span) {
    error.span = span;
    error.template_name = frame_->tmpl->name;
    error.line = line_of(frame_->tmpl->source, span.start);
  } else if (error.template_name.empty()) {
    error.template_name = frame_->tmpl->name;
    if (error.line == 0) error.line = line_of(frame_->tmpl->source, error.span->start);
  }
  error_ = std::move(error);
  return false;
}

bool Renderer::fail_stack(Span span) {
  fail(ErrorCategory::InvalidOperation, span, "template nesting too deep to render");
  return true;
}

bool Renderer::text_result_fits(const Value& v, Span span) {
  if (!v.is_string() || v.as_string().size() <= kMaxTextBytes) return true;
  return fail(ErrorCategory::InvalidOperation, span, "call result is too large");
}

bool Renderer::text_too_large(const text::Buffer& out, Span span) {
  if (out.size() <= kMaxTextBytes) return false;
  fail(ErrorCategory::InvalidOperation, span,
       "rendered text is larger than the limit of " + std::to_string(kMaxTextBytes) + " bytes");
  return true;
}

// ---------------------------------------------------------------------------
// Variables

namespace {
const Value kAbsent;  // a cached "no such variable"
}

const Value** Renderer::name_cache(const CompiledTemplate* tmpl, bool sees_context) {
  std::vector<const Value*>& cache = name_caches_[{tmpl, sees_context}];
  if (cache.size() < tmpl->name_slots) cache.resize(tmpl->name_slots, nullptr);
  return cache.data();
}

__attribute__((always_inline)) inline const Value* Renderer::find_variable(const NameExpr* n) {
  if (n->bindable || frame_->search_scopes) return find_in_scopes(n);
  return find_outside_scopes(n);
}

// The scopes of the frame and of the frames it was included from, then the
// context and the globals.
const Value* Renderer::find_in_scopes(const NameExpr* n) {
  std::string_view name = n->name;
  size_t hash = n->hash;
  const Frame* f = frame_;
  size_t top = locals_.size();
  while (true) {
    for (size_t i = top; i > f->floor; --i) {
      const Binding& b = locals_[i - 1];
      if (b.hash == hash && text::same_bytes(b.name, name)) return &b.value;
    }
    if (!f->module->vars.empty())
      if (const Value* v = f->module->vars.find(name, hash)) return v;
    if (!f->outer) break;
    top = f->outer_top;
    f = f->outer;
  }
  return find_outside_scopes(n);
}

// A name no scope holds: what the context or the globals have, looked up once per render.
__attribute__((always_inline)) inline const Value* Renderer::find_outside_scopes(const NameExpr* n) {
  const Value*& cached = frame_->outer_names[n->slot];
  if (!cached) [[unlikely]] {
    const Value* found = frame_->module->sees_context ? context_map_->find(n->name, n->hash) : nullptr;
    if (!found) found = env_->globals.find(n->name, n->hash);
    cached = found ? found : &kAbsent;
  }
  return cached == &kAbsent ? nullptr : cached;
}

void Renderer::assign(std::string_view name, Value value) {
  Frame& f = *frame_;
  if (f.nested_scopes == 0 && !f.in_macro) {
    f.module->vars.insert(name, std::move(value));
    return;
  }
  size_t hash = ValueMap::hash_text(name);
  for (size_t i = locals_.size(); i > f.scope; --i) {
    if (locals_[i - 1].hash == hash && locals_[i - 1].name == name) {
      locals_[i - 1].value = std::move(value);
      return;
    }
  }
  locals_.push_back(Binding{name, hash, std::move(value)});
}

bool Renderer::unpack(const Expr* target, const Value& value, std::vector<Value>& parts) {
  const auto* tuple = static_cast<const ListExpr*>(target);
  if (!value.is_list()) {
    return fail(ErrorCategory::CannotUnpack, target->span,
                std::string("cannot unpack a value of type ") + value_kind_name(value) + " into " +
                    std::to_string(tuple->items.size()) + " names");
  }
  const auto& items = value.as_list();
  if (items.size() != tuple->items.size()) {
    return fail(ErrorCategory::CannotUnpack, target->span,
                "cannot unpack " + std::to_string(items.size()) + " values into " +
                    std::to_string(tuple->items.size()) + " names");
  }
  parts.assign(items.begin(), items.end());
  return true;
}

bool Renderer::assign_target(const Expr* target, Value value) {
  if (target->kind == ExprKind::Name) {
    assign(static_cast<const NameExpr*>(target)->name, std::move(value));
    return true;
  }
  if (target->kind == ExprKind::GetAttr) {
    // `set ns.attr = v`: namespaces are the one value changed in place, which
    // is how a loop hands a result to the code after it.
    const auto* a = static_cast<const AttrExpr*>(target);
    Value tmp;
    const Value* object = eval_ref(a->object, tmp);
    if (!object) return false;
    if (object->is_undefined()) return fail_undefined(a->object);
    if (!object->is_map() || !detail::map_object(*object)->is_namespace) {
      return fail(ErrorCategory::InvalidOperation, a->object->span,
                  "only a namespace takes attribute assignments");
    }
    const_cast<detail::MapObject*>(detail::map_object(*object))->map.insert(a->attr, std::move(value));
    return true;
  }
  std::vector<Value> parts;
  if (!unpack(target, value, parts)) return false;
  const auto* tuple = static_cast<const ListExpr*>(target);
  for (size_t i = 0; i < parts.size(); ++i)
    assign(static_cast<const NameExpr*>(tuple->items[i])->name, std::move(parts[i]));
  return true;
}

// ---------------------------------------------------------------------------
// Statements

// Text and printed expressions, most of any body, without a call each.
bool Renderer::render_body(const Body& body, text::Buffer& out) {
  for (const Stmt* s : body) {
    if (s->kind == StmtKind::Data) {
      if (!frame_->extended) [[likely]] out.append(static_cast<const DataStmt*>(s)->text);
    } else if (s->kind == StmtKind::Print) {
      if (frame_->extended) [[unlikely]] continue;
      const Expr* e = static_cast<const PrintStmt*>(s)->expr;
      Value tmp;
      const Value* v = eval_ref(e, tmp);
      if (!v || !emit(*v, e, out)) return false;
    } else if (!render_stmt(s, out)) {
      return false;
    }
    if (text_too_large(out, s->span)) return false;
  }
  return true;
}

bool Renderer::render_stmt(const Stmt* s, text::Buffer& out) {
  switch (s->kind) {
    case StmtKind::Data:
      if (!frame_->extended) out.append(static_cast<const DataStmt*>(s)->text);
      return true;
    case StmtKind::Print: {
      if (frame_->extended) return true;
      const Expr* e = static_cast<const PrintStmt*>(s)->expr;
      Value tmp;
      const Value* v = eval_ref(e, tmp);
      return v && emit(*v, e, out);
    }
    case StmtKind::If: return render_if(static_cast<const IfStmt*>(s), out);
    case StmtKind::For: return render_for(static_cast<const ForStmt*>(s), out);
    case StmtKind::Set: {
      const auto* set = static_cast<const SetStmt*>(s);
      Value v;
      return eval(set->value, v) && assign_target(set->target, std::move(v));
    }
    case StmtKind::SetBlock: {
      const auto* set = static_cast<const SetBlockStmt*>(s);
      text::Buffer captured;
      if (!render_body(set->body, captured)) return false;
      assign(set->name, Value::from_text(captured.view(), auto_escape()));
      return true;
    }
    case StmtKind::With: return render_with(static_cast<const WithStmt*>(s), out);
    case StmtKind::Include: return render_include(static_cast<const IncludeStmt*>(s), out);
    case StmtKind::Import: return render_import(static_cast<const ImportStmt*>(s));
    case StmtKind::FromImport: return render_from_import(static_cast<const FromImportStmt*>(s));
    case StmtKind::Macro: return define_macro(static_cast<const MacroStmt*>(s));
    case StmtKind::FilterBlock: return render_filter_block(static_cast<const FilterBlockStmt*>(s), out);
    case StmtKind::CallBlock: return render_call_block(static_cast<const CallBlockStmt*>(s), out);
    case StmtKind::Extends: return render_extends(static_cast<const ExtendsStmt*>(s));
    case StmtKind::Block: return render_block(static_cast<const BlockStmt*>(s), out);
    case StmtKind::Autoescape: return render_autoescape(static_cast<const AutoescapeStmt*>(s), out);
  }
  return true;
}

bool Renderer::emit(const Value& v, const Expr* e, text::Buffer& out) {
  switch (v.kind()) {
    case Value::Kind::String:
      append_escaped_text(out, v.as_string(), auto_escape() && !v.is_safe());
      return true;
    case Value::Kind::Int: out.append_int(v.as_int()); return true;
    case Value::Kind::Undefined:
      if (strict() && !v.marked()) return fail_undefined(e);
      return true;
    default: {
      std::string printed;
      if (!text_of(v, e, printed)) return false;
      append_escaped_text(out, printed, auto_escape());
      return true;
    }
  }
}

bool Renderer::render_if(const IfStmt* s, text::Buffer& out) {
  if (stack_exhausted(s->span)) return false;
  for (const auto& [cond, body] : s->branches) {
    Value v;
    bool yes = false;
    if (!eval(cond, v) || !truth(v, cond, yes)) return false;
    if (yes) return render_body(body, out);
  }
  return render_body(s->otherwise, out);
}

bool Renderer::render_for(const ForStmt* s, text::Buffer& out) {
  if (stack_exhausted(s->span)) return false;
  Value iterable;
  if (!eval(s->iterable, iterable)) return false;
  return render_loop(s, iterable, s->iterable, 1, out);
}

// One run of a loop over the items of `iterable` (the value of `site`), at
// `depth` levels of `loop(items)` calls.
bool Renderer::render_loop(const ForStmt* s, const Value& iterable, const Expr* site, int64_t depth,
                           text::Buffer& out) {
  std::vector<Value> own;  // the items when they are not a list's own
  const std::vector<Value>* items = &own;
  switch (iterable.kind()) {
    case Value::Kind::List: items = &iterable.as_list(); break;
    case Value::Kind::Map:
      own.reserve(iterable.as_map().size());
      for (const auto& entry : iterable.as_map()) own.push_back(entry.first);
      break;
    case Value::Kind::String: {
      std::string_view str = iterable.as_string();
      for (size_t pos = 0; pos < str.size();) {
        std::string_view c = text::next_char(str, pos);
        own.push_back(Value::from_text(c));
        pos += c.size();
      }
      break;
    }
    case Value::Kind::Undefined:
      if (strict() && !iterable.marked()) return fail_undefined(site);
      break;
    default:
      return fail(ErrorCategory::InvalidOperation, site->span,
                  std::string("cannot iterate over a value of type ") + value_kind_name(iterable));
  }
  if (s->condition) {
    // `for x in xs if cond` filters first: loop.length counts what is kept.
    std::vector<Value> kept;
    size_t saved_scope = frame_->scope;
    frame_->scope = locals_.size();
    ++frame_->nested_scopes;
    bool ok = true;
    for (const Value& item : *items) {
      Value v;
      bool keep = false;
      ok = assign_target(s->target, item) && eval(s->condition, v) && truth(v, s->condition, keep);
      locals_.resize(frame_->scope);
      if (!ok) break;
      if (keep) kept.push_back(item);
    }
    frame_->scope = saved_scope;
    --frame_->nested_scopes;
    if (!ok) return false;
    own = std::move(kept);
    items = &own;
  }
  if (items->empty()) return render_body(s->otherwise, out);
  return render_loop_items(s, *items, depth, out);
}

namespace {
// The loop object's entry naming its run among Renderer::active_loops_;
// holds a NUL byte, so no attribute access reaches it.
constexpr std::string_view kLoopId{"\0loop", 5};
}  // namespace

bool Renderer::render_loop_items(const ForStmt* s, const std::vector<Value>& items, int64_t depth,
                                 text::Buffer& out) {
  size_t saved_scope = frame_->scope;
  size_t scope = locals_.size();
  frame_->scope = scope;
  ++frame_->nested_scopes;
  // The target's names first, then `loop`; the body's own `set`s follow and
  // are dropped after every pass.
  std::vector<std::string_view> names;
  if (s->target->kind == ExprKind::Name) {
    names.push_back(static_cast<const NameExpr*>(s->target)->name);
  } else {
    for (const Expr* n : static_cast<const ListExpr*>(s->target)->items)
      names.push_back(static_cast<const NameExpr*>(n)->name);
  }
  for (std::string_view n : names) bind(n, Value());
  size_t loop_slot = locals_.size();
  const int64_t length = static_cast<int64_t>(items.size());
  const int64_t loop_id = next_loop_id_++;
  if (s->uses_loop) active_loops_.push_back(ActiveLoop{loop_id, s, depth, std::nullopt});
  auto loop_entries = [&](size_t i, ValueMap& m, bool fresh) {
    int64_t index = static_cast<int64_t>(i);
    Value values[] = {Value::integer(index + 1),
                      Value::integer(index),
                      Value::integer(length - index),
                      Value::integer(length - index - 1),
                      Value::boolean(i == 0),
                      Value::boolean(index == length - 1),
                      Value::integer(length),
                      i > 0 ? items[i - 1] : Value(),
                      index + 1 < length ? items[i + 1] : Value(),
                      Value::integer(depth),
                      Value::integer(depth - 1),
                      Value::integer(loop_id)};
    static const std::string_view kKeys[] = {"index",    "index0",   "revindex", "revindex0",
                                             "first",    "last",     "length",   "previtem",
                                             "nextitem", "depth",    "depth0",   kLoopId};
    for (size_t k = 0; k < std::size(kKeys); ++k) {
      if (fresh) {
        m.insert(kKeys[k], std::move(values[k]));
      } else {
        m.set_value_at(k, std::move(values[k]));
      }
    }
  };
  if (s->uses_loop) bind("loop", Value());
  size_t base = locals_.size();
  bool ok = true;
  std::vector<Value> parts;
  for (size_t i = 0; i < items.size() && ok; ++i) {
    if (++loop_passes_ > kMaxLoopPasses) {
      ok = fail(ErrorCategory::InvalidOperation, s->span,
                "loops ran more than " + std::to_string(kMaxLoopPasses) + " passes in one render");
      break;
    }
    if (names.size() == 1 && s->target->kind == ExprKind::Name) {
      locals_[scope].value = items[i];
    } else {
      if (!unpack(s->target, items[i], parts)) {
        ok = false;
        break;
      }
      for (size_t k = 0; k < parts.size(); ++k) locals_[scope + k].value = std::move(parts[k]);
    }
    if (s->uses_loop) {
      Value& loop = locals_[loop_slot].value;
      if (ValueMap* reused = detail::unique_map(loop)) {
        loop_entries(i, *reused, false);
      } else {
        ValueMap fresh;
        fresh.reserve(12);
        loop_entries(i, fresh, true);
        loop = Value::from_heap(Value::Kind::Map, new detail::MapObject(std::move(fresh)), /*marked as the loop*/ true);
      }
    }
    ok = render_body(s->body, out);
    locals_.resize(base);
  }
  locals_.resize(scope);
  frame_->scope = saved_scope;
  --frame_->nested_scopes;
  if (s->uses_loop) active_loops_.pop_back();
  return ok;
}

namespace {
// The run of a loop object among the active loops, nullptr when that loop
// has ended (the object was kept past it).
template <class Loops>
auto* find_active_loop(Loops& loops, const Value& loop) {
  const Value* id = loop.as_map().find(kLoopId);
  for (size_t i = loops.size(); id && i > 0; --i)
    if (loops[i - 1].id == id->as_int()) return &loops[i - 1];
  return static_cast<decltype(&loops[0])>(nullptr);
}
}  // namespace

// `loop(items)` in a recursive loop: the loop's body over `items`, one level
// deeper, as a text.
bool Renderer::call_loop(const Value& loop, const CallExpr* e, Value& out) {
  ActiveLoop* run = find_active_loop(active_loops_, loop);
  if (!run || !run->stmt->recursive)
    return fail(ErrorCategory::InvalidOperation, e->callee->span,
                run ? "only a loop marked 'recursive' can be called" : "the loop has ended");
  if (e->args.positional.size() != 1 || !e->args.keywords.empty())
    return fail(ErrorCategory::TooManyArguments, e->span, "loop() takes exactly one argument, the items");
  const ForStmt* stmt = run->stmt;
  int64_t depth = run->depth + 1;
  Value items;
  if (!eval(e->args.positional[0], items)) return false;
  if (!enter_call(e->span)) return false;
  text::Buffer rendered;
  bool ok = render_loop(stmt, items, e->args.positional[0], depth, rendered);
  --call_depth_;
  if (!ok) return false;
  out = Value::from_text(rendered.view(), auto_escape());
  return true;
}

// `loop.changed(values)`: whether the values differ from those of the last
// call in this loop run (true on the first call).
bool Renderer::loop_changed(const Value& loop, const CallArgs& args, const Expr* site, Value& out) {
  ActiveLoop* run = find_active_loop(active_loops_, loop);
  if (!run) return fail(ErrorCategory::InvalidOperation, site->span, "the loop has ended");
  if (!args.keywords().empty()) return fail(ErrorCategory::TooManyArguments, site->span);
  Value now = Value::list(std::vector<Value>(args.positional().begin(), args.positional().end()));
  bool equal = false;
  if (run->last_changed && !values_equal(*run->last_changed, now, equal))
    return fail(ErrorCategory::InvalidOperation, site->span, "values nest too deeply to compare");
  out = Value::boolean(!run->last_changed || !equal);
  run->last_changed = std::move(now);
  return true;
}

bool Renderer::render_with(const WithStmt* s, text::Buffer& out) {
  std::vector<Value> values;
  values.reserve(s->assignments.size());
  for (const auto& [target, expr] : s->assignments) {
    Value v;
    if (!eval(expr, v)) return false;
    values.push_back(std::move(v));
  }
  size_t saved_scope = frame_->scope;
  frame_->scope = locals_.size();
  ++frame_->nested_scopes;
  bool ok = true;
  for (size_t i = 0; i < values.size() && ok; ++i)
    ok = assign_target(s->assignments[i].first, std::move(values[i]));
  ok = ok && render_body(s->body, out);
  locals_.resize(frame_->scope);
  frame_->scope = saved_scope;
  --frame_->nested_scopes;
  return ok;
}

bool Renderer::render_filter_block(const FilterBlockStmt* s, text::Buffer& out) {
  size_t saved_scope = frame_->scope;
  frame_->scope = locals_.size();
  ++frame_->nested_scopes;
  text::Buffer captured;
  bool ok = render_body(s->body, captured);
  Value filtered;
  if (ok) {
    bind(kFilterBlockInput, Value::from_text(captured.view(), auto_escape()));
    ok = eval(s->chain, filtered) && (frame_->extended || emit(filtered, s->chain, out));
  }
  locals_.resize(frame_->scope);
  frame_->scope = saved_scope;
  --frame_->nested_scopes;
  return ok;
}

bool Renderer::define_macro(const MacroStmt* s) {
  assign(s->name, detail::make_macro(std::string(s->name), s, frame_->tmpl, frame_->module, frame_->auto_escape));
  return true;
}

// The body becomes a macro that lives as long as the call: its module is
// held only here, so a `caller` kept past the call cannot reach this frame.
bool Renderer::render_call_block(const CallBlockStmt* s, text::Buffer& out) {
  auto module = std::make_shared<Module>();
  module->sees_context = frame_->module->sees_context;
  Value caller = detail::make_macro("caller", s->caller, frame_->tmpl, module, frame_->auto_escape, frame_,
                                    locals_.size());
  Value result;
  bool ok = s->call->kind == ExprKind::Call
                ? eval_call(static_cast<const CallExpr*>(s->call), result, &caller)
                : eval_method_call(static_cast<const MethodCallExpr*>(s->call), result, &caller);
  return ok && emit(result, s->call, out);
}

bool Renderer::render_autoescape(const AutoescapeStmt* s, text::Buffer& out) {
  Value enabled;
  bool yes = false;
  if (!eval(s->enabled, enabled) || !truth(enabled, s->enabled, yes)) return false;
  // A scope of its own, as a `with` block.
  bool saved = frame_->auto_escape;
  size_t saved_scope = frame_->scope;
  frame_->auto_escape = yes;
  frame_->scope = locals_.size();
  ++frame_->nested_scopes;
  bool ok = render_body(s->body, out);
  locals_.resize(frame_->scope);
  frame_->scope = saved_scope;
  --frame_->nested_scopes;
  frame_->auto_escape = saved;
  return ok;
}

// ---------------------------------------------------------------------------
// Inheritance

// Runs a template's top level in `frame`, the current frame, and then, for
// as long as one extends another, the parent's in its place. Each parent
// counts as a nested call, which bounds a chain that extends itself.
bool Renderer::run_template(Frame& frame, text::Buffer& out) {
  register_blocks(frame);
  bool ok = render_body(frame.tmpl->body, out);
  uint32_t entered = 0;
  while (ok && frame.parent) {
    if (!enter_call(frame.extends_site->span)) {
      ok = false;
      break;
    }
    ++entered;
    frame.module->inherited = true;
    frame.search_scopes = true;
    frame.tmpl = std::move(frame.parent);
    frame.parent = nullptr;
    frame.extended = false;
    frame.auto_escape = frame.tmpl->auto_escape;
    frame.outer_names = name_cache(frame.tmpl.get(), frame.module->sees_context);
    locals_.resize(frame.floor);
    frame.scope = frame.floor;
    register_blocks(frame);
    ok = render_body(frame.tmpl->body, out);
  }
  call_depth_ -= entered;
  return ok;
}

// A template's blocks join the chains of its run after those of the
// templates that extend it.
void Renderer::register_blocks(Frame& frame) {
  for (const BlockStmt* block : frame.tmpl->blocks)
    frame.module->blocks[block->name].push_back(Module::BlockLayer{block, frame.tmpl});
}

bool Renderer::render_extends(const ExtendsStmt* s) {
  if (frame_->extended)
    return fail(ErrorCategory::InvalidOperation, s->span, "the template extends more than one template");
  std::shared_ptr<const CompiledTemplate> parent;
  if (!load_named(s->name, false, parent)) return false;
  frame_->extended = true;
  frame_->parent = std::move(parent);
  frame_->extends_site = s->name;
  return true;
}

// The chain of a block name in the run of the current frame or of a frame
// it looks out to.
const Module::BlockChain* Renderer::find_block(std::string_view name, std::shared_ptr<Module>& module) const {
  for (const Frame* f = frame_; f; f = f->outer) {
    auto it = f->module->blocks.find(name);
    if (it != f->module->blocks.end()) {
      module = f->module;
      return &it->second;
    }
  }
  return nullptr;
}

bool Renderer::render_block(const BlockStmt* s, text::Buffer& out) {
  if (frame_->extended) return true;  // the parent renders it
  std::shared_ptr<Module> module;
  const Module::BlockChain* chain = find_block(s->name, module);
  if (!chain) return fail(ErrorCategory::UnknownBlock, s->span, "there is no block called '" + std::string(s->name) + "'");
  return render_block_layer(*chain, 0, module, s->scoped ? frame_ : nullptr, s->span, out);
}

// One template's version of a block, in a scope of its own that sees the
// run's variables (and, when scoped, those where the block stands).
bool Renderer::render_block_layer(const Module::BlockChain& chain, size_t layer, const std::shared_ptr<Module>& module,
                                  const Frame* scope, Span site, text::Buffer& out) {
  const Module::BlockLayer& block = chain[layer];
  if (layer == 0 && block.def->required) {
    return fail(ErrorCategory::BlockNotRendered, site,
                "required block '" + std::string(block.def->name) + "' is not overridden");
  }
  if (!enter_call(site)) return false;
  Frame frame;
  frame.tmpl = block.tmpl;
  frame.module = module;
  frame.floor = frame.scope = locals_.size();
  frame.in_macro = true;
  frame.auto_escape = block.tmpl->auto_escape;
  frame.outer = scope;
  frame.search_scopes = scope || module->inherited;
  frame.outer_top = locals_.size();
  frame.outer_names = name_cache(block.tmpl.get(), module->sees_context);
  frame.block = &chain;
  frame.block_layer = layer;
  frame.block_scope = scope;
  Frame* saved = frame_;
  frame_ = &frame;
  bool ok = render_body(block.def->body, out);
  frame_ = saved;
  locals_.resize(frame.floor);
  --call_depth_;
  return ok;
}

// `super()` in a block: the version of the template it extends.
bool Renderer::call_super(const CallExpr* e, Value& out) {
  const Frame& f = *frame_;
  if (!e->args.positional.empty() || !e->args.keywords.empty())
    return fail(ErrorCategory::TooManyArguments, e->span, "super() takes no arguments");
  const Module::BlockChain& chain = *f.block;
  if (f.block_layer + 1 >= chain.size()) {
    return fail(ErrorCategory::UnknownBlock, e->span,
                "there is no parent block called '" + std::string(chain[f.block_layer].def->name) + "'");
  }
  text::Buffer rendered;
  if (!render_block_layer(chain, f.block_layer + 1, f.module, f.block_scope, e->span, rendered)) return false;
  out = Value::from_text(rendered.view(), auto_escape());
  return true;
}

// `self.name()`: the block of that name, as its most derived template has it.
bool Renderer::call_self_block(const MethodCallExpr* e, Value& out) {
  if (!e->args.positional.empty() || !e->args.keywords.empty())
    return fail(ErrorCategory::TooManyArguments, e->span, "a block takes no arguments");
  std::shared_ptr<Module> module;
  const Module::BlockChain* chain = find_block(e->method, module);
  if (!chain)
    return fail(ErrorCategory::UnknownBlock, e->span, "there is no block called '" + std::string(e->method) + "'");
  text::Buffer rendered;
  if (!render_block_layer(*chain, 0, module, nullptr, e->span, rendered)) return false;
  out = Value::from_text(rendered.view(), auto_escape());
  return true;
}

// ---------------------------------------------------------------------------
// Includes and imports

Renderer::Load Renderer::load_template(std::string_view name, const Expr* site,
                                       std::shared_ptr<const CompiledTemplate>& out) {
  auto cached = loaded_.find(name);
  if (cached != loaded_.end()) {
    out = cached->second;
    return Load::Found;
  }
  if (!env_->loader) return Load::NotFound;
  Result<std::optional<std::string>> loaded = env_->loader(name);
  if (!loaded) {
    fail_error(std::move(loaded.error()), site->span);
    return Load::Failed;
  }
  if (!loaded.value()) return Load::NotFound;
  Result<std::shared_ptr<const CompiledTemplate>> compiled =
      detail::compile_template(*env_, *loaded.value(), name);
  if (!compiled) {
    error_ = std::move(compiled.error());
    return Load::Failed;
  }
  out = compiled.value();
  loaded_.emplace(std::string(name), std::move(compiled.value()));
  return Load::Found;
}

// Evaluates a template name (or a list of names, the first found serving)
// and loads it. With `ignore_missing`, a missing template leaves `out` empty.
bool Renderer::load_named(const Expr* name_expr, bool ignore_missing,
                          std::shared_ptr<const CompiledTemplate>& out) {
  Value name;
  if (!eval(name_expr, name)) return false;
  std::vector<Value> candidates;
  if (name.is_list()) {
    candidates = name.as_list();
  } else {
    candidates.push_back(name);
  }
  std::string tried;
  for (const Value& candidate : candidates) {
    if (candidate.is_undefined()) return fail_undefined(name_expr);
    if (!candidate.is_string()) {
      return fail(ErrorCategory::InvalidOperation, name_expr->span,
                  std::string("a template name must be a string, not ") + value_kind_name(candidate));
    }
    Load status = load_template(candidate.as_string(), name_expr, out);
    if (status == Load::Failed) return false;
    if (status == Load::Found) return true;
    if (!tried.empty()) tried += ", ";
    tried += "'" + std::string(candidate.as_string()) + "'";
  }
  if (ignore_missing) return true;
  if (candidates.empty()) return fail(ErrorCategory::TemplateNotFound, name_expr->span, "no template name given");
  return fail(ErrorCategory::TemplateNotFound, name_expr->span,
              (candidates.size() == 1 ? "template " : "none of the templates ") + tried + " not found");
}

bool Renderer::enter_call(Span site) {
  if (call_depth_ < env_->recursion_limit) {
    ++call_depth_;
    return true;
  }
  return fail(ErrorCategory::InvalidOperation, site,
              "recursion limit exceeded: more than " + std::to_string(env_->recursion_limit) +
                  " nested macro calls, includes or imports");
}

bool Renderer::render_include(const IncludeStmt* s, text::Buffer& out) {
  std::shared_ptr<const CompiledTemplate> tmpl;
  if (!load_named(s->name, s->ignore_missing, tmpl)) return false;
  if (!tmpl) return true;
  if (!enter_call(s->name->span)) return false;
  auto module = std::make_shared<Module>();
  module->sees_context = s->with_context && frame_->module->sees_context;
  modules_.push_back(module);
  Frame frame;
  frame.tmpl = tmpl;
  frame.module = module;
  frame.floor = frame.scope = locals_.size();
  frame.outer = s->with_context ? frame_ : nullptr;
  frame.search_scopes = frame.outer != nullptr;
  frame.outer_top = frame.floor;
  frame.auto_escape = tmpl->auto_escape;
  frame.outer_names = name_cache(tmpl.get(), module->sees_context);
  Frame* saved = frame_;
  frame_ = &frame;
  bool ok = run_template(frame, out);
  frame_ = saved;
  locals_.resize(frame.floor);
  --call_depth_;
  return ok;
}

// Runs a template's top level for its macros and variables; its output is
// dropped.
bool Renderer::run_module(const std::shared_ptr<const CompiledTemplate>& tmpl, const Expr* site,
                          bool with_context, std::shared_ptr<Module>& module) {
  if (!enter_call(site->span)) return false;
  module = std::make_shared<Module>();
  module->sees_context = with_context && frame_->module->sees_context;
  modules_.push_back(module);
  Frame frame;
  frame.tmpl = tmpl;
  frame.module = module;
  frame.floor = frame.scope = locals_.size();
  frame.auto_escape = tmpl->auto_escape;
  frame.outer_names = name_cache(tmpl.get(), module->sees_context);
  Frame* saved = frame_;
  frame_ = &frame;
  text::Buffer ignored;
  bool ok = run_template(frame, ignored);
  frame_ = saved;
  locals_.resize(frame.floor);
  --call_depth_;
  return ok;
}

bool Renderer::render_import(const ImportStmt* s) {
  std::shared_ptr<const CompiledTemplate> tmpl;
  std::shared_ptr<Module> module;
  if (!load_named(s->name, false, tmpl) || !run_module(tmpl, s->name, s->with_context, module))
    return false;
  ValueMap exports;
  for (const auto& [key, value] : module->vars)
    if (!key.as_string().starts_with('_')) exports.insert(key, value);
  assign(s->alias, Value::map(std::move(exports)));
  return true;
}

bool Renderer::render_from_import(const FromImportStmt* s) {
  std::shared_ptr<const CompiledTemplate> tmpl;
  std::shared_ptr<Module> module;
  if (!load_named(s->name, false, tmpl) || !run_module(tmpl, s->name, s->with_context, module))
    return false;
  for (const ImportedName& imported : s->names) {
    const Value* v = imported.name.starts_with('_') ? nullptr : module->vars.find(imported.name);
    if (!v) {
      return fail(ErrorCategory::InvalidOperation, imported.span,
                  "template '" + tmpl->name + "' does not export '" + std::string(imported.name) + "'");
    }
    assign(imported.alias, *v);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Expressions

bool Renderer::truth(const Value& v, const Expr* e, bool& result) {
  if (v.is_bool()) {
    result = v.as_bool();
    return true;
  }
  if (v.is_undefined() && strict() && !v.marked()) return fail_undefined(e);
  result = v.is_true();
  return true;
}

bool Renderer::text_of(const Value& v, const Expr* e, std::string& out) {
  if (v.is_undefined() && strict() && !v.marked()) return fail_undefined(e);
  if (append_printed(v, out)) return true;
  return fail(ErrorCategory::InvalidOperation, e->span, "value nests too deeply to print");
}

namespace {
const Value kUndefined;
}

// Names, constants and attribute chains of them evaluate to the value where
// it already lives, saving a reference-count step per use. Such a borrowed
// value stays put while the enclosing expression is evaluated: only
// statements rebind variables, and a macro call only adds bindings above
// the caller's. Callers use it before evaluating anything else, or copy it.
__attribute__((always_inline)) inline const Value* Renderer::eval_ref(const Expr* e, Value& tmp) {
  if (e->kind == ExprKind::Const) return &static_cast<const ConstExpr*>(e)->value;
  if (e->kind == ExprKind::Name) {
    const Value* v = find_variable(static_cast<const NameExpr*>(e));
    return v ? v : &kUndefined;
  }
  return eval_ref_compound(e, tmp);
}

// An attribute of a temporary object: the attribute is kept, then the
// object dropped.
__attribute__((noinline)) const Value* Renderer::keep_only(const Value* found, Value& tmp) {
  Value attr = found ? *found : Value();
  tmp = std::move(attr);
  return &tmp;
}

const Value* Renderer::eval_ref_compound(const Expr* e, Value& tmp) {
  switch (e->kind) {
    case ExprKind::GetAttr: {
      const auto* a = static_cast<const AttrExpr*>(e);
      if (stack_exhausted(e->span)) return nullptr;
      const Value* object = eval_ref(a->object, tmp);
      if (!object) return nullptr;
      if (object->is_undefined()) {
        fail_undefined(a->object);
        return nullptr;
      }
      const Value* found =
          object->is_map() ? object->as_map().find(a->attr) : detail::group_pair_attr(*object, a->attr);
      if (object != &tmp) return found ? found : &kUndefined;
      return keep_only(found, tmp);
    }
    default: return eval(e, tmp) ? &tmp : nullptr;
  }
}

// Constants and names inline; everything else where its recursion is
// bounded.
__attribute__((always_inline)) inline bool Renderer::eval(const Expr* e, Value& out) {
  if (e->kind == ExprKind::Const) {
    out = static_cast<const ConstExpr*>(e)->value;
    return true;
  }
  if (e->kind == ExprKind::Name) {
    const Value* v = find_variable(static_cast<const NameExpr*>(e));
    out = v ? *v : Value();
    return true;
  }
  return eval_compound(e, out);
}

// A dispatch without locals of its own, so that each case passes the call
// on without a frame: nested expressions cost only their own frames.
bool Renderer::eval_compound(const Expr* e, Value& out) {
  if (stack_exhausted(e->span)) return false;
  switch (e->kind) {
    case ExprKind::Const:
    case ExprKind::Name:
    case ExprKind::GetAttr: return eval_attr(e, out);
    case ExprKind::GetItem: return eval_item(static_cast<const ItemExpr*>(e), out);
    case ExprKind::Slice: return eval_slice(static_cast<const SliceExpr*>(e), out);
    case ExprKind::Call:
      return eval_call(static_cast<const CallExpr*>(e), out) && text_result_fits(out, e->span);
    case ExprKind::MethodCall:
      return eval_method_call(static_cast<const MethodCallExpr*>(e), out) && text_result_fits(out, e->span);
    case ExprKind::Filter: {
      // Built-ins with a subject form take it for calls without keywords.
      const auto* f = static_cast<const FilterExpr*>(e);
      if (f->ref.subject && f->args.keywords.empty())
        return eval_subject_filter(f, out) && text_result_fits(out, e->span);
      return eval_filter(f, out) && text_result_fits(out, e->span);
    }
    case ExprKind::Test: return eval_test(static_cast<const FilterExpr*>(e), out);
    case ExprKind::Unary: return eval_unary(static_cast<const UnaryExpr*>(e), out);
    case ExprKind::Binary: return eval_binary(static_cast<const BinaryExpr*>(e), out);
    case ExprKind::Concat: return eval_concat(static_cast<const ListExpr*>(e), out);
    case ExprKind::Compare: return eval_compare(static_cast<const CompareExpr*>(e), out);
    case ExprKind::And:
    case ExprKind::Or: return eval_logical(static_cast<const BinaryExpr*>(e), out);
    case ExprKind::Cond: return eval_cond(static_cast<const CondExpr*>(e), out);
    case ExprKind::List:
    case ExprKind::Tuple: return eval_list(static_cast<const ListExpr*>(e), out);
    case ExprKind::Dict: return eval_dict(static_cast<const DictExpr*>(e), out);
  }
  return true;
}

bool Renderer::eval_attr(const Expr* e, Value& out) {
  const Value* v = eval_ref(e, out);
  if (!v) return false;
  if (v != &out) out = *v;
  return true;
}

bool Renderer::eval_logical(const BinaryExpr* e, Value& out) {
  bool left_true = false;
  if (!eval(e->left, out) || !truth(out, e->left, left_true)) return false;
  if (left_true == (e->kind == ExprKind::Or)) return true;
  return eval(e->right, out);
}

bool Renderer::eval_cond(const CondExpr* e, Value& out) {
  Value cond;
  bool yes = false;
  if (!eval(e->condition, cond) || !truth(cond, e->condition, yes)) return false;
  if (yes) return eval(e->then, out);
  if (e->otherwise) return eval(e->otherwise, out);
  out = Value::silent_undefined();
  return true;
}

Value Renderer::get_path(const Value& v, std::string_view path) const {
  Value current = v;
  while (true) {
    size_t dot = path.find('.');
    std::string_view part = path.substr(0, dot);
    if (current.is_map()) {
      const Value* found = current.as_map().find(part);
      current = found ? *found : Value();
    } else if (const Value* attr = detail::group_pair_attr(current, part)) {
      current = *attr;
    } else if (current.is_list()) {
      std::optional<int64_t> index = text::parse_int(part, 10);
      const auto& items = current.as_list();
      current = index && *index >= 0 && static_cast<size_t>(*index) < items.size()
                    ? items[static_cast<size_t>(*index)]
                    : Value();
    } else {
      return Value();
    }
    if (dot == std::string_view::npos) return current;
    path.remove_prefix(dot + 1);
  }
}

namespace {

// Python-style index into a sequence of `size`, negative counting from the end.
bool resolve_index(const Value& key, size_t size, size_t& index) {
  if (!key.is_int()) return false;
  int64_t i = key.as_int();
  if (i < 0) i += static_cast<int64_t>(size);
  if (i < 0 || static_cast<uint64_t>(i) >= size) return false;
  index = static_cast<size_t>(i);
  return true;
}

// The characters of a string as views, for indexing and slicing.
std::vector<std::string_view> characters(std::string_view s) {
  std::vector<std::string_view> chars;
  for (size_t pos = 0; pos < s.size();) {
    chars.push_back(text::next_char(s, pos));
    pos += chars.back().size();
  }
  return chars;
}

}  // namespace

bool Renderer::eval_item(const ItemExpr* e, Value& out) {
  Value object, key;
  if (!eval(e->object, object) || !eval(e->key, key)) return false;
  if (object.is_undefined()) return fail_undefined(e->object);
  if (key.is_undefined() && strict()) return fail_undefined(e->key);
  out = Value();
  size_t index;
  switch (object.kind()) {
    case Value::Kind::Map:
      if (is_key_value(key))
        if (const Value* found = object.as_map().find(key)) out = *found;
      break;
    case Value::Kind::List:
      if (resolve_index(key, object.as_list().size(), index)) out = object.as_list()[index];
      break;
    case Value::Kind::String: {
      std::string_view s = object.as_string();
      if (!key.is_int()) break;
      if (key.as_int() >= 0) {
        // Walk to the character without building the whole table.
        size_t pos = 0;
        for (int64_t n = key.as_int(); n > 0 && pos < s.size(); --n) pos += text::next_char(s, pos).size();
        if (pos < s.size()) out = Value::string(std::string(text::next_char(s, pos)));
      } else {
        auto chars = characters(s);
        if (resolve_index(key, chars.size(), index)) out = Value::string(std::string(chars[index]));
      }
      break;
    }
    default: break;
  }
  return true;
}

bool Renderer::eval_slice(const SliceExpr* e, Value& out) {
  Value object;
  if (!eval(e->object, object)) return false;
  if (object.is_undefined()) return fail_undefined(e->object);
  std::optional<int64_t> bounds[3];
  const Expr* parts[3] = {e->start, e->stop, e->step};
  for (int i = 0; i < 3; ++i) {
    if (!parts[i]) continue;
    Value v;
    if (!eval(parts[i], v)) return false;
    if (v.is_none()) continue;
    if (!v.is_int())
      return fail(ErrorCategory::InvalidOperation, parts[i]->span, "slice bounds must be integers or none");
    bounds[i] = v.as_int();
  }
  int64_t step = bounds[2].value_or(1);
  if (step == 0) return fail(ErrorCategory::InvalidOperation, e->step->span, "slice step cannot be zero");
  std::vector<std::string_view> chars;
  size_t size;
  if (object.is_list()) {
    size = object.as_list().size();
  } else if (object.is_string()) {
    chars = characters(object.as_string());
    size = chars.size();
  } else {
    return fail(ErrorCategory::InvalidOperation, e->object->span,
                std::string("cannot slice a value of type ") + value_kind_name(object));
  }
  // Python's rules for clamping slice bounds.
  int64_t n = static_cast<int64_t>(size);
  auto clamp = [&](std::optional<int64_t> b, int64_t dflt) {
    if (!b) return dflt;
    int64_t v = *b;
    if (v < 0) v += n;
    if (step > 0) return std::clamp<int64_t>(v, 0, n);
    return std::clamp<int64_t>(v, -1, n - 1);
  };
  int64_t start = clamp(bounds[0], step > 0 ? 0 : n - 1);
  int64_t stop = clamp(bounds[1], step > 0 ? n : -1);
  std::vector<size_t> picked;
  // Stepping stops before it could overflow, whatever the step's size.
  const uint64_t magnitude = step > 0 ? static_cast<uint64_t>(step) : 0 - static_cast<uint64_t>(step);
  for (int64_t i = start; step > 0 ? i < stop : i > stop;) {
    picked.push_back(static_cast<size_t>(i));
    uint64_t remaining = step > 0 ? static_cast<uint64_t>(stop - i) : static_cast<uint64_t>(i - stop);
    if (remaining <= magnitude) break;
    i += step;
  }
  if (object.is_list()) {
    std::vector<Value> items;
    items.reserve(picked.size());
    for (size_t i : picked) items.push_back(object.as_list()[i]);
    out = Value::list(std::move(items));
  } else {
    std::string s;
    for (size_t i : picked) s += chars[i];
    out = Value::string(std::move(s));
  }
  return true;
}

struct Renderer::ArgValues {
  SmallVec<Value, 4> positional;
  SmallVec<KeywordArg, 2> keywords;
  SmallVec<const Expr*, 4> positional_exprs;  // the expressions of `positional`
  CallArgs call_args(bool strict) const {
    return CallArgs(positional.span(), keywords.span(), strict);
  }
};

bool Renderer::eval_args(const Args& args, ArgValues& values) {
  for (const Expr* arg : args.positional) {
    if (arg->kind == ExprKind::Const) {
      values.positional.push_back(static_cast<const ConstExpr*>(arg)->value);
    } else {
      Value v;
      if (!eval(arg, v)) return false;
      values.positional.push_back(std::move(v));
    }
    values.positional_exprs.push_back(arg);
  }
  for (const KeywordExpr& kw : args.keywords) {
    Value v;
    if (!eval(kw.value, v)) return false;
    values.keywords.push_back(KeywordArg{kw.name, std::move(v)});
  }
  return true;
}

// Attaches the call site to a failed call; an undefined-value error points at
// the first argument that was undefined.
bool Renderer::finish_call(Result<Value>&& result, const Expr* site, std::span<const Expr* const> arg_exprs,
                           std::span<const Value> arg_values, Value& out) {
  if (result) {
    out = std::move(result.value());
    return true;
  }
  Error error = std::move(result.error());
  Span span = site->span;
  if (error.category == ErrorCategory::UndefinedValue) {
    for (size_t i = 0; i < arg_values.size() && i < arg_exprs.size(); ++i) {
      if (arg_values[i].is_undefined()) {
        span = arg_exprs[i]->span;
        break;
      }
    }
  }
  return fail_error(std::move(error), span);
}

__attribute__((noinline)) bool Renderer::eval_filter(const FilterExpr* e, Value& out) {
  if (!e->ref.known()) return fail(ErrorCategory::UnknownFilter, e->name_span);
  if (e->args.positional.empty() && e->args.keywords.empty()) {
    // The common `x | name`: the filtered value is the only argument.
    Value input;
    const Value* in = eval_ref(e->value, input);
    if (!in) return false;
    CallArgs args(std::span<const Value>(in, 1), {}, strict());
    Result<Value> result = e->ref.custom ? (*e->ref.custom)(args) : e->ref.builtin(*this, args);
    if (result) [[likely]] {
      out = std::move(result.value());
      return true;
    }
    const Expr* value_expr = e->value;
    return finish_call(std::move(result), e, std::span<const Expr* const>(&value_expr, 1), args.positional(), out);
  }
  ArgValues values;
  Value input;
  if (!eval(e->value, input)) return false;
  values.positional.push_back(std::move(input));
  values.positional_exprs.push_back(e->value);
  if (!eval_args(e->args, values)) return false;
  CallArgs args = values.call_args(strict());
  Result<Value> result = e->ref.custom ? (*e->ref.custom)(args) : e->ref.builtin(*this, args);
  return finish_call(std::move(result), e, values.positional_exprs.span(), values.positional.span(), out);
}

// A built-in with a subject form: the filtered value is evaluated into the
// result's own handle, where a chain of such filters passes one string on,
// changed in place while nothing else holds it.
bool Renderer::eval_subject_filter(const FilterExpr* e, Value& out) {
  if (!e->args.positional.empty()) return eval_subject_filter_args(e, out);
  if (!eval(e->value, out)) return false;
  if (e->ref.subject(*this, out, {})) return true;
  Value input = std::move(out);
  CallArgs args(std::span<const Value>(&input, 1), {}, strict());
  const Expr* value_expr = e->value;
  return finish_call(e->ref.builtin(*this, args), e, std::span<const Expr* const>(&value_expr, 1),
                     args.positional(), out);
}

// The same with positional arguments, in a frame of its own: a chain of
// filters without arguments nests in small frames.
__attribute__((noinline)) bool Renderer::eval_subject_filter_args(const FilterExpr* e, Value& out) {
  ArgValues values;
  values.positional.push_back(Value());
  values.positional_exprs.push_back(e->value);
  if (e->ref.items && e->value->kind == ExprKind::List)
    return eval_items_filter(e, values, out);
  if (!eval(e->value, values.positional.front()) || !eval_args(e->args, values)) return false;
  std::span<Value> all = values.positional.mutable_span();
  if (e->ref.subject(*this, all[0], all.subspan(1))) {
    out = std::move(all[0]);
    return true;
  }
  return finish_call(e->ref.builtin(*this, values.call_args(strict())), e, values.positional_exprs.span(),
                     values.positional.span(), out);
}

// A list literal filtered by a built-in that only reads its elements: the
// elements are evaluated as the list's would be, and become a list only
// when the call takes the filter's general form.
__attribute__((noinline)) bool Renderer::eval_items_filter(const FilterExpr* e, ArgValues& values, Value& out) {
  const auto* literal = static_cast<const ListExpr*>(e->value);
  if (stack_exhausted(literal->span)) return false;
  SmallVec<Value, 8> items;
  for (const Expr* item : literal->items) {
    Value v;
    if (!eval(item, v)) return false;
    items.push_back(std::move(v));
  }
  if (!eval_args(e->args, values)) return false;
  std::span<Value> all = values.positional.mutable_span();
  if (e->ref.items(*this, items.span(), all.subspan(1), out)) return true;
  std::span<Value> elements = items.mutable_span();
  all[0] = Value::list(std::vector<Value>(std::make_move_iterator(elements.begin()),
                                          std::make_move_iterator(elements.end())));
  if (e->ref.subject(*this, all[0], all.subspan(1))) {
    out = std::move(all[0]);
    return true;
  }
  return finish_call(e->ref.builtin(*this, values.call_args(strict())), e, values.positional_exprs.span(),
                     values.positional.span(), out);
}

__attribute__((noinline)) bool Renderer::eval_test(const FilterExpr* e, Value& out) {
  if (!e->ref.known()) return fail(ErrorCategory::UnknownTest, e->name_span);
  ArgValues values;
  Value input;
  if (!eval(e->value, input)) return false;
  values.positional.push_back(std::move(input));
  values.positional_exprs.push_back(e->value);
  if (!eval_args(e->args, values)) return false;
  CallArgs args = values.call_args(strict());
  Result<Value> result = e->ref.custom ? (*e->ref.custom)(args) : e->ref.builtin(*this, args);
  Value answer;
  if (!finish_call(std::move(result), e, values.positional_exprs.span(), values.positional.span(), answer))
    return false;
  out = Value::boolean(answer.is_true() != e->negated);
  return true;
}

__attribute__((noinline)) bool Renderer::eval_call(const CallExpr* e, Value& out, const Value* caller) {
  Value callee;
  if (e->callee->kind == ExprKind::Name) {
    const auto* name = static_cast<const NameExpr*>(e->callee);
    const Value* found = find_variable(name);
    if (!found || found->is_undefined()) {
      if (frame_->block && name->name == "super") return call_super(e, out);
      return fail(ErrorCategory::UnknownFunction, e->callee->span);
    }
    callee = *found;
  } else if (!eval(e->callee, callee)) {
    return false;
  }
  if (callee.is_undefined()) return fail_undefined(e->callee);
  if (callee.is_map() && callee.marked()) return call_loop(callee, e, out);
  ArgValues values;
  if (!eval_args(e->args, values)) return false;
  if (caller) values.keywords.push_back(KeywordArg{"caller", *caller});
  return call_value(callee, values.call_args(strict()), e, out);
}

__attribute__((noinline)) bool Renderer::eval_method_call(const MethodCallExpr* e, Value& out, const Value* caller) {
  if (e->object->kind == ExprKind::Name && static_cast<const NameExpr*>(e->object)->name == "self" &&
      !find_variable(static_cast<const NameExpr*>(e->object)))
    return call_self_block(e, out);
  Value receiver;
  if (!eval(e->object, receiver)) return false;
  ArgValues values;
  if (!eval_args(e->args, values)) return false;
  if (caller) values.keywords.push_back(KeywordArg{"caller", *caller});
  CallArgs args = values.call_args(strict());
  if (receiver.is_map()) {
    const Value* attr = receiver.as_map().find(e->method);
    if (attr && attr->is_callable()) return call_value(*attr, args, e, out);
    if (receiver.marked() && e->method == "changed") return loop_changed(receiver, args, e, out);
    if (receiver.marked() && e->method == "cycle") {
      if (args.count() == 0) return fail(ErrorCategory::MissingArgument, e->span, "cycle requires arguments");
      const Value* index0 = receiver.as_map().find("index0");
      out = args[static_cast<size_t>(index0->as_int()) % args.count()];
      return true;
    }
  }
  if (env_->unknown_method) {
    std::optional<Result<Value>> answer = env_->unknown_method(receiver, e->method, args);
    if (answer) return finish_call(std::move(*answer), e, values.positional_exprs.span(), values.positional.span(), out);
  }
  return fail(ErrorCategory::UnknownMethod, e->span);
}

bool Renderer::call_value(const Value& callee, const CallArgs& args, const Expr* site, Value& out) {
  if (!callee.is_callable()) {
    return fail(ErrorCategory::InvalidOperation, site->span,
                std::string("a value of type ") + value_kind_name(callee) + " is not callable");
  }
  const auto* object = detail::callable_object(callee);
  if (object->type == detail::CallableObject::Type::Macro)
    return call_macro(static_cast<const detail::MacroCallable*>(object), args, site, out);
  const auto* native = static_cast<const detail::NativeCallable*>(object);
  Result<Value> result = native->fn(args);
  if (result) {
    out = std::move(result.value());
    return true;
  }
  return fail_error(std::move(result.error()), site->span);
}

bool Renderer::call_macro(const detail::MacroCallable* macro, const CallArgs& args, const Expr* site,
                          Value& out) {
  std::shared_ptr<Module> module = macro->module.lock();
  if (!module) {
    return fail(ErrorCategory::InvalidOperation, site->span,
                "macro '" + macro->name + "' called outside the rendering that defined it");
  }
  const MacroStmt* def = macro->def;
  if (args.count() > def->params.size() && !def->uses_varargs) {
    return fail(ErrorCategory::TooManyArguments, site->span,
                "macro '" + macro->name + "' takes not more than " + std::to_string(def->params.size()) +
                    " argument(s)");
  }
  for (const KeywordArg& kw : args.keywords()) {
    if (def->uses_caller && kw.name == "caller") continue;
    size_t i = 0;
    while (i < def->params.size() && def->params[i].name != kw.name) ++i;
    if (i == def->params.size() && !def->uses_kwargs) {
      return fail(ErrorCategory::TooManyArguments, site->span,
                  "macro '" + macro->name + "' takes no keyword argument '" + std::string(kw.name) + "'");
    }
    if (i < def->params.size() && i < args.count()) {
      return fail(ErrorCategory::TooManyArguments, site->span,
                  "macro '" + macro->name + "' got multiple values for argument '" + std::string(kw.name) + "'");
    }
  }
  if (!enter_call(site->span)) return false;
  Frame frame;
  frame.tmpl = macro->tmpl;
  frame.module = std::move(module);
  frame.floor = frame.scope = locals_.size();
  frame.in_macro = true;
  frame.auto_escape = macro->auto_escape;
  frame.outer = static_cast<const Frame*>(macro->enclosing);
  frame.search_scopes = frame.outer || frame.module->inherited;
  frame.outer_top = macro->enclosing_top;
  frame.outer_names = name_cache(frame.tmpl.get(), frame.module->sees_context);
  Frame* saved = frame_;
  frame_ = &frame;
  bool ok = true;
  for (size_t i = 0; i < def->params.size() && ok; ++i) {
    const MacroParam& param = def->params[i];
    Value v;
    if (i < args.count()) {
      v = args[i];
    } else if (const Value* kw = args.keyword(param.name)) {
      v = *kw;
    } else if (param.default_value) {
      ok = eval(param.default_value, v);
    }
    bind(param.name, std::move(v));
  }
  if (ok && def->uses_varargs) {
    std::vector<Value> extra;
    for (size_t i = def->params.size(); i < args.count(); ++i) extra.push_back(args[i]);
    bind("varargs", Value::list(std::move(extra)));
  }
  if (ok && def->uses_kwargs) {
    ValueMap extra;
    for (const KeywordArg& kw : args.keywords()) {
      bool is_param = def->uses_caller && kw.name == "caller";
      for (const MacroParam& p : def->params) is_param = is_param || p.name == kw.name;
      if (!is_param) extra.insert(kw.name, kw.value);
    }
    bind("kwargs", Value::map(std::move(extra)));
  }
  if (ok && def->uses_caller) {
    const Value* caller = args.keyword("caller");
    bind("caller", caller ? *caller : Value());
  }
  text::Buffer rendered;
  ok = ok && render_body(def->body, rendered);
  frame_ = saved;
  locals_.resize(frame.floor);
  --call_depth_;
  if (!ok) return false;
  out = Value::from_text(rendered.view(), frame.auto_escape);
  return true;
}

Result<Value> Renderer::call_filter(std::string_view name, std::span<const Value> positional,
                                    std::span<const KeywordArg> keywords) {
  CallArgs args(positional, keywords, strict());
  auto custom = env_->filters.find(name);
  if (custom != env_->filters.end()) return custom->second(args);
  if (BuiltinFn fn = find_builtin_filter(name)) return fn(*this, args);
  return Error(ErrorCategory::UnknownFilter);
}

Result<Value> Renderer::call_test(std::string_view name, std::span<const Value> positional) {
  CallArgs args(positional, {}, strict());
  auto custom = env_->tests.find(name);
  if (custom != env_->tests.end()) return custom->second(args);
  if (BuiltinFn fn = find_builtin_test(name)) return fn(*this, args);
  return Error(ErrorCategory::UnknownTest);
}

bool Renderer::eval_unary(const UnaryExpr* e, Value& out) {
  Value v;
  if (!eval(e->operand, v)) return false;
  if (e->op == UnaryOp::Not) {
    bool yes = false;
    if (!truth(v, e->operand, yes)) return false;
    out = Value::boolean(!yes);
    return true;
  }
  if (v.is_undefined()) return fail_undefined(e->operand);
  if (v.is_int()) {
    if (e->op == UnaryOp::Neg && v.as_int() == std::numeric_limits<int64_t>::min())
      return fail(ErrorCategory::InvalidOperation, e->span, "integer overflow");
    out = e->op == UnaryOp::Neg ? Value::integer(-v.as_int()) : v;
    return true;
  }
  if (v.is_float()) {
    out = e->op == UnaryOp::Neg ? Value::number(-v.as_float()) : v;
    return true;
  }
  return fail(ErrorCategory::InvalidOperation, e->span,
              std::string("unary ") + (e->op == UnaryOp::Neg ? "-" : "+") + " needs a number, not " +
                  value_kind_name(v));
}

namespace {

// The usual integer arithmetic, decided inline; overflow, division by zero
// and the other operators are left to apply_binary.
bool int_arithmetic(BinaryOp op, int64_t x, int64_t y, Value& out) {
  int64_t r;
  switch (op) {
    case BinaryOp::Add:
      if (__builtin_add_overflow(x, y, &r)) return false;
      break;
    case BinaryOp::Sub:
      if (__builtin_sub_overflow(x, y, &r)) return false;
      break;
    case BinaryOp::Mul:
      if (__builtin_mul_overflow(x, y, &r)) return false;
      break;
    case BinaryOp::Mod:
      if (y <= 0) return false;
      r = floor_mod(x, y);
      break;
    case BinaryOp::FloorDiv:
      if (y <= 0) return false;
      r = floor_div(x, y);
      break;
    default: return false;
  }
  out = Value::integer(r);
  return true;
}

const char* op_text(BinaryOp op) {
  switch (op) {
    case BinaryOp::Add: return "+";
    case BinaryOp::Sub: return "-";
    case BinaryOp::Mul: return "*";
    case BinaryOp::Div: return "/";
    case BinaryOp::FloorDiv: return "//";
    case BinaryOp::Mod: return "%";
    case BinaryOp::Pow: return "**";
    case BinaryOp::In: return "in";
    case BinaryOp::NotIn: return "not in";
  }
  return "?";
}

}  // namespace

// Operands are evaluated in a small frame; the operator's own work, with its
// temporaries, happens in apply_binary. Long operator chains nest as deep as
// they are long, so this frame size is what bounds them.
bool Renderer::eval_binary(const BinaryExpr* e, Value& out) {
  // The left operand waits in `out`, which keeps this frame to one value.
  Value right;
  if (!eval(e->left, out) || !eval(e->right, right)) return false;
  if (out.is_int() && right.is_int() && int_arithmetic(e->op, out.as_int(), right.as_int(), out)) return true;
  return apply_binary_to(e, out, right);
}

__attribute__((noinline)) bool Renderer::apply_binary_to(const BinaryExpr* e, Value& left, const Value& right) {
  Value a = std::move(left);
  return apply_binary(e, a, right, left);
}

__attribute__((noinline)) bool Renderer::apply_binary(const BinaryExpr* e, const Value& a, const Value& b,
                                                      Value& out) {
  const BinaryOp op = e->op;
  if (op == BinaryOp::In || op == BinaryOp::NotIn) {
    if (strict()) {
      if (a.is_undefined() && !a.marked()) return fail_undefined(e->left);
      if (b.is_undefined() && !b.marked()) return fail_undefined(e->right);
    }
    bool found = false;
    switch (b.kind()) {
      case Value::Kind::String:
        if (!a.is_string())
          return fail(ErrorCategory::InvalidOperation, e->span,
                      std::string("'in <string>' needs a string on the left, not ") + value_kind_name(a));
        found = b.as_string().find(a.as_string()) != std::string_view::npos;
        break;
      case Value::Kind::List:
        for (const Value& item : b.as_list()) {
          bool equal = false;
          if (!values_equal(a, item, equal))
            return fail(ErrorCategory::InvalidOperation, e->span, "values nest too deeply to compare");
          if ((found = equal)) break;
        }
        break;
      case Value::Kind::Map: found = is_key_value(a) && b.as_map().find(a) != nullptr; break;
      case Value::Kind::Undefined: break;
      default:
        return fail(ErrorCategory::InvalidOperation, e->right->span,
                    std::string("a value of type ") + value_kind_name(b) + " is not a container");
    }
    out = Value::boolean(found != (op == BinaryOp::NotIn));
    return true;
  }
  if (a.is_undefined()) return fail_undefined(e->left);
  if (b.is_undefined()) return fail_undefined(e->right);
  auto unsupported = [&] {
    return fail(ErrorCategory::InvalidOperation, e->span,
                std::string("unsupported operand types for ") + op_text(op) + ": " + value_kind_name(a) + " and " +
                    value_kind_name(b));
  };
  auto overflow = [&] { return fail(ErrorCategory::InvalidOperation, e->span, "integer overflow"); };
  auto by_zero = [&] { return fail(ErrorCategory::InvalidOperation, e->span, "division by zero"); };
  // Booleans count as the integers 0 and 1 in arithmetic, as in Python.
  auto as_int = [](const Value& v, int64_t& i) {
    if (v.is_int()) i = v.as_int();
    else if (v.is_bool()) i = v.as_bool() ? 1 : 0;
    else return false;
    return true;
  };
  int64_t x, y;
  if (as_int(a, x) && as_int(b, y)) {
    int64_t r;
    switch (op) {
      case BinaryOp::Add: if (__builtin_add_overflow(x, y, &r)) return overflow(); break;
      case BinaryOp::Sub: if (__builtin_sub_overflow(x, y, &r)) return overflow(); break;
      case BinaryOp::Mul: if (__builtin_mul_overflow(x, y, &r)) return overflow(); break;
      case BinaryOp::Div:
        if (y == 0) return by_zero();
        out = Value::number(static_cast<double>(x) / static_cast<double>(y));
        return true;
      case BinaryOp::FloorDiv:
        if (y == 0) return by_zero();
        if (x == std::numeric_limits<int64_t>::min() && y == -1) return overflow();
        r = floor_div(x, y);
        break;
      case BinaryOp::Mod:
        if (y == 0) return by_zero();
        r = y == -1 ? 0 : floor_mod(x, y);
        break;
      case BinaryOp::Pow:
        if (y < 0) {
          if (x == 0) return by_zero();
          out = Value::number(std::pow(static_cast<double>(x), static_cast<double>(y)));
          return true;
        }
        if (!checked_pow(x, y, r)) return overflow();
        break;
      default: return unsupported();
    }
    out = Value::integer(r);
    return true;
  }
  auto as_float = [&](const Value& v, double& d) {
    int64_t i;
    if (v.is_float()) d = v.as_float();
    else if (as_int(v, i)) d = static_cast<double>(i);
    else return false;
    return true;
  };
  double fx, fy;
  if (as_float(a, fx) && as_float(b, fy)) {
    double r;
    switch (op) {
      case BinaryOp::Add: r = fx + fy; break;
      case BinaryOp::Sub: r = fx - fy; break;
      case BinaryOp::Mul: r = fx * fy; break;
      case BinaryOp::Div:
        if (fy == 0) return by_zero();
        r = fx / fy;
        break;
      case BinaryOp::FloorDiv:
        if (fy == 0) return by_zero();
        r = std::floor(fx / fy);
        break;
      case BinaryOp::Mod:
        if (fy == 0) return by_zero();
        r = std::fmod(fx, fy);
        if (r != 0 && ((r < 0) != (fy < 0))) r += fy;
        break;
      case BinaryOp::Pow: r = std::pow(fx, fy); break;
      default: return unsupported();
    }
    out = Value::number(r);
    return true;
  }
  if (op == BinaryOp::Add && a.is_string() && b.is_string()) {
    if (a.as_string().size() + b.as_string().size() > kMaxTextBytes)
      return fail(ErrorCategory::InvalidOperation, e->span, "concatenation result is too large");
    std::string joined;
    bool markup = a.is_safe() || b.is_safe();
    append_escaped_text(joined, a.as_string(), markup && !a.is_safe());
    append_escaped_text(joined, b.as_string(), markup && !b.is_safe());
    out = markup ? Value::safe_string(std::move(joined)) : Value::string(std::move(joined));
    return true;
  }
  if (op == BinaryOp::Add && a.is_list() && b.is_list()) {
    if (a.as_list().size() + b.as_list().size() > kMaxJoinedItems)
      return fail(ErrorCategory::InvalidOperation, e->span, "concatenation result is too large");
    std::vector<Value> items = a.as_list();
    items.insert(items.end(), b.as_list().begin(), b.as_list().end());
    out = Value::list(std::move(items));
    return true;
  }
  if (op == BinaryOp::Mul && ((a.is_string() || a.is_list()) && b.is_int())) {
    int64_t n = std::max<int64_t>(b.as_int(), 0);
    size_t unit = a.is_string() ? a.as_string().size() : a.as_list().size();
    size_t limit = a.is_string() ? kMaxRepeatedBytes : kMaxRepeatedItems;
    if (unit != 0 && static_cast<uint64_t>(n) > limit / unit)
      return fail(ErrorCategory::InvalidOperation, e->span, "repetition result is too large");
    if (a.is_string()) {
      std::string repeated;
      repeated.reserve(unit * static_cast<size_t>(n));
      for (int64_t i = 0; i < n; ++i) repeated += a.as_string();
      out = a.is_safe() ? Value::safe_string(std::move(repeated)) : Value::string(std::move(repeated));
    } else {
      std::vector<Value> items;
      items.reserve(unit * static_cast<size_t>(n));
      for (int64_t i = 0; i < n; ++i) items.insert(items.end(), a.as_list().begin(), a.as_list().end());
      out = Value::list(std::move(items));
    }
    return true;
  }
  return unsupported();
}

namespace {

// Text gathered on the stack while it is short, so that a join allocates
// only its result.
class StackText {
 public:
  void append(std::string_view s) {
    if (!spilled_ && s.size() <= sizeof local_ - size_) {
      text::copy_bytes(local_ + size_, s.data(), s.size());
      size_ += s.size();
      return;
    }
    spill(s);
  }
  void append_int(int64_t i) {
    if (!spilled_ && sizeof local_ - size_ >= 20) {
      size_ = static_cast<size_t>(std::to_chars(local_ + size_, local_ + sizeof local_, i).ptr - local_);
      return;
    }
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits, i);
    spill(std::string_view(digits, static_cast<size_t>(r.ptr - digits)));
  }
  std::string_view view() const { return spilled_ ? std::string_view(heap_) : std::string_view(local_, size_); }
  void assign(std::string s) {
    heap_ = std::move(s);
    spilled_ = true;
  }

 private:
  __attribute__((noinline)) void spill(std::string_view s) {
    if (!spilled_) heap_.assign(local_, size_);
    spilled_ = true;
    heap_ += s;
  }

  char local_[240];
  size_t size_ = 0;
  bool spilled_ = false;  // the text is in heap_
  std::string heap_;
};

}  // namespace

// The operands' texts joined as they are evaluated, into one allocation.
// With auto-escaping, a safe operand makes the result safe and the others
// are escaped into it: the text joined before the first safe operand was
// all unsafe, so it is escaped as a whole when that operand arrives.
__attribute__((noinline)) bool Renderer::eval_concat(const ListExpr* e, Value& out) {
  StackText joined;
  bool markup = false;
  const bool escaping = auto_escape();
  for (const Expr* item : e->items) {
    if (joined.view().size() > kMaxTextBytes)
      return fail(ErrorCategory::InvalidOperation, e->span, "concatenation result is too large");
    Value tmp;
    const Value* v = eval_ref(item, tmp);
    if (!v) return false;
    if (v->is_string()) {
      if (escaping && v->is_safe() && !markup) {
        markup = true;
        std::string escaped;
        text::append_html_escaped(escaped, joined.view());
        joined.assign(std::move(escaped));
      }
      if (markup && !v->is_safe()) {
        std::string escaped;
        text::append_html_escaped(escaped, v->as_string());
        joined.append(escaped);
      } else {
        joined.append(v->as_string());
      }
      continue;
    }
    if (v->is_int()) {
      joined.append_int(v->as_int());  // digits need no escaping
      continue;
    }
    std::string printed;
    if (!text_of(*v, item, printed)) {
      return false;  // a strict undefined; a lenient one joins as nothing
    }
    if (markup) {
      std::string escaped;
      text::append_html_escaped(escaped, printed);
      printed = std::move(escaped);
    }
    joined.append(printed);
  }
  if (joined.view().size() > kMaxTextBytes)
    return fail(ErrorCategory::InvalidOperation, e->span, "concatenation result is too large");
  out = Value::from_text(joined.view(), markup);
  return true;
}

bool Renderer::eval_compare(const CompareExpr* e, Value& out) {
  Value left;
  if (!eval(e->first, left)) return false;
  const Expr* left_expr = e->first;
  for (const auto& [op, right_expr] : e->rest) {
    Value right;
    if (!eval(right_expr, right)) return false;
    bool holds;
    if (left.is_int() && right.is_int()) {
      // The usual case, decided here.
      int64_t x = left.as_int(), y = right.as_int();
      switch (op) {
        case CompareOp::Eq: holds = x == y; break;
        case CompareOp::Ne: holds = x != y; break;
        case CompareOp::Lt: holds = x < y; break;
        case CompareOp::Le: holds = x <= y; break;
        case CompareOp::Gt: holds = x > y; break;
        default: holds = x >= y; break;
      }
    } else if (op == CompareOp::Eq || op == CompareOp::Ne) {
      if (strict()) {
        if (left.is_undefined() && !left.marked()) return fail_undefined(left_expr);
        if (right.is_undefined() && !right.marked()) return fail_undefined(right_expr);
      }
      bool equal = false;
      if (!values_equal(left, right, equal))
        return fail(ErrorCategory::InvalidOperation, e->span, "values nest too deeply to compare");
      holds = equal == (op == CompareOp::Eq);
    } else {
      if (left.is_undefined()) return fail_undefined(left_expr);
      if (right.is_undefined()) return fail_undefined(right_expr);
      int order;
      if (!compare_values(left, right, order)) {
        return fail(ErrorCategory::InvalidOperation, e->span,
                    std::string("cannot compare ") + value_kind_name(left) + " with " + value_kind_name(right));
      }
      switch (op) {
        case CompareOp::Lt: holds = order == -1; break;
        case CompareOp::Le: holds = order == -1 || order == 0; break;
        case CompareOp::Gt: holds = order == 1; break;
        default: holds = order == 1 || order == 0; break;
      }
    }
    if (!holds) {
      out = Value::boolean(false);
      return true;
    }
    left = std::move(right);
    left_expr = right_expr;
  }
  out = Value::boolean(true);
  return true;
}

bool Renderer::eval_list(const ListExpr* e, Value& out) {
  std::vector<Value> items;
  items.reserve(e->items.size());
  for (const Expr* item : e->items) {
    Value v;
    if (!eval(item, v)) return false;
    items.push_back(std::move(v));
  }
  out = Value::list(std::move(items));
  return true;
}

bool Renderer::eval_dict(const DictExpr* e, Value& out) {
  ValueMap map;
  map.reserve(e->items.size());
  for (const auto& [key_expr, value_expr] : e->items) {
    Value key, value;
    if (!eval(key_expr, key) || !eval(value_expr, value)) return false;
    if (key.is_undefined()) return fail_undefined(key_expr);
    if (!is_key_value(key)) {
      return fail(ErrorCategory::NonKeyValue, key_expr->span,
                  std::string("a value of type ") + value_kind_name(key) + " cannot be a map key");
    }
    map.insert(std::move(key), std::move(value));
  }
  out = Value::map(std::move(map));
  return true;
}

}  // namespace zemlor::template_engine
