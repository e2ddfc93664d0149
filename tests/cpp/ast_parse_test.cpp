// The document parser over hand-built YAML values: block rules, replacement
// of blocks, the asymmetries between readers and the order of diagnostics.
#include <cmath>

#include <gtest/gtest.h>

#include "core/ast/parse.h"
#include "tests/cpp/ast_test_support.h"
#include "tests/cpp/small_stack.h"

namespace zemlor::ast {
namespace {

using namespace test;

// Tests the template parser two ways: hand-built yaml::Node values go straight to
// parse_template_value, and source text goes through parse_template_document, which reads the YAML
// first. The value tests cover several rules. Top-level and field keys match in any
// capitalisation, while block entry names keep their spelling. A later block replaces an earlier
// one, but the diagnostics of both stay. Each field silently drops values of the wrong type. The
// starlark: block reports its own errors. The text tests check that reading while scanning, with
// or without a ResourceSink, gives the same declaration and diagnostics as parsing the loaded
// tree. They also cover reader failures, stop checks, the reader's depth bound and a small thread
// stack. Doc pairs a parsed declaration with the diagnostics that parse produced.
struct Doc {
  TemplateDecl t;
  diag::Diagnostics diags;
};

// A fresh Doc starts with no diagnostics, so whatever messages it holds came from this one root.
Doc doc(const yaml::Node& root) {
  Doc d;
  d.t = parse_template_value(root, d.diags);
  return d;
}

TEST(Document, TopLevelMustBeAMapping) {
  // A sequence, a string scalar, null and a tagged integer are each rejected, so a tag does not
  // make a scalar into a mapping; each case leaves the declaration at its default.
  for (const yaml::Node& root : {Seq({Int(1)}), Str("x"), Null(), Tagged("!t", Int(3))}) {
    Doc d = doc(root);
    EXPECT_EQ(d.t, TemplateDecl{});
    EXPECT_EQ(messages(d.diags),
              std::vector<std::string>{"error: expected a YAML mapping at the top level"});
  }
  // A tag on a mapping is looked through: the tagged empty mapping is accepted without a
  // diagnostic.
  EXPECT_TRUE(doc(Tagged("!t", Map({}))).diags.empty());
}

// Other tests compare against TemplateDecl{} and ComponentDecl{}, relying on a default declaration
// having no optional set and every list empty.
TEST(Document, EmptyTemplate) {
  TemplateDecl t;
  EXPECT_FALSE(t.name || t.namespace_ || t.description || t.settings.requiredversion);
  EXPECT_TRUE(t.config.empty() && t.variables.empty() && t.resources.empty() &&
              t.outputs.empty() && t.components.empty() && t.starlark.empty());
}

TEST(Document, KeysAnyCapitalisationNamesAsWritten) {
  // Top-level keys match in any case (Name, NAMESPACE, oUtPuTs), and entry names such as MyBucket
  // and Var keep their case. Unknown keys, the integer key and the tagged zemlor key are all here;
  // the tag on the zemlor key is looked through, so its settings are read.
  Doc d = doc(Map({{Str("Name"), Str("proj")},
                   {Str("NAMESPACE"), Str("ns")},
                   {Str("description"), Str("d")},
                   {Str("RESOURCES"), Map1("MyBucket", Map1("Type", Str("aws:s3:Bucket")))},
                   {Str("Variables"), Map1("Var", Int(1))},
                   {Str("oUtPuTs"), Map1("Out", Str("${MyBucket}"))},
                   {Str("runtime"), Str("yaml")},
                   {Str("whatever"), Str("${")},
                   {Int(1), Str("skipped")},
                   {Tagged("!k", Str("zemlor")), Map1("requiredVersion", Str(">=1"))}}));
  // The "${" under whatever would be an unterminated interpolation if it were read, so an empty
  // list shows the key was skipped.
  EXPECT_TRUE(d.diags.empty());  // unknown keys are not even parsed
  EXPECT_EQ(d.t.name, "proj");
  EXPECT_EQ(d.t.namespace_, "ns");
  EXPECT_EQ(d.t.description, "d");
  ASSERT_EQ(d.t.resources.size(), 1u);
  EXPECT_EQ(d.t.resources[0].name, "MyBucket");
  EXPECT_EQ(d.t.resources[0].type, "aws:s3:Bucket");
  ASSERT_EQ(d.t.variables.size(), 1u);
  EXPECT_EQ(d.t.variables[0].first, "Var");
  EXPECT_EQ(d.t.outputs[0].first, "Out");
  ASSERT_TRUE(d.t.settings.requiredversion.has_value());
  // requiredVersion is stored as an expression, so a plain string stays a string expression rather
  // than being checked as a version.
  EXPECT_EQ(*d.t.settings.requiredversion, Expr::string(">=1"));
}

TEST(Document, NameTakesOnlyStrings) {
  // The integer 42 does not become a name, but the string "42" does: name takes string nodes only
  // and does no conversion.
  EXPECT_FALSE(doc(Map1("name", Int(42))).t.name.has_value());
  EXPECT_EQ(doc(Map1("name", Str("42"))).t.name, "42");
  // A later non-string value leaves the earlier text.
  EXPECT_EQ(doc(Map({{Str("name"), Str("a")}, {Str("Name"), Int(1)}})).t.name, "a");
  // With two string values the later one wins, unlike the case above where a later non-string
  // leaves the earlier value in place.
  EXPECT_EQ(doc(Map({{Str("name"), Str("a")}, {Str("Name"), Str("b")}})).t.name, "b");
}

TEST(Document, LaterBlockReplacesEarlierAndDiagnosticsOfBothStay) {
  // config and configuration both fill the config block, and the later one replaces the earlier,
  // so only entry b survives. The "${" in a and the "${x" in b each still leave an
  // unterminated-interpolation error.
  Doc d = doc(Map({{Str("config"), Map1("a", Str("${"))},
                   {Str("configuration"), Map1("b", Str("${x"))},
                   {Str("Resources"), Map1("r1", Map({}))},
                   {Str("resources"), Str("not a mapping")}}));
  ASSERT_EQ(d.t.config.size(), 1u);
  EXPECT_EQ(d.t.config[0].first, "b");
  // The later resources value is not a mapping, so the resources become empty rather than keeping
  // r1, and an error is added.
  EXPECT_TRUE(d.t.resources.empty());
  EXPECT_EQ(messages(d.diags),
            (std::vector<std::string>{"error: unterminated interpolation",
                                      "error: unterminated interpolation",
                                      "error: resources must be an object"}));
}

TEST(Document, BlocksThatMustBeObjects) {
  // The zemlor value Int(3) is not a mapping yet gives no diagnostic; the other five blocks each
  // report in document order, even for an empty sequence or null.
  Doc d = doc(Map({{Str("config"), Int(1)},
                   {Str("variables"), Seq({})},
                   {Str("resources"), Str("x")},
                   {Str("outputs"), Null()},
                   {Str("components"), Int(2)},
                   {Str("zemlor"), Int(3)}}));
  EXPECT_EQ(messages(d.diags), (std::vector<std::string>{
                                   "error: config must be an object",
                                   "error: variables must be an object",
                                   "error: resources must be an object",
                                   "error: outputs must be an object",
                                   "error: components must be an object",
                               }));
}

TEST(Config, EntriesAndParameters) {
  diag::Diagnostics diags;
  // The integer key 3 is dropped, so five entries give four parameters. Fields of the wrong type
  // (name as Int, items as Int, secret as "yes") and the unknown key are dropped without a
  // diagnostic.
  PairList<ConfigParamDecl> config = parse_config_block(
      Map({{Str("port"), Int(80)},
           {Str("Region"), Map({{Str("Type"), Str("string")},
                                {Str("default"), Str("us-east-1")},
                                {Str("SECRET"), Bool(true)},
                                {Str("name"), Int(5)},
                                {Str("unknown"), Str("${")}})},
           {Str("list"), Map({{Str("type"), Str("List<String>")},
                              {Str("items"), Int(1)},
                              {Str("secret"), Str("yes")}})},
           {Str("nested"), Map1("items", Map1("items", Map1("type", Str("int"))))},
           {Int(3), Int(4)}}),
      diags);
  EXPECT_TRUE(diags.empty());
  ASSERT_EQ(config.size(), 4u);

  const ConfigParamDecl& port = config[0].second;
  // A non-mapping parameter value is kept whole as value, and every parameter field is left
  // absent.
  EXPECT_EQ(port.value, Expr::number(80));
  EXPECT_FALSE(port.type || port.name || port.default_ || port.items || port.secret);

  const ConfigParamDecl& region = config[1].second;
  EXPECT_EQ(config[1].first, "Region");
  // Type, default and secret keys match in any case; default is parsed as an expression.
  EXPECT_EQ(region.type, "string");
  EXPECT_EQ(region.default_, Expr::string("us-east-1"));
  EXPECT_EQ(region.secret, true);
  EXPECT_FALSE(region.name.has_value());
  EXPECT_FALSE(region.value.has_value());

  const ConfigParamDecl& list = config[2].second;
  ASSERT_TRUE(list.items);
  EXPECT_EQ(*list.items, ConfigParamDecl{});  // a non-mapping `items`: every field absent
  // secret takes only a bool, so the string "yes" leaves it unset.
  EXPECT_FALSE(list.secret.has_value());

  // items recurses: each nested items mapping is read as a full ConfigParamDecl.
  const ConfigParamDecl& nested = config[3].second;
  ASSERT_TRUE(nested.items && nested.items->items);
  EXPECT_EQ(nested.items->items->type, "int");
}

TEST(Resources, FieldsAndStartingValues) {
  diag::Diagnostics diags;
  // Six entries cover an empty mapping, a non-mapping, fields of the wrong type, a name set twice,
  // properties with a non-string key, and null properties.
  std::vector<ResourceDecl> rs = parse_resources_block(
      Map({{Str("plain"), Map({})},
           {Str("str"), Str("oops")},
           {Str("typed"), Map({{Str("type"), Int(5)},
                               {Str("name"), Str("physical")},
                               {Str("properties"), Int(5)},
                               {Str("DefaultProvider"), Bool(true)}})},
           {Str("renamed"), Map({{Str("name"), Str("a")}, {Str("NAME"), Int(1)},
                                 {Str("defaultProvider"), Str("true")}})},
           {Str("props"), Map1("properties", Map({{Str("Key"), Str("${a.b}")},
                                                  {Int(1), Str("skipped")}}))},
           {Str("nullprops"), Map1("properties", Null())}}),
      diags);
  // Only the string resource "str" reports an error; wrong-typed fields inside the mappings are
  // dropped silently.
  EXPECT_EQ(messages(diags), std::vector<std::string>{"error: resource must be an object"});
  ASSERT_EQ(rs.size(), 6u);

  // type is a plain string that defaults to empty; the other fields are optionals that default to
  // unset.
  EXPECT_EQ(rs[0].type, "");
  EXPECT_FALSE(rs[0].resource_name || rs[0].get || rs[0].defaultprovider);
  // Properties default to an empty entry list, not to an expression.
  EXPECT_FALSE(rs[0].properties.is_expression());
  EXPECT_TRUE(rs[0].properties.entries.empty());
  EXPECT_EQ(rs[0].options, ResourceOptionsDecl{});

  EXPECT_EQ(rs[1].name, "str");  // still appended
  EXPECT_EQ(rs[1].type, "");

  EXPECT_EQ(rs[2].type, "");  // a non-string type is ignored
  EXPECT_EQ(rs[2].resource_name, "physical");
  // A properties value that is not a mapping is kept as a single expression instead of being
  // rejected.
  ASSERT_TRUE(rs[2].properties.is_expression());
  EXPECT_EQ(*rs[2].properties.expression, Expr::number(5));
  // The DefaultProvider key matches in any case, and a bool value is accepted.
  EXPECT_EQ(rs[2].defaultprovider, true);

  EXPECT_FALSE(rs[3].resource_name.has_value());  // a later non-string name clears it
  // The string "true" is not a bool, so defaultProvider stays unset.
  EXPECT_FALSE(rs[3].defaultprovider.has_value());

  // Property keys that are not strings are skipped, and the values are parsed as expressions, so
  // "${a.b}" becomes a symbol path.
  ASSERT_EQ(rs[4].properties.entries.size(), 1u);
  EXPECT_EQ(rs[4].properties.entries[0].first, "Key");
  EXPECT_EQ(render(rs[4].properties.entries[0].second), "${a.b}");

  // Null properties become a null expression, which differs from the empty entry list an absent
  // properties key gives.
  ASSERT_TRUE(rs[5].properties.is_expression());
  EXPECT_EQ(*rs[5].properties.expression, Expr::null());
}

TEST(Resources, Options) {
  diag::Diagnostics diags;
  std::vector<ResourceDecl> rs = parse_resources_block(
      Map({{Str("r"), Map1("options", Map({{Str("ignoreChanges"), Seq({Str("a"), Str("b"), Int(1)})},
                                          {Str("AdditionalSecretOutputs"), Str("single")},
                                          {Str("replaceOnChanges"), Seq({})},
                                          {Str("hideDiffs"), Tagged("!s", Seq({Str("h")}))},
                                          {Str("customTimeouts"), Int(5)},
                                          {Str("dependsOn"), Seq({Str("${x}")})},
                                          {Str("protect"), Bool(true)},
                                          {Str("PARENT"), Str("${p}")},
                                          {Str("provider"), Str("${pr}")},
                                          {Str("providers"), Map1("aws", Str("${pr}"))},
                                          {Str("aliases"), Seq({})},
                                          {Str("replaceWith"), Seq({Str("${x}")})},
                                          {Str("deletedWith"), Str("${x}")},
                                          {Str("import"), Str("id-1")},
                                          {Str("version"), Int(3)},
                                          {Str("pluginDownloadUrl"), Str("https://p")},
                                          {Str("deleteBeforeReplace"), Bool(false)},
                                          {Str("retainOnDelete"), Str("true")},
                                          {Str("unknown"), Str("${")}}))},
           {Str("t"), Map1("options", Map1("customTimeouts",
                                           Map({{Str("Create"), Str("1m")},
                                                {Str("update"), Int(2)},
                                                {Str("DELETE"), Str("3m")},
                                                {Str("other"), Str("x")}})))},
           {Str("n"), Map1("options", Int(7))},
           {Str("twice"), Map({{Str("options"), Map1("protect", Bool(true))},
                               {Str("Options"), Map1("version", Str("2"))}})},
           {Str("then none"), Map({{Str("options"), Map1("protect", Bool(true))},
                                   {Str("OPTIONS"), Int(7)}})}}),
      diags);
  // The unknown option with "${" is not parsed, so no unterminated-interpolation error appears.
  EXPECT_TRUE(diags.empty());
  const ResourceOptionsDecl& o = rs[0].options;
  // The integer item 1 is dropped from ignoreChanges.
  EXPECT_EQ(o.ignoreChanges, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(o.additionalSecretOutputs.has_value());
  // An empty sequence gives a present, empty list, which is distinct from a missing option.
  ASSERT_TRUE(o.replaceOnChanges.has_value());  // present and empty
  EXPECT_TRUE(o.replaceOnChanges->empty());
  // The tag on hideDiffs's sequence is looked through.
  EXPECT_EQ(o.hideDiffs, std::vector<std::string>{"h"});
  ASSERT_TRUE(o.customTimeouts.has_value());
  // A non-mapping customTimeouts is still present, with every timeout unset.
  EXPECT_EQ(*o.customTimeouts, CustomTimeoutsDecl{});
  EXPECT_EQ(render(*o.dependsOn), "[${x}]");
  EXPECT_EQ(*o.protect, Expr::boolean(true));
  EXPECT_EQ(render(*o.parent), "${p}");
  EXPECT_EQ(render(*o.provider), "${pr}");
  EXPECT_EQ(render(*o.providers), R"({"aws": ${pr}})");
  EXPECT_EQ(render(*o.aliases), "[]");
  EXPECT_EQ(render(*o.replaceWith), "[${x}]");
  EXPECT_EQ(render(*o.deletedWith), "${x}");
  EXPECT_EQ(o.import_, "id-1");
  // version takes only strings, so Int(3) leaves it unset. protect is stored as an expression, but
  // deleteBeforeReplace and retainOnDelete are stored as plain bools.
  EXPECT_FALSE(o.version.has_value());
  EXPECT_EQ(o.pluginDownloadURL, "https://p");
  EXPECT_EQ(o.deleteBeforeReplace, false);
  // The string "true" is not accepted as a bool.
  EXPECT_FALSE(o.retainOnDelete.has_value());

  // Timeout keys match in any case and take only strings, so update as Int(2) is dropped and
  // "other" is ignored.
  const CustomTimeoutsDecl& t = *rs[1].options.customTimeouts;
  EXPECT_EQ(t.create, "1m");
  EXPECT_FALSE(t.update.has_value());
  EXPECT_EQ(t.delete_, "3m");

  // An options value that is not a mapping leaves the options at their default and gives no
  // diagnostic.
  EXPECT_EQ(rs[2].options, ResourceOptionsDecl{});
  // A later options block is rebuilt from its own value alone.
  EXPECT_FALSE(rs[3].options.protect.has_value());
  EXPECT_EQ(rs[3].options.version, "2");
  // A later non-mapping options value resets everything, even though the earlier options set
  // protect.
  EXPECT_EQ(rs[4].options, ResourceOptionsDecl{});
}

TEST(Resources, Get) {
  diag::Diagnostics diags;
  std::vector<ResourceDecl> rs = parse_resources_block(
      Map({{Str("five"), Map1("get", Int(5))},
           {Str("full"), Map1("get", Map({{Str("ID"), Str("${id}")},
                                          {Str("State"), Map1("Key", Str("v"))},
                                          {Str("state"), Int(1)}}))},
           {Str("noid"), Map1("get", Map({}))}}),
      diags);
  EXPECT_EQ(messages(diags), std::vector<std::string>{"error: get must be an object"});
  // Even after the error, get is present with a null id and an empty state.
  ASSERT_TRUE(rs[0].get.has_value());
  EXPECT_EQ(rs[0].get->id, Expr::null());
  EXPECT_TRUE(rs[0].get->state.empty());
  EXPECT_EQ(render(rs[1].get->id), "${id}");
  // A later non-mapping state leaves the earlier state in place, unlike the options case above,
  // which resets.
  ASSERT_EQ(rs[1].get->state.size(), 1u);  // a non-mapping state is ignored
  EXPECT_EQ(rs[1].get->state[0].first, "Key");
  // An empty get mapping has a null id and no state.
  EXPECT_EQ(rs[2].get->id, Expr::null());
}

TEST(Components, Fields) {
  // The web component uses top-level keys in mixed case with some values of the wrong type. A
  // non-mapping component and an inputs given as a sequence are also included.
  Doc d = doc(Map1(
      "components",
      Map({{Str("web"), Map({{Str("Name"), Str("Web")},
                             {Str("description"), Int(1)},
                             {Str("zemlor"), Map1("requiredversion", Int(2))},
                             {Str("inputs"), Map1("size", Map1("type", Str("int")))},
                             {Str("variables"), Map1("v", Int(1))},
                             {Str("resources"), Map1("r", Map1("type", Str("t")))},
                             {Str("outputs"), Map1("o", Str("${r}"))},
                             {Str("config"), Str("${")},
                             {Str("starlark"), Int(1)}})},
           {Str("bare"), Str("not a mapping")},
           {Str("badinputs"), Map1("inputs", Seq({}))}})));
  // Only the config string reports an error. The integer description, the integer starlark, the
  // bare string component and the sequence inputs are all dropped silently.
  EXPECT_EQ(messages(d.diags), std::vector<std::string>{"error: config must be an object"});
  ASSERT_EQ(d.t.components.size(), 3u);
  const ComponentDecl& web = d.t.components[0];
  EXPECT_EQ(web.key, "web");
  EXPECT_EQ(web.name, "Web");
  EXPECT_FALSE(web.description.has_value());
  // Inside a component the zemlor key's requiredversion is read in lower case and stored as a
  // number expression.
  EXPECT_EQ(web.settings.requiredversion, Expr::number(2));
  EXPECT_EQ(web.inputs[0].second.type, "int");
  EXPECT_EQ(web.variables.size(), 1u);
  EXPECT_EQ(web.resources[0].type, "t");
  EXPECT_EQ(web.outputs[0].first, "o");
  // A non-mapping component is kept with only its key set, unlike a non-mapping resource, which
  // also reports an error.
  ComponentDecl bare;
  bare.key = "bare";
  EXPECT_EQ(d.t.components[1], bare);
}

TEST(Starlark, Functions) {
  // functions and Functions both feed one function list under a single seen-name set. Unlike most
  // keys, script must be spelled in lower case. A later non-string script clears an earlier one,
  // and an unknown key in the block warns instead of being skipped.
  Doc d = doc(Map1(
      "starlark",
      Map({{Str("functions"), Map({{Str("f"), Map1("script", Str("def f(x):\n  return x"))},
                                   {Str("j"), Map1("script", Str("x = '{{ y }}'"))},
                                   {Str("p"), Map1("script", Str("{% raw %}"))}})},
           {Str("Functions"), Map({{Str("f"), Map1("script", Str("again"))},
                                   {Str("cap"), Map1("Script", Str("s"))},
                                   {Str("cleared"), Map({{Str("script"), Str("s")},
                                                         {Str("script"), Int(1)}})},
                                   {Str("tagged"), Map1("script", Tagged("!s", Str("t")))},
                                   {Str("list"), Seq({})}})},
           {Str("Other"), Int(1)}})));
  // Of the eight function entries, four are kept: f from the first mapping, j, p and tagged. The
  // tag on tagged's script is looked through.
  ASSERT_EQ(d.t.starlark.size(), 4u);
  EXPECT_EQ(d.t.starlark[0], (StarlarkFunctionDecl{"f", "def f(x):\n  return x"}));
  EXPECT_EQ(d.t.starlark[1].name, "j");
  EXPECT_EQ(d.t.starlark[2].name, "p");
  EXPECT_EQ(d.t.starlark[3], (StarlarkFunctionDecl{"tagged", "t"}));
  // Diagnostics follow reading order. The warnings for j and p come first, then the errors from
  // the second mapping, then the warning for the unknown key, which comes last in the block.
  EXPECT_EQ(messages(d.diags),
            (std::vector<std::string>{
                "warning: starlark function 'j' script may contain Jinja template syntax",
                "warning: starlark function 'p' script may contain Jinja template syntax",
                "error: duplicate starlark function 'f'",
                "error: starlark function 'cap' is missing 'script'",
                "error: starlark function 'cleared' is missing 'script'",
                "error: starlark function 'list' must be a mapping with 'script'",
                "warning: unknown key 'Other' in starlark: block"}));
  // Details are compared word for word. The duplicate and missing-script details name the
  // function, and the shape example uses the function's own name.
  EXPECT_EQ(d.diags[2].detail,
            "Function 'f' is defined more than once in the starlark: block. Each function name "
            "must be unique. Remove or rename the duplicate.");
  EXPECT_EQ(d.diags[3].detail,
            "Add a 'script' field with the Starlark function definition:\n  cap:\n    script: "
            "|\n      def cap(input):\n          return input");
  EXPECT_EQ(d.diags[5].detail,
            "Expected:\n  list:\n    script: |\n      def list(arg):\n          return arg");
  EXPECT_EQ(d.diags[0].detail,
            "Jinja preprocessing runs before Starlark compilation. If your script contains "
            "'{{ }}' or '{% %}' patterns, wrap the script in {% raw %}...{% endraw %} to "
            "prevent Jinja from processing it:\n\n  script: |\n    {% raw %}\n    def "
            "my_func(x):\n        return x\n    {% endraw %}");
}

TEST(Starlark, BlockShapes) {
  // A starlark value that is not a mapping gives exactly one diagnostic, checked by its message
  // and detail fields without the error or warning prefix.
  Doc not_map = doc(Map1("starlark", Seq({})));
  ASSERT_EQ(not_map.diags.size(), 1u);
  EXPECT_EQ(not_map.diags[0].message, "starlark: must be a YAML mapping");
  EXPECT_EQ(not_map.diags[0].detail,
            "Expected:\n  starlark:\n    functions:\n      my_func:\n        script: |\n"
            "          def my_func(x):\n              return x");

  Doc bad_functions = doc(Map1("starlark", Map1("functions", Int(1))));
  ASSERT_EQ(bad_functions.diags.size(), 1u);
  EXPECT_EQ(bad_functions.diags[0].message,
            "starlark.functions must be a YAML mapping of function names to definitions");
  EXPECT_EQ(bad_functions.diags[0].detail,
            "Each function needs a name key and a 'script' field containing the Starlark source "
            "code");

  // A second starlark block replaces the first; the seen set is per block.
  Doc twice = doc(Map({{Str("starlark"), Map1("functions", Map1("f", Map1("script", Str("a"))))},
                       {Str("Starlark"), Map1("functions", Map1("f", Map1("script", Str("b"))))}}));
  // The seen-name set restarts with the second block, so f is not reported as a duplicate, and
  // only the later block's functions remain.
  EXPECT_TRUE(twice.diags.empty());
  ASSERT_EQ(twice.t.starlark.size(), 1u);
  EXPECT_EQ(twice.t.starlark[0].script, "b");
}

TEST(Document, DiagnosticsFollowDocumentOrderDepthFirst) {
  // Each block and each entry is read fully before the next. The two diagnostics for variable b, a
  // capitalisation warning and then an argument error, come before anything from resources.
  Doc d = doc(Map({{Str("variables"), Map({{Str("a"), Str("${")},
                                           {Str("b"), Map1("Fn::Join", Seq({}))}})},
                   {Str("resources"), Map({{Str("r"), Map({{Str("properties"),
                                                            Map1("p", Str("${[0]}"))},
                                                           {Str("get"), Int(1)}})},
                                           {Str("s"), Int(1)}})},
                   {Str("outputs"), Map1("o", Map1("fn::x", Int(1)))}}));
  // Resource r's property error and get error come before the error for resource s, and the
  // outputs warning comes last.
  EXPECT_EQ(messages(d.diags),
            (std::vector<std::string>{
                "error: unterminated interpolation",
                "warning: 'Fn::Join' looks like a miscapitalization of 'fn::join'",
                "error: the argument to fn::join must be a two-valued list",
                "error: the root property must be a string subscript or a name",
                "error: get must be an object",
                "error: resource must be an object",
                "warning: 'fn::' is a reserved prefix"}));
}

TEST(Document, StringListSkipsNonStrings) {
  // The tagged string is kept through its tag, while the integer and null items are dropped.
  EXPECT_EQ(parse_string_list(Seq({Str("a"), Int(1), Tagged("!x", Str("b")), Null()})),
            (std::vector<std::string>{"a", "b"}));
  // A value that is not a sequence gives no list at all, not an empty one.
  EXPECT_FALSE(parse_string_list(Str("a")).has_value());
  EXPECT_FALSE(parse_string_list(Map({})).has_value());
}

}  // namespace
}  // namespace zemlor::ast

// ---- from text, through the YAML reader ------------------------------------------------

namespace zemlor::ast {
namespace {

using namespace test;

// Parses with no resource sink and no stop check.
ParsedTemplate text(std::string_view source) { return parse_template_document(source); }

bool failed_to_parse(const ParsedTemplate& p) {
  // Matches only a reader-level failure: an empty declaration, exactly one error, a message that
  // begins with the prefix (rfind at position 0 tests only the start) and an empty detail. Any
  // partly read content makes this false.
  return p.decl == TemplateDecl{} && p.diagnostics.size() == 1 &&
         p.diagnostics[0].is_error() &&
         p.diagnostics[0].message.rfind("failed to parse YAML: ", 0) == 0 &&
         p.diagnostics[0].detail.empty();
}

TEST(DocumentText, UnreadableTexts) {
  // The cases are empty text, a text with only a comment, a text with only a byte order mark, two
  // documents, a repeated key, an unclosed flow sequence and an alias with no anchor.
  for (const char* source : {"", "# only a comment\n", "\xEF\xBB\xBF", "a: 1\n---\nb: 2\n",
                             "a: 1\na: 2\n", "a: [b\n", "a: *nowhere\n"}) {
    SCOPED_TRACE(source);
    EXPECT_TRUE(failed_to_parse(text(source)));
  }
  // A repeated key deep inside fails the whole document.
  EXPECT_TRUE(failed_to_parse(text("name: x\nresources:\n  r:\n    properties:\n"
                                   "      k: 1\n      k: 2\n")));
  // So does a fault after resources that were read with diagnostics.
  EXPECT_TRUE(failed_to_parse(text("resources:\n  a: 1\n  b: {fn::x: 1}\n  c: [\n")));
  // A repeated key inside a second resources block fails the whole text, even though the first
  // block was already read.
  EXPECT_TRUE(failed_to_parse(text("resources:\n  a: 1\nResources:\n  b: 2\n  b: 3\n")));
}

// Keeps every resource a sink is given.
class Collected final : public ResourceSink {
 public:
  // Drops everything collected so far. For a text with two resources blocks, the test expects the
  // sink to end with only the later block's resources, just as the tree parse keeps only the later
  // block.
  void restart() override { resources.clear(); }
  void add(ResourceDecl&& r) override { resources.push_back(std::move(r)); }
  std::vector<ResourceDecl> resources;
};

// The text is read while it is scanned, resources one by one; that must give
// exactly what reading the finished tree gives.
TEST(DocumentText, ReadWhileScannedAsFromTheWholeTree) {
  // The text has 4000 resources, each with an interpolated property and an fn::bad key. For i of
  // 0, 500, ... 3500 (eight resources) the fn::bad value is a list instead of 1.
  std::string large = "variables:\n  v: ${a}\nresources:\n";
  for (int i = 0; i < 4000; ++i) {
    large += "  r" + std::to_string(i) + ":\n    type: t\n    properties: {k: '${r" +
             std::to_string(i) + ".x}', fn::bad: " + (i % 500 == 0 ? "[1, 2]" : "1") + "}\n";
  }
  large += "outputs:\n  o: {fn::join: [x]}\n";
  // Checks first that all 4000 resources were read before the sources below compare the two
  // readings.
  EXPECT_EQ(text(large).decl.resources.size(), 4000u);
  // Sources include non-mapping and integer-keyed resources, a second resources block with
  // diagnostics before and after it, tags on the block and the entries, a document tag, anchors
  // and aliases, empty and sequence blocks, a mapping used as a top-level key, a top-level
  // sequence and a sequence key inside resources.
  const std::string sources[] = {
      "resources:\n  a: {type: t}\n  b: 1\n  7: {type: n}\n  c: {type: u, get: 2}\n",
      "variables: {v: {fn::join: 1}}\nresources:\n  a: {type: t, options: {protect: "
      "{fn::split: 2}}}\nResources:\n  b: {type: u, properties: [1]}\noutputs: 3\n",
      "resources: !t\n  a: !m {type: t}\n",
      "!doc\nresources:\n  a: {type: t}\nname: n\n",
      "base: &r {a: {type: t}, b: 2}\nresources: *r\nRESOURCES:\n  c: *r\n",
      "resources: []\nname: x\n",
      "resources: {}\n",
      "? {resources: {a: {type: t}}}\n: 1\nresources:\n  b: {type: u}\n",
      "- resources:\n    a: {type: t}\n",
      "resources:\n  ? [k]\n  : {type: t}\n  a: {type: u}\n",
      large,
  };
  for (const std::string& source : sources) {
    SCOPED_TRACE(source.substr(0, 120));
    ParsedTemplate read = text(source);
    // The reference result is the loaded tree handed whole to parse_template_value.
    yaml::LoadResult loaded = yaml::load(source);
    ASSERT_TRUE(loaded.ok()) << loaded.error.message();
    diag::Diagnostics diags;
    TemplateDecl whole = parse_template_value(*loaded.document, diags);
    EXPECT_EQ(read.decl, whole);
    // Diagnostic lists must match in order as well as content.
    EXPECT_EQ(messages(read.diagnostics), messages(diags));

    // With a sink the resources go there instead, the rest unchanged.
    Collected sink;
    ParsedTemplate sunk = parse_template_document(source, sink);
    EXPECT_EQ(sink.resources, whole.resources);
    // With a sink, the declaration's resources are empty, so the reference is compared after
    // clearing its own resources.
    whole.resources.clear();
    EXPECT_EQ(sunk.decl, whole);
    EXPECT_EQ(messages(sunk.diagnostics), messages(diags));
  }
  // A text that turns out not to be YAML leaves the sink empty.
  Collected sink;
  // Resource a is read before the unclosed sequence is found, so an empty sink shows that the
  // reading it received is discarded on failure.
  EXPECT_TRUE(failed_to_parse(
      parse_template_document("resources:\n  a: {type: t}\n  b: [\n", sink)));
  EXPECT_TRUE(sink.resources.empty());
}

// The blocks the YAML reader hands over whole (all but a top-level resources
// mapping) are read after its asks; their readers ask too. A check that
// says yes only at the first ask past the reader's own ends the parse, with
// the sink emptied, as a stopped reading does.
TEST(DocumentText, BlocksReadWholeAskTheStopCheck) {
  // With 50,000 variables the variables parse runs long enough to ask the stop check itself.
  std::string source = "resources:\n  r: {type: t}\nvariables:\n";
  for (int i = 0; i < 50'000; ++i) source += "  v" + std::to_string(i) + ": ${r.x}\n";
  int reader_asks = 0;
  // This check never stops; it only counts how often the YAML reader alone asks.
  const base::StopCheck count = [&reader_asks] { return ++reader_asks < 0; };
  ASSERT_TRUE(yaml::load(source, nullptr, count).ok());
  ASSERT_GT(reader_asks, 0);

  int asked = 0;
  // Returns false for the first reader_asks asks and true from the next one on, so only asks made
  // past the reader's own can stop the parse.
  const base::StopCheck past_the_reader = [&] { return ++asked > reader_asks; };
  Collected sink;
  ParsedTemplate stopped = parse_template_document(source, sink, Expressions::CheckOnly, past_the_reader);
  // Shows that the parser asked beyond the reader's count, which is what triggered the stop.
  EXPECT_GT(asked, reader_asks);
  ASSERT_TRUE(failed_to_parse(stopped));
  // A stop is reported in the same form as a reader failure.
  EXPECT_EQ(stopped.diagnostics[0].message, "failed to parse YAML: reading interrupted");
  EXPECT_TRUE(sink.resources.empty());

  asked = 0;
  const base::StopCheck never = [&asked] { return ++asked < 0; };
  // A check that never says yes gives the full parse with no diagnostics.
  ParsedTemplate whole = parse_template_document(source, never);
  EXPECT_TRUE(whole.diagnostics.empty());
  EXPECT_EQ(whole.decl.variables.size(), 50'000u);
}

TEST(DocumentText, ByteOrderMarkIsSkipped) {
  // A byte order mark before content is skipped, whereas a byte order mark alone is a failure in
  // UnreadableTexts.
  ParsedTemplate p = text("\xEF\xBB\xBFname: bom\n");
  EXPECT_TRUE(p.diagnostics.empty());
  EXPECT_EQ(p.decl.name, "bom");
}

TEST(DocumentText, TopLevelNotAMapping) {
  // A sequence, a plain scalar, a null written as ~ and a tagged sequence each get the top-level
  // mapping error rather than a reader failure.
  for (const char* source : {"- a\n", "just text\n", "~\n", "!tag [1]\n"}) {
    SCOPED_TRACE(source);
    ParsedTemplate p = text(source);
    EXPECT_EQ(messages(p.diagnostics),
              std::vector<std::string>{"error: expected a YAML mapping at the top level"});
  }
}

TEST(DocumentText, TagsAndNonStringKeys) {
  // Tags on keys and values are looked through. The integer and boolean keys are skipped at the
  // top level and inside variables. The merge key << is read as an ordinary key.
  ParsedTemplate p = text(
      "!t name: !!str tagged\n"
      "1: skipped\n"
      "true: skipped\n"
      "variables:\n"
      "  !k v: !x ${a}\n"
      "  2: skipped\n"
      "  n: !!int 7\n"
      "  o: 0123\n"
      "  << : merged-as-a-key\n"
      "resources:\n"
      "  r: !m\n"
      "    !!str type: !t t:m:R\n");
  EXPECT_TRUE(p.diagnostics.empty());
  EXPECT_EQ(p.decl.name, "tagged");
  // Of the five variable entries, the integer key 2 is skipped, which leaves v, n, o and <<.
  ASSERT_EQ(p.decl.variables.size(), 4u);
  EXPECT_EQ(p.decl.variables[0].first, "v");
  EXPECT_EQ(render(p.decl.variables[0].second), "${a}");
  EXPECT_EQ(p.decl.variables[1].second, Expr::number(7));
  // 0123 is kept as a string, not read as a number.
  EXPECT_EQ(p.decl.variables[2].second, Expr::string("0123"));
  EXPECT_EQ(p.decl.variables[3].first, "<<");
  EXPECT_EQ(p.decl.resources[0].type, "t:m:R");
}

TEST(DocumentText, QuotedNameAndNumbers) {
  ParsedTemplate p = text("name: '42'\nvariables:\n  big: 18446744073709551615\n"
                          "  huge: 1e400\n  inf: -.inf\n  hex: 0x1F\n");
  EXPECT_EQ(p.decl.name, "42");
  // The largest unsigned 64-bit value becomes a double number, and 1e400, which is beyond double
  // range, stays a string.
  EXPECT_EQ(p.decl.variables[0].second, Expr::number(18446744073709551615.0));
  EXPECT_EQ(p.decl.variables[1].second, Expr::string("1e400"));
  EXPECT_EQ(p.decl.variables[2].second, Expr::number(-INFINITY));
  // The hexadecimal 0x1F is read as the number 31, and -.inf as negative infinity.
  EXPECT_EQ(p.decl.variables[3].second, Expr::number(31));
}

TEST(DocumentText, AliasesReadAsCopies) {
  ParsedTemplate p = text("variables:\n  a: &x {fn::join: [\",\", [1]]}\n  b: *x\n");
  ASSERT_EQ(p.decl.variables.size(), 2u);
  // The alias gives an expression equal to the anchored one, here a join.
  EXPECT_EQ(p.decl.variables[0].second, p.decl.variables[1].second);
  EXPECT_EQ(p.decl.variables[1].second.kind(), ExprKind::Join);
}

// The deepest expression the reader admits parses with every level intact:
// recursion in the parser follows the YAML nesting, which the reader bounds.
TEST(DocumentText, DeepestNestingParses) {
  const size_t levels = yaml::kMaxDepth - 2;  // under the top mapping and `variables`
  // levels - 1 brackets around the scalar make levels nested nodes below variables.
  std::string source = "variables:\n  deep: " + std::string(levels - 1, '[') + "1" +
                       std::string(levels - 1, ']') + "\n";
  ParsedTemplate p = text(source);
  ASSERT_TRUE(p.diagnostics.empty()) << p.diagnostics[0].message;
  size_t depth = 0;
  // Follows the first item of each list down and counts the list levels.
  for (const Expr* e = &p.decl.variables[0].second; e->kind() == ExprKind::List;
       e = &e->as<ListExpr>().items[0]) {
    ++depth;
  }
  EXPECT_EQ(depth, levels - 1);

  // Builtins take the longest path through the parser per level.
  std::string builtins = "variables:\n  deep: ";
  // levels nested mappings, each holding fn::secret, and a final scalar x.
  for (size_t i = 0; i < levels; ++i) builtins += "{fn::secret: ";
  builtins += "x" + std::string(levels, '}') + "\n";
  ParsedTemplate nested = text(builtins);
  ASSERT_TRUE(nested.diagnostics.empty()) << nested.diagnostics[0].message;
  depth = 0;
  // Counts the Secret nodes along the argument chain.
  for (const Expr* e = &nested.decl.variables[0].second; e->kind() == ExprKind::Secret;
       e = &e->as<ArgumentExpr>().argument) {
    ++depth;
  }
  EXPECT_EQ(depth, levels);

  // kMaxDepth brackets, plus the top mapping and variables, go past the reader's bound, so the
  // reader itself rejects the text.
  ParsedTemplate too_deep = text("variables:\n  deep: " + std::string(yaml::kMaxDepth, '[') +
                                 std::string(yaml::kMaxDepth, ']') + "\n");
  EXPECT_TRUE(failed_to_parse(too_deep));
}

// On a small thread the stack runs out before the depth bound: the parser
// stops there with an error of its own instead of overflowing it.
TEST(DocumentText, NestingPastASmallThreadsStackIsAnError) {
  // levels stays under the reader's depth bound, so only the stack can stop the parse.
  const size_t levels = yaml::kMaxDepth - 10;
  // Two deep values: nested lists in variables and nested items mappings in config.
  std::string source = "variables:\n  deep: " + std::string(levels, '[') + std::string(levels, ']') +
                       "\nconfig:\n  c: ";
  for (size_t i = 0; i < levels; ++i) source += "{items: ";
  source += "{}" + std::string(levels, '}') + "\n";
  // The work runs on a thread with 256 << 10 = 262,144 bytes of stack, and each deep value gives
  // one nesting error of its own.
  zemlor::test::run_with_stack(size_t{256} << 10, [&] {
    ParsedTemplate p = text(source);
    const std::string error = std::string("error: ") + kNestingTooDeepForStack;
    EXPECT_EQ(messages(p.diagnostics), (std::vector<std::string>{error, error}));
  });
  // The same text parses without diagnostics on the main thread, which shows the errors above come
  // from the small stack and not from the depth.
  ParsedTemplate on_main = text(source);
  EXPECT_TRUE(on_main.diagnostics.empty()) << on_main.diagnostics[0].message;
}

}  // namespace
}  // namespace zemlor::ast
