// Built-in filters (positional and keyword arguments, argument errors) and
// built-in tests.
#include <gtest/gtest.h>

#include <string>

#include "core/template_engine/internal/builtins.h"
#include "core/template_engine/template_engine.h"

namespace zemlor::template_engine {
namespace {

Value sample_context() {
  // Name is inserted before age, and the expected outputs depend on that order: d|list gives
  // ["name", "age"], d|items lists the name pair first, and dictsort puts "age" first because it
  // sorts by key.
  auto user = [](std::string name, int64_t age) {
    ValueMap m;
    m.insert("name", Value::string(std::move(name)));
    m.insert("age", Value::integer(age));
    return Value::map(std::move(m));
  };
  ValueMap ctx;
  // The users are listed as bob, Al, cy, out of age order. So sort(attribute='age') gives
  // Al,bob,cy, sum(attribute='age') gives 30+25+41=96, and groupby('age') yields the keys
  // 25,30,41.
  ctx.insert("users", Value::list({user("bob", 30), user("Al", 25), user("cy", 41)}));
  // The words mix case so that default sorting, unique and max show case-insensitive comparison:
  // b, A, c sorts to "Abc".
  ctx.insert("words", Value::list({Value::string("b"), Value::string("A"), Value::string("c")}));
  // The items 3, 1, 2 are unsorted, so sort and reverse visibly reorder them: reverse gives 213
  // and sort(reverse=true) gives 321. Their sum is 6, or 16 with start=10.
  ctx.insert("items", Value::list({Value::integer(3), Value::integer(1), Value::integer(2)}));
  ctx.insert("d", user("bob", 30));
  // An empty string is defined but falsy. So default('e') leaves it empty and default('e', true)
  // replaces it.
  ctx.insert("empty", Value::string(""));
  return Value::map(std::move(ctx));
}

// Each case pairs one template source with the exact text its render must produce.
struct Case {
  const char* source;
  const char* output;
};

// Every case is compiled by one Environment and rendered against one shared context. An ASSERT
// leaves the function at the first compile or render failure, so later cases are not run after it.
void expect_renders(const Case* begin, const Case* end) {
  Value ctx = sample_context();
  Environment env;
  for (const Case* c = begin; c != end; ++c) {
    // The expected outputs for this name carry no HTML escaping. Only the templates named t.html
    // below escape.
    Result<Template> t = env.compile(c->source, "t.yaml");
    ASSERT_TRUE(t) << c->source << ": " << t.error().message();
    Result<std::string> out = t.value().render(ctx);
    ASSERT_TRUE(out) << c->source << ": " << out.error().message();
    EXPECT_EQ(out.value(), c->output) << c->source;
  }
}

TEST(TemplateFilters, TextFilters) {
  // Some traced results: 'ab'|replace('', '.') inserts the dot before, between and after the
  // characters, giving ".a.b.". center spreads three spare spaces as two left and one right for
  // 'hi' in 5, but as one left and two right for 'abc' in 6. indent leaves the first line and
  // blank lines alone unless told otherwise, and a string width is used as the prefix itself.
  const Case cases[] = {
      {"{{ 'Hello World'|upper }} {{ 'Hello'|lower }} {{ 'héllo'|upper }} {{ 'ÉCOLE'|lower }}",
       "HELLO WORLD hello HÉLLO école"},
      {"{{ 'hello world-foo(bar'|title }} {{ 'hELLO wORLD'|capitalize }}", "Hello World-Foo(Bar Hello world"},
      {"[{{ '  pad \n'|trim }}] [{{ 'xxhixx'|trim('x') }}] [{{ 'ab'|trim(chars='a') }}]", "[pad] [hi] [b]"},
      {"{{ 'a-b-c'|replace('-', '+') }} {{ 'aaa'|replace('a', 'b', 2) }} {{ 'ab'|replace('', '.') }} "
       "{{ 'aaa'|replace('a', 'c', count=1) }}",
       "a+b+c bba .a.b. caa"},
      {"{{ 5|string ~ '!' }} {{ none|string }} {{ [1]|string }}", "5! none [1]"},
      {"[{{ 'hi'|center(6) }}] [{{ 'abc'|center(width=7) }}] [{{ 'hi'|center(5) }}] [{{ 'abc'|center(6) }}]",
       "[  hi  ] [  abc  ] [  hi ] [ abc  ]"},
      {"{{ 'one two  three'|wordcount }}", "3"},
      {"{{ 'a\nb\n\nc'|indent(2) }}|{{ 'a\nb'|indent(2, true) }}|{{ 'a\n\nb'|indent(width=1, blank=true) }}|"
       "{{ 'a\nb'|indent('> ') }}",
       "a\n  b\n\n  c|  a\n  b|a\n \n b|a\n> b"},
  };
  expect_renders(std::begin(cases), std::end(cases));
}

// Filters may change a string in place when nothing else holds it: results
// of expressions passed along a chain. Strings held by the context, by
// constants, by variables and by lists must never change, short (held in the
// value itself) or long.
TEST(TemplateFilters, ChainsNeverChangeTheStringsTheyRead) {
  ValueMap vars;
  // This string is long enough that it cannot be held inside the value; short is the case that
  // can.
  vars.insert("long", Value::string("Mixed_Case_Text_Of_Some_Length"));
  vars.insert("short", Value::string("Ab_C"));
  vars.insert("words", Value::list({Value::string("First_Long_List_Item"), Value::string("x_Y")}));
  // The map is kept in ctx outside the loop, so the checks after the loop read the same strings
  // every render used.
  Value ctx = Value::map(std::move(vars));
  // Some outputs show how values become text. join(3) turns its separator into the string "3", so
  // [1, 2] gives "132". A list's string form quotes its strings with double quotes, so upper turns
  // [1, 'a'] into [1, "A"]. none becomes "none", which title makes "None".
  const Case cases[] = {
      {"{{ long|lower }} {{ long|upper }} {{ long }}",
       "mixed_case_text_of_some_length MIXED_CASE_TEXT_OF_SOME_LENGTH Mixed_Case_Text_Of_Some_Length"},
      {"{{ long|replace('_', '-') }} {{ short|replace('_', '-') }} {{ long }} {{ short }}",
       "Mixed-Case-Text-Of-Some-Length Ab-C Mixed_Case_Text_Of_Some_Length Ab_C"},
      {"{{ (long ~ '_' ~ short)|lower|replace('_', '-')|title }} {{ long }}",
       "Mixed-Case-Text-Of-Some-Length-Ab-C Mixed_Case_Text_Of_Some_Length"},
      {"{{ (short ~ long)|replace('_', '')|replace('e', 'EE', 2)|upper }} {{ short ~ long }}",
       "ABCMIXEEDCASEETEXTOFSOMELENGTH Ab_CMixed_Case_Text_Of_Some_Length"},
      {"{% set s = long ~ '!' %}{{ s|lower }} {{ s|replace('!', '?') }} {{ s }}",
       "mixed_case_text_of_some_length! Mixed_Case_Text_Of_Some_Length? Mixed_Case_Text_Of_Some_Length!"},
      {"{% for w in words %}{{ w|upper }}/{{ w|capitalize }}/{% endfor %}{{ words|join(',') }}",
       "FIRST_LONG_LIST_ITEM/First_long_list_item/X_Y/X_y/First_Long_List_Item,x_Y"},
      {"{% set ns = namespace(v='Namespace_Value_Long_Enough') %}{{ ns.v|lower }} {{ ns.v }}",
       "namespace_value_long_enough Namespace_Value_Long_Enough"},
      {"{% macro m(x) %}{{ x|upper }}{% endmacro %}{{ m(long) }} {{ m('Const_Long_Argument_Text')|lower }} {{ long }}",
       "MIXED_CASE_TEXT_OF_SOME_LENGTH const_long_argument_text Mixed_Case_Text_Of_Some_Length"},
      {"{{ ('  ' ~ long ~ '  ')|trim|lower }} [{{ (' ' ~ short)|trim }}] {{ missing|default(long)|upper }} {{ long }}",
       "mixed_case_text_of_some_length [Ab_C] MIXED_CASE_TEXT_OF_SOME_LENGTH Mixed_Case_Text_Of_Some_Length"},
      {"{{ true|string|upper }} {{ 12|string ~ '' }} {{ [1, 'a']|string|upper }} {{ none|string|title }}",
       "TRUE 12 [1, \"A\"] None"},
      {"{{ [long, 7, -12]|join(', ') }}|{{ words|join }}|{{ []|join('-') }}|{{ [none, 1.5, true]|join('/') }}|"
       "{{ [1, 2]|join(3) }}",
       "Mixed_Case_Text_Of_Some_Length, 7, -12|First_Long_List_Itemx_Y||none/1.5/true|132"},
  };
  Environment env;
  for (const Case& c : cases) {
    Result<Template> t = env.compile(c.source, "t.yaml");
    ASSERT_TRUE(t) << c.source << ": " << t.error().message();
    // Twice from one compiled template: the constants are unchanged too.
    for (int round = 0; round < 2; ++round) {
      Result<std::string> out = t.value().render(ctx);
      ASSERT_TRUE(out) << c.source << ": " << out.error().message();
      EXPECT_EQ(out.value(), c.output) << c.source;
    }
  }
  // Matching outputs alone would not catch a filter that changed its input after reading it, so
  // the context's own strings are compared with what was inserted.
  EXPECT_EQ(ctx.as_map().find("long")->as_string(), "Mixed_Case_Text_Of_Some_Length");
  EXPECT_EQ(ctx.as_map().find("short")->as_string(), "Ab_C");
  // The loop binds w to each list item, so the list's first string is checked as well.
  EXPECT_EQ(ctx.as_map().find("words")->as_list()[0].as_string(), "First_Long_List_Item");
}

// A safe string stays safe through the case changes and trim, and replacing
// into it escapes the new text.
TEST(TemplateFilters, SafeStringsThroughTextFilters) {
  // In the third case upper gives "<B>LONG ENOUGH MARKUP</B>". The expected text shows that words
  // begin after a space or '<' but not after '>' or '/'. So "B>LONG" is one word and becomes
  // "B>long", and "/B>" becomes "/b>". In join, only the items not marked safe are escaped.
  const Case cases[] = {
      {"{{ ('<B>_Long_Safe_Markup_Text'|safe ~ '')|lower }} {{ ('  <i>  '|safe)|trim }}",
       "<b>_long_safe_markup_text <i>"},
      {"{{ ('<b>x</b>'|safe)|replace('x', '<y>') }} {{ '<b>'|replace('b', 'i') }}",
       "<b>&lt;y&gt;</b> &lt;i&gt;"},
      {"{{ ('<b>long enough markup</b>'|safe)|upper|title }}", "<B>long Enough Markup</b>"},
      {"{{ ['<a>', '<b>'|safe]|join(', ') }} {{ ['<a>', 1]|join }}", "&lt;a&gt;, <b> &lt;a&gt;1"},
  };
  // The .html name makes output escape, so the test can see which strings stay marked safe. Each
  // template renders against an empty Value.
  Environment env;
  for (const Case& c : cases) {
    Result<Template> t = env.compile(c.source, "t.html");
    ASSERT_TRUE(t) << c.source << ": " << t.error().message();
    Result<std::string> out = t.value().render(Value());
    ASSERT_TRUE(out) << c.source << ": " << out.error().message();
    EXPECT_EQ(out.value(), c.output) << c.source;
  }
}

TEST(TemplateFilters, DefaultWithItsBooleanArgument) {
  // none counts as defined, so plain default keeps it and prints "none". Only the boolean form
  // replaces none and 0. A default with no argument prints nothing.
  const Case cases[] = {
      {"{{ missing|default('x') }} {{ missing|d('y') }} [{{ missing|default }}]", "x y []"},
      {"[{{ empty|default('e') }}] {{ empty|default('e', true) }} {{ empty|d(default_value='k', boolean=true) }}",
       "[] e k"},
      {"{{ none|default('n') }} {{ none|default('n', true) }} {{ 0|default('z', boolean=true) }} {{ d.name|d('-') }}",
       "none n z bob"},
  };
  expect_renders(std::begin(cases), std::end(cases));
}

TEST(TemplateFilters, NumberFilters) {
  // int truncates toward zero ('4.7' gives 4, -3.9 gives -3) and accepts surrounding spaces and
  // underscores. Its first positional argument is the fallback and its second is the base, and
  // base 0 reads a 0x or 0b prefix. round returns floats, rounds ties to even (2.5 gives 2.0, 3.5
  // gives 4.0), and takes 2.675 to 2.67 because the double nearest 2.675 lies just below it.
  const Case cases[] = {
      {"{{ '42'|int + 1 }} {{ '4.7'|int }} {{ 'x'|int }} {{ 'x'|int(7) }} {{ 'x'|int(default=8) }} {{ 3.9|int }} "
       "{{ -3.9|int }} {{ true|int }} {{ ' 12 '|int }} {{ '1_000'|int }}",
       "43 4 0 7 8 3 -3 1 12 1000"},
      {"{{ '0x1A'|int(0, 16) }} {{ '1A'|int(base=16) }} {{ '0b11'|int(base=0) }} {{ '017'|int(base=8) }}",
       "26 26 3 15"},
      {"{{ '4.5'|float }} {{ 3|float }} {{ 'x'|float }} {{ 'x'|float(1.5) }} {{ '1e3'|float }}",
       "4.5 3.0 0.0 1.5 1000.0"},
      {"{{ -3|abs }} {{ -2.5|abs }} {{ 3.14159|round(2) }} {{ 2.5|round }} {{ 3.5|round }} {{ 3.2|round(method='ceil') }} "
       "{{ 3.7|round(0, 'floor') }} {{ 2.675|round(2) }} {{ 123.456|round(-1) }}",
       "3 2.5 3.14 2.0 4.0 4.0 3.0 2.67 120.0"},
  };
  expect_renders(std::begin(cases), std::end(cases));
}

TEST(TemplateFilters, SequenceFilters) {
  const Case cases[] = {
      {"{{ items|length }} {{ 'héllo'|length }} {{ d|length }} {{ d|count }} {{ []|length }}", "3 5 2 2 0"},
      {"{{ items|first }} {{ items|last }} {{ 'abc'|first }} {{ 'abc'|last }} {{ []|first is defined }}",
       "3 2 a c false"},
      {"{{ d|list }} {{ 'ab'|list }} {{ items|list }}", "[\"name\", \"age\"] [\"a\", \"b\"] [3, 1, 2]"},
      {"{{ items|join }} {{ items|join(', ') }} {{ users|join('/', attribute='name') }} {{ items|join(d='-') }}",
       "312 3, 1, 2 bob/Al/cy 3-1-2"},
      {"{{ words|sort|join }} {{ words|sort(case_sensitive=true)|join }} {{ items|sort(reverse=true)|join }} "
       "{{ users|sort(attribute='age')|map(attribute='name')|join(',') }}",
       "Abc Abc 321 Al,bob,cy"},
      {"{{ items|reverse|join }} {{ 'abc'|reverse }} {{ [1, 1, 2, 1]|unique|join }} {{ ['a', 'A']|unique|join }}",
       "213 cba 12 a"},
      {"{{ items|sum }} {{ items|sum(start=10) }} {{ users|sum(attribute='age') }} {{ items|min }} {{ items|max }} "
       "{{ words|max }} {{ users|max(attribute='age')|attr('name') }}",
       "6 16 96 1 3 c cy"},
      {"{{ d|items|list }} {{ d|dictsort|first }} {{ {'a': 2, 'b': 1, 'c': 3}|dictsort(by='value')|first|first }} "
       "{{ {'a': 2, 'B': 1}|dictsort(reverse=true)|first|first }}",
       "[[\"name\", \"bob\"], [\"age\", 30]] [\"age\", 30] b B"},
      {"{{ users|map(attribute='name')|map('upper')|join(',') }} {{ users|map(attribute='zz', default='?')|join }}",
       "BOB,AL,CY ???"},
      {"{{ items|select('odd')|join }} {{ items|reject('odd')|join }} {{ items|select('gt', 1)|join }} "
       "{{ [0, 1, '', 'a']|select|list|length }}",
       "31 2 32 2"},
      {"{{ users|selectattr('age', 'gt', 26)|map(attribute='name')|join }} "
       "{{ users|rejectattr('age', 'lt', 26)|map(attribute='name')|join }} {{ users|selectattr('name')|list|length }}",
       "bobcy bobcy 3"},
      {"{{ [1, 2, 3]|batch(2)|list }} {{ [1, 2, 3]|batch(2, 0)|last }}", "[[1, 2], [3]] [3, 0]"},
      {"{{ {'a': [1, 'x<'], 'b': none, 'c': true}|tojson }} {{ [1, 2]|tojson(indent=2) }}",
       "{\"a\": [1, \"x\\u003c\"], \"b\": null, \"c\": true} [\n  1,\n  2\n]"},
      {"{{ 'ab\"c\\\\d\\n\\te\\x01\\'f&>g'|tojson }}", "\"ab\\\"c\\\\d\\n\\te\\u0001\\u0027f\\u0026\\u003eg\""},
  };
  expect_renders(std::begin(cases), std::end(cases));
}

TEST(TemplateFilters, TextLayoutFilters) {
  // Traced truncate: 'hello world foo bar' has 19 characters, more than 9+5, so it is cut back to
  // the last whole word "hello" plus "...". Text with no space is cut to length minus the end, as
  // 20-3=17 letters. 'hello world foo' with end '..' and no leeway is cut to 10 characters, then
  // back to "hello". format follows printf: %i truncates 2.9 to 2, %c turns 65 into A, and
  // '%.600f' of 1.5 yields "1." plus 600 digits, 602 in all.
  const Case cases[] = {
      // truncate keeps texts within length + leeway (5), else cuts at a word.
      {"{{ 'hello world foo bar'|truncate(9) }}|{{ 'hello world foo bar'|truncate(11) }}|{{ 'hello'|truncate(3) }}",
       "hello...|hello...|hello"},
      {"{{ 'hello world'|truncate(9, true) }}|{{ 'hello world foo'|truncate(12, false, '..', 0) }}|"
       "{{ 'abcdefghijklmnopqrstuvwxyz'|truncate(20) }}|{{ 'abcdefghij'|truncate(5, killwords=true, leeway=0) }}",
       "hello world|hello..|abcdefghijklmnopq...|ab..."},
      {"{{ 'hello world foo bar baz'|wordwrap(10) }}", "hello\nworld foo\nbar baz"},
      {"{{ 'a verylongwordhere b'|wordwrap(5) }}|{{ 'a verylongwordhere b'|wordwrap(5, false) }}",
       "a ver\nylong\nwordh\nere b|a\nverylongwordhere\nb"},
      {"{{ 'x\n\ny z w'|wordwrap(3) }}|{{ 'Ab ab b'|wordwrap(2, wrapstring='/') }}", "x\n\ny z\nw|Ab/ab/b"},
      {"{{ '%s-%d-%.2f-%x-%5s|%-4d|%05.1f%%'|format('a', 3, 2.5, 255, 'r', 7, 3.14159) }}",
       "a-3-2.50-ff-    r|7   |003.1%"},
      {"{{ '%-5s|%+d|% d|%o|%X|%e|%g|%c|%i|%.1s'|format('ab', 5, 3, 8, 255, 12345.678, 0.0001, 65, 2.9, 'xyz') }}",
       "ab   |+5| 3|10|FF|1.234568e+04|0.0001|A|2|x"},
      // Wide fields and long fractions are printed whole.
      {"{{ ('%600d'|format(1))|length }} {{ ('%.600f'|format(1.5))|length }} {{ ('%65536x'|format(255))|length }}",
       "600 602 65536"},
      {"{{ '<p>a <b>b</b></p>  <!-- c -->d &amp; e &#65;&#x42;'|striptags }}", "a b d & e AB"},
      {"{{ 'a b&c/é'|urlencode }}|{{ {'a': 'b c', 'd': 1}|urlencode }}|{{ [('a', 'x/y')]|urlencode }}",
       "a%20b%26c/%C3%A9|a=b+c&d=1|a=x%2Fy"},
      {"{{ 1000|filesizeformat }} {{ 1024|filesizeformat(true) }} {{ 1500000|filesizeformat }} "
       "{{ 10|filesizeformat }} {{ 1|filesizeformat }} {{ 1e30|filesizeformat }} {{ '2048'|filesizeformat(binary=true) }}",
       "1.0 kB 1.0 KiB 1.5 MB 10 Bytes 1 Byte 1000000.0 YB 2.0 KiB"},
      {"{{ {'class': 'x y', 'id': '<i>', 'n': none}|xmlattr }}|{{ {'a': 1}|xmlattr(false) }}",
       " class=\"x y\" id=\"&lt;i&gt;\"|a=\"1\""},
  };
  expect_renders(std::begin(cases), std::end(cases));
}

// Widths are used as given; what they would make is held to the text bound
// before it is made.
TEST(TemplateFilters, WidthsAreTakenAsGiven) {
  // Only lines after the first are indented, so 'a\nb' grows by exactly one width: 3+100000.
  // tojson puts "[", a newline, 2000 spaces, "1", a newline and "]", which is 2005 characters. A
  // single line or a scalar has nothing to indent, so even a width of 10^12 changes nothing.
  const Case cases[] = {
      {"{{ ('a\nb'|indent(100000))|length }}", "100003"},
      {"{{ ('x'|center(2000000))|length }}", "2000000"},
      {"{{ ([1]|tojson(indent=2000))|length }}", "2005"},
      {"{{ 'a'|indent(1000000000000) }}|{{ 7|tojson(indent=1000000000000) }}", "a|7"},
  };
  expect_renders(std::begin(cases), std::end(cases));
}

// Most are refused before anything is written; a value written whole (as
// JSON here, or printed or joined) once the text in the making passes the
// bound.
TEST(TemplateFilters, TextsThatWouldOutgrowTheBoundAreRefusedAsTheyGrow) {
  // s holds a million characters. Replacing each with 300 characters, or writing 300 copies of s
  // as JSON, would make about 300 million characters.
  const std::string megabyte = "{% set s = 'x' * 1000000 %}";
  const struct {
    std::string source;
    const char* detail;
  } kCases[] = {
      {"{{ 'a\nb'|indent(1000000000000) }}", "call result is too large"},
      {"{{ 'x'|center(1000000000000) }}", "call result is too large"},
      {"{{ [1]|tojson(indent=1000000000000) }}", "call result is too large"},
      {megabyte + "{{ s|replace('x', 'yyy' * 100) }}", "call result is too large"},
      {megabyte + "{{ ([s] * 300)|tojson }}", "call result is too large"},
  };
  for (const auto& c : kCases) {
    // A fresh Environment per case keeps one case's work from affecting the next. Each source must
    // compile, since the refusal is meant to come while rendering.
    Result<Template> t = Environment().compile(c.source, "t.yaml");
    ASSERT_TRUE(t) << c.source;
    Result<std::string> out = t.value().render(Value());
    ASSERT_FALSE(out) << c.source;
    EXPECT_EQ(out.error().category, ErrorCategory::InvalidOperation) << c.source;
    EXPECT_EQ(out.error().message(), c.detail) << c.source;
  }
}

TEST(TemplateFilters, ForceescapeEscapesSafeText) {
  Environment env;
  // forceescape escapes even safe text. Its result is then treated as already escaped, so the
  // outer |e leaves "&lt;a&gt;" as it is rather than escaping the ampersands again.
  Result<Template> t = env.compile("{{ '<a>'|forceescape }} {{ '<a>'|safe|forceescape }} {{ ('<a>'|forceescape)|e }}",
                                   "t.html");
  ASSERT_TRUE(t);
  Result<std::string> out = t.value().render(Value());
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out.value(), "&lt;a&gt; &lt;a&gt; &lt;a&gt;");
}

TEST(TemplateFilters, GroupbyAndSlice) {
  // For groupby('name'), the names are sorted without regard to case, so "Al" comes before "bob".
  // With default=0, the item without the key is grouped under 0, which sorts before 1. slice
  // spreads the remainder over the first slices: 7 items in 3 give sizes 3, 2, 2. A fill value
  // pads the shorter slices, and an empty list still gives as many slices as asked, each empty.
  const Case cases[] = {
      // Groups come sorted by their key, as pairs that unpack and also
      // answer .grouper and .list.
      {"{% for g in [{'a': 1, 'b': 2}, {'a': 1, 'b': 3}, {'a': 0, 'b': 4}]|groupby('a') %}"
       "{{ g.grouper }}:{{ g.list|map(attribute='b')|join(',') }};{% endfor %}",
       "0:4;1:2,3;"},
      {"{% for k, l in users|groupby('age') %}{{ k }}={{ l|map(attribute='name')|join }} {% endfor %}",
       "25=Al 30=bob 41=cy "},
      {"{{ users|groupby('age')|map(attribute='grouper')|join(',') }} {{ (users|groupby('name')|first)[0] }}",
       "25,30,41 Al"},
      // Strings group without regard to case; the grouper is the first item's own key.
      {"{{ [{'n': 'A'}, {'n': 'a'}, {'n': 'b'}]|groupby('n')|map(attribute='grouper')|join }}", "Ab"},
      {"{{ [{'n': 'A'}, {'n': 'a'}]|groupby('n', case_sensitive=true)|length }}", "2"},
      {"{{ [{'n': 1}, {}]|groupby('n', default=0)|map(attribute='grouper')|join }}", "01"},
      {"{{ [1, 2, 3, 4, 5, 6, 7]|slice(3) }} {{ [1, 2, 3, 4]|slice(3, 0) }} {{ []|slice(2) }}",
       "[[1, 2, 3], [4, 5], [6, 7]] [[1, 2], [3, 0], [4, 0]] [[], []]"},
  };
  expect_renders(std::begin(cases), std::end(cases));
}

TEST(TemplateFilters, ArgumentErrors) {
  struct ErrorCase {
    const char* source;
    ErrorCategory category;
  };
  // Each source compiles, so these faults are found only when the filter runs. A keyword that
  // repeats a positional argument, as old= in replace, counts as too many arguments. So does one
  // the filter lacks, such as more= in indent. '%65537s' fails where '%65536x' rendered above, so
  // field widths end at 65536.
  const ErrorCase cases[] = {
      {"{{ 'a'|upper(1) }}", ErrorCategory::TooManyArguments},
      {"{{ 'a'|upper(x=1) }}", ErrorCategory::TooManyArguments},
      {"{{ 'a'|replace('a', 'b', 1, 2) }}", ErrorCategory::TooManyArguments},
      {"{{ 'a'|replace('a', 'b', old='c') }}", ErrorCategory::TooManyArguments},
      {"{{ 'a'|replace('a') }}", ErrorCategory::MissingArgument},
      {"{{ 5|length }}", ErrorCategory::InvalidOperation},
      {"{{ [1, 'a']|sort }}", ErrorCategory::InvalidOperation},
      {"{{ d|dictsort(by='size') }}", ErrorCategory::InvalidOperation},
      {"{{ [1]|batch(0) }}", ErrorCategory::InvalidOperation},
      {"{{ items|map('nosuchfilter') }}", ErrorCategory::UnknownFilter},
      {"{{ items|select('nosuchtest') }}", ErrorCategory::UnknownTest},
      {"{{ {'f': range}|tojson }}", ErrorCategory::ValueNotSerialisable},
      {"{{ 'a'|indent(width='x', first=1, blank=2, more=3) }}", ErrorCategory::TooManyArguments},
      {"{{ 'abc'|truncate(2) }}", ErrorCategory::InvalidOperation},
      {"{{ 'abc'|wordwrap(0) }}", ErrorCategory::InvalidOperation},
      {"{{ '%d'|format('x') }}", ErrorCategory::InvalidOperation},
      {"{{ '%s %s'|format(1) }}", ErrorCategory::MissingArgument},
      {"{{ '%s'|format(1, 2) }}", ErrorCategory::TooManyArguments},
      {"{{ '%q'|format(1) }}", ErrorCategory::InvalidOperation},
      {"{{ '%'|format() }}", ErrorCategory::InvalidOperation},
      {"{{ '%65537s'|format('x') }}", ErrorCategory::InvalidOperation},
      {"{{ '%.99999999999999999999f'|format(1) }}", ErrorCategory::InvalidOperation},
      {"{{ 'x'|filesizeformat }}", ErrorCategory::InvalidOperation},
      {"{{ {'a b': 1}|xmlattr }}", ErrorCategory::InvalidOperation},
      {"{{ [1]|xmlattr }}", ErrorCategory::InvalidOperation},
      {"{{ [1]|urlencode }}", ErrorCategory::InvalidOperation},
      {"{{ users|groupby }}", ErrorCategory::MissingArgument},
      {"{{ users|groupby('size') }}", ErrorCategory::UndefinedValue},
      {"{{ [1]|slice(0) }}", ErrorCategory::InvalidOperation},
  };
  Value ctx = sample_context();
  Environment env;
  for (const ErrorCase& c : cases) {
    Result<Template> t = env.compile(c.source, "t.yaml");
    ASSERT_TRUE(t) << c.source;
    Result<std::string> out = t.value().render(ctx);
    ASSERT_FALSE(out) << c.source;
    EXPECT_EQ(out.error().category, c.category) << c.source << ": " << out.error().message();
    // The whole filter expression is the place of a filter's fault.
    ASSERT_TRUE(out.error().span) << c.source;
    // Every source opens with "{{ ", so offset 3 is where its whole filter expression begins.
    EXPECT_EQ(out.error().span->start, 3u) << c.source;
  }
}

TEST(TemplateFilters, Tests) {
  // The true test checks for the boolean true itself, not truthiness, so 1 is true renders false.
  // '1' has no cased letters, so it is not upper. Escape's result counts as escaped. The filter
  // test looks a name up in the filter table, so 'nope' renders false.
  const Case cases[] = {
      {"{{ 1 is defined }} {{ x is defined }} {{ x is undefined }} {{ x is not defined }}", "true false true true"},
      {"{{ none is none }} {{ 0 is none }} {{ 'a' is string }} {{ 1 is string }}", "true false true false"},
      {"{{ 1 is number }} {{ 1.5 is number }} {{ '1' is number }} {{ 1 is integer }} {{ 1.5 is float }} "
       "{{ true is boolean }}",
       "true true false true true true"},
      {"{{ d is mapping }} {{ items is mapping }} {{ items is sequence }} {{ 'ab' is sequence }} {{ 1 is sequence }} "
       "{{ d is iterable }}",
       "true false true true false true"},
      {"{{ 3 is odd }} {{ 3 is even }} {{ 9 is divisibleby 3 }} {{ 9 is divisibleby(2) }}", "true false true false"},
      {"{{ 1 is eq 1 }} {{ 2 is gt 1 }} {{ 2 is lt(1) }} {{ 2 is ne 2 }} {{ 2 is ge 2 }} {{ 2 is le 1 }}",
       "true true false false true false"},
      {"{{ [1, 2, 1]|select('==', 1)|list|length }} {{ [1, 2, 3]|select('>=', 2)|join }}", "2 23"},
      {"{{ 'x' is in 'xyz' }} {{ 4 is in items }} {{ 'abc' is lower }} {{ 'ABC' is upper }} {{ '1' is upper }}",
       "true false true true false"},
      {"{{ range is callable }} {{ true is true }} {{ 1 is true }} {{ false is false }} {{ 'x'|e is escaped }}",
       "true true false true true"},
      {"{{ 'upper' is filter }} {{ 'nope' is filter }} {{ items is sameas items }}", "true false true"},
  };
  expect_renders(std::begin(cases), std::end(cases));
}

TEST(TemplateFilters, EveryTableNameResolves) {
  // The aliases d, e and count are listed apart from default, escape and length, so each name must
  // resolve on its own.
  for (const char* name : {"abs", "attr", "batch", "capitalize", "center", "count", "d", "default", "dictsort", "e",
                           "escape", "first", "float", "indent", "int", "items", "join", "last", "length", "list",
                           "lower", "map", "max", "min", "reject", "rejectattr", "replace", "reverse", "round",
                           "safe", "select", "selectattr", "sort", "string", "sum", "title", "tojson", "trim",
                           "unique", "upper", "wordcount", "filesizeformat", "forceescape", "format", "groupby",
                           "slice", "striptags", "truncate", "urlencode", "wordwrap", "xmlattr"})
    EXPECT_NE(find_builtin_filter(name), nullptr) << name;
  // Operator spellings such as "==" and ">=" are test names as well, which select('==', 1) above
  // relies on.
  for (const char* name : {"!=", "<", "<=", "==", ">", ">=", "boolean", "callable", "defined", "divisibleby", "eq",
                           "equalto", "escaped", "even", "false", "filter", "float", "ge", "greaterthan", "gt", "in",
                           "integer", "iterable", "le", "lessthan", "lower", "lt", "mapping", "ne", "none", "number",
                           "odd", "sameas", "sequence", "string", "true", "undefined", "upper"})
    EXPECT_NE(find_builtin_test(name), nullptr) << name;
  // An unknown or empty name gives a null pointer rather than a fault.
  EXPECT_EQ(find_builtin_filter("nope"), nullptr);
  EXPECT_EQ(find_builtin_test(""), nullptr);
}

}  // namespace
}  // namespace zemlor::template_engine
