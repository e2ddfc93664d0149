/*
 * Handles template inheritance, the rendering of blocks, and the loading of templates for extends,
 * include and import. run_template renders a template's body; when that body ran an extends, it
 * switches the same frame over to the parent and renders again. Each template's block definitions
 * are appended to the module's block chains, so index 0 holds the most derived version and super()
 * steps to the next one. Loading checks a per-renderer cache before the environment's loader and
 * compiler, and charges work for each read and for each compiled byte. Include, import and block
 * rendering each push a new Frame, point frame_ at it, and afterwards restore frame_, the local
 * stack and call_depth_.
 */
#include "core/template_engine/internal/render_internal.h"

namespace zemlor::template_engine {

// ---------------------------------------------------------------------------
// Inheritance

// Runs a template's top level in `frame`, the current frame, and then, for
// as long as one extends another, the parent's in its place. Each parent
// counts as a nested call, which bounds a chain that extends itself.
bool Renderer::run_template(Frame& frame, text::Buffer& out) {
  // Blocks are registered before the body runs, so the block statements in it can find their
  // chain.
  register_blocks(frame);
  bool ok = render_body(frame.tmpl->body, out);
  uint32_t entered = 0;
  // frame.parent is set by an extends in the body just rendered.
  while (ok && frame.parent) {
    if (!enter_call(frame.extends_site->span)) {
      ok = false;
      break;
    }
    ++entered;
    // The module and its variables carry over to the parent, so the child's top-level sets stay
    // visible there.
    frame.module->inherited = true;
    frame.search_scopes = true;
    frame.tmpl = std::move(frame.parent);
    frame.parent = nullptr;
    // Cleared so that the parent writes its own output and may extend another template in turn.
    frame.extended = false;
    frame.auto_escape = frame.tmpl->auto_escape;
    frame.outer_names = name_cache(frame.tmpl.get(), frame.module->sees_context);
    // The locals bound by the previous template's body are dropped.
    locals_.resize(frame.floor);
    frame.scope = frame.floor;
    register_blocks(frame);
    ok = render_body(frame.tmpl->body, out);
  }
  // Each parent raised call_depth_ once in enter_call, and all of those come off together here.
  call_depth_ -= entered;
  return ok;
}

// A template's blocks join the chains of its run after those of the
// templates that extend it.
void Renderer::register_blocks(Frame& frame) {
  // Example: page extends base and both define content. Page runs first, so the chain for content
  // is [page's version, base's version].
  for (const BlockStmt* block : frame.tmpl->blocks)
    frame.module->blocks[block->name].push_back(Module::BlockLayer{block, frame.tmpl});
}

bool Renderer::render_extends(const ExtendsStmt* s) {
  // A second extends in one body is an error, even when it names the same parent.
  if (frame_->extended)
    return fail(ErrorCategory::InvalidOperation, s->span, "the template extends more than one template");
  std::shared_ptr<const CompiledTemplate> parent;
  // The parent is loaded now, but it is rendered only after this body ends, by run_template.
  if (!load_named(s->name, false, parent)) return false;
  frame_->extended = true;
  frame_->parent = std::move(parent);
  frame_->extends_site = s->name;
  return true;
}

// The chain of a block name in the run of the current frame or of a frame
// it looks out to.
const Module::BlockChain* Renderer::find_block(std::string_view name, std::shared_ptr<Module>& module) const {
  // The first frame outward whose module has the name wins, and module is set to that frame's
  // module.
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
  // After an extends, the parent renders this block from the shared chain, so the child writes
  // nothing here.
  if (frame_->extended) return true;  // the parent renders it
  std::shared_ptr<Module> module;
  const Module::BlockChain* chain = find_block(s->name, module);
  if (!chain) return fail(ErrorCategory::UnknownBlock, s->span, "there is no block called '" + std::string(s->name) + "'");
  // Layer 0 is the most derived version. A scoped block also passes the current frame, so the
  // block's body sees the locals around it.
  return render_block_layer(*chain, 0, module, s->scoped ? frame_ : nullptr, s->span, out);
}

// One template's version of a block, in a scope of its own that sees the
// run's variables (and, when scoped, those where the block stands).
bool Renderer::render_block_layer(const Module::BlockChain& chain, size_t layer, const std::shared_ptr<Module>& module,
                                  const Frame* scope, Span site, text::Buffer& out) {
  const Module::BlockLayer& block = chain[layer];
  // Only layer 0 is checked: a required block that is itself the most derived version was never
  // overridden.
  if (layer == 0 && block.def->required) {
    return fail(ErrorCategory::BlockNotRendered, site,
                "required block '" + std::string(block.def->name) + "' is not overridden");
  }
  if (!enter_call(site)) return false;
  Frame frame;
  frame.tmpl = block.tmpl;
  frame.module = module;
  // The block's locals start above everything already bound and are dropped afterwards.
  frame.floor = frame.scope = locals_.size();
  // in_macro sends the block's sets to its own locals instead of into the module variables.
  frame.in_macro = true;
  frame.auto_escape = block.tmpl->auto_escape;
  frame.outer = scope;
  frame.search_scopes = scope || module->inherited;
  frame.outer_top = locals_.size();
  frame.outer_names = name_cache(block.tmpl.get(), module->sees_context);
  // Kept so that super() inside this layer can find the next layer.
  frame.block = &chain;
  frame.block_layer = layer;
  frame.block_scope = scope;
  Frame* saved = frame_;
  frame_ = &frame;
  bool ok = render_body(block.def->body, out);
  frame_ = saved;
  // Restored on success and on failure alike, so a failing block leaves the stack as it found it.
  locals_.resize(frame.floor);
  --call_depth_;
  return ok;
}

// `super()` in a block: the version of the template it extends.
bool Renderer::call_super(const CallExpr* e, Value& out) {
  const Frame& f = *frame_;
  if (!e->args.positional.empty() || !e->args.keywords.empty())
    return fail(ErrorCategory::TooManyArguments, e->span, "super() takes no arguments");
  // Precondition: the current frame renders a block, so block is set.
  const Module::BlockChain& chain = *f.block;
  // Example: in a chain of two at layer 1, 1 + 1 >= 2, so there is no parent version.
  if (f.block_layer + 1 >= chain.size()) {
    return fail(ErrorCategory::UnknownBlock, e->span,
                "there is no parent block called '" + std::string(chain[f.block_layer].def->name) + "'");
  }
  text::Buffer rendered;
  // The parent layer keeps the same block scope, so a scoped block stays scoped through super().
  if (!render_block_layer(chain, f.block_layer + 1, f.module, f.block_scope, e->span, rendered)) return false;
  // The result is returned as a text value instead of being written to out, so the caller decides
  // where it goes.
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
  // Always renders the most derived layer, unscoped, wherever the call stands.
  if (!render_block_layer(*chain, 0, module, nullptr, e->span, rendered)) return false;
  out = Value::from_text(rendered.view(), auto_escape());
  return true;
}

// ---------------------------------------------------------------------------
// Includes and imports

Renderer::Load Renderer::load_template(std::string_view name, const Expr* site,
                                       std::shared_ptr<const CompiledTemplate>& out) {
  // Templates already loaded in this render are reused without charging work again.
  auto cached = loaded_.find(name);
  if (cached != loaded_.end()) {
    out = cached->second;
    return Load::Found;
  }
  // Without a loader, every name is simply not found.
  if (!env_->loader) return Load::NotFound;
  // Each name the loader looks up (found or not) is a file read.
  if (!spend(kFileReadSteps, site->span)) return Load::Failed;
  Result<std::optional<std::string>> loaded = env_->loader(name);
  if (!loaded) {
    fail_error(std::move(loaded.error()), site->span);
    return Load::Failed;
  }
  // A missing name is not cached, so looking it up again reads and charges again.
  if (!loaded.value()) return Load::NotFound;
  // Compiling is charged by source size before it starts.
  if (!spend(loaded.value()->size() * kCompileStepsPerByte, site->span)) return Load::Failed;
  CompileOptions compiling;
  // The compile uses the render's stop check.
  compiling.should_stop = options_.should_stop;
  // loaded_bytes_ passes the number of bytes loaded so far in this render to the compile.
  Result<std::shared_ptr<const CompiledTemplate>> compiled =
      detail::compile_template(*env_, *loaded.value(), name, compiling, loaded_bytes_);
  if (!compiled) {
    // A compile error is kept as the compiler placed it; it is not moved to the include site.
    error_ = std::move(compiled.error());
    return Load::Failed;
  }
  loaded_bytes_ += compiled.value()->bytes;
  out = compiled.value();
  // Stored under its name; only templates that compile are cached.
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
  // A list offers names in order, and the first one that loads is used.
  if (name.is_list()) {
    candidates = name.as_list();
  } else {
    candidates.push_back(name);
  }
  std::string tried;
  for (const Value& candidate : candidates) {
    // An undefined or non-string candidate ends the search, even if a later name would load.
    if (candidate.is_undefined()) return fail_undefined(name_expr);
    if (!candidate.is_string()) {
      return fail(ErrorCategory::InvalidOperation, name_expr->span,
                  std::string("a template name must be a string, not ") + value_kind_name(candidate));
    }
    Load status = load_template(candidate.as_string(), name_expr, out);
    // A failed load (a loader error, an exhausted budget or a bad compile) stops at once instead
    // of trying the next name.
    if (status == Load::Failed) return false;
    if (status == Load::Found) return true;
    if (!tried.empty()) tried += ", ";
    tried += "'" + std::string(candidate.as_string()) + "'";
  }
  if (ignore_missing) return true;
  if (candidates.empty()) return fail(ErrorCategory::TemplateNotFound, name_expr->span, "no template name given");
  // Example: ['a.html', 'b.html'] with neither found gives "none of the templates 'a.html',
  // 'b.html' not found".
  return fail(ErrorCategory::TemplateNotFound, name_expr->span,
              (candidates.size() == 1 ? "template " : "none of the templates ") + tried + " not found");
}

bool Renderer::enter_call(Span site) {
  // Each successful entry must be matched by the caller decrementing call_depth_ once the nested
  // run ends.
  if (call_depth_ < env_->recursion_limit) {
    if (!spend(kCallSteps, site)) return false;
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
  // Reached with no template only when ignore_missing allowed it.
  if (!tmpl) return true;
  if (!enter_call(s->name->span)) return false;
  auto module = std::make_shared<Module>();
  // The included template sees the context only if the include asks for it and the current module
  // sees it too.
  module->sees_context = s->with_context && frame_->module->sees_context;
  modules_.push_back(module);
  Frame frame;
  frame.tmpl = tmpl;
  frame.module = module;
  frame.floor = frame.scope = locals_.size();
  // With context, the included template's names also fall back to the including frame's locals.
  frame.outer = s->with_context ? frame_ : nullptr;
  frame.search_scopes = frame.outer != nullptr;
  frame.outer_top = frame.floor;
  frame.auto_escape = tmpl->auto_escape;
  frame.outer_names = name_cache(tmpl.get(), module->sees_context);
  Frame* saved = frame_;
  frame_ = &frame;
  // Runs through run_template, so the included template may itself extend another.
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
  // A module frame has no outer frame, so an imported template sees none of the importer's locals
  // and at most the context.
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
  // The output goes into a throwaway buffer; only the module's variables and macros are kept.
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
  // Names that start with an underscore stay private.
  for (const auto& [key, value] : module->vars)
    if (!key.as_string().starts_with('_')) exports.insert(key, value);
  // The alias is assigned like a set, so at top level it becomes a module variable.
  assign(s->alias, Value::map(std::move(exports)));
  return true;
}

bool Renderer::render_from_import(const FromImportStmt* s) {
  std::shared_ptr<const CompiledTemplate> tmpl;
  std::shared_ptr<Module> module;
  if (!load_named(s->name, false, tmpl) || !run_module(tmpl, s->name, s->with_context, module))
    return false;
  for (const ImportedName& imported : s->names) {
    // A name starting with an underscore is treated as missing and gives the same does-not-export
    // error.
    const Value* v = imported.name.starts_with('_') ? nullptr : module->vars.find(imported.name);
    if (!v) {
      return fail(ErrorCategory::InvalidOperation, imported.span,
                  "template '" + tmpl->name + "' does not export '" + std::string(imported.name) + "'");
    }
    // Each imported value is copied under its alias.
    assign(imported.alias, *v);
  }
  return true;
}

}  // namespace zemlor::template_engine
