// Rendering: expressions and statements, loop variables, scoping, macros,
// imports and includes, strict undefined values with their spans, the
// unknown-method callback, globals, custom filters, auto-escaping, limits and
// concurrent renders.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/template_engine/template_engine.h"
#include "core/text/table.h"
#include "tests/cpp/small_stack.h"
#include "tests/cpp/template_engine_rendering.h"

namespace zemlor::template_engine {
namespace {

using testing::Rendered;

// Forwards to the shared testing::run; the default name t.yaml is one for which auto-escaping
// stays off.
Rendered run(std::string_view source, const Value& context = Value(), const Environment& env = Environment(),
             std::string_view name = "t.yaml") {
  return testing::run(source, context, env, name);
}

std::string render(std::string_view source, const Value& context = Value(),
                   const Environment& env = Environment()) {
  // On failure the expectation prints the source with the error message; the text is returned
  // either way.
  Rendered r = run(source, context, env);
  EXPECT_TRUE(r.ok) << source << ": " << r.error.message();
  return r.text;
}

Value map_of(std::initializer_list<std::pair<std::string_view, Value>> entries) {
  ValueMap m;
  // Entries are inserted in the given order; the loop over user prints name before age, so
  // iteration follows that order.
  for (const auto& [k, v] : entries) m.insert(k, v);
  return Value::map(std::move(m));
}

Value str(std::string s) { return Value::string(std::move(s)); }
Value num(int64_t i) { return Value::integer(i); }

// items is unsorted (3, 1, 2), so sorting, reversing and loop positions show in the output, and
// html holds each character that HTML escaping changes.
Value sample_context() {
  return map_of({
      {"name", str("World")},
      {"n", num(5)},
      {"items", Value::list({num(3), num(1), num(2)})},
      {"user", map_of({{"name", str("bob")}, {"age", num(30)}})},
      {"users", Value::list({map_of({{"name", str("bob")}, {"age", num(30)}}),
                             map_of({{"name", str("al")}, {"age", num(25)}})})},
      {"html", str("<b>&'\"")},
  });
}

std::string span_text(std::string_view source, const Error& e) {
  if (!e.span) return "<no span>";
  return std::string(source.substr(e.span->start, e.span->end - e.span->start));
}

// A loader over a fixed set of templates that counts its calls.
struct Templates {
  // Maps template names to sources; std::less<> lets find take the string_view the loader receives
  // without building a std::string.
  std::map<std::string, std::string, std::less<>> sources;
  // Held through a shared_ptr so the lambda's copy and this struct count into one value; tests
  // read it before and after a render to count loader calls.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

