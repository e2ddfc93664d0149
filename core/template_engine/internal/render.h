// The renderer: walks a compiled template's tree, appending to one output
// text. One Renderer serves one render call and owns everything that call
// makes (variable scopes, the templates it loads, the modules of imports),
// so renders share nothing but the read-only environment and context.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/template_engine/internal/builtins.h"
#include "core/template_engine/internal/compiled.h"
#include "core/template_engine/internal/engine_text.h"
#include "core/template_engine/internal/template_tree.h"
#include "core/template_engine/internal/value_internal.h"
#include "core/template_engine/template_engine.h"

namespace zemlor::template_engine {

// The top-level variables of one run of a template (the main template, an
// include or an import): its `set`s, macros and imports.
struct Module {
  ValueMap vars;
  bool sees_context = true;  // free names fall back to the render context
  bool inherited = false;    // templates of an inheritance chain share it
  // The blocks of the run by name: the most derived template's first, then
  // those of each template it extends in turn.
  struct BlockLayer {
    const BlockStmt* def;
    std::shared_ptr<const detail::CompiledTemplate> tmpl;
  };
  using BlockChain = std::vector<BlockLayer>;
  std::unordered_map<std::string_view, BlockChain> blocks;
};

namespace detail {
// The steps left in the current slice of a render's work budget, which its
// calls charge (CallArgs) and the renderer settles once they run out.
struct WorkMeter {
  int64_t slice_left = 0;
  // A charge must stay far below what the count can hold: the renderer's
  // own are sizes of values, the calls' are cut to kMaxCharge.
  void charge(uint64_t steps) { slice_left -= static_cast<int64_t>(steps); }
  static constexpr uint64_t kMaxCharge = uint64_t{1} << 40;
};
}  // namespace detail

// The work of handling a value whole: a text's bytes, a list's or a map's
// entries. Scalars and the short texts a handle holds itself cost nothing.
__attribute__((always_inline)) inline uint64_t value_steps(const Value& v) {
  const detail::HeapObject* heap = v.heap();
  if (!heap) return 0;
  switch (v.kind()) {
    case Value::Kind::String: return static_cast<const detail::StringObject*>(heap)->size / kBytesPerStep;
    case Value::Kind::List: return static_cast<const detail::ListObject*>(heap)->items.size();
    case Value::Kind::Map: return static_cast<const detail::MapObject*>(heap)->map.size();
    default: return 0;
  }
}

class Renderer {
 public:
  Renderer(std::shared_ptr<const detail::EnvironmentState> env, const Value& context,
           const RenderOptions& options);
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
  ~Renderer();

  Result<std::string> render(const std::shared_ptr<const detail::CompiledTemplate>& tmpl);

  // For the built-in filters and tests.
  bool strict() const { return env_->undefined == UndefinedBehavior::Strict; }
  bool auto_escape() const;
  Result<Value> call_filter(std::string_view name, std::span<const Value> positional,
                            std::span<const KeywordArg> keywords);
  Result<Value> call_test(std::string_view name, std::span<const Value> positional);
  bool has_filter(std::string_view name) const { return env_->find_filter(name).known(); }
  // Attribute or item access along a dotted path ("a.b.0"), as `map` and
  // `sort` take it.
  Value get_path(const Value& v, std::string_view path) const;
  // Draws steps from the render's work budget: false (an error then) once
  // it is spent or the caller asked the render to stop. Between the checks,
  // every few thousand steps, it is one subtraction.
  bool spend(uint64_t steps, Span span) {
    meter_.charge(steps);
    if (meter_.slice_left >= 0) [[likely]]
      return true;
    return settle_work(span);
  }
  // The same for the built-ins that work on every item of a value, before
  // they start: the error (without a place) once the budget is spent.
  std::optional<Error> spend_now(uint64_t steps);

 private:
  struct Frame;
  struct ArgValues;
  struct Binding {
    std::string_view name;
    size_t hash;  // ValueMap::hash_text(name)
    Value value;
  };

