/*
 * Tests how template expressions are turned into fixed strings: numbers, booleans and text,
 * interpolations of variables, chains and cycles of references, invokes of the str functions,
 * flattened property trees, and a byte budget that stops texts from growing without bound. The
 * Literals helper parses a template once, maps its variables, and resolves probes against them
 * with one LiteralScope that lasts for all of its calls. The lower-level tests build the variables
 * map and scope by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/ast/parse.h"
#include "core/project/internal/literal_resolve.h"
#include "core/project/literal_resolve.h"

namespace zemlor::project {
namespace {

using ast::Expr;
using ast::PropertyAccessor;

// A template with error diagnostics fails the test without stopping it, and its declaration is
// still returned.
ast::TemplateDecl parse(std::string_view text) {
  ast::ParsedTemplate parsed = ast::parse_template_document(text);
  EXPECT_FALSE(diag::has_errors(parsed.diagnostics)) << text;
  return std::move(parsed.decl);
}

// The literal of "${...}" or of any other expression text, resolved against
// the template's variables with a fresh scope.
class Literals {
 public:
  // decl_ is declared before variables_, so it is already built when variables_map reads it.
  explicit Literals(std::string_view yaml) : decl_(parse(yaml)), variables_(variables_map(decl_)) {}

  // The text becomes the value of a lone variable "probe" in a throwaway template; only that
  // expression is resolved, against the variables of the template given to the constructor, so
  // "probe" itself is never among them.
  std::optional<std::string> of_value(std::string_view value_yaml) {
    ast::TemplateDecl holder = parse("variables:\n  probe: " + std::string(value_yaml) + "\n");
    EXPECT_EQ(holder.variables.size(), 1u);
    return literal_string(holder.variables.at(0).second, variables_, scope_);
  }
  // A path of one name accessor, so the whole variable is resolved rather than one of its outputs.
  std::optional<std::string> of_variable(std::string_view name) {
    return resolve_path_literal({PropertyAccessor::name(std::string(name))}, variables_, scope_);
  }
  const VariablesMap& variables() const { return variables_; }
  // Mutable access lets the tests call the lower-level functions with this scope and inspect its
  // budget afterwards.
  LiteralScope& scope() { return scope_; }

 private:
  ast::TemplateDecl decl_;
  VariablesMap variables_;
  // Shared by every call on this object, so what one lookup learns, including that a variable lies
  // on a cycle, is reused by the next.
  LiteralScope scope_;
};

TEST(LiteralResolve, Numbers) {
  struct Case {
    double value;
    std::optional<std::string> text;
  };
  // Negative zero prints as "0", 2^53 and 1e16 are written out in full digits, -1.5e-7 gets fixed
  // notation rather than an exponent, and NaN and both infinities have no literal.
  const Case cases[] = {
      {3, "3"},
      {2.5, "2.5"},
      {-7, "-7"},
      {-0.0, "0"},
      {0.1, "0.1"},
      {9007199254740992.0, "9007199254740992"},  // 2^53: by the general rule
      {1e16, "10000000000000000"},
      {-1.5e-7, "-0.00000015"},
      {std::nan(""), std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {-std::numeric_limits<double>::infinity(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(number_literal(c.value), c.text) << c.value;
  LiteralScope scope;
  // A number expression takes the same path through literal_string, here against an empty
  // variables map.
  EXPECT_EQ(literal_string(Expr::number(3), {}, scope), "3");
}

TEST(LiteralResolve, LiteralsAndKindsWithout) {
  Literals l("variables:\n  x: 1\n");
  // Booleans are written lowercase whatever the YAML spelling, so False gives "false".
  EXPECT_EQ(l.of_value("true"), "true");
  EXPECT_EQ(l.of_value("False"), "false");
  EXPECT_EQ(l.of_value("text"), "text");
  // An empty quoted string is a literal of its own, unlike null, lists, objects and the toJSON and
  // join functions below.
  EXPECT_EQ(l.of_value("''"), "");
  EXPECT_EQ(l.of_value("null"), std::nullopt);
  EXPECT_EQ(l.of_value("[1, 2]"), std::nullopt);
  EXPECT_EQ(l.of_value("{a: 1}"), std::nullopt);
  EXPECT_EQ(l.of_value("{fn::toJSON: {a: 1}}"), std::nullopt);
  EXPECT_EQ(l.of_value("{fn::join: ['-', [a, b]]}"), std::nullopt);
}

TEST(LiteralResolve, InterpolationsAndReferences) {
  Literals l(
      "config:\n  c: 1\n"
      "variables:\n"
      "  a: x\n  b: 1\n  viaConfig: ${c}\n  chained: ${a}\n  flag: true\n"
      "  list: [1]\n  obj: {k: v}\n");
  // a gives "x" and b, the number 1, gives "1" by the number rule, so the interpolation yields
  // "x-1".
  EXPECT_EQ(l.of_value("${a}-${b}"), "x-1");
  EXPECT_EQ(l.of_value("${chained}/${flag}"), "x/true");
  // A config key, a resource output and a value without a literal have none.
  EXPECT_EQ(l.of_value("${a}-${viaConfig}"), std::nullopt);
  EXPECT_EQ(l.of_value("${c}"), std::nullopt);
  EXPECT_EQ(l.of_value("${bucket.id}"), std::nullopt);
  EXPECT_EQ(l.of_value("${list}"), std::nullopt);
  // Paths into a plain variable, and longer paths, have none.
  EXPECT_EQ(l.of_value("${obj.k}"), std::nullopt);
  EXPECT_EQ(l.of_value("${a.b.c}"), std::nullopt);
  EXPECT_EQ(l.of_value("${list[0]}"), std::nullopt);
}

TEST(LiteralResolve, CyclesHaveNoLiteral) {
  Literals l(
      "variables:\n  a: ${b}\n  b: ${a}\n  self: pre-${self}\n  onCycle: ${a}\n  fine: ok\n");
  // a and b refer to each other; onCycle only reaches the cycle but gets no literal either, while
  // fine stays unaffected.
  EXPECT_EQ(l.of_variable("a"), std::nullopt);
  EXPECT_EQ(l.of_variable("b"), std::nullopt);
  EXPECT_EQ(l.of_variable("self"), std::nullopt);
  EXPECT_EQ(l.of_variable("onCycle"), std::nullopt);
  EXPECT_EQ(l.of_value("${fine}"), "ok");
  // The scope keeps what it learnt; asking again gives the same.
  EXPECT_EQ(l.of_variable("a"), std::nullopt);
  EXPECT_EQ(l.of_variable("fine"), "ok");
}

constexpr std::string_view kInvokes =
    "variables:\n"
    "  q:\n"
    "    fn::invoke:\n"
    "      function: str:index:replace\n"
    "      arguments: {string: a-b, old: '-', new: _}\n"
    "      return: result\n"
    "  noReturn:\n"
    "    fn::invoke:\n"
    "      function: str:replace\n"  // the shorthand token expands to str:index:replace
    "      arguments: {string: x.y, old: ., new: /}\n"
    "  trimmed:\n"
    "    fn::invoke:\n"
    "      function: str:index:trimPrefix\n"
    "      arguments: {string: '${q.result}!', prefix: a}\n"
    "      return: result\n"
    "  split:\n"
    "    fn::invoke:\n"
    "      function: str:regexp:split\n"
    "      arguments: {string: 'a,b,c', 'on': ',', count: 2}\n"
    "      return: result\n"
    "  matched:\n"
    "    fn::invoke:\n"
    "      function: str:regexp/match:match\n"
    "      arguments: {string: abc, pattern: b}\n"
    "      return: matches\n"
    "  fromResource:\n"
    "    fn::invoke:\n"
    "      function: str:index:replace\n"
    "      arguments: {string: '${bucket.id}', old: a, new: b}\n"
    "      return: result\n"
    "  otherPackage:\n"
    "    fn::invoke:\n"
    "      function: aws:index:getAmi\n"
    "      arguments: {string: x}\n"
    "      return: result\n"
    "  loop:\n"
    "    fn::invoke:\n"
    "      function: str:index:trimSuffix\n"
    "      arguments: {string: '${loop.result}', suffix: x}\n"
    "      return: result\n";

TEST(LiteralResolve, StrInvokes) {
  Literals l(kInvokes);
  // Replacing '-' with '_' in "a-b" gives "a_b"; dotted and bracketed access to the output agree,
  // and since q names result as its return, the bare variable gives the same.
  EXPECT_EQ(l.of_value("${q.result}"), "a_b");
  EXPECT_EQ(l.of_value("${q[\"result\"]}"), "a_b");
  EXPECT_EQ(l.of_variable("q"), "a_b");
  // trimmed takes "a_b!" and strips the prefix "a", leaving "_b!".
  EXPECT_EQ(l.of_value("${trimmed}"), "_b!");
  // "b" is found in "abc", and the boolean match is written as "true".
  EXPECT_EQ(l.of_value("${matched}"), "true");
  // Without a return name an invoke has no literal of its own; its outputs do.
  EXPECT_EQ(l.of_variable("noReturn"), std::nullopt);
  EXPECT_EQ(l.of_value("${noReturn.result}"), "x/y");
  EXPECT_EQ(l.of_value("${noReturn.other}"), std::nullopt);
  // Every argument is a text, so a count makes split not handled.
  EXPECT_EQ(l.of_value("${split.result}"), std::nullopt);
  EXPECT_EQ(l.of_value("${fromResource.result}"), std::nullopt);
  EXPECT_EQ(l.of_value("${otherPackage.result}"), std::nullopt);
  // loop feeds its own output back into its argument, so it is a cycle like any other.
  EXPECT_EQ(l.of_value("${loop.result}"), std::nullopt);
  EXPECT_EQ(l.of_variable("loop"), std::nullopt);
  // An invoke written in place.
  EXPECT_EQ(l.of_value("{fn::invoke: {function: str:trimSuffix, arguments: {string: ab, suffix: b},"
                       " return: result}}"),
            "a");
  EXPECT_EQ(l.of_value("{fn::invoke: {function: str:trimSuffix, arguments: {string: ab, suffix: b},"
                       " return: other}}"),
            std::nullopt);

  // The lower-level call gives both the chosen output's name and its value.
  const Expr* invoke = l.variables().at("q");
  std::optional<eval::StrOutput> out =
      evaluate_str_invoke_literal(invoke->as<ast::InvokeExpr>(), l.variables(), l.scope());
  ASSERT_TRUE(out);
  EXPECT_EQ(out->name, "result");
  EXPECT_EQ(out->value.as_string(), "a_b");
}

TEST(LiteralResolve, ValueLiteralString) {
  EXPECT_EQ(value_literal_string(eval::EvalValue::boolean(false)), "false");
  EXPECT_EQ(value_literal_string(eval::EvalValue::string("s")), "s");
  // A number value has no literal here; only booleans and strings give one.
  EXPECT_EQ(value_literal_string(eval::EvalValue::number(1)), std::nullopt);
  EXPECT_EQ(value_literal_string(eval::EvalValue::list()), std::nullopt);
}

TEST(LiteralResolve, CollectLiteralProperties) {
  Literals l("variables:\n  env: prod\n");
  ast::TemplateDecl t = parse(
      "variables:\n"
      "  tags: {env: '${env}', owners: [a, b], skipped: null, 'dotted.key': 1, id: '${res.id}'}\n"
      "  p: [x, '${res.id}']\n");
  LiteralProperties out;
  collect_literal_properties("tags", t.variables[0].second, l.variables(), l.scope(), out);
  collect_literal_properties("p", t.variables[1].second, l.variables(), l.scope(), out);
  // Object keys join with '.', list items take their index, null and values that depend on the
  // resource output res.id are skipped, the number 1 becomes "1", and a key holding a dot is kept
  // as written; both calls append to the same out.
  EXPECT_EQ(out, (LiteralProperties{{"tags.env", "prod"},
                                    {"tags.owners.0", "a"},
                                    {"tags.owners.1", "b"},
                                    {"tags.dotted.key", "1"},
                                    {"p.0", "x"}}));
}

// Chains of any length resolve without deep recursion.
TEST(LiteralResolve, LongChains) {
  // v_i refers to v_{i-1} and q_i feeds on q_{i-1}, 100000 links each, which would overflow the
  // stack if each link took a level of recursion.
  constexpr int kLength = 100000;
  ast::TemplateDecl t;
  t.variables.push_back({"v0", Expr::string("x")});
  for (int i = 1; i < kLength; ++i) {
    std::vector<ast::InterpolationPart> parts{
        {"", ast::PropertyPath{PropertyAccessor::name("v" + std::to_string(i - 1))}}};
    // Odd links become an interpolation with an extra empty part and even ones a plain reference,
    // so both kinds of step are chained; either way the text stays "x".
    if (i % 2) parts.push_back({"", std::nullopt});
    t.variables.push_back({"v" + std::to_string(i), parts.size() == 1
                                                        ? Expr::sym(*parts[0].path)
                                                        : Expr::interp(std::move(parts))});
  }
  // Invokes feeding one another through their outputs.
  for (int i = 0; i < kLength; ++i) {
    ast::InvokeExpr invoke;
    invoke.function = "str:index:trimPrefix";
    // No link starts with "zz", so each trimPrefix passes "ab" through unchanged to the end of the
    // chain.
    Expr source = i == 0 ? Expr::string("ab")
                         : Expr::sym({PropertyAccessor::name("q" + std::to_string(i - 1)),
                                      PropertyAccessor::name("result")});
    invoke.arguments = Expr::obj({{Expr::string("string"), std::move(source)},
                                  {Expr::string("prefix"), Expr::string("zz")}});
    t.variables.push_back({"q" + std::to_string(i), Expr::invoke(std::move(invoke))});
  }
  VariablesMap variables = variables_map(t);
  LiteralScope scope;
  EXPECT_EQ(resolve_path_literal({PropertyAccessor::name("v" + std::to_string(kLength - 1))},
                                 variables, scope),
            "x");
  EXPECT_EQ(resolve_path_literal({PropertyAccessor::name("q" + std::to_string(kLength - 1)),
                                  PropertyAccessor::name("result")},
                                 variables, scope),
            "ab");
  // A long cycle gives none, just as a short one.
  t.variables[0].second = Expr::sym({PropertyAccessor::name("v" + std::to_string(kLength - 1))});
  // With v0 now pointing at v99999 every link is on one cycle; a fresh scope keeps the values
  // learnt above from being reused.
  VariablesMap cyclic = variables_map(t);
  LiteralScope fresh;
  EXPECT_EQ(resolve_path_literal({PropertyAccessor::name("v5")}, cyclic, fresh), std::nullopt);
}

TEST(LiteralResolve, TextsAreSpentFromABudget) {
  // Each variable repeats the one before twice: v40 would be 2^41 bytes.
  std::string yaml = "variables:\n  v0: ab\n";
  // v0 is 2 bytes and each step doubles it, so v_i is 2^(i+1) bytes: v3 is 16 bytes, "ab" eight
  // times, and v40 is 2^41 bytes.
  for (int i = 1; i <= 40; ++i)
    yaml += "  v" + std::to_string(i) + ": '${v" + std::to_string(i - 1) + "}${v" +
            std::to_string(i - 1) + "}'\n";
  // v9 is 1024 bytes; replacing the empty string inserts a copy of v9 before every character and
  // at the end.
  yaml += "  r: {fn::invoke: {function: 'str:replace', arguments: {string: '${v9}', old: '', "
          "new: '${v9}'}, return: result}}\n";
  Literals literals(yaml);
  EXPECT_EQ(literals.of_variable("v3"), "abababababababab");
  // The default budget cannot hold 2^41 bytes, so the text is given up and the budget is marked
  // exhausted.
  EXPECT_EQ(literals.of_variable("v40"), std::nullopt);
  EXPECT_TRUE(literals.scope().budget().exhausted);

  // A replacement that could multiply its text past what is left is not
  // made; the same within the budget is.
  LiteralBudget small{2000};
  // The scope writes into small itself, which is why the check below reads small.exhausted.
  LiteralScope scope(small);
  EXPECT_EQ(resolve_path_literal({PropertyAccessor::name("r")}, literals.variables(), scope),
            std::nullopt);
  EXPECT_TRUE(small.exhausted);
  LiteralScope roomy;
  std::optional<std::string> replaced =
      resolve_path_literal({PropertyAccessor::name("r")}, literals.variables(), roomy);
  ASSERT_TRUE(replaced);
  // 1024 original characters plus 1025 insertions of 1024 bytes make 1,050,624 bytes, which a
  // default budget allows.
  EXPECT_EQ(replaced->size(), 1024u + 1025u * 1024u);  // `new` before every character and at the end
  EXPECT_FALSE(roomy.budget().exhausted);
}

}  // namespace
}  // namespace zemlor::project