  Loader loader() const {
    // The loader keeps its own copy of the sources, so templates added after loader() is called
    // are not seen; fill sources before set_loader.
    auto copy = sources;
    auto counter = calls;
    // Three outcomes: a name starting with "refused" gives an IncludeNotRendered error, an unknown
    // name an empty optional, which the engine reports as TemplateNotFound, and a known name its
    // source.
    return [copy, counter](std::string_view name) -> Result<std::optional<std::string>> {
      ++*counter;
      if (name.starts_with("refused")) {
        return Error(ErrorCategory::IncludeNotRendered, "include refused [escape]: " + std::string(name));
      }
      auto it = copy.find(name);
      if (it == copy.end()) return std::optional<std::string>();
      return std::optional<std::string>(it->second);
    };
  }
};

// ---------------------------------------------------------------------------
// Output and expressions

TEST(TemplateRender, PrintsValuesInTheEnginesConventions) {
  Value ctx = map_of({{"f", Value::number(2.5)}, {"big", Value::number(1e20)}, {"whole", Value::number(3.0)}});
  // Whole floats keep ".0", very large and very small ones use an exponent with a sign and at
  // least two digits, and 0.1 + 0.2 prints every digit needed to tell it apart from 0.3.
  EXPECT_EQ(render("{{ none }} {{ true }} {{ false }} {{ 42 }} {{ -7 }}", ctx), "none true false 42 -7");
  EXPECT_EQ(render("{{ f }} {{ whole }} {{ big }} {{ 0.1 + 0.2 }} {{ 1e-5 }}", ctx),
            "2.5 3.0 1e+20 0.30000000000000004 1e-05");
  // Lists and maps print with double-quoted strings and none for null values; map keys keep their
  // kind.
  EXPECT_EQ(render("{{ [1, 'a', none, [true]] }} {{ {'k': 'v', 2: 3.5} }}"),
            "[1, \"a\", none, [true]] {\"k\": \"v\", 2: 3.5}");
  EXPECT_EQ(render("{{ 'a' ~ 1 ~ none ~ true }}"), "a1nonetrue");
}

TEST(TemplateRender, ArithmeticComparisonAndLogic) {
  struct Case {
    const char* source;
    const char* output;
  };
  // Floor division and modulo round toward negative infinity: -7 // 2 is -4 and -7 % 3 is 2; /
  // gives a float even for 4 / 2; `and` and `or` return an operand, not a boolean; true counts as
  // 1 in arithmetic.
  const Case cases[] = {
      {"{{ 2 + 3 * 4 }} {{ (2 + 3) * 4 }} {{ 7 - 10 }}", "14 20 -3"},
      {"{{ 10 / 4 }} {{ 4 / 2 }} {{ 7 // 2 }} {{ -7 // 2 }} {{ 7 % 3 }} {{ -7 % 3 }}", "2.5 2.0 3 -4 1 2"},
      {"{{ 2 ** 10 }} {{ 2 ** -1 }} {{ 2.0 ** 3 }} {{ 7.5 // 2 }} {{ -7.5 % 2 }}", "1024 0.5 8.0 3.0 0.5"},
      {"{{ 'ab' * 3 }} {{ [1] + [2] }} {{ 'a' + 'b' }} {{ true + 1 }}", "ababab [1, 2] ab 2"},
      {"{{ 1 < 2 < 3 }} {{ 3 > 2 > 5 }} {{ 1 == 1.0 }} {{ 'a' != 'b' }} {{ [1, 2] == [1, 2] }}",
       "true false true true true"},
      {"{{ 'b' > 'a' }} {{ [1, 2] < [1, 3] }} {{ 2 >= 2 }} {{ 1 <= 0 }}", "true true true false"},
      {"{{ 2 in [1, 2] }} {{ 3 not in [1, 2] }} {{ 'or' in 'World' }} {{ 'k' in {'k': 1} }}",
       "true true true true"},
      {"{{ not true }} {{ true and false }} {{ 0 or 'x' }} {{ 1 and 2 }} {{ none or 0 }}", "false false x 2 0"},
      {"{{ 'y' if 1 > 0 else 'n' }} {{ 'y' if 0 else 'n' if 0 else 'm' }}", "y m"},
      {"[{{ 'x' if false }}]", "[]"},
      {"{{ -(3) }} {{ +4 }} {{ -2.5 }}", "-3 4 -2.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(c.source), c.output) << c.source;
}

TEST(TemplateRender, OperationErrorsAreInvalidOperations) {
  struct Case {
    const char* source;
    const char* offending;
  };
  // Spans point at what failed: the whole binary operation for arithmetic, the right operand of a
  // bad `in`, the iterable of a for, the zero step of a slice and the whole call when the callee
  // is not callable. Integer overflow is an error, not a wrap.
  const Case cases[] = {
      {"{{ 1 / 0 }}", "1 / 0"},
      {"{{ 1 // 0 }}", "1 // 0"},
      {"{{ 5 % 0 }}", "5 % 0"},
      {"{{ 9223372036854775807 + 1 }}", "9223372036854775807 + 1"},
      {"{{ 2 ** 64 }}", "2 ** 64"},
      {"{{ 'a' - 1 }}", "'a' - 1"},
      {"{{ 'a' < 1 }}", "'a' < 1"},
      {"{{ 1 in 2 }}", "2"},
      {"{{ 'x' * 999999999999 }}", "'x' * 999999999999"},
      {"{% for x in 5 %}{% endfor %}", "5"},
      {"{{ 'abc'[::0] }}", "0"},
      {"{{ (1)() }}", "(1)()"},
  };
  for (const Case& c : cases) {
    Rendered r = run(c.source);
    ASSERT_FALSE(r.ok) << c.source;
    EXPECT_EQ(r.error.category, ErrorCategory::InvalidOperation) << c.source;
    EXPECT_EQ(span_text(c.source, r.error), c.offending) << c.source;
    EXPECT_TRUE(r.error.detail) << c.source;
  }
}

TEST(TemplateRender, AttributesSubscriptsAndSlices) {
  Value ctx = sample_context();
  // users.0 indexes the list through a digit attribute, and -1 counts from the end.
  EXPECT_EQ(render("{{ user.name }} {{ user['age'] }} {{ users[1].name }} {{ users.0.name }} {{ users[-1]['age'] }}", ctx),
            "bob 30 al bob 25");
  EXPECT_EQ(render("{{ items[0] }}{{ items[-1] }}{{ items[1:]|join }}{{ items[::-1]|join }}", ctx), "3212213");
  // Strings index by character, not by byte: é is two bytes in UTF-8, yet 'héllo'[1] is é and
  // [1:3] is "él".
  EXPECT_EQ(render("{{ 'héllo'[1] }} {{ 'héllo'[-1] }} {{ 'héllo'[1:3] }} {{ 'abcdef'[::2] }}"), "é o él ace");
  // An absent attribute, an index past the end and an attribute of none are each undefined, which
  // `is defined` answers without an error.
  EXPECT_EQ(render("{{ user.missing is defined }} {{ items[9] is defined }} {{ none.x is defined }}", ctx),
            "false false false");
  // 1 and 1.0 find the same key.
  EXPECT_EQ(render("{{ {1: 'int', 'a': 's'}[1] }} {{ {1: 'int'}[1.0] }}"), "int int");
}

// ---------------------------------------------------------------------------
// Statements and scoping

TEST(TemplateRender, IfElifElse) {
  const char* src = "{% if n > 7 %}big{% elif n > 3 %}mid{% else %}small{% endif %}";
  EXPECT_EQ(render(src, map_of({{"n", num(9)}})), "big");
  EXPECT_EQ(render(src, map_of({{"n", num(5)}})), "mid");
  EXPECT_EQ(render(src, map_of({{"n", num(1)}})), "small");
}

TEST(TemplateRender, LoopVariables) {
  Value ctx = sample_context();
  // For items 3, 1, 2 the first pass gives index 1, index0 0, revindex 3, revindex0 2, first true,
  // last false and length 3, which print together as 1032truefalse3.
  EXPECT_EQ(render("{% for x in items %}{{ loop.index }}{{ loop.index0 }}{{ loop.revindex }}{{ loop.revindex0 }}"
                   "{{ loop.first }}{{ loop.last }}{{ loop.length }};{% endfor %}",
                   ctx),
            "1032truefalse3;2121falsefalse3;3210falsetrue3;");
  // previtem is undefined on the first pass and nextitem on the last, where default supplies '-'.
  EXPECT_EQ(render("{% for x in items %}{{ loop.previtem is defined }}{{ loop.nextitem|default('-') }} {% endfor %}", ctx),
            "false1 true2 true- ");
  EXPECT_EQ(render("{% for x in items %}{{ loop.cycle('a', 'b') }}{% endfor %}", ctx), "aba");
  // An inner loop has a loop of its own; the outer one is reachable by a name.
  EXPECT_EQ(render("{% for a in [1, 2] %}{% set outer = loop %}{% for b in 'xy' %}{{ outer.index }}{{ loop.index }} "
                   "{% endfor %}{% endfor %}"),
            "11 12 21 22 ");
  EXPECT_EQ(render("{% for x in [] %}a{% else %}empty{% endfor %}"), "empty");
  // The loop condition filters before counting: only bob is older than 26, so loop.length is 1.
  EXPECT_EQ(render("{% for u in users if u.age > 26 %}{{ u.name }}/{{ loop.length }}{% endfor %}", ctx), "bob/1");
  EXPECT_EQ(render("{% for u in users if u.age > 99 %}x{% else %}none{% endfor %}", ctx), "none");
}

TEST(TemplateRender, LoopsOverMapsStringsAndTuples) {
  Value ctx = sample_context();
  EXPECT_EQ(render("{% for k in user %}{{ k }};{% endfor %}", ctx), "name;age;");
  EXPECT_EQ(render("{% for c in 'hé!' %}[{{ c }}]{% endfor %}"), "[h][é][!]");
  EXPECT_EQ(render("{% for a, b in [[1, 2], [3, 4]] %}{{ a }}={{ b }} {% endfor %}"), "1=2 3=4 ");
  EXPECT_EQ(render("{% for (k, v) in user|items %}{{ k }}:{{ v }} {% endfor %}", ctx), "name:bob age:30 ");
  std::string_view src = "{% for a, b in [[1, 2], [3]] %}{{ a }}{% endfor %}";
  Rendered r = run(src);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error.category, ErrorCategory::CannotUnpack);
  // The second item, [3], has one element for two names; the span is the target list "a, b".
  EXPECT_EQ(span_text(src, r.error), "a, b");
  // A two-character string is not unpacked into two names, even though a for loop iterates a
  // string by character.
  r = run("{% set a, b = 'xy' %}");
  EXPECT_EQ(r.error.category, ErrorCategory::CannotUnpack);
}

TEST(TemplateRender, SetScoping) {
  // A `set` inside a loop lasts one pass; at the top level it lasts; `if`
  // opens no scope.
  EXPECT_EQ(render("{% set x = 1 %}{% for i in range(3) %}{% set x = x + i %}{{ x }}{% endfor %}{{ x }}"), "1231");
  EXPECT_EQ(render("{% if true %}{% set inner = 'kept' %}{% endif %}{{ inner }}"), "kept");
  EXPECT_EQ(render("{% set a, b = 1, 2 %}{{ a + b }}"), "3");
  // A block set captures the rendered text of its body.
  EXPECT_EQ(render("{% set block %}n={{ 1 + 1 }}{% endset %}[{{ block }}]"), "[n=2]");
  EXPECT_EQ(render("{% with a = 1, b = 2 %}{{ a + b }}{% endwith %}{{ a is defined }}"), "3false");
  // Inside with, x + 1 reads the outer x, 1, and prints 2; after endwith the outer x, 1, is back.
  EXPECT_EQ(render("{% set x = 1 %}{% with x = x + 1 %}{{ x }}{% endwith %}{{ x }}"), "21");
}

// A statement binding a name the context also holds shadows it from there
// on, wherever in the template the statement stands; names nothing binds
// come from the context.
TEST(TemplateRender, BoundNamesShadowTheContext) {
  Value ctx = sample_context();
  // Each pass prints the context's World before its set and 'in' after it; the set carries neither
  // into the next pass nor past the loop.
  EXPECT_EQ(render("{% for i in range(2) %}{{ name }}{% set name = 'in' %}{{ name }}{% endfor %}{{ name }}", ctx),
            "WorldinWorldinWorld");
  EXPECT_EQ(render("{{ name }}{% set name = 'top' %}{{ name }}", ctx), "Worldtop");
  EXPECT_EQ(render("{% macro m(name) %}{{ name }}{% endmacro %}{{ m('arg') }}{{ name }}", ctx), "argWorld");
  EXPECT_EQ(render("{% for name in ['a'] %}{{ name }}{% endfor %}{{ name }}", ctx), "aWorld");
  EXPECT_EQ(render("{% with name = 'w' %}{{ name }}{% endwith %}{{ name }}", ctx), "wWorld");
}

TEST(TemplateRender, NamespacesCarryResultsOutOfLoops) {
  EXPECT_EQ(render("{% set ns = namespace(found=false, total=0) %}{% for i in range(5) %}{% if i > 2 %}"
                   "{% set ns.found = true %}{% set ns.total = ns.total + i %}{% endif %}{% endfor %}"
                   "{{ ns.found }} {{ ns.total }}"),
            "true 7");
  // A positional map and keywords both become attributes: a 1, b 2 and the later c 3 sum to 6.
  EXPECT_EQ(render("{% set ns = namespace({'a': 1}, b=2) %}{% set ns.c = 3 %}{{ ns.a + ns.b + ns.c }}"), "6");
  std::string_view src = "{% set m = {'a': 1} %}{% set m.a = 2 %}";
  Rendered r = run(src);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error.category, ErrorCategory::InvalidOperation);
  // Setting an attribute on a map fails at the map's name; setting one on an undefined name is an
  // undefined value.
  EXPECT_EQ(span_text(src, r.error), "m");
  EXPECT_EQ(run("{% set nothing.a = 1 %}").error.category, ErrorCategory::UndefinedValue);
}

// A namespace that comes to hold itself, directly or through a list, a map,
// another namespace or a macro, is freed with everything it holds once the
// render ends, whether it succeeded or failed: the probe's payload is
// released.
TEST(TemplateRender, NamespacesThatHoldThemselvesAreFreed) {
  const char* cycles[] = {
      "{% set ns = namespace() %}{% set ns.f = probe %}{% set ns.self = ns %}",
      "{% set ns = namespace(f=probe) %}{% set ns.l = [1, {'k': ns}] %}{{ ns.f() }}",
      "{% set a = namespace(f=probe) %}{% set b = namespace(a=a) %}{% set a.b = b %}",
      "{% set ns = namespace(f=probe) %}{% macro m() %}{{ ns }}{% endmacro %}{% set ns.m = m %}",
      "{% set ns = namespace(f=probe) %}{% for i in range(3) %}{% set ns.s = [ns, i] %}{% endfor %}",
      "{% set ns = namespace(f=probe) %}{% set ns.self = ns %}{{ undefined_name }}",
  };
  // Each source closes a cycle that reaches probe; the last one also fails the render on
  // undefined_name, so the freeing is checked on a failed render as well.
  for (const char* source : cycles) {
    auto payload = std::make_shared<int>(0);
    std::weak_ptr<int> watch = payload;
    {
      Value probe = Value::function("probe", [payload](const CallArgs&) -> Result<Value> { return Value::none(); });
      // After the reset, only the probe's lambda and its copies own the payload, so the weak
      // pointer expires only once every value holding the probe is destroyed.
      payload.reset();
      Value context = map_of({{"probe", probe}});
      (void)run(source, context);
    }
    EXPECT_TRUE(watch.expired()) << source;
  }
}

TEST(TemplateRender, FilterBlocks) {
  Value ctx = sample_context();
  EXPECT_EQ(render("{% filter upper %}hi {{ name }}{% endfilter %}", ctx), "HI WORLD");
  // The filters apply in order, replace and then upper, and the set inside the filter block stays
  // inside it.
  EXPECT_EQ(render("{% filter replace('a', 'b') | upper %}aaa{% set x = 1 %}{% endfilter %}{{ x is defined }}"),
            "BBBfalse");
  Rendered r = run("{% filter nope %}x{% endfilter %}");
  EXPECT_EQ(r.error.category, ErrorCategory::UnknownFilter);
  // An unclosed filter block is a compile error, which comes back through run like any other.
  r = run("{% filter upper %}x");
  EXPECT_EQ(r.error.category, ErrorCategory::SyntaxError);
}

TEST(TemplateRender, MacrosWithDefaultsKeywordsAndExtraArguments) {
  // Under the lenient environment the lambda builds, a missing who prints as nothing, giving "Hi
  // !".
  EXPECT_EQ(render("{% macro greet(who, punct='!') %}Hi {{ who }}{{ punct }}{% endmacro %}"
                   "{{ greet('a') }} {{ greet('b', '?') }} {{ greet(punct='.', who='c') }} [{{ greet() }}]",
                   Value(), [] {
                     Environment e;
                     e.set_undefined_behavior(UndefinedBehavior::Lenient);
                     return e;
                   }()),
            "Hi a! Hi b? Hi c. [Hi !]");
  // A default may use an earlier parameter: b is 3 * 2.
  EXPECT_EQ(render("{% macro m(a, b=a * 2) %}{{ a }},{{ b }}{% endmacro %}{{ m(3) }}"), "3,6");
  // A macro that declares no parameters collects extra positional arguments in varargs and
  // keywords in kwargs.
  EXPECT_EQ(render("{% macro m() %}{{ varargs|join('+') }}|{{ kwargs.k }}{% endmacro %}{{ m(1, 2, k='v') }}"),
            "1+2|v");
  // Macros see the template's top-level variables, not the caller's locals.
  EXPECT_EQ(render("{% macro m() %}{{ x }}{% endmacro %}{% set x = 'top' %}{{ m() }}"), "top");
  EXPECT_EQ(render("{% macro m() %}{{ i is defined }}{% endmacro %}{% for i in [1] %}{{ m() }}{% endfor %}"), "false");
  struct Case {
    const char* source;
    ErrorCategory category;
  };
  // An unknown keyword, and a parameter given both by position and by keyword, both count as too
  // many arguments.
  const Case errors[] = {
      {"{% macro m(a) %}{% endmacro %}{{ m(1, 2) }}", ErrorCategory::TooManyArguments},
      {"{% macro m(a) %}{% endmacro %}{{ m(b=1) }}", ErrorCategory::TooManyArguments},
      {"{% macro m(a) %}{% endmacro %}{{ m(1, a=1) }}", ErrorCategory::TooManyArguments},
      {"{{ nosuchfunction(1) }}", ErrorCategory::UnknownFunction},
  };
  for (const Case& c : errors) {
    Rendered r = run(c.source);
    ASSERT_FALSE(r.ok) << c.source;
    EXPECT_EQ(r.error.category, c.category) << c.source;
  }
}

TEST(TemplateRender, ImportAndFromImport) {
  Templates lib;
  // pub is exported, while _private, which starts with an underscore, is not; uses_context prints
  // the importer's name only when imported with context.
  lib.sources["lib"] =
      "{% macro f(x, y=2) %}[{{ x }}-{{ y }}]{% endmacro %}{% set pub = 5 %}{% set _private = 6 %}"
      "{% macro uses_context() %}{{ name|default('no context') }}{% endmacro %}";
  Environment env;
  env.set_loader(lib.loader());
  Value ctx = sample_context();
  EXPECT_EQ(render("{% import 'lib' as m %}{{ m.f(1) }}{{ m.f(1, y=3) }}{{ m.pub }}{{ m._private is defined }}", ctx, env),
            "[1-2][1-3]5false");
  EXPECT_EQ(render("{% from 'lib' import f as g, pub %}{{ g('a') }}{{ pub }}", ctx, env), "[a-2]5");
  EXPECT_EQ(render("{% import 'lib' as m %}{{ m.uses_context() }}", ctx, env), "no context");
  EXPECT_EQ(render("{% import 'lib' as m with context %}{{ m.uses_context() }}", ctx, env), "World");
  // Importing a name the library lacks is an invalid operation; an unknown template is not found.
  Rendered r = run("{% from 'lib' import nothing %}", ctx, env);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error.category, ErrorCategory::InvalidOperation);
  r = run("{% import 'absent' as m %}", ctx, env);
  EXPECT_EQ(r.error.category, ErrorCategory::TemplateNotFound);
}

TEST(TemplateRender, IncludeLoader) {
  Templates t;
  t.sources["part"] = "<{{ v }}>";
  t.sources["sets"] = "{% set hidden = 1 %}";
  t.sources["broken"] = "line1\n{{ nope }}";
  t.sources["bad syntax"] = "{% if %}";
  Environment env;
  env.set_loader(t.loader());
  // An include sees the includer's variables, loop variables among them; its own sets stay inside
  // it.
  EXPECT_EQ(render("{% set v = 7 %}{% include 'part' %}", Value(), env), "<7>");
  EXPECT_EQ(render("{% for v in [1, 2] %}{% include 'part' %}{% endfor %}", Value(), env), "<1><2>");
  EXPECT_EQ(render("{% include 'sets' %}{{ hidden is defined }}", Value(), env), "false");
  // ignore missing renders nothing for an absent template, and a list of names is tried in order
  // until one is found.
  EXPECT_EQ(render("a{% include 'absent' ignore missing %}b", Value(), env), "ab");
  EXPECT_EQ(render("{% set v = 1 %}{% include ['absent', 'part'] %}", Value(), env), "<1>");
  // A template is loaded and compiled once per render.
  int before = *t.calls;
  EXPECT_EQ(render("{% set v = 0 %}{% include 'part' %}{% include 'part' %}", Value(), env), "<0><0>");
  // Two includes of part cost a single loader call.
  EXPECT_EQ(*t.calls - before, 1);

  std::string_view missing = "x\n{% include 'absent' %}";
  Rendered r = run(missing, Value(), env);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error.category, ErrorCategory::TemplateNotFound);
  EXPECT_EQ(r.error.line, 2u);
  EXPECT_EQ(span_text(missing, r.error), "'absent'");

