// Environment settings, compiling, and the Template entry point.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "core/template_engine/internal/builtins.h"
#include "core/template_engine/internal/compiled.h"
#include "core/template_engine/internal/lexer.h"
#include "core/template_engine/internal/parser.h"
#include "core/template_engine/internal/render.h"
#include "core/template_engine/template_engine.h"

namespace zemlor::template_engine {

using detail::CompiledTemplate;
using detail::EnvironmentState;

// ---------------------------------------------------------------------------
// Compiling

Result<std::shared_ptr<const CompiledTemplate>> detail::compile_template(
    const EnvironmentState& env, std::string_view source, std::string_view name,
    const CompileOptions& options, std::optional<size_t> loaded_bytes) {
  // Spans are 32-bit offsets.
  if (source.size() >= UINT32_MAX) {
    // The error carries the template's name but no line, since nothing has been parsed yet.
    Error error(ErrorCategory::InvalidOperation, "template source is too large");
    error.template_name = std::string(name);
    return error;
  }
  auto tmpl = std::make_shared<CompiledTemplate>();
  tmpl->name = std::string(name);
  // The compiled template owns its copy of the source, so spans and views into it outlive the
  // caller's text.
  tmpl->source = std::string(source);
  // Escaping is fixed at compile time from the state and the name. A later set_auto_escape does
  // not change this template.
  tmpl->auto_escape = env.auto_escape == AutoEscape::Html ||
                      (env.auto_escape == AutoEscape::ByName && Environment::name_auto_escapes(name));
  std::string_view text = tmpl->source;
  size_t length = text.size();
  if (!env.keep_trailing_newline) {
    // A final line break never reaches the output.
    if (length > 0 && text[length - 1] == '\n') --length;
    // Only the length handed to the parser shrinks; tmpl->source keeps every byte. "a\r\n" ends
    // with length 1, and a text ending in a lone "\r" also loses it.
    if (length > 0 && text[length - 1] == '\r') --length;
  }
  // About a node in four bytes of text dense with tags; a long text grows
  // its arena as it goes.
  tmpl->arena.reserve(std::min<size_t>(length / 4, 4096) + 8);
  Error error;
  if (!parse_template(text, length, env, options, loaded_bytes, *tmpl, error)) {
    error.template_name = std::string(name);
    // The line is counted in the text the parser saw, from the start of the error's span.
    if (error.span) error.line = line_of(text, error.span->start);
    return error;
  }
  return std::shared_ptr<const CompiledTemplate>(std::move(tmpl));
}

// ---------------------------------------------------------------------------
// Filter and test names

CallableRef EnvironmentState::find_filter(std::string_view name) const {
  CallableRef ref;
  // Custom filters come first, then the table given to set_filter_table, then the built-ins. A
  // custom filter with a built-in's name therefore hides it. Only built-ins get subject and items
  // hooks, and an unknown name leaves every field empty.
  if (auto it = filters.find(name); it != filters.end()) {
    ref.custom = &it->second;
  } else if (const NamedFunction* entry = zemlor::text::find_by_name(filter_table, name)) {
    ref.plain = entry->fn;
  } else if ((ref.builtin = find_builtin_filter(name))) {
    ref.subject = find_subject_filter(name);
    ref.items = find_items_filter(name);
  }
  return ref;
}

CallableRef EnvironmentState::find_test(std::string_view name) const {
  CallableRef ref;
  // Tests are looked up only among the built-ins.
  ref.builtin = find_builtin_test(name);
  return ref;
}

// ---------------------------------------------------------------------------
// Environment

Environment::Environment() : state_(std::make_shared<EnvironmentState>()) {}

// Copies share one state; mutable_state gives a copy its own state on its first change.
Environment::Environment(const Environment&) = default;
Environment::Environment(Environment&&) noexcept = default;
Environment& Environment::operator=(const Environment&) = default;
Environment& Environment::operator=(Environment&&) noexcept = default;
Environment::~Environment() = default;

// Templates compiled earlier keep the state they were compiled with: a
// shared state is copied before it changes.
EnvironmentState& Environment::mutable_state() {
  // A moved-from environment has a null state; its first setter starts from a default state.
  if (!state_) {
    state_ = std::make_shared<EnvironmentState>();
  } else if (state_.use_count() > 1) {
    // The state is shared with other copies or with compiled Templates, so it is copied before
    // being written, and their settings stay as they were.
    state_ = std::make_shared<EnvironmentState>(*state_);
  }
  return *state_;
}

void Environment::set_undefined_behavior(UndefinedBehavior behavior) {
  mutable_state().undefined = behavior;
}
void Environment::set_auto_escape(AutoEscape mode) { mutable_state().auto_escape = mode; }
void Environment::set_keep_trailing_newline(bool keep) { mutable_state().keep_trailing_newline = keep; }
void Environment::set_recursion_limit(uint32_t limit) { mutable_state().recursion_limit = limit; }

// Empty functions would throw when called; they answer as unknown instead.
void Environment::add_filter(std::string name, Function filter) {
  if (!filter) filter = [](const CallArgs&) -> Result<Value> { return Error(ErrorCategory::UnknownFilter); };
  mutable_state().filters.insert_or_assign(std::move(name), std::move(filter));
}

void Environment::set_filter_table(std::span<const NamedFunction> table) {
  // A std::span does not own the table, so the table must outlive this environment and every
  // template compiled with it.
  mutable_state().filter_table = table;
}

void Environment::add_global(std::string name, Value value) {
  mutable_state().globals.insert(std::string_view(name), std::move(value));
}

void Environment::add_function(std::string name, Function fn) {
  // The function value is built from `name` before the next line moves that string away.
  Value callable = Value::function(name, std::move(fn));
  add_global(std::move(name), std::move(callable));
}

void Environment::set_loader(Loader loader) { mutable_state().loader = std::move(loader); }

void Environment::set_unknown_method_callback(MethodCallback callback) {
  mutable_state().unknown_method = std::move(callback);
}

Result<Template> Environment::compile(std::string_view source, std::string_view name,
                                      const CompileOptions& options) const {
  std::shared_ptr<const EnvironmentState> state = state_;
  // Compiling on a moved-from environment uses a fresh default state.
  if (!state) state = Environment().state_;
  Result<std::shared_ptr<const CompiledTemplate>> compiled =
      detail::compile_template(*state, source, name, options);
  if (!compiled) return std::move(compiled.error());
  // The Template holds the state it was compiled with, so later setters on this environment copy
  // the state rather than change it.
  return Template(std::move(state), std::move(compiled.value()));
}

bool Environment::name_auto_escapes(std::string_view name) {
  // Only the first matching suffix is removed, and the match is case-sensitive. "page.html.j2"
  // becomes "page.html", whose last part is "html", giving true. "x.jinja" becomes "x", which has
  // no dot and gives false. "INDEX.HTML" also gives false.
  for (std::string_view suffix : {".j2", ".jinja2", ".jinja"}) {
    if (name.ends_with(suffix)) {
      name.remove_suffix(suffix.size());
      break;
    }
  }
  size_t dot = name.rfind('.');
  std::string_view last = dot == std::string_view::npos ? name : name.substr(dot + 1);
  return last == "html" || last == "htm" || last == "xml";
}

// ---------------------------------------------------------------------------
// Call arguments

const Value* CallArgs::keyword(std::string_view name) const {
  for (const KeywordArg& kw : keywords_)
    if (kw.name == name) return &kw.value;
  return nullptr;
}

void CallArgs::charge_steps(uint64_t steps) const {
  // Nothing is charged without a meter, and one charge never exceeds WorkMeter::kMaxCharge.
  if (meter_) meter_->charge(std::min(steps, detail::WorkMeter::kMaxCharge));
}

// This uses integer division, so a call charged fewer than kBytesPerStep bytes costs no steps.
void CallArgs::charge_bytes(uint64_t bytes) const { charge_steps(bytes / kBytesPerStep); }

const KeywordArg* CallArgs::unexpected_keyword(std::initializer_list<std::string_view> allowed) const {
  for (const KeywordArg& kw : keywords_)
    if (std::find(allowed.begin(), allowed.end(), kw.name) == allowed.end()) return &kw;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Template

Result<std::string> Template::render(const Value& context, const RenderOptions& options) const {
  // Each render builds its own Renderer from the state captured at compile time.
  Renderer renderer(env_, context, options);
  return renderer.render(compiled_);
}

const std::string& Template::name() const { return compiled_->name; }

std::string_view Template::source() const { return compiled_->source; }

}  // namespace zemlor::template_engine
