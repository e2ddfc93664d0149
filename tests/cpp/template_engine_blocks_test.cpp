// Rendering the statements that take a body from elsewhere: call blocks with
// `caller`, template inheritance (extends, block, super, self), the
// autoescape tag, and recursive loops with the loop helpers.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/template_engine/template_engine.h"
#include "tests/cpp/template_engine_rendering.h"

namespace zemlor::template_engine {
namespace {

using testing::Rendered;

using Sources = std::map<std::string, std::string, std::less<>>;

// Builds an environment whose loader serves only the given sources. The lambda captures the map by
// value, so it outlives the argument. A name starting with "refused" fails before any lookup, even
// if the map holds that name. Any other name not in the map yields an empty optional, which the
// engine reports as TemplateNotFound.
Environment with_templates(Sources sources) {
  Environment env;
  env.set_loader([sources](std::string_view name) -> Result<std::optional<std::string>> {
    if (name.starts_with("refused")) return Error(ErrorCategory::IncludeNotRendered, "refused " + std::string(name));
    auto it = sources.find(name);
    // An empty optional is not an error by itself. This is what lets `extends ['absent', 'base']`
    // fall through to the next name in the list.
    if (it == sources.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  });
  return env;
}

// Builds a fresh context for each render. `users` holds bob (30) and al (25), so the age tests
// split on 26. `items` is deliberately unsorted as 3, 1, 2, so outputs show iteration order.
// `html` is a raw "<b>" for the escaping tests.
Value context() {
  ValueMap bob, al, ctx;
  bob.insert("name", Value::string("bob"));
  bob.insert("age", Value::integer(30));
  al.insert("name", Value::string("al"));
  al.insert("age", Value::integer(25));
  ctx.insert("users", Value::list({Value::map(bob), Value::map(al)}));
  ctx.insert("items", Value::list({Value::integer(3), Value::integer(1), Value::integer(2)}));
  ctx.insert("html", Value::string("<b>"));
  return Value::map(std::move(ctx));
}

// Renders with a new context each time. The default environment has no templates to load. The name
// defaults to "main", which is the template name that expect_errors compares against.
Rendered run(std::string_view source, const Environment& env = Environment(), std::string_view name = "main") {
  return testing::run(source, context(), env, name);
}

// Slices the source by the error's half-open span [start, end), so the result is exactly the text
// the error points at. It returns a marker string when the error carries no span, so the
// comparison fails visibly instead of crashing.
std::string span_text(std::string_view source, const Error& e) {
  if (!e.span) return "<no span>";
  return std::string(source.substr(e.span->start, e.span->end - e.span->start));
}

struct OutputCase {
  const char* source;
  const char* output;
};

// Uses EXPECT rather than ASSERT, so every case runs and each failing one is reported. The
// render's error message is attached to explain an unexpected failure.
void expect_outputs(std::initializer_list<OutputCase> cases, const Environment& env = Environment()) {
  for (const OutputCase& c : cases) {
    Rendered r = run(c.source, env);
    EXPECT_TRUE(r.ok) << c.source << ": " << r.error.message();
    EXPECT_EQ(r.text, c.output) << c.source;
  }
}

struct ErrorCase {
  const char* source;
  ErrorCategory category;
  const char* span;             // the source text the error points at
  const char* template_name;    // where it happened
};

// ASSERT_FALSE returns from this helper at the first case that renders successfully, so any cases
// after it in the list are skipped.
void expect_errors(std::initializer_list<ErrorCase> cases, const Environment& env = Environment()) {
  for (const ErrorCase& c : cases) {
    Rendered r = run(c.source, env);
    ASSERT_FALSE(r.ok) << c.source;
    EXPECT_EQ(r.error.category, c.category) << c.source << ": " << r.error.message();
    EXPECT_EQ(r.error.template_name, c.template_name) << c.source;
    // Span offsets refer to the source of the template that failed. They can only be sliced from
    // `c.source` when that template is "main". Cases raised in loaded templates therefore give an
    // empty span that is never checked.
    if (r.error.template_name == "main") {
      EXPECT_EQ(span_text(c.source, r.error), c.span) << c.source;
    }
  }
}

// ---------------------------------------------------------------------------
// Call blocks

TEST(TemplateCallBlocks, CallerRendersTheBodyWhereTheMacroAsks) {
  // `box` reads `caller`, so it accepts a call block. It is reached both through `import ... as`
  // and through `from ... import`.
  Environment env = with_templates({{"lib", "{% macro box(title) %}[{{ title }}|{{ caller() }}]{% endmacro %}"}});
  // In the loop case, `x` is the macro's argument `i`, `y` is the literal 2, and `i` is read
  // directly from the call site. With items 3, 1, 2 this gives "[3-2-3][1-2-1][2-2-2]".
  expect_outputs(
      {
          {"{% macro m() %}<{{ caller() }}>{% endmacro %}{% call m() %}body{% endcall %}", "<body>"},
          // The body sees the call site's variables, loop variables included.
          {"{% macro m(a) %}[{{ caller(a, 2) }}]{% endmacro %}"
           "{% for i in items %}{% call(x, y) m(i) %}{{ x }}-{{ y }}-{{ i }}{% endcall %}{% endfor %}",
           "[3-2-3][1-2-1][2-2-2]"},
          {"{% macro list(xs) %}<ul>{% for x in xs %}<li>{{ caller(x) }}</li>{% endfor %}</ul>{% endmacro %}"
           "{% call(u) list(users) %}{{ u.name }}:{{ u.age }}{% endcall %}",
           "<ul><li>bob:30</li><li>al:25</li></ul>"},
          // Caller parameters take defaults; a `set` in the body stays in it.
          {"{% macro m() %}{{ caller(1) }}{% endmacro %}{% call(a, b=5) m() %}{{ a }}{{ b }}{% endcall %}", "15"},
          {"{% macro m() %}[{{ caller() }}]{% endmacro %}{% call m() %}{% set q = 1 %}{{ q }}{% endcall %}"
           "{{ q is defined }}",
           "[1]false"},
          // Nested call blocks, and macros reached through an import.
          {"{% macro outer() %}<{{ caller() }}>{% endmacro %}{% macro inner() %}({{ caller() }}){% endmacro %}"
           "{% call outer() %}{% call inner() %}z{% endcall %}{% endcall %}",
           "<(z)>"},
          {"{% import 'lib' as lib %}{% call lib.box('t') %}inner{% endcall %}", "[t|inner]"},
          {"{% from 'lib' import box %}{% set v = 7 %}{% call box('t') %}{{ v }}{% endcall %}", "[t|7]"},
      },
      env);
}

// Each case pins the span to the construct at fault: the macro call, the `caller(...)` call, or
// the unbound parameter.
TEST(TemplateCallBlocks, Errors) {
  expect_errors({
      // A macro that never reads `caller` does not take it.
      {"{% macro m() %}x{% endmacro %}{% call m() %}y{% endcall %}", ErrorCategory::TooManyArguments, "m()",
       "main"},
      {"{% macro m() %}{{ caller(1, 2) }}{% endmacro %}{% call(x) m() %}{% endcall %}",
       ErrorCategory::TooManyArguments, "caller(1, 2)", "main"},
      {"{% macro m() %}{{ caller() }}{% endmacro %}{% call(x) m() %}{{ x }}{% endcall %}",
       ErrorCategory::UndefinedValue, "x", "main"},
      // Called outside a call block, the macro has no caller.
      {"{% macro m() %}{{ caller() }}{% endmacro %}{{ m() }}", ErrorCategory::UnknownFunction, "caller", "main"},
      // A caller kept past its call block cannot run.
      {"{% set ns = namespace() %}{% macro m() %}{% set ns.c = caller %}{% endmacro %}"
       "{% call m() %}x{% endcall %}{{ ns.c() }}",
       ErrorCategory::InvalidOperation, "ns.c()", "main"},
  });
}

// ---------------------------------------------------------------------------
// Inheritance

TEST(TemplateInheritance, BlocksOverrideTheirParents) {
  // `middle` extends `one`, so a child of `middle` forms a three-level chain for super(). `sets`
  // tests whether a `set` inside an overriding block leaks back into the parent. `calls` uses a
  // macro that only the child defines.
  Environment env = with_templates({
      {"base", "<{% block a %}base{% endblock %}>"},
      {"nested", "{% block outer %}<{% block inner %}i{% endblock %}>{% endblock %}"},
      {"middle", "{% extends 'one' %}{% block a %}2{{ super() }}{% endblock %}"},
      {"one", "{% block a %}1{% endblock %}"},
      {"two", "{% block a %}A{% endblock %}{% block c %}c{% endblock %}"},
      {"vars", "{{ x }}{{ y }}{% block a %}{{ x }}{{ y }}{% endblock %}"},
      {"sets", "{% set v = 'pv' %}{% block a %}{% endblock %}{{ z is defined }}"},
      {"loop", "{% for i in items %}{% block a scoped %}{{ i }}{% endblock %}{% endfor %}"},
      {"calls", "{{ m() }}"},
      {"child", "{% extends 'base' %}{% block a %}C{% endblock %}"},
      {"required", "{% block a required %}{% endblock %}"},
  });
  // In "pre5656", only "pre" before `extends` survives, and the parent `vars` prints x=5 and y=6
  // twice. The dropped output includes an undefined name that raises no error. In "<33><11><22>",
  // each iteration renders the child's `<i` followed by super(), which prints `i` again.
  expect_outputs(
      {
          {"{% extends 'base' %}{% block a %}child {{ super() }}{% endblock %}", "<child base>"},
          {"{% extends 'two' %}{% block a %}[{{ self.c() }}]{% endblock %}{% block c %}C{% endblock %}", "[C]C"},
          // A nested block is overridden on its own.
          {"{% extends 'nested' %}{% block inner %}I{{ super() }}{% endblock %}", "<Ii>"},
          // super() climbs one level at a time through a chain of parents.
          {"{% extends 'middle' %}{% block a %}3{{ super() }}{% endblock %}", "321"},
          // Top-level variables of the child reach the parent and its blocks.
          {"{% set x = 1 %}{% extends 'vars' %}{% set y = 2 %}", "1212"},
          {"{% extends 'sets' %}{% block a %}{{ v }}{% set z = 4 %}{{ z }}{% endblock %}", "pv4false"},
          {"{% extends 'calls' %}{% macro m() %}M{% endmacro %}", "M"},
          // Output of the child after `extends` is dropped; its statements
          // still run, and an include still renders where it stands.
          {"pre{% extends 'vars' %}{% set x = 5 %}{% set y = 6 %}post{{ nope }}{% filter upper %}f{% endfilter %}"
           "{% for i in items %}{{ i }}{% endfor %}",
           "pre5656"},
          {"{% extends 'base' %}{% include 'one' %}", "1<base>"},
          // Scoped blocks see loop variables, the overriding version too.
          {"{% extends 'loop' %}{% block a %}<{{ i }}{{ super() }}>{% endblock %}", "<33><11><22>"},
          {"{% extends 'required' %}{% block a %}ok{% endblock %}", "ok"},
          // The parent may be chosen at run time, from a list of names.
          {"{% if false %}{% extends 'base' %}{% endif %}own{% block a %}A{% endblock %}", "ownA"},
          {"{% extends ['absent', 'base'] %}", "<base>"},
          // An included template runs its own inheritance.
          {"{% include 'child' %}|{% block a %}main{% endblock %}", "<C>|main"},
      },
      env);
}

// Without a parent, a block renders where it stands. A block that is not scoped does not see loop
// variables, hence "falsefalsefalse". A `set` inside a block does not survive past it.
TEST(TemplateInheritance, BlocksWithoutAParentRenderInPlace) {
  expect_outputs({
      {"a{% block b %}b{% block c %}c{% endblock %}{% endblock %}d", "abcd"},
      {"{% block a %}x{% endblock %}|{{ self.a() }}", "x|x"},
      {"{% for i in items %}{% block a scoped %}{{ i }}{% endblock %}{% endfor %}", "312"},
      {"{% for i in items %}{% block a %}{{ i is defined }}{% endblock %}{% endfor %}", "falsefalsefalse"},
      {"{% macro m() %}{% block a %}1{% endblock %}{% endmacro %}{{ m() }}", "1"},
      {"{% block a %}{% set x = 1 %}{% endblock %}{{ x is defined }}", "false"},
  });
}

// The cycle `loop` → `loop2` → `loop` has no base case, so it runs until it hits the recursion
// limit. `required` starts with a newline so that the reported line of the unrendered block can be
// checked.
TEST(TemplateInheritance, Errors) {
  Environment env = with_templates({
      {"base", "{% block a %}{% endblock %}"},
      {"loop", "{% extends 'loop2' %}"},
      {"loop2", "{% extends 'loop' %}"},
      {"required", "\n{% block a required %}{% endblock %}"},
      {"broken", "{% block a %}\n{{ 1 + }}{% endblock %}"},
  });
  // Errors raised inside a loaded template carry that template's name and an empty expected span.
  // For `extends` written twice, the span is the whole tag.
  expect_errors(
      {
          {"{% extends 'absent' %}", ErrorCategory::TemplateNotFound, "'absent'", "main"},
          {"{% extends 'refused/x' %}", ErrorCategory::IncludeNotRendered, "'refused/x'", "main"},
          {"{% extends 'broken' %}", ErrorCategory::SyntaxError, "", "broken"},
          {"{% extends 'base' %}{% extends 'base' %}", ErrorCategory::InvalidOperation, "{% extends 'base' %}",
           "main"},
          {"{% extends 'required' %}", ErrorCategory::BlockNotRendered, "", "required"},
          {"{% block a %}{{ super() }}{% endblock %}", ErrorCategory::UnknownBlock, "super()", "main"},
          {"{{ self.nope() }}", ErrorCategory::UnknownBlock, "self.nope()", "main"},
          {"{{ super() }}", ErrorCategory::UnknownFunction, "super", "main"},
          // A chain that extends itself, and a block that renders itself,
          // stop at the recursion limit.
          {"{% extends 'loop' %}", ErrorCategory::InvalidOperation, "", "loop2"},
          {"{% block a %}{{ self.a() }}{% endblock %}", ErrorCategory::InvalidOperation, "self.a()", "main"},
          {"{% extends 'base' %}{% block a %}{{ nope }}{% endblock %}", ErrorCategory::UndefinedValue, "nope", "main"},
      },
      env);
  Rendered r = run("{% extends 'required' %}", env);
  EXPECT_EQ(r.error.line, 2u);
}

// ---------------------------------------------------------------------------
// The autoescape tag

TEST(TemplateAutoescapeTag, SwitchesEscapingForItsBody) {
  // In "a&lt;<&lt;", the concatenation is escaped as a whole. The inner `false` body leaves `<`
  // raw, and escaping resumes once the inner tag ends. In the `set` block, only the interpolated
  // '&' is escaped, and the captured value is not escaped again when printed.
  expect_outputs({
      {"{% autoescape true %}{{ '<b>' }}{% endautoescape %}{{ '<b>' }}", "&lt;b&gt;<b>"},
      {"{% autoescape true %}{{ '<b>'|safe }}{% set x %}<{{ '&' }}>{% endset %}{{ x }}{% endautoescape %}",
       "<b><&amp;>"},
      {"{% autoescape true %}{{ 'a' ~ '<' }}{% autoescape false %}{{ '<' }}{% endautoescape %}{{ '<' }}"
       "{% endautoescape %}",
       "a&lt;<&lt;"},
      // A macro escapes as where it was defined; the block is a scope.
      {"{% autoescape true %}{% macro m() %}{{ '<i>' }}{% endmacro %}{{ m() }}{% set x = 1 %}{% endautoescape %}"
       "{{ x is defined }}",
       "&lt;i&gt;false"},
  });
  // Off inside a template that escapes by its name.
  Rendered r = run("{% autoescape false %}{{ html }}{% endautoescape %}{{ html }}", Environment(), "page.html");
  // A template named "page.html" escapes by default. So `html` prints raw inside `autoescape
  // false` and escaped after the tag ends.
  EXPECT_EQ(r.text, "<b>&lt;b&gt;");
  // The autoescape argument is evaluated as an expression, so an undefined name is an error.
  r = run("{% autoescape nope %}{% endautoescape %}");
  EXPECT_EQ(r.error.category, ErrorCategory::UndefinedValue);
}

// ---------------------------------------------------------------------------
// Loops

TEST(TemplateLoops, RecursiveLoopsDescendWithLoopCalls) {
  // `depth0` counts loop calls made so far: 1 sits one level down and prints "11", while 2 sits
  // two levels down and prints "22". `depth` is one-based, so the top level prints 1. In the last
  // case, the empty inner list renders E inside its brackets.
  expect_outputs({
      {"{% for a in [[1, [2]], [3]] recursive %}({% if a is iterable %}{{ loop(a) }}{% else %}{{ a }}"
       "{{ loop.depth0 }}{% endif %}){% endfor %}",
       "((11)((22)))((31))"},
      {"{% for u in [{'n': 'a', 'c': [{'n': 'b', 'c': []}, {'n': 'c', 'c': [{'n': 'd', 'c': []}]}]}] recursive %}"
       "{{ loop.depth }}{{ u.n }}{% if u.c %}[{{ loop(u.c) }}]{% endif %}{% endfor %}",
       "1a[2b2c[3d]]"},
      // An empty level renders the loop's else branch.
      {"{% for a in [[1], []] recursive %}{% if a is iterable %}<{{ loop(a) }}>{% else %}{{ a }}{% endif %}"
       "{% else %}E{% endfor %}",
       "<1><E>"},
  });
  // A plain loop rejects `loop(...)`. A non-iterable argument is reported at the argument itself.
  // A `loop` stored in a namespace cannot be called after its loop ends.
  expect_errors({
      {"{% for i in items %}{{ loop(i) }}{% endfor %}", ErrorCategory::InvalidOperation, "loop", "main"},
      {"{% for i in items recursive %}{{ loop() }}{% endfor %}", ErrorCategory::TooManyArguments, "loop()",
       "main"},
      {"{% for i in items recursive %}{{ loop(5) }}{% endfor %}", ErrorCategory::InvalidOperation, "5", "main"},
      {"{% set ns = namespace() %}{% for i in [[1]] recursive %}{% set ns.l = loop %}{% endfor %}"
       "{% set l = ns.l %}{{ l([1]) }}",
       ErrorCategory::InvalidOperation, "l", "main"},
  });
  // Each level counts as a nested call.
  Environment env;
  // With a limit of 3, descending through five nested lists needs more nested loop calls than the
  // limit allows. The failure must name the recursion limit in its message.
  env.set_recursion_limit(3);
  Rendered r = run("{% for a in [[[[[1]]]]] recursive %}{{ loop(a) }}{% endfor %}", env);
  EXPECT_EQ(r.error.category, ErrorCategory::InvalidOperation);
  EXPECT_NE(r.error.message().find("recursion limit"), std::string::npos) << r.error.message();
}

// `loop.changed` is true on the first value and whenever the value differs from the previous one.
// Ages 30 and 25 give true and false for `u.age > 26`, so both calls print true. For items 3, 1,
// 2, the last case traces cycle a,b,a; revindex 3,2,1; revindex0 2,1,0; previtem -,3,1; nextitem
// 1,2,-.
TEST(TemplateLoops, LoopHelpers) {
  expect_outputs({
      {"{% for i in [1, 1, 2, 3, 3] %}{% if loop.changed(i) %}{{ i }}{% endif %}{% endfor %}", "123"},
      {"{% for u in users %}{{ loop.changed(u.age > 26) }}{% endfor %}", "truetrue"},
      // Each run of a loop starts afresh.
      {"{% for i in [1, 2] %}{% for j in [1, 1] %}{{ loop.changed(j) }}{% endfor %}{% endfor %}",
       "truefalsetruefalse"},
      {"{% for i in items %}{{ loop.cycle('a', 'b') }}{{ loop.revindex }}{{ loop.revindex0 }}"
       "{{ loop.previtem|default('-') }}{{ loop.nextitem|default('-') }}{% endfor %}",
       "a32-1b2132a101-"},
  });
}

}  // namespace
}  // namespace zemlor::template_engine