  // A refusal from the loader keeps its category and detail.
  std::string_view refused = "{% include 'refused.yaml' %}";
  r = run(refused, Value(), env);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error.category, ErrorCategory::IncludeNotRendered);
  // The loader's own category and message reach the caller unchanged; the name and span are those
  // of the including template and its name expression.
  EXPECT_EQ(r.error.message(), "include refused [escape]: refused.yaml");
  EXPECT_EQ(span_text(refused, r.error), "'refused.yaml'");
  EXPECT_EQ(r.error.template_name, "t.yaml");

  // Faults inside an included template are placed in that template.
  r = run("{% include 'broken' %}", Value(), env);
  EXPECT_EQ(r.error.category, ErrorCategory::UndefinedValue);
  EXPECT_EQ(r.error.template_name, "broken");
  EXPECT_EQ(r.error.line, 2u);
  EXPECT_EQ(r.error.span, (Span{9, 13}));
  r = run("{% include 'bad syntax' %}", Value(), env);
  EXPECT_EQ(r.error.category, ErrorCategory::SyntaxError);
  EXPECT_EQ(r.error.template_name, "bad syntax");

  // Without a loader nothing is found.
  r = run("{% include 'part' %}");
  EXPECT_EQ(r.error.category, ErrorCategory::TemplateNotFound);
}