  // ---- statements
  bool render_body(const Body& body, text::Buffer& out);
  bool render_stmt(const Stmt* s, text::Buffer& out);
  bool render_if(const IfStmt* s, text::Buffer& out);
  bool render_for(const ForStmt* s, text::Buffer& out);
  bool render_loop(const ForStmt* s, const Value& iterable, const Expr* site, int64_t depth, text::Buffer& out);
  bool render_loop_items(const ForStmt* s, const std::vector<Value>& items, int64_t depth, text::Buffer& out);
  bool call_loop(const Value& loop, const CallExpr* e, Value& out);
  bool loop_changed(const Value& loop, const CallArgs& args, const Expr* site, Value& out);
  bool render_with(const WithStmt* s, text::Buffer& out);
  bool render_include(const IncludeStmt* s, text::Buffer& out);
  bool render_import(const ImportStmt* s);
  bool render_from_import(const FromImportStmt* s);
  bool define_macro(const MacroStmt* s);
  bool render_filter_block(const FilterBlockStmt* s, text::Buffer& out);
  bool render_call_block(const CallBlockStmt* s, text::Buffer& out);
  bool render_autoescape(const AutoescapeStmt* s, text::Buffer& out);

  // ---- inheritance
  bool run_template(Frame& frame, text::Buffer& out);
  void register_blocks(Frame& frame);
  bool render_extends(const ExtendsStmt* s);
  const Module::BlockChain* find_block(std::string_view name, std::shared_ptr<Module>& module) const;
  bool render_block(const BlockStmt* s, text::Buffer& out);
  bool render_block_layer(const Module::BlockChain& chain, size_t layer, const std::shared_ptr<Module>& module,
                          const Frame* scope, Span site, text::Buffer& out);
  bool call_super(const CallExpr* e, Value& out);
  bool call_self_block(const MethodCallExpr* e, Value& out);
  bool emit(const Value& v, const Expr* e, text::Buffer& out);

  // ---- expressions
  inline bool eval(const Expr* e, Value& out);
  bool eval_compound(const Expr* e, Value& out);
  bool eval_attr(const Expr* e, Value& out);
  bool eval_logical(const BinaryExpr* e, Value& out);
  bool eval_cond(const CondExpr* e, Value& out);
  inline const Value* eval_ref(const Expr* e, Value& tmp);
  const Value* eval_ref_compound(const Expr* e, Value& tmp);
  const Value* keep_only(const Value* found, Value& tmp);
  bool eval_item(const ItemExpr* e, Value& out);
  bool eval_slice(const SliceExpr* e, Value& out);
  // `caller`, when given, is passed as the keyword argument of that name.
  bool eval_call(const CallExpr* e, Value& out, const Value* caller = nullptr);
  bool eval_method_call(const MethodCallExpr* e, Value& out, const Value* caller = nullptr);
  bool eval_filter(const FilterExpr* e, Value& out);
  bool eval_subject_filter(const FilterExpr* e, Value& out);
  bool eval_subject_filter_args(const FilterExpr* e, Value& out);
  bool eval_items_filter(const FilterExpr* e, ArgValues& values, Value& out);
  bool eval_test(const FilterExpr* e, Value& out);
  bool eval_unary(const UnaryExpr* e, Value& out);
  bool eval_binary(const BinaryExpr* e, Value& out);
  bool apply_binary(const BinaryExpr* e, const Value& a, const Value& b, Value& out);
  bool apply_binary_to(const BinaryExpr* e, Value& left, const Value& right);
  bool eval_compare(const CompareExpr* e, Value& out);
  bool eval_concat(const ListExpr* e, Value& out);
  bool eval_list(const ListExpr* e, Value& out);
  bool eval_args(const Args& args, ArgValues& values);
  bool eval_dict(const DictExpr* e, Value& out);
  bool truth(const Value& v, const Expr* e, bool& result);
  bool text_of(const Value& v, const Expr* e, std::string& out);

  // ---- calls
  // A filter or test the environment knows.
  Result<Value> call_ref(const CallableRef& ref, const CallArgs& args) {
    if (ref.custom) return (*ref.custom)(args);
    if (ref.plain) return ref.plain(args);
    return ref.builtin(*this, args);
  }
  bool call_value(const Value& callee, const CallArgs& args, const Expr* site, Value& out);
  bool call_macro(const detail::MacroCallable* macro, const CallArgs& args, const Expr* site, Value& out);
  bool finish_call(Result<Value>&& result, const Expr* site, std::span<const Expr* const> arg_exprs,
                   std::span<const Value> arg_values, Value& out);

  // ---- variables
  inline const Value* find_variable(const NameExpr* n);
  const Value* find_in_scopes(const NameExpr* n);
  inline const Value* find_outside_scopes(const NameExpr* n);
  const Value* find_builtin_global(std::string_view name);
  const Value** name_cache(const detail::CompiledTemplate* tmpl, bool sees_context);
  void assign(std::string_view name, Value value);
  void bind(std::string_view name, Value value) {
    locals_.push_back(Binding{name, ValueMap::hash_text(name), std::move(value)});
  }
  bool assign_target(const Expr* target, Value value);
  bool unpack(const Expr* target, const Value& value, std::vector<Value>& parts);

