// The renderer's machinery shared by its parts (render_frame.cpp,
// render_statements.cpp, render_inheritance.cpp, render_expressions.cpp,
// render_calls.cpp): the frame of a run, the values the lookups hand out,
// the evaluation that every part inlines, and the bounds of a render's work.
#pragma once

#include <cstdint>
#include <span>

#include "core/template_engine/internal/render.h"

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

// The largest results of `"x" * n` (bytes) and `list * n` (elements).
constexpr size_t kMaxRepeatedBytes = size_t{1} << 26;
constexpr size_t kMaxRepeatedItems = size_t{1} << 22;

constexpr size_t kMaxJoinedItems = kMaxRepeatedItems;  // `list + list`

// What a call costs beyond its arguments and its body: a macro call, an
// include or import, a block, `loop(items)`.
constexpr uint64_t kCallSteps = 16;
// Compiling a template the loader serves (once per name in a render) costs
// some tens of nanoseconds a byte of text dense with tags.
constexpr uint64_t kCompileStepsPerByte = 4;

// Appends a text, HTML-escaped when `escape`; false, with `out` unchanged,
// when `out` would outgrow kMaxTextBytes with it.
template <class Out>
[[nodiscard]] bool append_escaped_text(Out& out, std::string_view s, bool escape) {
  if (escape) return text::append_measured(out, [&](auto& sink) { text::append_html_escaped(sink, s); });
  if (!text_fits(out.size(), s.size())) return false;
  out.append(s);
  return true;
}

// What lookups hand out for a name that nothing binds: a cached "no such
// variable", and the undefined value a missing name evaluates to.
inline const Value kAbsent;
inline const Value kUndefined;

struct Renderer::ArgValues {
  SmallVec<Value, 4> positional;
  SmallVec<KeywordArg, 2> keywords;
  SmallVec<const Expr*, 4> positional_exprs;  // the expressions of `positional`
  CallArgs call_args(bool strict, detail::WorkMeter& meter) const {
    return CallArgs(positional.span(), keywords.span(), strict, &meter);
  }
};

__attribute__((always_inline)) inline const Value* Renderer::find_variable(const NameExpr* n) {
  if (n->bindable || frame_->search_scopes) return find_in_scopes(n);
  return find_outside_scopes(n);
}

// A name no scope holds: what the context or the globals have, looked up once per render.
__attribute__((always_inline)) inline const Value* Renderer::find_outside_scopes(const NameExpr* n) {
  const Value*& cached = frame_->outer_names[n->slot];
  if (!cached) [[unlikely]] {
    const Value* found = frame_->module->sees_context ? context_map_->find(n->name, n->hash) : nullptr;
    if (!found) found = env_->globals.find(n->name, n->hash);
    if (!found) found = find_builtin_global(n->name);
    cached = found ? found : &kAbsent;
  }
  return cached == &kAbsent ? nullptr : cached;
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

}  // namespace zemlor::template_engine