// ---------------------------------------------------------------------------
// Undefined values

TEST(TemplateRender, StrictUndefinedFailsWhereTheValueIsUsed) {
  Value ctx = map_of({{"config", map_of({{"region", str("eu")}})}, {"empty", str("")}});
  struct Case {
    const char* source;
    const char* offending;
  };
  // The span is the part that is undefined: config.nope as a whole, since config exists, but only
  // user when user itself is absent; any use counts, whether operand, filter argument, iteration,
  // condition, test or subscript.
  const Case cases[] = {
      {"a\n  {{ missing }}", "missing"},
      {"{{ config.nope }}", "config.nope"},
      {"{{ user.name }}", "user"},
      {"{{ user['name'] }}", "user"},
      {"{{ missing|upper }}", "missing"},
      {"{{ 'x'|replace(missing, 'y') }}", "missing"},
      {"{% for x in missing %}{% endfor %}", "missing"},
      {"{% if missing %}{% endif %}", "missing"},
      {"{{ missing + 1 }}", "missing"},
      {"{{ 1 + missing }}", "missing"},
      {"{{ missing ~ 'x' }}", "missing"},
      {"{{ missing == 1 }}", "missing"},
      {"{{ not missing }}", "missing"},
      {"{{ 1 in missing }}", "missing"},
      {"{{ missing.get }}", "missing"},
      {"{{ [1][missing] }}", "missing"},
  };
  for (const Case& c : cases) {
    Rendered r = run(c.source, ctx);
    ASSERT_FALSE(r.ok) << c.source;
    EXPECT_EQ(r.error.category, ErrorCategory::UndefinedValue) << c.source;
    // Undefined-value errors carry no detail, and their message is fixed text.
    EXPECT_FALSE(r.error.detail) << c.source;
    EXPECT_EQ(r.error.message(), "undefined value");
    EXPECT_EQ(span_text(c.source, r.error), c.offending) << c.source;
  }
  Rendered r = run("a\n  {{ missing }}", ctx);
  EXPECT_EQ(r.error.line, 2u);
  // "a\n  " takes bytes 0 to 4 and "{{ " 4 to 7, so missing is 7 to 14.
  EXPECT_EQ(r.error.span, (Span{7, 14}));
  // Asking about an undefined value is fine.
  EXPECT_EQ(render("{{ missing is defined }} {{ missing|default('d') }} {{ config.nope|d('n') }} "
                   "{{ config.region }} {{ empty|default('e', true) }} {{ missing is undefined }}",
                   ctx),
            "false d n eu e true");
}

TEST(TemplateRender, LenientUndefinedIsEmptyAndFalse) {
  Environment env;
  env.set_undefined_behavior(UndefinedBehavior::Lenient);
  // Empty print, no loop passes, false in the if, empty in ~, length 0 and equal to itself print
  // together as []fx0true.
  EXPECT_EQ(render("[{{ missing }}]{% for x in missing %}x{% endfor %}{% if missing %}t{% else %}f{% endif %}"
                   "{{ missing ~ 'x' }}{{ missing|length }}{{ missing == missing }}",
                   Value(), env),
            "[]fx0true");
  // Arithmetic and attributes of an undefined value still fail.
  for (const char* src : {"{{ missing + 1 }}", "{{ missing.attr }}"}) {
    Rendered r = run(src, Value(), env);
    EXPECT_EQ(r.error.category, ErrorCategory::UndefinedValue) << src;
  }
}