  // ---- loading
  enum class Load { Found, NotFound, Failed };
  Load load_template(std::string_view name, const Expr* site, std::shared_ptr<const detail::CompiledTemplate>& out);
  bool load_named(const Expr* name_expr, bool ignore_missing,
                  std::shared_ptr<const detail::CompiledTemplate>& out);
  bool run_module(const std::shared_ptr<const detail::CompiledTemplate>& tmpl, const Expr* site,
                  bool with_context, std::shared_ptr<Module>& module);
  bool enter_call(Span site);

  // ---- errors
  bool fail(ErrorCategory category, Span span, std::optional<std::string> detail = std::nullopt);
  bool fail_undefined(const Expr* e) { return fail(ErrorCategory::UndefinedValue, e->span); }
  bool fail_error(Error error, Span span);
  // Whether the render has come too close to the end of its thread's stack
  // (an error then).
  bool stack_exhausted(Span span) {
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < stack_limit_ && fail_stack(span);
  }
  bool fail_stack(Span span);
  // Whether `out` has grown past the largest text a render may make (an
  // error then).
  bool text_too_large(const text::Buffer& out, Span span);
  // The same for the value a filter, function or method returns: a filter
  // applied on every pass of a loop (a replace that doubles its text) meets
  // the bound that joins meet. Making the value is work of its size, charged
  // with `more` steps of the call.
  __attribute__((always_inline)) bool call_result_fits(const Value& v, uint64_t more, Span span) {
    uint64_t steps = value_steps(v) + more;
    if (steps <= kCoveredSteps) [[likely]]
      return true;
    return large_call_result_fits(v, steps, span);
  }
  bool large_call_result_fits(const Value& v, uint64_t steps, Span span);
  // The steps of handling values of some size: a few are covered by the
  // step of the node at work, more are drawn from the budget.
  static constexpr uint64_t kCoveredSteps = 8;
  bool spend_sized(uint64_t steps, Span span) { return steps <= kCoveredSteps || spend(steps, span); }
  // A spent slice of the work budget: the next one, or the error (without
  // a place) when the budget is spent or the caller asks to stop.
  std::optional<Error> work_error();
  bool settle_work(Span span);

  std::shared_ptr<const detail::EnvironmentState> env_;
  Value context_;
  const ValueMap* context_map_ = nullptr;
  std::vector<Binding> locals_;
  Frame* frame_ = nullptr;
  uint32_t call_depth_ = 0;
  const RenderOptions& options_;
  detail::WorkMeter meter_;
  uint64_t work_left_ = 0;  // the budget beyond the current slice
  // The loops running now, innermost last: what `loop(items)` and
  // `loop.changed()` act on, found by the id a loop object carries.
  struct ActiveLoop {
    int64_t id;
    const ForStmt* stmt;
    int64_t depth;
    std::optional<Value> last_changed;  // the arguments of the last loop.changed()
  };
  std::vector<ActiveLoop> active_loops_;
  int64_t next_loop_id_ = 0;
  uintptr_t stack_limit_ = 0;
  Error error_;
  zemlor::text::TextTable<std::shared_ptr<const detail::CompiledTemplate>> loaded_;
  size_t loaded_bytes_ = 0;  // what the templates in loaded_ take: they share one size limit
  std::vector<std::shared_ptr<Module>> modules_;
  // The namespaces this render assigned attributes of. A namespace is the
  // one value changed after it is built, so every cycle of references
  // (`set ns.self = ns`) runs through one of them; none outlives its render,
  // which empties them when it ends and so frees the cycles.
  std::vector<Value> assigned_namespaces_;
  // Per template (and whether it sees the context): what each name
  // expression found in the context or the globals, which a render never
  // changes.
  std::map<std::pair<const detail::CompiledTemplate*, bool>, std::vector<const Value*>> name_caches_;
  // The cache of the first run of a template with few names (the main
  // template of a short render), which needs no allocation.
  std::array<const Value*, 16> first_names_{};
  bool first_names_taken_ = false;
  // The callables of the built-in globals this render has looked up.
  std::array<Value, kBuiltinGlobalCount> builtin_globals_;
};

}  // namespace zemlor::template_engine
