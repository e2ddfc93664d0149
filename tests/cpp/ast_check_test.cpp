// Checking expressions without building them must give exactly the
// diagnostics that building gives: the same texts, details, severities and
// order, for every form of value and in documents.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ast/parse.h"
#include "tests/cpp/ast_test_support.h"
#include "tests/cpp/small_stack.h"

namespace zemlor::ast {
namespace {

using namespace test;

std::string nested(const std::string& open, const std::string& inner, const std::string& close,
                   size_t levels) {
  std::string out;
  for (size_t i = 0; i < levels; ++i) out += open;
  out += inner;
  for (size_t i = 0; i < levels; ++i) out += close;
  return out;
}

// Full diagnostics, details included.
std::string described(const diag::Diagnostics& diags) {
  std::string out;
  for (const diag::Diagnostic& d : diags) {
    diag::format_diagnostic(d, out);
    out += '\n';
  }
  return out;
}

// Each value is read from YAML text, then parsed and checked.
TEST(CheckExpr, GivesTheDiagnosticsOfBuilding) {
  const std::string values[] = {
      // Scalars and strings.
      "~", "true", "-3", "0.5", ".inf", "plain", "a$$b", "$${a}", "x$${y}${z}", "${a.b}",
      "${}", "pre-${a}", "${a}-y", "'${a}${b}'", "abc${x", "${a", "a$$b${x", "${a}${[0]}",
      "'${a[\"k\\\"q\"]}'", "'${a[\"k\"}'", "'${a[\"k\"]x}'", "${a[1}", "${a[x]}", "${[0]}",
      "${a[-9223372036854775808]}", "${a[9223372036854775808]}", "${.a}", "${a..b}", "${a.}",
      "'${a}${'", "x${a}y${b", "$", "$x", "!t ${a}",
      // Collections.
      "[1, '${a}', ['${b']]", "{a: 1, '${k}': '${v}', '${k': 2, 3: x}", "{}", "[]", "!t {a: !u [1]}",
      // Builtins and their shape errors.
      "{fn::join: [',', [a, b]]}", "{fn::join: [x]}", "{fn::join: 1}", "{Fn::Join: [a, b]}",
      "{fn::select: [0, [a]]}", "{fn::select: {a: 1}}", "{fn::split: [',', 'a,b']}",
      "{fn::split: []}", "{fn::substring: [abc, 0, 1]}", "{fn::substring: [abc, 0]}",
      "{fn::toJSON: {a: '${b}'}}", "{FN::TOBASE64: x}", "{fn::secret: {fn::join: [x]}}",
      "{fn::join: [{fn::split: [1]}, {fn::select: 2}]}", "{fn::stackReference: {fn::join: 1}}",
      "{Fn::StackReference: [x]}", "{fn::invoke: {function: f, arguments: {a: '${x}'}, "
      "options: {parent: '${p}', version: 1, pluginDownloadURL: u, dependsOn: ['${d}']}, "
      "return: r}}",
      "{fn::invoke: {function: '${f}'}}", "{fn::invoke: [f]}", "{fn::invoke: {options: [1]}}",
      "{fn::invoke: {function: f, arguments: {fn::join: [x]}}}",
      "{fn::aws:s3:getBucket: {bucket: '${b}'}}", "{fn::pkg:fn: [1]}", "{fn::a:b:c:d: 1}",
      "{fn::a::b: 1}", "{fn::x: '${y}'}", "{'fn::': 1}", "{fn::join: [a, b], other: 1}",
      "{fn::assetArchive: {a: {fn::fileAsset: p}, b: x, 3: {fn::remoteArchive: u}}}",
      "{fn::assetArchive: [1]}", "{fn::starlark: {invoke: f, input: '${x}'}}",
      "{fn::starlark: {input: 1}}", "{fn::starlark: {invoke: f}}", "{fn::starlark: {}}",
      "{fn::starlark: x}", "{fn::readFile: '${a}$'}",
      // Deep values, beyond the depth from which the checking walk hands
      // values over, up to the reader's bound, with faults at the bottom.
      nested("[", "'${a'", "]", 40), nested("{k: ", "{fn::join: [x]}", "}", 60),
      nested("[", "{fn::invoke: {function: '${f}'}}", "]", 31),
      nested("{fn::toJSON: ", "'${'", "}", 45), nested("[", "'${'", "]", 998),
      "a: &a " + nested("[", "'${x'", "]", 600) + "\nb: [*a, *a]",
  };
  for (const std::string& value : values) {
    SCOPED_TRACE(value.substr(0, 120));
    // A value with its own anchor is a document of two entries already.
    const std::string text = value.rfind("a: &a", 0) == 0 ? value : "v: " + value;
    yaml::LoadResult loaded = yaml::load(text);
    ASSERT_TRUE(loaded.ok()) << loaded.error.message();
    for (const yaml::Entry& entry : loaded.document->entries()) {
      diag::Diagnostics built;
      parse_expr(entry.value, built);
      diag::Diagnostics checked;
      check_expr(entry.value, checked);
      EXPECT_EQ(described(checked), described(built));
    }
  }
}

template <class Pairs>
std::vector<std::string> keys(const Pairs& pairs) {
  std::vector<std::string> out;
  for (const auto& [key, value] : pairs) out.push_back(key);
  return out;
}

// A document read with its expressions only checked keeps its names, counts
// and diagnostics.
TEST(CheckExpr, DocumentsKeepTheirNamesAndDiagnostics) {
  std::string large = "variables:\n  v: ${a}\nresources:\n";
  for (int i = 0; i < 3000; ++i) {
    large += "  r" + std::to_string(i) + ":\n    type: t\n    properties: {k: '${r" +
             std::to_string(i) + ".x}', fn::bad: " + (i % 500 == 0 ? "[1, 2]" : "1") + "}\n" +
             "    options: {dependsOn: ['${r" + std::to_string(i) + "'], ignoreChanges: [a]}\n";
  }
  large += "outputs:\n  o: {fn::join: [x]}\n";
  const std::string sources[] = {
      "name: n\ndescription: d\nzemlor: {requiredVersion: '${x'}\n"
      "config:\n  a: {type: string, default: '${b', items: {default: {fn::join: 1}}}\n"
      "  b: {fn::split: 2}\nvariables:\n  v: {fn::invoke: {function: ${f}}}\n  w: x${y\n"
      "resources:\n  r: {type: t, properties: {fn::select: 1}, options: {protect: {fn::x: 1},"
      " customTimeouts: {create: 1}}, get: {id: '${i', state: {s: {fn::join: [1]}}}}\n"
      "  s: 3\noutputs:\n  o: {fn::starlark: {}}\n",
      "components:\n  c:\n    inputs: {i: {default: '${'}}\n    variables: {v: '${a'}\n"
      "    resources: {r: {properties: '${b'}}}\n    outputs: {o: {fn::join: 1}}\n"
      "starlark:\n  functions:\n    f: {script: 'def f(): {{x}}'}\n  other: 1\n",
      "variables: 1\noutputs: []\nresources: x\nconfig: 2\ncomponents: 3\n",
      "Variables: {a: '${'}\nVARIABLES: {b: '${x'}\n",
      "- not a mapping\n", "a: [\n", large,
      // Resources that aliases copy, from inside a resources block and of it.
      "resources:\n  a: &t {type: t, properties: {k: '${x'}}\n  b: *t\n  c: {type: u}\n"
      "outputs: {o: *t}\n",
      "resources: &r\n  a: {type: t, properties: {k: '${x'}}\nRESOURCES: *r\n",
      // Several faults in the objects a names-only reading leaves out, in order.
      "resources:\n  r:\n    properties: {a: '${x', 7: '${n', b: {fn::join: 1}, c: '${y'}\n"
      "    options: {ignoreChanges: ['${z'], dependsOn: ['${w'], hideDiffs: 1}\n"
      "    get: {state: {s: '${s', t: {fn::split: 1}}, id: '${i'}\n",
  };
  for (const std::string& source : sources) {
    SCOPED_TRACE(source.substr(0, 120));
    ParsedTemplate built = parse_template_document(source);
    ResourceNames names;
    ParsedTemplate checked = parse_template_document(source, names, Expressions::CheckOnly);
    EXPECT_EQ(described(checked.diagnostics), described(built.diagnostics));
    std::vector<std::string> built_names;
    for (const ResourceDecl& r : built.decl.resources) built_names.push_back(r.name);
    EXPECT_EQ(names.names, built_names);
    EXPECT_EQ(checked.decl.name, built.decl.name);
    EXPECT_EQ(checked.decl.description, built.decl.description);
    EXPECT_EQ(keys(checked.decl.variables), keys(built.decl.variables));
    EXPECT_EQ(keys(checked.decl.outputs), keys(built.decl.outputs));
    EXPECT_EQ(keys(checked.decl.config), keys(built.decl.config));
    EXPECT_EQ(checked.decl.components.size(), built.decl.components.size());
    // A sink of names alone gives them too when expressions are to be built.
    ResourceNames names_only;
    EXPECT_EQ(described(parse_template_document(source, names_only).diagnostics),
              described(built.diagnostics));
    EXPECT_EQ(names_only.names, built_names);
    // The whole tree read without a listener gives the same.
    yaml::LoadResult loaded = yaml::load(source);
    if (loaded.ok()) {
      diag::Diagnostics whole;
      const TemplateDecl decl = parse_template_value(*loaded.document, whole);
      EXPECT_EQ(described(whole), described(built.diagnostics));
      EXPECT_EQ(decl.resources.size(), names.names.size());
    }
    // What is checked is left null.
    for (const auto& [key, value] : checked.decl.variables) EXPECT_EQ(value, Expr::null());
  }
}

// On a small stack the checking walk stops where the building walk does:
// both give the one nesting error, and on the main thread neither does.
TEST(CheckExpr, NestingPastTheStackAsWhenBuilding) {
  const std::string source = "variables:\n  v: " + nested("[", "x", "]", 990) + "\n" +
                             "outputs:\n  o: " + nested("{a: ", "'${x'", "}", 990) + "\n";
  auto both = [&](diag::Diagnostics* built, diag::Diagnostics* checked) {
    *built = parse_template_document(source).diagnostics;
    ResourceNames names;
    *checked = parse_template_document(source, names, Expressions::CheckOnly).diagnostics;
  };
  diag::Diagnostics built, checked;
  zemlor::test::run_with_stack(size_t{256} << 10, [&] { both(&built, &checked); });
  const std::string error = std::string("error: ") + kNestingTooDeepForStack;
  EXPECT_EQ(messages(built), (std::vector<std::string>{error, error}));
  EXPECT_EQ(described(checked), described(built));
  both(&built, &checked);
  EXPECT_EQ(messages(built), std::vector<std::string>{"error: unterminated interpolation"});
  EXPECT_EQ(described(checked), described(built));
}

}  // namespace
}  // namespace zemlor::ast