// ---------------------------------------------------------------------------
// Callbacks, globals and custom filters

Environment with_map_methods() {
  Environment env;
  // The callback is asked about method names the engine does not know: nullopt declines, which
  // leaves UnknownMethod, while a Result answers with its value or its error.
  env.set_unknown_method_callback(
      [](const Value& receiver, std::string_view method, const CallArgs& args) -> std::optional<Result<Value>> {
        if (method == "get") {
          if (args.count() == 0) return Result<Value>(Error(ErrorCategory::MissingArgument, "get requires a key"));
          if (receiver.is_map())
            if (const Value* v = receiver.as_map().find(args[0]); v && !v->is_undefined()) return Result<Value>(*v);
          // A receiver that is not a map, an undefined one included, gets the second argument or
          // none.
          return Result<Value>(args.count() > 1 ? args[1] : Value::none());
        }
        if (method == "keys") {
          if (!receiver.is_map()) return Result<Value>(Error(ErrorCategory::InvalidOperation, "cannot convert value into pairs"));
          std::vector<Value> keys;
          for (const auto& entry : receiver.as_map()) keys.push_back(entry.first);
          return Result<Value>(Value::list(std::move(keys)));
        }
        return std::nullopt;
      });
  return env;
}

TEST(TemplateRender, UnknownMethodCallbackAnswersOrDeclines) {
  Environment env = with_map_methods();
  Value ctx = sample_context();
  EXPECT_EQ(render("{{ user.get('name') }} {{ user.get('zz') }} {{ user.get('zz', 'dflt') }} {{ user.keys()|join(',') }}",
                   ctx, env),
            "bob none dflt name,age");
  // An undefined receiver reaches the callback too.
  EXPECT_EQ(render("{{ nothing.get('x', 'fallback') }}", ctx, env), "fallback");

  std::string_view declined = "{{ user.frobnicate(1) }}";
  Rendered r = run(declined, ctx, env);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error.category, ErrorCategory::UnknownMethod);
  EXPECT_FALSE(r.error.detail);
  // A declined method fails without a detail, spanning the whole call.
  EXPECT_EQ(span_text(declined, r.error), "user.frobnicate(1)");

  std::string_view failing = "x\n{{ items.keys() }}";
  r = run(failing, ctx, env);
  EXPECT_EQ(r.error.category, ErrorCategory::InvalidOperation);
  EXPECT_EQ(r.error.message(), "cannot convert value into pairs");
  EXPECT_EQ(r.error.line, 2u);
  EXPECT_EQ(span_text(failing, r.error), "items.keys()");
  r = run("{{ user.get() }}", ctx, env);
  EXPECT_EQ(r.error.category, ErrorCategory::MissingArgument);

  // Without a callback every method is unknown; a callable attribute is
  // called directly.
  r = run("{{ user.get('name') }}", ctx);
  EXPECT_EQ(r.error.category, ErrorCategory::UnknownMethod);
  // A function stored as a map entry is called directly by attribute, without going through the
  // callback.
  Value with_fn = map_of({{"obj", map_of({{"twice", Value::function("twice", [](const CallArgs& a) -> Result<Value> {
                                            return Value::integer(a[0].as_int() * 2);
                                          })}})}});
  EXPECT_EQ(render("{{ obj.twice(21) }}", with_fn, env), "42");
}

TEST(TemplateRender, GlobalFunctionsAndTheirErrors) {
  Environment env;
  env.add_function("readFile", [](const CallArgs& args) -> Result<Value> {
    // A missing or extra argument, or any keyword, is refused without a detail.
    if (args.count() != 1 || !args.keywords().empty()) return Error(ErrorCategory::TooManyArguments);
    if (args[0].as_string() == "missing.txt")
      return Error(ErrorCategory::InvalidOperation, "readFile: failed to resolve 'missing.txt'");
    return Value::string("<" + std::string(args[0].as_string()) + ">");
  });
  env.add_global("answer", Value::integer(42));
  EXPECT_EQ(render("{{ readFile('a.txt') }} {{ answer }}", Value(), env), "<a.txt> 42");
  std::string_view src = "{{ readFile('missing.txt') | upper }}";
  Rendered r = run(src, Value(), env);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error.category, ErrorCategory::InvalidOperation);
  EXPECT_EQ(r.error.message(), "readFile: failed to resolve 'missing.txt'");
  // The span is the failing call, not the filter that follows it.
  EXPECT_EQ(span_text(src, r.error), "readFile('missing.txt')");
  r = run("{{ readFile('a', 'b') }}", Value(), env);
  EXPECT_EQ(r.error.category, ErrorCategory::TooManyArguments);
  EXPECT_FALSE(r.error.detail);
  // Empty functions are refused when called, not thrown from.
  env.add_function("hollow", Function());
  env.add_filter("hollow", Function());
  EXPECT_EQ(run("{{ hollow() }}", Value(), env).error.category, ErrorCategory::UnknownFunction);
  EXPECT_EQ(run("{{ 1|hollow }}", Value(), env).error.category, ErrorCategory::UnknownFilter);
  // Context variables shadow globals.
  EXPECT_EQ(render("{{ answer }}", map_of({{"answer", num(1)}}), env), "1");
  // range(1, 10, 3) is 1, 4, 7 and range(3, 0, -1) counts down to 1.
  EXPECT_EQ(render("{{ range(3)|join }} {{ range(1, 10, 3)|join(',') }} {{ range(3, 0, -1)|join }} {{ dict(a=1).a }}"),
            "012 1,4,7 321 1");
  // Ten million items, or a step of zero, are invalid operations.
  EXPECT_EQ(run("{{ range(10000000) }}").error.category, ErrorCategory::InvalidOperation);
  EXPECT_EQ(run("{{ range(1, 2, 0) }}").error.category, ErrorCategory::InvalidOperation);
}

TEST(TemplateRender, CustomFiltersReplaceBuiltIns) {
  Environment env;
  env.add_filter("indent", [](const CallArgs& args) -> Result<Value> {
    // unexpected_keyword returns a keyword not in the list, so anything but width is refused.
    if (const KeywordArg* kw = args.unexpected_keyword({"width"}))
      return Error(ErrorCategory::TooManyArguments, "unexpected keyword " + std::string(kw->name));
    const Value* width = args.keyword("width");
    return Value::string("custom(" + std::string(args[0].as_string()) + "," +
                         (width ? std::to_string(width->as_int()) : std::string("-")) + ")");
  });
  env.add_filter("shout", [](const CallArgs& args) -> Result<Value> {
    // A filter receives undefined arguments and must check strict mode itself to fail on them.
    if (args[0].is_undefined() && args.strict_undefined()) return Error(ErrorCategory::UndefinedValue);
    return Value::string(args[0].to_text() + "!");
  });
  EXPECT_EQ(render("{{ 'a'|indent }} {{ 'b'|indent(width=2) }} {{ 'c'|shout }} {{ 'd'|upper }}", Value(), env),
            "custom(a,-) custom(b,2) c! D");
  std::string_view src = "{{ nope|shout }}";
  Rendered r = run(src, Value(), env);
  EXPECT_EQ(r.error.category, ErrorCategory::UndefinedValue);
  // The span is the undefined operand, not the filter.
  EXPECT_EQ(span_text(src, r.error), "nope");
  r = run("{{ 'a'|indent(depth=1) }}", Value(), env);
  EXPECT_EQ(r.error.category, ErrorCategory::TooManyArguments);
  // A template compiled before a filter was added keeps what it had.
  Environment later;
  Result<Template> before = later.compile("{{ 'x'|shout }}", "t");
  later.add_filter("shout", [](const CallArgs&) -> Result<Value> { return Value::string("late"); });
  ASSERT_TRUE(before);
  EXPECT_EQ(before.value().render(Value()).error().category, ErrorCategory::UnknownFilter);
  // A compile after add_filter sees the new filter.
  EXPECT_EQ(render("{{ 'x'|shout }}", Value(), later), "late");
}

