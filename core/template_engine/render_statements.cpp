/*
 * Renders statement bodies into a text buffer: it prints values with escaping and runs if, for,
 * with, set, filter, call and autoescape blocks. A nested construct opens its scope by saving
 * frame_->scope, moving it to the top of locals_ and raising nested_scopes. It closes the scope by
 * cutting locals_ back and restoring both, which is how names bound inside a block vanish after
 * it. Output is suppressed once the frame has run an extends, and render_body checks the buffer's
 * size after each statement. Loops bind their targets and loop object in fixed slots that each
 * pass reuses, and register in active_loops_ so that loop(), loop.changed() and recursion can find
 * their run.
 */
#include "core/template_engine/internal/render_internal.h"

namespace zemlor::template_engine {

// ---------------------------------------------------------------------------
// Statements

// Text and printed expressions, most of any body, without a call each.
// A run of the body costs its steps, charged at once. The text it writes is
// not counted: the output is bounded, and a text captured for a value (a
// macro's, a `set` block's) is counted once it becomes one.
bool Renderer::render_body(const Body& body, text::Buffer& out) {
  // The body's precounted steps are charged once, before any statement runs, at the first
  // statement's span.
  if (!spend(body.steps, body.empty() ? Span{} : body.front()->span)) return false;
  for (const Stmt* s : body) {
    if (s->kind == StmtKind::Data) {
      // After an extends, the child's text is dropped and the parent's body supplies the output.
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
    // The size is checked after each statement, so a runaway body stops as soon as its output
    // passes kMaxTextBytes.
    if (text_too_large(out, s->span)) return false;
  }
  return true;
}

bool Renderer::render_stmt(const Stmt* s, text::Buffer& out) {
  switch (s->kind) {
    // Data and Print repeat render_body's fast path for callers that dispatch a single statement.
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
      // The value is evaluated before it is assigned, so set x = x + 1 reads the old x.
      return eval(set->value, v) && assign_target(set->target, std::move(v));
    }
    case StmtKind::SetBlock: {
      const auto* set = static_cast<const SetBlockStmt*>(s);
      text::Buffer captured;
      // The captured text is charged one step per kBytesPerStep bytes, once it becomes a value.
      if (!render_body(set->body, captured) || !spend_sized(captured.size() / kBytesPerStep, s->span)) return false;
      // The captured output is bound to the name, not written to out.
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
      // A string is escaped only when auto-escaping is on and the value is not marked safe. A
      // false from append_escaped_text means the output limit was passed.
      return append_escaped_text(out, v.as_string(), auto_escape() && !v.is_safe()) ||
             fail_error(rendered_text_too_large(), e->span);
    case Value::Kind::Int: out.append_int(v.as_int()); return true;
    case Value::Kind::Undefined:
      // Undefined prints nothing unless strict mode is on and the value is not marked.
      if (strict() && !v.marked()) return fail_undefined(e);
      return true;
    default: {
      std::string printed;
      if (!text_of(v, e, printed)) return false;
      // Other kinds are turned into text first and are escaped whenever auto-escaping is on, with
      // no safe check.
      return append_escaped_text(out, printed, auto_escape()) || fail_error(rendered_text_too_large(), e->span);
    }
  }
}

bool Renderer::render_if(const IfStmt* s, text::Buffer& out) {
  if (stack_exhausted(s->span)) return false;
  // Conditions are evaluated in order, and evaluation stops at the first true one; the conditions
  // after it are not evaluated.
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
  // A top-level loop starts at depth 1, and each loop(items) call adds one.
  return render_loop(s, iterable, s->iterable, 1, out);
}

// One run of a loop over the items of `iterable` (the value of `site`), at
// `depth` levels of `loop(items)` calls.
bool Renderer::render_loop(const ForStmt* s, const Value& iterable, const Expr* site, int64_t depth,
                           text::Buffer& out) {
  std::vector<Value> own;  // the items when they are not a list's own
  const std::vector<Value>* items = &own;
  switch (iterable.kind()) {
    // A list's own items are used in place, with no copy.
    case Value::Kind::List: items = &iterable.as_list(); break;
    case Value::Kind::Map:
      own.reserve(iterable.as_map().size());
      // A map yields its keys.
      for (const auto& entry : iterable.as_map()) own.push_back(entry.first);
      break;
    case Value::Kind::String: {
      std::string_view str = iterable.as_string();
      for (size_t pos = 0; pos < str.size();) {
        // A string is split into whole characters by text::next_char, not into bytes.
        std::string_view c = text::next_char(str, pos);
        own.push_back(Value::from_text(c));
        pos += c.size();
      }
      break;
    }
    case Value::Kind::Undefined:
      if (strict() && !iterable.marked()) return fail_undefined(site);
      // An undefined value outside strict mode iterates as empty, so the else body runs.
      break;
    default:
      return fail(ErrorCategory::InvalidOperation, site->span,
                  std::string("cannot iterate over a value of type ") + value_kind_name(iterable));
  }
  if (s->condition) {
    // `for x in xs if cond` filters first: loop.length counts what is kept.
    std::vector<Value> kept;
    size_t saved_scope = frame_->scope;
    // Each item is bound in a throwaway scope only to evaluate the condition, and those bindings
    // are dropped after every test.
    frame_->scope = locals_.size();
    ++frame_->nested_scopes;
    bool ok = true;
    for (const Value& item : *items) {
      Value v;
      bool keep = false;
      // Each tested item costs condition_steps.
      ok = spend(s->condition_steps, s->span) && assign_target(s->target, item) && eval(s->condition, v) &&
           truth(v, s->condition, keep);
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
  // Example: three items where none passes the condition run the else body.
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
  // Every target name gets a slot now, at scope, scope + 1 and so on; each pass overwrites these
  // slots instead of pushing new ones.
  for (std::string_view n : names) bind(n, Value());
  size_t loop_slot = locals_.size();
  const int64_t length = static_cast<int64_t>(items.size());
  // Ids increase with each run, so a loop object kept after its run can be told apart from a later
  // run.
  const int64_t loop_id = next_loop_id_++;
  if (s->uses_loop) active_loops_.push_back(ActiveLoop{loop_id, s, depth, std::nullopt});
  auto loop_entries = [&](size_t i, ValueMap& m, bool fresh) {
    int64_t index = static_cast<int64_t>(i);
    // Example: three items at i = 0 give index 1, index0 0, revindex 3, revindex0 2, first true,
    // last false and length 3.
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
        // In-place updates go by position, matching the positions a fresh map got by inserting the
        // keys in kKeys order.
        m.set_value_at(k, std::move(values[k]));
      }
    }
  };
  if (s->uses_loop) bind("loop", Value());
  // base marks where the body's own bindings begin; they are cut away after each pass.
  size_t base = locals_.size();
  bool ok = true;
  std::vector<Value> parts;
  for (size_t i = 0; i < items.size() && ok; ++i) {
    // A single name takes the item directly; a tuple target unpacks it and fails if the counts
    // differ.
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
      // The previous pass's map is updated in place when unique_map returns it. Otherwise a new
      // map is built, so a loop object the body kept elsewhere is not changed under it.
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
  // The slots, the scope and the active loop are cleared even after a failure.
  locals_.resize(scope);
  frame_->scope = saved_scope;
  --frame_->nested_scopes;
  // Loops are pushed and popped in nesting order, so the last entry is this run.
  if (s->uses_loop) active_loops_.pop_back();
  return ok;
}

namespace {
// The run of a loop object among the active loops, nullptr when that loop
// has ended (the object was kept past it).
template <class Loops>
auto* find_active_loop(Loops& loops, const Value& loop) {
  // The newest runs are searched first, and a map without the id entry finds nothing.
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
  // A loop object from a run that has ended finds no run here and fails with "the loop has ended".
  if (!run || !run->stmt->recursive)
    return fail(ErrorCategory::InvalidOperation, e->callee->span,
                run ? "only a loop marked 'recursive' can be called" : "the loop has ended");
  if (e->args.positional.size() != 1 || !e->args.keywords.empty())
    return fail(ErrorCategory::TooManyArguments, e->span, "loop() takes exactly one argument, the items");
  // Copied before the argument is evaluated, because evaluation can run other loops that grow
  // active_loops_ and move its elements, which would leave run pointing at moved storage.
  const ForStmt* stmt = run->stmt;
  int64_t depth = run->depth + 1;
  Value items;
  if (!eval(e->args.positional[0], items)) return false;
  // Counted as a nested call, so runaway recursion stops at the environment's recursion limit.
  if (!enter_call(e->span)) return false;
  text::Buffer rendered;
  bool ok = render_loop(stmt, items, e->args.positional[0], depth, rendered);
  --call_depth_;
  if (!ok) return false;
  // The nested rendering comes back as a text value, to be printed where loop() was called.
  out = Value::from_text(rendered.view(), auto_escape());
  return true;
}

// `loop.changed(values)`: whether the values differ from those of the last
// call in this loop run (true on the first call).
bool Renderer::loop_changed(const Value& loop, const CallArgs& args, const Expr* site, Value& out) {
  ActiveLoop* run = find_active_loop(active_loops_, loop);
  if (!run) return fail(ErrorCategory::InvalidOperation, site->span, "the loop has ended");
  if (!args.keywords().empty()) return fail(ErrorCategory::TooManyArguments, site->span);
  uint64_t compared = 0;  // with the values of the last call
  // The comparison is charged by the sizes of the new values, up front.
  for (const Value& v : args.positional()) compared += value_steps(v);
  if (!spend_sized(compared, site->span)) return false;
  Value now = Value::list(std::vector<Value>(args.positional().begin(), args.positional().end()));
  bool equal = false;
  if (run->last_changed && !values_equal(*run->last_changed, now, equal))
    return fail(ErrorCategory::InvalidOperation, site->span, "values nest too deeply to compare");
  // The first call has nothing stored and answers true; each call stores its values for the next.
  out = Value::boolean(!run->last_changed || !equal);
  run->last_changed = std::move(now);
  return true;
}

bool Renderer::render_with(const WithStmt* s, text::Buffer& out) {
  std::vector<Value> values;
  values.reserve(s->assignments.size());
  // All values are evaluated before any is bound, so with a = 1, b = a gives b the outer a, not 1.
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
  // The with block's bindings are cut back even when the body fails.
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
  // The body is captured inside the block's own scope.
  bool ok = render_body(s->body, captured);
  Value filtered;
  if (ok) {
    // The captured text is bound under kFilterBlockInput for the filter chain to read, and it
    // leaves with the scope afterwards.
    bind(kFilterBlockInput, Value::from_text(captured.view(), auto_escape()));
    // After an extends, the filter still runs but nothing is written.
    ok = eval(s->chain, filtered) && (frame_->extended || emit(filtered, s->chain, out));
  }
  locals_.resize(frame_->scope);
  frame_->scope = saved_scope;
  --frame_->nested_scopes;
  return ok;
}

bool Renderer::define_macro(const MacroStmt* s) {
  // Defined through assign, so a top-level macro becomes a module variable that imports can reach.
  assign(s->name, detail::make_macro(std::string(s->name), s, frame_->tmpl, frame_->module, frame_->auto_escape));
  return true;
}

// The body becomes a macro that lives as long as the call: its module is
// held only here, so a `caller` kept past the call cannot reach this frame.
bool Renderer::render_call_block(const CallBlockStmt* s, text::Buffer& out) {
  auto module = std::make_shared<Module>();
  module->sees_context = frame_->module->sees_context;
  // caller keeps the current frame and the height of the locals stack, so its body sees the names
  // around the call block.
  Value caller = detail::make_macro("caller", s->caller, frame_->tmpl, module, frame_->auto_escape, frame_,
                                    locals_.size());
  Value result;
  // The called macro receives caller through the extra parameter of eval_call or eval_method_call.
  bool ok = s->call->kind == ExprKind::Call
                ? eval_call(static_cast<const CallExpr*>(s->call), result, &caller)
                : eval_method_call(static_cast<const MethodCallExpr*>(s->call), result, &caller);
  // The result is checked for size, with no extra steps, before it is printed.
  return ok && call_result_fits(result, 0, s->call->span) && emit(result, s->call, out);
}

bool Renderer::render_autoescape(const AutoescapeStmt* s, text::Buffer& out) {
  Value enabled;
  bool yes = false;
  // The flag is evaluated in the surrounding scope, before the block's scope opens.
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
  // The previous escaping setting comes back when the block ends, even after a failure.
  frame_->auto_escape = saved;
  return ok;
}

}  // namespace zemlor::template_engine
