/*
 * Sets up and runs one render and holds the state that every later step shares: the current frame,
 * the stack of local bindings, the error slot and the work budget. render builds a root frame over
 * the caller's context and passes it to run_template. fail and fail_error fill error_ from the
 * current frame and return false, so a failing step can be returned straight up the call chain.
 * Work is drawn in slices: meter_.slice_left goes negative when a slice is overspent, and
 * settle_work takes that overdraft from the budget, asks the stop check, then hands out the next
 * slice. Names are looked up from the newest local binding outward, and assignments go into module
 * variables or locals depending on the frame's nesting.
 */
#include "core/template_engine/internal/render_internal.h"

#include <algorithm>

#include "core/template_engine/internal/lexer.h"
#include "core/text/text.h"

namespace zemlor::template_engine {

namespace {

// The budget is settled in slices of this many steps, which is also how
// often the caller's stop check is asked.
constexpr uint64_t kWorkSlice = 4096;

}  // namespace

Renderer::Renderer(std::shared_ptr<const detail::EnvironmentState> env, const Value& context,
                   const RenderOptions& options)
    : env_(std::move(env)), context_(context), options_(options), work_left_(options.work_limit) {}

Renderer::~Renderer() {
  // Empties the map of each namespace that took an attribute assignment during this render, so the
  // values stored into it are dropped with the renderer and not kept by whoever still holds the
  // namespace.
  for (const Value& ns : assigned_namespaces_)
    const_cast<detail::MapObject*>(detail::map_object(ns))->map = ValueMap();
}

// Returns false before render sets a frame and after render clears it.
bool Renderer::auto_escape() const { return frame_ && frame_->auto_escape; }

Result<std::string> Renderer::render(const std::shared_ptr<const CompiledTemplate>& tmpl) {
  stack_limit_ = zemlor::text::stack_floor();
  auto module = std::make_shared<Module>();
  // modules_ holds a reference to each module made during the render.
  modules_.push_back(module);
  Frame root;
  root.tmpl = tmpl;
  root.module = module;
  root.outer_names = name_cache(tmpl.get(), true);
  root.auto_escape = tmpl->auto_escape;
  // frame_ has to be set before the context check, because fail reads the template's name and
  // source from it.
  frame_ = &root;
  if (context_.is_map()) {
    context_map_ = &context_.as_map();
  } else if (context_.is_undefined() || context_.is_none()) {
    static const ValueMap kNoVariables;
    context_map_ = &kNoVariables;
  } else {
    fail(ErrorCategory::InvalidOperation, Span{}, "the render context must be a map");
    // The error is about the context, not about a place in the template, so the line and span that
    // fail filled in are cleared.
    error_.line = 0;
    error_.span.reset();
    return std::move(error_);
  }
  // A caller that has asked to stop (a stop it keeps asking for) ends every
  // later render at once.
  if (!settle_work(Span{})) return std::move(error_);
  text::Buffer out;
  // Reserves room for half again the source: a 1000-byte source reserves 1500 bytes.
  out.reserve(tmpl->source.size() + tmpl->source.size() / 2);
  bool ok = run_template(root, out);
  frame_ = nullptr;
  if (!ok) return std::move(error_);
  return out.to_string();
}

// ---------------------------------------------------------------------------
// Errors

bool Renderer::fail(ErrorCategory category, Span span, std::optional<std::string> detail) {
  // Requires frame_ to be set. The line is found from the span's start in the current template's
  // source. Returning false lets callers write return fail(...).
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
  // There are three cases. An error with no place at all takes this site in the current template.
  // A span with no template name is read as a span in the current template, so it gets that
  // template's name and, if unset, its line. An error that already names a template is kept
  // unchanged.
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
  // Unlike fail, this returns true after recording the error, so it answers yes to a check of
  // whether nesting is too deep.
  return true;
}

bool Renderer::text_too_large(const text::Buffer& out, Span span) {
  // This is checked after the output grows; a buffer of exactly kMaxTextBytes still passes.
  if (out.size() <= kMaxTextBytes) return false;
  fail_error(rendered_text_too_large(), span);
  return true;
}

bool Renderer::large_call_result_fits(const Value& v, uint64_t steps, Span span) {
  // An oversized string fails before any steps are charged; otherwise the result costs the given
  // steps.
  if (v.is_string() && v.as_string().size() > kMaxTextBytes) return fail_error(result_too_large(), span);
  return spend(steps, span);
}

bool Renderer::settle_work(Span span) {
  std::optional<Error> error = work_error();
  // Returns true when the budget and the stop check allow the render to go on; otherwise the error
  // is placed at span and false is returned.
  return !error || fail_error(std::move(*error), span);
}

std::optional<Error> Renderer::work_error() {
  // Once the render must end, every later step fails too.
  auto end_render = [&](std::string detail) {
    // With no budget left and the slice already overspent, the next settle finds an overdraft
    // larger than the budget and fails again.
    work_left_ = 0;
    meter_.slice_left = -1;
    return Error(ErrorCategory::InvalidOperation, std::move(detail));
  };
  // A slice_left below zero means the last slice was overspent, and that overdraft comes out of
  // the remaining budget first. Example: work_left_ 10000 and slice_left -100 leave 9900; a
  // 4096-step slice then leaves 5804, with slice_left at 4096.
  uint64_t overdraft = meter_.slice_left < 0 ? static_cast<uint64_t>(-meter_.slice_left) : 0;
  if (overdraft > work_left_)
    return end_render("rendering took more than the limit of " + std::to_string(options_.work_limit) +
                      " steps of work");
  work_left_ -= overdraft;
  if (options_.should_stop && options_.should_stop()) return end_render("rendering was interrupted");
  // Near the end the slice shrinks to what is left. Once that reaches 0, any further spend
  // overdraws, and the next settle fails with the limit message.
  uint64_t slice = std::min(kWorkSlice, work_left_);
  work_left_ -= slice;
  meter_.slice_left = static_cast<int64_t>(slice);
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Variables

const Value** Renderer::name_cache(const CompiledTemplate* tmpl, bool sees_context) {
  // Two caches of one template hold the same lookups: the first run that
  // fits takes the inline one, every later run its template's own.
  if (!first_names_taken_ && tmpl->name_slots <= first_names_.size()) {
    // The inline array is handed out at most once per renderer.
    first_names_taken_ = true;
    return first_names_.data();
  }
  std::vector<const Value*>& cache = name_caches_[{tmpl, sees_context}];
  // New slots start as nullptr, and an existing cache only grows, so the entries already in it are
  // kept.
  if (cache.size() < tmpl->name_slots) cache.resize(tmpl->name_slots, nullptr);
  return cache.data();
}

// The scopes of the frame and of the frames it was included from, then the
// context and the globals.
const Value* Renderer::find_in_scopes(const NameExpr* n) {
  std::string_view name = n->name;
  size_t hash = n->hash;
  const Frame* f = frame_;
  size_t top = locals_.size();
  while (true) {
    // Searches from the newest binding down to this frame's floor, so an inner binding hides an
    // outer one of the same name.
    for (size_t i = top; i > f->floor; --i) {
      const Binding& b = locals_[i - 1];
      if (b.hash == hash && text::same_bytes(b.name, name)) return &b.value;
    }
    if (!f->module->vars.empty())
      if (const Value* v = f->module->vars.find(name, hash)) return v;
    if (!f->outer) break;
    // The outer frame's bindings are searched only up to outer_top, the stack height when this
    // frame began, so nothing pushed after that counts as the outer frame's.
    top = f->outer_top;
    f = f->outer;
  }
  return find_outside_scopes(n);
}

const Value* Renderer::find_builtin_global(std::string_view name) {
  std::span<const NamedFunction, kBuiltinGlobalCount> table = builtin_globals();
  const NamedFunction* entry = zemlor::text::find_by_name(table, name);
  if (!entry) return nullptr;
  // Each table entry has one cached value, built on first use; later lookups of the same name
  // return the same pointer.
  Value& callable = builtin_globals_[static_cast<size_t>(entry - table.data())];
  if (callable.is_undefined()) callable = Value::function(std::string(entry->name), entry->fn);
  return &callable;
}

void Renderer::assign(std::string_view name, Value value) {
  Frame& f = *frame_;
  // At the top level of a template body (outside loops, with blocks, blocks and macros), the value
  // becomes a module variable, which imports then see.
  if (f.nested_scopes == 0 && !f.in_macro) {
    f.module->vars.insert(name, std::move(value));
    return;
  }
  size_t hash = ValueMap::hash_text(name);
  // Only the innermost scope is searched, so a set inside a loop or a with block makes a new
  // binding there instead of changing an outer one.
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
  // The counts must match exactly: three values into two names fails with "cannot unpack 3 values
  // into 2 names".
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
    auto* ns = const_cast<detail::MapObject*>(detail::map_object(*object));
    // Each namespace is recorded once, so the destructor can empty it.
    if (!ns->assigned) {
      ns->assigned = true;
      assigned_namespaces_.push_back(*object);
    }
    ns->map.insert(a->attr, std::move(value));
    return true;
  }
  // Any other target is a tuple of names, and each name gets its part in order.
  std::vector<Value> parts;
  if (!unpack(target, value, parts)) return false;
  const auto* tuple = static_cast<const ListExpr*>(target);
  for (size_t i = 0; i < parts.size(); ++i)
    assign(static_cast<const NameExpr*>(tuple->items[i])->name, std::move(parts[i]));
  return true;
}

}  // namespace zemlor::template_engine