Result<Value> table_shout(const CallArgs& args) { return Value::string(args[0].to_text() + "!"); }
Result<Value> table_indent(const CallArgs& args) { return Value::string("table(" + args[0].to_text() + ")"); }
// The table has to stay sorted by name for the static_assert to hold: indent before shout.
constexpr NamedFunction kTableFilters[] = {{"indent", table_indent}, {"shout", table_shout}};
static_assert(zemlor::text::sorted_by_name(kTableFilters));

// A table filter stands between the added filters and the built-ins,
// wherever a filter is named: in a pipe, by `map` and by the `filter` test.
TEST(TemplateRender, FilterTablesStandBetweenAddedFiltersAndBuiltIns) {
  Environment env;
  env.set_filter_table(kTableFilters);
  // map('shout') and the `filter` test look through the table too; upper still comes from the
  // built-ins.
  EXPECT_EQ(render("{{ 'a'|shout }} {{ 'b'|indent }} {{ 'c'|upper }} {{ ['d', 'e']|map('shout')|join }} "
                   "{{ 'shout' is filter }} {{ 'nope' is filter }}",
                   Value(), env),
            "a! table(b) C d!e! true false");
  env.add_filter("shout", [](const CallArgs&) -> Result<Value> { return Value::string("added"); });
  // The added shout now wins over the table's; indent still comes from the table.
  EXPECT_EQ(render("{{ 'a'|shout }} {{ 'b'|indent }}", Value(), env), "added table(b)");
  // A plain environment knows no shout.
  EXPECT_EQ(run("{{ 'a'|shout }}").error.category, ErrorCategory::UnknownFilter);
}

// The built-in globals are found after the environment's globals and the
// context, in every template a render runs, and stay one value in a render.
TEST(TemplateRender, BuiltInGlobalsComeLastAndStayOneValue) {
  Templates lib;
  lib.sources["lib"] = "{% macro count(n) %}{{ range(n)|join }}{% endmacro %}";
  Environment env;
  env.set_loader(lib.loader());
  // The built-in range reaches a macro in an imported template.
  EXPECT_EQ(render("{% import 'lib' as m %}{{ m.count(3) }}", Value(), env), "012");
  // range kept in a variable stays equal to range, one value within the render.
  EXPECT_EQ(render("{% set r = range %}{{ r == range }} {{ range is defined }} {{ dict is callable }}", Value(), env),
            "true true true");
  EXPECT_EQ(render("{{ range }}", map_of({{"range", num(7)}}), env), "7");
  env.add_global("dict", str("mine"));
  // The added global dict hides the built-in, while namespace stays built in.
  EXPECT_EQ(render("{{ dict }} {{ namespace(a=1).a }}", Value(), env), "mine 1");
}

// A template's nodes fill a first block sized by its tokens, then further
// blocks: every size renders what it holds.
TEST(TemplateRender, TemplatesOfEverySizeKeepTheirNodes) {
  for (int count : {1, 2, 7, 8, 9, 40, 500}) {
    std::string source;
    std::string expected;
    for (int i = 0; i < count; ++i) {
      // Each i adds an if, a concatenation and a filter; only odd i print, so a count of 3 gives
      // ";1X;;".
      source += "{% if " + std::to_string(i) + " is odd %}{{ (" + std::to_string(i) + " ~ 'x')|upper }}{% endif %};";
      expected += (i % 2 ? std::to_string(i) + "X" : std::string()) + ";";
    }
    EXPECT_EQ(render(source), expected) << count;
  }
}

// ---------------------------------------------------------------------------
// Auto-escaping

TEST(TemplateRender, AutoEscapeIsChosenByTheTemplateName) {
  struct Case {
    const char* name;
    bool escapes;
  };
  const Case names[] = {
      {"page.html", true},  {"page.htm", true},  {"feed.xml", true},   {"page.html.j2", true},
      {"page.xml.jinja", true}, {"page.htm.jinja2", true}, {"Zemlor.yaml", false}, {"page.html.txt", false},
      {"page.j2", false},   {"html", true},      {"page.HTML", false}, {"", false},
  };
  // Matching is case-sensitive and uses the last extension, or the one before a trailing .j2,
  // .jinja or .jinja2; a bare "html" counts, while an empty name does not.
  for (const Case& c : names) EXPECT_EQ(Environment::name_auto_escapes(c.name), c.escapes) << c.name;

  Value ctx = sample_context();
  Environment env;
  Rendered r = run("{{ html }}|{{ html|safe }}|{{ html|e }}|{{ html|e|e }}", ctx, env, "page.html");
  // Escaped output is markup, so a second e leaves it unchanged; the safe filter passes the text
  // unescaped.
  EXPECT_EQ(r.text, "&lt;b&gt;&amp;&#39;&#34;|<b>&'\"|&lt;b&gt;&amp;&#39;&#34;|&lt;b&gt;&amp;&#39;&#34;");
  r = run("{{ html }}|{{ html|e }}", ctx, env, "values.yaml");
  // Under a yaml name nothing is escaped unless e asks for it.
  EXPECT_EQ(r.text, "<b>&'\"|&lt;b&gt;&amp;&#39;&#34;");
  // Macro output and block sets are markup already; joining markup with text
  // escapes the text.
  r = run("{% macro b(x) %}<b>{{ x }}</b>{% endmacro %}{{ b(html) }}|{{ '<i>'|safe ~ '<' }}", ctx, env, "p.html");
  // Inside the macro x is escaped; the macro's output is markup and is not escaped again; with ~
  // only the plain '<' is escaped.
  EXPECT_EQ(r.text, "<b>&lt;b&gt;&amp;&#39;&#34;</b>|<i>&lt;");
  Environment always;
  always.set_auto_escape(AutoEscape::Html);
  EXPECT_EQ(run("{{ '<' }}", ctx, always, "x.yaml").text, "&lt;");
  Environment never;
  never.set_auto_escape(AutoEscape::Off);
  // An explicit setting overrides what the name would choose.
  EXPECT_EQ(run("{{ '<' }}", ctx, never, "x.html").text, "<");
}

// ---------------------------------------------------------------------------
// Limits

