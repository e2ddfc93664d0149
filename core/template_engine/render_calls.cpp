/*
 * Evaluates function calls, method calls and macro calls for the renderer, plus the filter and
 * test calls that built-ins make for each element. eval_call and eval_method_call resolve the
 * callee, evaluate the arguments, append any caller block as a keyword named caller, and hand off
 * to call_value or to the environment's unknown_method hook. call_value runs native functions
 * directly and sends macros to call_macro. call_macro checks the arguments, charges the work
 * meter, and switches the shared frame_ to a fresh Frame above locals_. It renders the body to
 * text and then restores frame_, locals_ and call_depth_.
 */
#include "core/template_engine/internal/render_internal.h"

#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/template_engine/internal/builtins.h"

namespace zemlor::template_engine {

namespace {

// A macro's parameters by name, for the keyword arguments of one call:
// compared one by one when the pairs are few, hashed past that, so that a
// macro of a hundred thousand parameters called with as many keywords is
// not compared pairwise. The parser refuses a name given twice.
class ParamIndex {
 public:
  ParamIndex(const std::vector<MacroParam>& params, size_t keywords) : params_(params) {
    // Linear search is kept while parameters times keywords stays small: 10 parameters with 20
    // keywords is 200 pairs, so there is no map; 20 with 20 is 400, so the names are hashed.
    if (params.size() * keywords <= kFewPairs) return;
    hashed_.reserve(params.size());
    for (size_t i = 0; i < params.size(); ++i) hashed_.emplace(params[i].name, i);
  }
  // Where the parameter of that name stands; size() when there is none.
  size_t find(std::string_view name) const {
    if (hashed_.empty()) {
      size_t i = 0;
      while (i < params_.size() && params_[i].name != name) ++i;
      return i;
    }
    auto it = hashed_.find(name);
    return it == hashed_.end() ? size() : it->second;
  }
  size_t size() const { return params_.size(); }

 private:
  static constexpr size_t kFewPairs = 256;
  const std::vector<MacroParam>& params_;
  // Keys view the names inside params_, so the index must not outlive the parameter vector.
  std::unordered_map<std::string_view, size_t> hashed_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Calls

// Attaches the call site to a failed call; an undefined-value error points at
// the first argument that was undefined.
bool Renderer::finish_call(Result<Value>&& result, const Expr* site, std::span<const Expr* const> arg_exprs,
                           std::span<const Value> arg_values, Value& out) {
  if (result) {
    out = std::move(result.value());
    return true;
  }
  // Errors default to the call site's span; only an undefined-value error moves to the first
  // undefined argument, scanning no further than the shorter of the two spans.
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

__attribute__((noinline)) bool Renderer::eval_call(const CallExpr* e, Value& out, const Value* caller) {
  Value callee;
  if (e->callee->kind == ExprKind::Name) {
    const auto* name = static_cast<const NameExpr*>(e->callee);
    const Value* found = find_variable(name);
    // A name that is missing or undefined is not evaluated as an expression; inside a block frame,
    // the name super becomes a parent-block call instead of an error.
    if (!found || found->is_undefined()) {
      if (frame_->block && name->name == "super") return call_super(e, out);
      return fail(ErrorCategory::UnknownFunction, e->callee->span);
    }
    callee = *found;
  } else if (!eval(e->callee, callee)) {
    return false;
  }
  if (callee.is_undefined()) return fail_undefined(e->callee);
  // A marked map goes to call_loop with the raw expression before any arguments are evaluated
  // here.
  if (callee.is_map() && callee.marked()) return call_loop(callee, e, out);
  ArgValues values;
  if (!eval_args(e->args, values)) return false;
  if (caller) values.keywords.push_back(KeywordArg{"caller", *caller});
  return call_value(callee, values.call_args(strict(), meter_), e, out);
}

__attribute__((noinline)) bool Renderer::eval_method_call(const MethodCallExpr* e, Value& out, const Value* caller) {
  // self names the current template's blocks only while no variable called self is in scope.
  if (e->object->kind == ExprKind::Name && static_cast<const NameExpr*>(e->object)->name == "self" &&
      !find_variable(static_cast<const NameExpr*>(e->object)))
    return call_self_block(e, out);
  Value receiver;
  if (!eval(e->object, receiver)) return false;
  ArgValues values;
  if (!eval_args(e->args, values)) return false;
  if (caller) values.keywords.push_back(KeywordArg{"caller", *caller});
  CallArgs args = values.call_args(strict(), meter_);
  if (receiver.is_map()) {
    const Value* attr = receiver.as_map().find(e->method);
    // A callable attribute is tried before the marked-map methods, so a map holding its own
    // callable changed or cycle uses that instead.
    if (attr && attr->is_callable()) return call_value(*attr, args, e, out);
    if (receiver.marked() && e->method == "changed") return loop_changed(receiver, args, e, out);
    if (receiver.marked() && e->method == "cycle") {
      if (args.count() == 0) return fail(ErrorCategory::MissingArgument, e->span, "cycle requires arguments");
      const Value* index0 = receiver.as_map().find("index0");
      // This relies on a marked map carrying index0. For example, index0 5 with three arguments
      // picks args[2], cycling through the arguments.
      out = args[static_cast<size_t>(index0->as_int()) % args.count()];
      return true;
    }
  }
  if (env_->unknown_method) {
    // An empty optional means the hook declines, and the call falls through to UnknownMethod; a
    // returned error gets its span from finish_call.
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
  // A native error is placed at the call site itself, without the undefined-argument search of
  // finish_call.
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
  // The macro holds its module weakly; once the rendering that defined it has released the module,
  // the call fails rather than run against it.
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
  const ParamIndex params(def->params, args.keywords().size());
  // The keyword argument given for each parameter, if any: room only when
  // keywords were given.
  std::vector<const Value*> by_keyword(args.keywords().empty() ? 0 : params.size(), nullptr);
  for (const KeywordArg& kw : args.keywords()) {
    const size_t i = params.find(kw.name);
    // When a keyword is repeated, the first value is kept for binding.
    if (i < params.size() && by_keyword[i] == nullptr) by_keyword[i] = &kw.value;
    // A caller keyword accepted by the macro skips both checks, so a parameter named caller never
    // clashes with it.
    if (def->uses_caller && kw.name == "caller") continue;
    if (i == def->params.size() && !def->uses_kwargs) {
      return fail(ErrorCategory::TooManyArguments, site->span,
                  "macro '" + macro->name + "' takes no keyword argument '" + std::string(kw.name) + "'");
    }
    // A keyword naming a parameter already filled by position is rejected; for example, with two
    // positional arguments, a keyword for the first parameter fails.
    if (i < def->params.size() && i < args.count()) {
      return fail(ErrorCategory::TooManyArguments, site->span,
                  "macro '" + macro->name + "' got multiple values for argument '" + std::string(kw.name) + "'");
    }
  }
  // Binding the arguments is work of its own: a macro of many parameters
  // called in a loop would otherwise bind millions of values for a step each
  // call.
  if (!spend_sized(params.size() + args.keywords().size(), site->span) || !enter_call(site->span)) return false;
  Frame frame;
  frame.tmpl = macro->tmpl;
  frame.module = std::move(module);
  // Locals bound from here on sit above floor and are dropped by the resize after rendering.
  frame.floor = frame.scope = locals_.size();
  frame.in_macro = true;
  frame.auto_escape = macro->auto_escape;
  frame.outer = static_cast<const Frame*>(macro->enclosing);
  frame.search_scopes = frame.outer || frame.module->inherited;
  frame.outer_top = macro->enclosing_top;
  frame.outer_names = name_cache(frame.tmpl.get(), frame.module->sees_context);
  Frame* saved = frame_;
  // frame_ is switched before binding, so defaults are evaluated in the macro's frame, after the
  // earlier parameters are bound.
  frame_ = &frame;
  bool ok = true;
  for (size_t i = 0; i < def->params.size() && ok; ++i) {
    const MacroParam& param = def->params[i];
    Value v;
    // Precedence is position, then keyword, then default; a parameter with none of these is bound
    // to an empty Value. A failing default stops the loop but is still bound before cleanup.
    if (i < args.count()) {
      v = args[i];
    } else if (const Value* kw = by_keyword.empty() ? nullptr : by_keyword[i]) {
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
      // Keywords that name a parameter, or the caller when the macro takes one, are left out of
      // kwargs.
      const bool is_param = (def->uses_caller && kw.name == "caller") || params.find(kw.name) < params.size();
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
  // The restore steps run on failure as well, so an error inside the body leaves frame_, locals_
  // and call_depth_ as they were before the call.
  frame_ = saved;
  locals_.resize(frame.floor);
  --call_depth_;
  if (!ok) return false;
  out = Value::from_text(rendered.view(), frame.auto_escape);
  return true;
}

// A filter or test that a built-in calls for each element (`map`, `select`)
// costs what it would in a template: a step, its input and its result. The
// calling built-in receives the error of a spent budget and passes it on.
Result<Value> Renderer::call_filter(std::string_view name, std::span<const Value> positional,
                                    std::span<const KeywordArg> keywords) {
  // The input is charged before the filter is looked up, so an unknown name still costs its step
  // and input.
  if (auto e = spend_now(1 + (positional.empty() ? 0 : value_steps(positional[0])))) return std::move(*e);
  CallableRef ref = env_->find_filter(name);
  if (!ref.known()) return Error(ErrorCategory::UnknownFilter);
  Result<Value> result = call_ref(ref, CallArgs(positional, keywords, strict(), &meter_));
  // Only a successful result is charged; its size is added after the call.
  if (result) meter_.charge(value_steps(result.value()));
  return result;
}

Result<Value> Renderer::call_test(std::string_view name, std::span<const Value> positional) {
  if (auto e = spend_now(1 + (positional.empty() ? 0 : value_steps(positional[0])))) return std::move(*e);
  CallableRef ref = env_->find_test(name);
  if (!ref.known()) return Error(ErrorCategory::UnknownTest);
  // Unlike call_filter, a test's result is not charged.
  return call_ref(ref, CallArgs(positional, {}, strict(), &meter_));
}

std::optional<Error> Renderer::spend_now(uint64_t steps) {
  // Each charge is capped at kMaxCharge; a negative slice_left after charging means the budget is
  // spent, and the work error is returned instead of failing here.
  meter_.charge(std::min(steps, detail::WorkMeter::kMaxCharge));
  if (meter_.slice_left >= 0) return std::nullopt;
  return work_error();
}

}  // namespace zemlor::template_engine