TEST(TemplateRender, RecursionLimit) {
  const char* countdown = "{% macro c(n) %}{% if n > 0 %}{{ c(n - 1) }}{% else %}done{% endif %}{% endmacro %}";
  // 450 nested calls stay within the default limit, and 600 go past it.
  EXPECT_EQ(render(std::string(countdown) + "{{ c(450) }}"), "done");
  Rendered r = run(std::string(countdown) + "{{ c(600) }}");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error.category, ErrorCategory::InvalidOperation);
  ASSERT_TRUE(r.error.detail);
  EXPECT_NE(r.error.detail->find("recursion limit"), std::string::npos);

  Templates t;
  t.sources["self"] = "x{% include 'self' %}";
  Environment env;
  env.set_loader(t.loader());
  r = run("{% include 'self' %}", Value(), env);
  EXPECT_EQ(r.error.category, ErrorCategory::InvalidOperation);
  // A template that includes itself meets the same limit.
  EXPECT_NE(r.error.detail->find("recursion limit"), std::string::npos);

  Environment low;
  low.set_recursion_limit(3);
  // With a limit of 3, c(2) nests calls for 2, 1 and 0, three in all, while c(3) needs a fourth.
  EXPECT_EQ(render(std::string(countdown) + "{{ c(2) }}", Value(), low), "done");
  EXPECT_EQ(run(std::string(countdown) + "{{ c(3) }}", Value(), low).error.category, ErrorCategory::InvalidOperation);
}

TEST(TemplateRender, DeepValuesAreErrorsWhenPrintedOrCompared) {
  Value deep = Value::list({}), twin = Value::list({});
  for (int i = 0; i < 100000; ++i) {
    // Each pass wraps the previous list, giving 100,000 levels.
    deep = Value::list({deep});
    twin = Value::list({twin});
  }
  Value ctx = map_of({{"deep", deep}, {"twin", twin}});
  // Printing, comparing, serialising and joining the 100,000-level list are each refused as
  // invalid operations.
  for (const char* src : {"{{ deep }}", "{{ deep == twin }}", "{{ deep|tojson }}", "{{ deep|join }}"}) {
    Rendered r = run(src, ctx);
    ASSERT_FALSE(r.ok) << src;
    EXPECT_EQ(r.error.category, ErrorCategory::InvalidOperation) << src;
  }
  // length reads only the outer list, which holds one item.
  EXPECT_EQ(render("{{ deep|length }}", ctx), "1");
  // A value is equal to itself without a look inside.
  EXPECT_EQ(render("{{ deep == deep }} {{ deep in [deep] }}", ctx), "true true");
  // Dropping the last reference to a deep value must not recurse.
  ctx = Value();
  // Each handle is cleared so that the deep lists are destroyed here, inside the test.
  deep = Value();
  twin = Value();
}

// Within the depth bound, a value can still nest deeper than a small
// thread's stack can follow: printing, comparing and serialising it stop
// there with the error of a value too deep.
TEST(TemplateRender, DeepValuesAreErrorsOnASmallStack) {
  Value deep = Value::list({}), twin = Value::list({});
  // kMaxValueDepth - 1 wraps around the empty list give kMaxValueDepth levels in all, counting the
  // empty list.
  for (uint32_t i = 0; i + 1 < kMaxValueDepth; ++i) {
    deep = Value::list({deep});
    twin = Value::list({twin});
  }
  Value ctx = map_of({{"deep", deep}, {"twin", twin}});
  // Compiled here, rendered on the small stack.
  Environment env;
  auto render_small = [&](const char* src) {
    // Compiling happens on the test's own thread; only the render runs on the 32 KiB stack.
    Result<Template> t = env.compile(src, "t.yaml");
    EXPECT_TRUE(t) << src;
    std::optional<Result<std::string>> out;
    if (t) test::run_with_stack(32 << 10, [&] { out.emplace(t.value().render(ctx)); });
    return out ? *std::move(out) : Result<std::string>(Error(ErrorCategory::SyntaxError));
  };
  for (const char* src : {"{{ deep }}", "{{ deep == twin }}", "{{ deep in [twin] }}", "{{ [deep, twin]|sort }}",
                          "{{ [deep, twin]|unique|length }}", "{{ deep|tojson }}", "{{ deep|join }}",
                          "{{ '%s'|format(deep) }}", "{{ [twin, deep]|max }}"}) {
    // Each operation that looks inside deep, printing, comparing, searching, sorting,
    // deduplicating, serialising, joining, formatting or taking a maximum, fails as an invalid
    // operation on the small stack.
    Result<std::string> out = render_small(src);
    ASSERT_FALSE(out) << src;
    EXPECT_EQ(out.error().category, ErrorCategory::InvalidOperation) << src;
  }
  // Only what looks inside stops: the length needs one level.
  Result<std::string> length = render_small("{{ deep|length }}");
  ASSERT_TRUE(length) << length.error().message();
  EXPECT_EQ(length.value(), "1");
}

// A short template must not multiply its text into hours of work or all of
// memory: loops, printed text and values that double themselves meet bounds
// far beyond any configuration file, and a render within them is untouched.
TEST(TemplateRender, WorkThatATemplateMultipliesIsBounded) {
  // 67,108,864 is 2^26; four prints of s make 2^28 = 268,435,456 bytes, exactly the output limit,
  // so range(4) passes below while five copies fail.
  const std::string big = "{% set s = 'x' * 67108864 %}";  // 64 MiB, the most a repetition makes
  const std::string doubling = "{% set ns = namespace(s='x') %}{% for i in range(40) %}";
  const struct {
    std::string source;
    const char* detail;
  } kCases[] = {
      // The loops and self-doubling macros that the budget ends are rendered
      // with a smaller budget below; a text upper-cased on every pass spends
      // this one in a few passes.
      {big + "{% for i in range(100) %}{% set t = s|upper %}{% endfor %}",
       "rendering took more than the limit of 100000000 steps of work"},
      {big + "{% for i in range(5) %}{{ s }}{% endfor %}", "rendered text is larger than the limit of 268435456 bytes"},
      {big + "{% macro m() %}{{ s }}{{ s }}{{ s }}{{ s }}{{ s }}{% endmacro %}{{ m() }}",
       "rendered text is larger than the limit of 268435456 bytes"},
      {big + "{{ s ~ s ~ s ~ s ~ s }}", "concatenation result is too large"},
      {big + "{{ s + s + s + s + s }}", "concatenation result is too large"},
      {"{% macro m(n) %}{{ m(n + n) }}{% endmacro %}{{ m([1]) }}", "concatenation result is too large"},
      {doubling + "{% set ns.s = [ns.s, ns.s]|join %}{% endfor %}", "call result is too large"},
      {"{% set ns = namespace(s='x' * 1000) %}{% for i in range(40) %}"
       "{% set ns.s = ns.s|replace('x' * 1000, 'x' * 2000) %}{% endfor %}",
       "call result is too large"},
  };
  // Each case fails with its own detail text: upper-casing 64 MiB a hundred times spends the
  // 100,000,000 steps, while doubling a list or a string grows past the size checked for a
  // concatenation or a call result.
  for (const auto& c : kCases) {
    Rendered r = run(c.source);
    ASSERT_FALSE(r.ok) << c.source;
    EXPECT_EQ(r.error.category, ErrorCategory::InvalidOperation) << c.source;
    ASSERT_TRUE(r.error.detail) << c.source;
    EXPECT_EQ(*r.error.detail, c.detail) << c.source;
  }
  // Just within the bounds.
  EXPECT_EQ(render("{% for x in range(1000000) %}{% for y in range(9) %}{% endfor %}{% endfor %}done"), "done");
  EXPECT_EQ(render(big + "{% for i in range(4) %}{{ s }}{% endfor %}").size(), size_t{1} << 28);
}

// Every kind of work draws from one budget: each template here does little
// of any one kind, and all of it together.
TEST(TemplateRender, EveryKindOfWorkDrawsFromOneBudget) {
  Environment env;
  env.add_function("costly", [](const CallArgs& args) -> Result<Value> {
    args.charge_steps(5000);  // as a file read would
    return Value::none();
  });
  // One template of 5,005 bytes dense with tags; every other name is missing.
  env.set_loader([](std::string_view name) {
    std::optional<std::string> text;
    if (name == "dense") {
      text.emplace();
      for (int i = 0; i < 715; ++i) *text += "{{ 1 }}";
    }
    return Result<std::optional<std::string>>(std::move(text));
  });
  // A literal list of 1,001 items, read afresh on each pass of its loop.
  std::string long_list = "{{ [0";
  for (int i = 0; i < 1000; ++i) long_list += ", 0";
  long_list += "]|length }}";
  const std::string text = "{% set s = 'x' * 100000 %}";
  // d(12) calls itself twice per level, 2^13 - 1 = 8,191 calls; ten costly calls charge 50,000
  // steps.
  const std::string cases[] = {
      "{% for i in range(30000) %}{% endfor %}",  // loop passes
      "{% for i in range(3000) %}a{{ i }}b{{ i }}c{% endfor %}",  // statements
      "{% for i in range(30) %}" + long_list + "{% endfor %}",  // nodes of an expression
      "{% for i in range(10000) if i > -1 and i < 100000 %}{% endfor %}",  // the loop's condition per item
      "{% macro d(n) %}{% if n > 0 %}{{ d(n - 1) }}{{ d(n - 1) }}{% endif %}{% endmacro %}{{ d(12) }}",
      text + "{% for i in range(20) %}{% set y = s|upper %}{% endfor %}",  // bytes a filter reads and writes
      text + "{% for i in range(20) %}{{ s|length }}{% endfor %}",
      text + "{% for i in range(20) %}{{ s == s ~ '' }}{% endfor %}",
      text + "{{ ([s] * 20)|map('upper')|join|length }}",  // a filter a filter calls
      text + "{{ ([s] * 20)|unique|length }}",  // the items a filter reads
      "{{ range(5000)|map(attribute='a' ~ '.b' * 100)|list|length }}",  // the path it follows into each
      "{% for i in range(3) %}{{ [1]|batch(10000, 0)|length }}{% endfor %}",  // what a filter makes inside
      "{% for i in range(10) %}{{ costly() }}{% endfor %}",  // what a function charges
      "{% for i in range(30) %}{% include 'x' ~ i ignore missing %}{% endfor %}",  // each lookup is a file read
      "{% include 'dense' %}",  // compiling what the loader serves
  };
  RenderOptions small;
  // Each case exceeds 20,000 steps but fits in 10,000,000, so every kind of work listed counts
  // toward the same limit.
  small.work_limit = 20000;
  RenderOptions ample;
  ample.work_limit = 10'000'000;
  for (const std::string& src : cases) {
    Rendered r = testing::run(src, Value(), env, "t.yaml", small);
    ASSERT_FALSE(r.ok) << src;
    EXPECT_EQ(r.error.category, ErrorCategory::InvalidOperation) << src;
    EXPECT_EQ(r.error.message(), "rendering took more than the limit of 20000 steps of work") << src;
    // The ample run shows the failure comes from the budget and not from the template.
    EXPECT_TRUE(testing::run(src, Value(), env, "t.yaml", ample).ok) << src;
  }
}

TEST(TemplateRender, StopCheckEndsTheRender) {
  const std::string src = "{% for i in range(100000) %}{{ i }}{% endfor %}";
  int asked = 0;
  RenderOptions count;
  // The comma expression counts the question and answers false every time.
  count.should_stop = [&] { return ++asked, false; };
  EXPECT_TRUE(testing::run(src, Value(), Environment(), "t.yaml", count).ok);
  EXPECT_GT(asked, 20);  // at the start and every few thousand steps
  asked = 0;
  EXPECT_TRUE(testing::run("x", Value(), Environment(), "t.yaml", count).ok);
  // A trivial render asks once, at the start.
  EXPECT_EQ(asked, 1);

  RenderOptions stop_later;
  // The check answers stop on its third question.
  stop_later.should_stop = [&] { return ++asked >= 3; };
  asked = 0;
  Rendered r = testing::run(src, Value(), Environment(), "t.yaml", stop_later);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error.category, ErrorCategory::InvalidOperation);
  EXPECT_EQ(r.error.message(), "rendering was interrupted");
  EXPECT_EQ(asked, 3);  // not asked again once it said stop
}

TEST(TemplateRender, ContextMustBeAMap) {
  Rendered r = run("x", Value::integer(1));
  EXPECT_EQ(r.error.category, ErrorCategory::InvalidOperation);
  // none is taken as an empty context, while an integer is refused.
  EXPECT_EQ(render("x{{ 1 }}", Value::none()), "x1");
}

// ---------------------------------------------------------------------------
// Concurrency

TEST(TemplateRender, IndependentAndSharedTemplatesRenderConcurrently) {
  const std::string src =
      "{% for i in range(200) %}{{ i }}:{{ name|upper }}{% if i is even %}+{% endif %}"
      "{{ items|sort|join(',') }}{% endfor %}";
  Value ctx = sample_context();
  // The expected text comes from a single render on this thread.
  std::string expected = render(src, ctx);
  Environment shared_env;
  Result<Template> shared = shared_env.compile(src, "t.yaml");
  ASSERT_TRUE(shared);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Even-numbered threads compile their own template on each pass; odd ones share the one
    // compiled above.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        Environment env;
        Result<Template> own = env.compile(src, "t.yaml");
        const Template& tmpl = (t % 2 == 0) ? own.value() : shared.value();
        Result<std::string> out = tmpl.render(ctx);
        if (!out || out.value() != expected) ++mismatches;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// Filters change strings in place only when nothing else holds them: long
// strings of a context shared by threads, read through filter chains and
// joined into new strings, stay as they were.
TEST(TemplateRender, SharedStringsSurviveConcurrentFilterChains) {
  const std::string long_text = "Shared_Context_Text_Long_Enough_For_The_Heap";
  Value ctx = map_of({{"long", str(long_text)}, {"items", Value::list({str(long_text), str("Short_A")})}});
  const std::string src =
      "{% for i in range(100) %}{{ long|lower|replace('_', '-') }}{{ (long ~ i)|upper|replace('_', '') }}"
      "{{ items|join('/')|title }}{% for x in items %}{{ x|lower }}{% endfor %}{% endfor %}";
  Environment env;
  Result<Template> shared = env.compile(src, "t.yaml");
  ASSERT_TRUE(shared);
  // The expected text is rendered once, before the threads start, from the same shared template.
  std::string expected = shared.value().render(ctx).value();
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        Result<std::string> out = shared.value().render(ctx);
        if (!out || out.value() != expected) ++mismatches;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  // After all the renders the context strings are unchanged.
  EXPECT_EQ(ctx.as_map().find("long")->as_string(), long_text);
  EXPECT_EQ(ctx.as_map().find("items")->as_list()[0].as_string(), long_text);
  // The lower-cased, dashed text of the first filter chain appears in the output.
  EXPECT_NE(expected.find("shared-context-text-long-enough-for-the-heap"), std::string::npos);
}

}  // namespace
}  // namespace zemlor::template_engine
