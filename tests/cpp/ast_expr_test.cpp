/*
 * Tests how parse_expr turns YAML nodes into expressions: scalars, strings with references,
 * sequences and mappings, builtins keyed by an fn:: prefix, invoke and its shorthand form, asset
 * archives and starlark calls, along with the diagnostics each case reports and their order. Most
 * tests build a node with the test helpers, parse it into a fresh Parsed value, and compare the
 * rendered expression text and the diagnostic messages with expected strings. The last tests check
 * that copies are independent, the nesting limit, the pre-order walk, and the tables that map
 * kinds to tags.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/ast/parse.h"
#include "core/ast/visitor.h"
#include "tests/cpp/ast_test_support.h"

namespace zemlor::ast {
namespace {

using namespace test;

// Pairs the expression with the diagnostics recorded while building it, so a test can check both
// from one parse.
struct Parsed {
  Expr expr;
  diag::Diagnostics diags;
};

// The diagnostics start empty on every call, so messages from one parse never leak into another;
// parse_expr appends to p.diags as it goes and returns the expression.
Parsed parse(const yaml::Node& n) {
  Parsed p;
  p.expr = parse_expr(n, p.diags);
  return p;
}

// Discards the diagnostics, so a case that must also report nothing calls parse instead and checks
// diags.
std::string rendered(const yaml::Node& n) { return render(parse(n).expr); }

TEST(Expr, Scalars) {
  EXPECT_EQ(parse(Null()).expr, Expr::null());
  EXPECT_EQ(parse(Bool(true)).expr, Expr::boolean(true));
  EXPECT_EQ(parse(Int(-3)).expr, Expr::number(-3));
  // Unsigned integers also become numbers; the largest 64-bit value is compared with its double
  // form, so any precision lost in that conversion is accepted.
  EXPECT_EQ(parse(UInt(18446744073709551615u)).expr, Expr::number(18446744073709551615.0));
  EXPECT_EQ(parse(Float(0.5)).expr, Expr::number(0.5));
  EXPECT_EQ(parse(Float(-INFINITY)).expr, Expr::number(-INFINITY));
  // NaN never compares equal to itself, so it is checked with isnan rather than EXPECT_EQ.
  EXPECT_TRUE(std::isnan(parse(Float(NAN)).expr.number_value()));
  // Tags are looked through, any number of them.
  EXPECT_EQ(parse(Tagged("!a", Tagged("!b", Str("x")))).expr, Expr::string("x"));
}

// One row per input string: the text, its expected rendering, and how many diagnostics it must
// produce.
struct StringCase {
  const char* text;
  const char* expr;
  int errors;
};

// A string with no unescaped "${" stays a literal with "$$" kept as written, a lone reference
// becomes a symbol, and mixed text becomes interp with "$$" collapsed. On a fault the parts read
// so far are kept: "abc${x" gives "abc" with one error, and "${a}${[0]}" keeps only ${a}.
TEST(Expr, StringsBecomeLiteralsReferencesOrInterpolations) {
  const StringCase cases[] = {
      {"plain", R"("plain")", 0},
      {"a$$b", R"("a$$b")", 0},  // no reference: written as is
      {"$${a}", R"("$${a}")", 0},
      {"x$${y}${z}", R"((interp "x${y}"{z}))", 0},
      {"${a.b}", "${a.b}", 0},
      {"${}", "${}", 0},
      {"pre-${a}", R"((interp "pre-"{a}))", 0},
      {"${a}-y", R"((interp ""{a} "-y"))", 0},
      {"$${a}${b}", R"((interp "${a}"{b}))", 0},
      {"abc${x", R"("abc")", 1},
      {"${a", R"("${a")", 1},  // nothing read: the text as written
      {"a$$b${x", R"("a$b")", 1},
      {"${a}${[0]}", R"(${a})", 1},
  };
  for (const StringCase& c : cases) {
    SCOPED_TRACE(c.text);
    Parsed p = parse(Str(c.text));
    EXPECT_EQ(render(p.expr), c.expr);
    // Only the count is checked here; the fault texts themselves are covered by the interpolation
    // tests.
    EXPECT_EQ(p.diags.size(), static_cast<size_t>(c.errors));
  }
}

TEST(Expr, SequencesAndMappings) {
  EXPECT_EQ(rendered(Seq({Int(1), Str("a"), Seq({})})), R"([1 "a" []])");
  // Mapping keys are parsed as expressions too, so the "${a}" key renders as a reference rather
  // than as quoted text.
  EXPECT_EQ(rendered(Map({{Str("k"), Int(1)}, {Str("${a}"), Null()}})),
            R"({"k": 1, ${a}: null})");
  // A one-entry mapping whose key is not a string is an object.
  EXPECT_EQ(rendered(Map({{Int(1), Str("x")}})), R"({1: "x"})");
  EXPECT_EQ(rendered(Map({{Bool(false), Str("x")}})), R"({false: "x"})");
  // Only a mapping of exactly one entry can be a builtin.
  Parsed two = parse(Map({{Str("fn::join"), Seq({})}, {Str("b"), Int(2)}}));
  EXPECT_EQ(render(two.expr), R"({"fn::join": [], "b": 2})");
  EXPECT_TRUE(two.diags.empty());
}

// Each single-argument builtin key "fn::" plus tag must yield a node whose tag is that same text,
// holding its argument parsed rather than as a literal.
TEST(Expr, SingleArgumentBuiltins) {
  const char* tags[] = {"toJSON",    "toBase64",  "fromBase64", "secret",        "readFile",
                        "abs",       "floor",     "ceil",       "max",           "min",
                        "stringLen", "timeUtc",   "timeUnix",   "uuid",          "randomString",
                        "dateFormat", "stringAsset", "fileAsset", "remoteAsset", "fileArchive",
                        "remoteArchive"};
  for (const char* tag : tags) {
    SCOPED_TRACE(tag);
    Parsed p = parse(Map1(std::string("fn::") + tag, Str("${x}")));
    ASSERT_EQ(p.expr.tag(), tag);
    EXPECT_TRUE(is_single_argument_builtin(p.expr.kind()));
    // The cast assumes every single-argument kind uses ArgumentExpr; if the tag check above fails,
    // the ASSERT ends the test before this line can run on a wrong node.
    EXPECT_EQ(render(p.expr.as<ArgumentExpr>().argument), "${x}");
    EXPECT_TRUE(p.diags.empty());
  }
  // The argument is whatever follows the key, an empty mapping included.
  EXPECT_EQ(rendered(Map1("fn::timeUtc", Map({}))), "(timeUtc {})");
}

// List-shaped builtins need a list of fixed length: two values for join, select and split, and
// three for substring.
TEST(Expr, ListShapedBuiltins) {
  EXPECT_EQ(rendered(Map1("fn::join", Seq({Str(","), Str("${xs}")}))), R"((join "," ${xs}))");
  EXPECT_EQ(rendered(Map1("fn::select", Seq({Int(0), Str("${items}")}))),
            "(select 0 ${items})");
  EXPECT_EQ(rendered(Map1("fn::split", Seq({Str("-"), Str("a-b")}))), R"((split "-" "a-b"))");
  EXPECT_EQ(rendered(Map1("fn::substring", Seq({Str("abc"), Int(0), Int(2)}))),
            R"((substring "abc" 0 2))");

  // The error is given without its "error: " prefix, which the check below adds.
  struct ShapeCase {
    const char* key;
    yaml::Node arg;
    const char* expr;
    const char* error;
  };
  // A wrong count or a non-list argument drops the builtin and reports one error. Note that
  // split's message differs in capitalisation and wording, and it is matched exactly.
  const ShapeCase cases[] = {
      {"fn::join", Seq({Str("a"), Str("b"), Str("c")}), R"(["a" "b" "c"])",
       "the argument to fn::join must be a two-valued list"},
      {"fn::join", Str("x"), R"("x")", "the argument to fn::join must be a two-valued list"},
      {"fn::select", Seq({Int(0)}), "[0]", "the argument to fn::select must be a two-valued list"},
      {"fn::split", Map1("a", Int(1)), R"({"a": 1})",
       "The argument to fn::split must be a two-values list"},
      {"fn::substring", Seq({Str("a"), Int(1)}), R"(["a" 1])",
       "the argument to fn::substring must be a three-valued list [string, start, length]"},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.key);
    Parsed p = parse(Map1(c.key, c.arg));
    EXPECT_EQ(render(p.expr), c.expr);  // the argument takes the builtin's place
    // The expected strings show that messages formats each diagnostic as severity, a colon, then
    // the message.
    EXPECT_EQ(messages(p.diags), std::vector<std::string>{std::string("error: ") + c.error});
  }
}

// A key that matches a builtin only when case is ignored still parses as that builtin, and also
// reports a warning naming the correct spelling.
TEST(Expr, MiscapitalisedBuiltinWarnsAndStillParses) {
  Parsed p = parse(Map1("Fn::Join", Seq({Str(","), Seq({})})));
  EXPECT_EQ(render(p.expr), R"((join "," []))");
  ASSERT_EQ(p.diags.size(), 1u);
  EXPECT_EQ(p.diags[0].severity, diag::Severity::Warning);
  EXPECT_EQ(p.diags[0].message, "'Fn::Join' looks like a miscapitalization of 'fn::join'");
  EXPECT_EQ(p.diags[0].detail,
            "A future version of Zemlor YAML will enforce camelCase fields. See " +
                std::string(kCamelCaseIssueUrl) + " for details.");

  // A wholly lower-case key is caught as well, and the warning shows the camelCase form
  // fn::toJSON.
  EXPECT_EQ(messages(parse(Map1("fn::tojson", Int(1))).diags),
            std::vector<std::string>{
                "warning: 'fn::tojson' looks like a miscapitalization of 'fn::toJSON'"});
  // An exactly spelled key gives an empty optional, so no warning is raised.
  EXPECT_FALSE(miscapitalization_warning("fn::toJSON", "fn::toJSON").has_value());
}

TEST(Expr, BuiltinDiagnosticOrder) {
  // The warning, then what the argument reported, then the shape error.
  Parsed p = parse(Map1("FN::JOIN", Seq({Str("${"), Str("a"), Str("b")})));
  EXPECT_EQ(messages(p.diags),
            (std::vector<std::string>{
                "warning: 'FN::JOIN' looks like a miscapitalization of 'fn::join'",
                "error: unterminated interpolation",
                "error: the argument to fn::join must be a two-valued list"}));
}

// The refusal holds whatever the key's case, including the Kelvin-sign spelling. The result is
// null and only the refusal is reported.
TEST(Expr, StackReferenceIsRefusedWithoutLookingInside) {
  const char* refused =
      "error: fn::stackReference is not supported; use a 'zemlor:zemlor:StackReference' "
      "resource type instead";
  for (const char* key : {"fn::stackReference", "FN::STACKREFERENCE",
                          // U+212A KELVIN SIGN lower-cases to k
                          "fn::stac\xE2\x84\xAAReference"}) {
    SCOPED_TRACE(key);
    // Parsing this argument would report an unterminated "${" and a misshapen fn::join, so a
    // single diagnostic shows the argument is never read.
    Parsed p = parse(Map1(key, Seq({Str("${"), Map1("fn::join", Int(1))})));
    EXPECT_EQ(p.expr, Expr::null());
    EXPECT_EQ(messages(p.diags), std::vector<std::string>{refused});
  }
}

TEST(Expr, InvokeFullForm) {
  // Field names match regardless of case ("Function", "PROVIDER"). The unknown option "other" and
  // the non-string key 7 are skipped without a diagnostic, and pluginDownloadURL renders as url.
  Parsed p = parse(Map1(
      "fn::invoke",
      Map({{Str("Function"), Str("aws:index:getAmi")},
           {Str("arguments"), Map1("owners", Seq({Str("amazon")}))},
           {Str("options"), Map({{Str("parent"), Str("${a}")},
                                 {Str("PROVIDER"), Str("${p}")},
                                 {Str("dependsOn"), Seq({Str("${b}")})},
                                 {Str("version"), Str("1.2.3")},
                                 {Str("pluginDownloadURL"), Str("https://x")},
                                 {Str("other"), Int(1)}})},
           {Str("return"), Str("id")},
           {Int(7), Str("ignored")}})));
  EXPECT_TRUE(p.diags.empty());
  EXPECT_EQ(render(p.expr),
            R"((invoke aws:index:getAmi args={"owners": ["amazon"]} parent=${a} provider=${p} )"
            R"(dependsOn=[${b}] version=1.2.3 url=https://x ret=id))");
}

// A repeated field is read again on each entry. The options entries add to one set, so version
// from the first and parent from the second both survive, and the list-valued options adds
// nothing. The integer return clears the earlier "x", so no ret is rendered.
TEST(Expr, InvokeFieldsLaterEntriesOverride) {
  Parsed p = parse(Map1("fn::invoke", Map({{Str("function"), Str("a:b")},
                                           {Str("return"), Str("x")},
                                           {Str("options"), Map1("version", Str("1"))},
                                           {Str("options"), Map1("parent", Str("${p}"))},
                                           {Str("options"), Seq({})},
                                           {Str("return"), Int(1)}})));
  EXPECT_EQ(render(p.expr), "(invoke a:b parent=${p} version=1)");
  EXPECT_TRUE(p.diags.empty());
}

TEST(Expr, InvokeShapeErrors) {
  // A non-mapping argument takes the builtin's place and reports one error that lists the expected
  // fields.
  Parsed not_obj = parse(Map1("fn::invoke", Str("x")));
  EXPECT_EQ(render(not_obj.expr), R"("x")");
  EXPECT_EQ(messages(not_obj.diags),
            std::vector<std::string>{
                "error: the argument to fn::invoke must be an object containing 'function', "
                "'arguments', 'options', and 'return'"});

  // The function name must be a plain string literal; an interpolated one counts as missing, and
  // the mapping is kept as an ordinary object.
  Parsed interp_fn = parse(Map1("fn::invoke", Map({{Str("function"), Str("${f}")}})));
  EXPECT_EQ(render(interp_fn.expr), R"({"function": ${f}})");
  EXPECT_EQ(messages(interp_fn.diags),
            std::vector<std::string>{"error: missing function name ('function')"});

  // A later non-string function clears an earlier one.
  Parsed cleared = parse(
      Map1("fn::invoke", Map({{Str("function"), Str("a:b")}, {Str("function"), Int(1)}})));
  EXPECT_EQ(cleared.expr.kind(), ExprKind::Obj);
  EXPECT_EQ(cleared.diags.size(), 1u);

  // A list under options is ignored without a diagnostic, so the invoke is built with no options.
  Parsed list_opts = parse(
      Map1("fn::invoke", Map({{Str("function"), Str("a:b")}, {Str("options"), Seq({Int(1)})}})));
  EXPECT_EQ(render(list_opts.expr), "(invoke a:b)");
  EXPECT_TRUE(list_opts.diags.empty());
}

TEST(Expr, InvokeShorthand) {
  // A key of "fn::" followed by a colon-separated token is an invoke of that function, with the
  // mapping as its arguments. The prefix is matched regardless of case, and tags on the value are
  // looked through.
  EXPECT_EQ(rendered(Map1("fn::aws:s3:getBucket", Map1("bucket", Str("b")))),
            R"((invoke aws:s3:getBucket args={"bucket": "b"}))");
  EXPECT_EQ(rendered(Map1("FN::aws:s3:getBucket", Map({}))), "(invoke aws:s3:getBucket args={})");
  EXPECT_EQ(rendered(Map1("fn::pkg:fn", Tagged("!t", Map({})))), "(invoke pkg:fn args={})");
  // A value that is not a mapping gives no arguments and is not looked at.
  Parsed list = parse(Map1("fn::pkg:fn", Seq({Str("${")})));
  EXPECT_EQ(render(list.expr), "(invoke pkg:fn)");
  // The unterminated "${" inside the list would report an error if it were parsed, so an empty
  // list of diagnostics shows it was skipped.
  EXPECT_TRUE(list.diags.empty());
  EXPECT_FALSE(list.expr.as<InvokeExpr>().options.parent.has_value());
}

TEST(Expr, ReservedPrefixWarnsAndBuildsAnObject) {
  // Any other fn:: key, including empty, extra or trailing colon segments, warns and becomes a
  // plain object whose key is rendered exactly as written, case included.
  for (const char* key : {"fn::foo", "fn::", "fn::a:b:c:d", "fn::a::b", "fn:::b", "fn::a:",
                          "FN::Foo"}) {
    SCOPED_TRACE(key);
    Parsed p = parse(Map1(key, Str("${v}")));
    EXPECT_EQ(render(p.expr), "{\"" + std::string(key) + "\": ${v}}");
    ASSERT_EQ(p.diags.size(), 1u);
    EXPECT_EQ(p.diags[0].severity, diag::Severity::Warning);
    EXPECT_EQ(p.diags[0].message, "'fn::' is a reserved prefix");
    EXPECT_EQ(p.diags[0].detail, "If you need to use the raw key '" + std::string(key) +
                                     "', please open an issue at " +
                                     std::string(kIssueTrackerUrl));
  }
  // The warning comes before what the object's key and value report.
  EXPECT_EQ(messages(parse(Map1("fn::x", Str("${"))).diags),
            (std::vector<std::string>{"warning: 'fn::' is a reserved prefix",
                                      "error: unterminated interpolation"}));
  // Without the full "fn::" prefix, such keys are ordinary and report nothing.
  EXPECT_TRUE(parse(Map1("fnx", Int(1))).diags.empty());
  EXPECT_TRUE(parse(Map1("fn:", Int(1))).diags.empty());
}

TEST(Expr, AssetArchive) {
  // Values may be assets or nested archives; an empty archive renders with no entries.
  Parsed ok = parse(Map1("fn::assetArchive",
                         Map({{Str("a"), Map1("fn::fileAsset", Str("a.txt"))},
                              {Str("b"), Map1("fn::assetArchive", Map({}))}})));
  EXPECT_EQ(render(ok.expr), R"((assetArchive a=(fileAsset "a.txt") b=(assetArchive)))");
  EXPECT_TRUE(ok.diags.empty());

  // A value that is not an asset keeps its entry but reports an error. An entry whose key is not a
  // string literal, whether an integer or an interpolation, is dropped with an error. The errors
  // follow entry order.
  Parsed bad = parse(Map1("fn::assetArchive", Map({{Str("s"), Str("text")},
                                                   {Int(1), Map1("fn::fileAsset", Str("x"))},
                                                   {Str("${k}"), Int(2)}})));
  EXPECT_EQ(render(bad.expr), R"((assetArchive s="text"))");
  EXPECT_EQ(messages(bad.diags),
            (std::vector<std::string>{
                "error: value must be an asset or an archive",
                "error: keys in fn::assetArchive arguments must be string literals",
                "error: keys in fn::assetArchive arguments must be string literals"}));

  Parsed not_obj = parse(Map1("fn::assetArchive", Seq({})));
  EXPECT_EQ(render(not_obj.expr), "[]");
  EXPECT_EQ(messages(not_obj.diags),
            std::vector<std::string>{"error: the argument to fn::assetArchive must be an object"});
}

TEST(Expr, StarlarkCall) {
  // The field names invoke and input match regardless of case, as "Invoke" shows.
  EXPECT_EQ(rendered(Map1("fn::starlark",
                          Map({{Str("Invoke"), Str("f")}, {Str("input"), Str("${config.v}")}}))),
            "(starlark f ${config.v})");

  // With both fields missing, only the invoke error is reported, so invoke is checked first and
  // the check stops there. The argument stays an object.
  Parsed empty = parse(Map1("fn::starlark", Map({})));
  EXPECT_EQ(render(empty.expr), "{}");
  ASSERT_EQ(empty.diags.size(), 1u);
  EXPECT_EQ(empty.diags[0].message, "fn::starlark: missing required 'invoke' field");
  EXPECT_EQ(empty.diags[0].detail,
            "'invoke' specifies which starlark function to call. Available functions are "
            "defined in the top-level starlark: block.");

  Parsed no_input = parse(Map1("fn::starlark", Map1("invoke", Str("f"))));
  EXPECT_EQ(render(no_input.expr), R"({"invoke": "f"})");
  ASSERT_EQ(no_input.diags.size(), 1u);
  EXPECT_EQ(no_input.diags[0].message, "fn::starlark: missing required 'input' field");
  EXPECT_EQ(no_input.diags[0].detail,
            "'input' is the value passed to the starlark function. Use a literal, "
            "interpolation, or object:\n  input: ${config.myValue}");

  // An interpolated invoke counts as missing, just as the function name does for fn::invoke.
  Parsed interp_invoke =
      parse(Map1("fn::starlark", Map({{Str("invoke"), Str("${f}")}, {Str("input"), Int(1)}})));
  EXPECT_EQ(messages(interp_invoke.diags),
            std::vector<std::string>{"error: fn::starlark: missing required 'invoke' field"});

  // A non-mapping argument gets its own message, and its detail shows the expected layout.
  Parsed not_obj = parse(Map1("fn::starlark", Str("f")));
  ASSERT_EQ(not_obj.diags.size(), 1u);
  EXPECT_EQ(not_obj.diags[0].message,
            "the argument to fn::starlark must be an object with 'invoke' and 'input'");
  EXPECT_EQ(not_obj.diags[0].detail,
            "Expected:\n  fn::starlark:\n    invoke: function_name\n    input: ${config.value}");
}

TEST(Expr, DeepCopyIsIndependent) {
  // The copy reaches through an object and an invoke down to a reference in the options, so every
  // level must be copied.
  Parsed p = parse(Map({{Str("a"), Map1("fn::invoke", Map({{Str("function"), Str("x:y")},
                                                           {Str("options"),
                                                            Map1("parent", Str("${r}"))}}))}}));
  Expr copy = p.expr;
  EXPECT_EQ(copy, p.expr);
  p.expr = Expr::null();  // releasing the first leaves the copy intact
  EXPECT_EQ(render(copy), R"({"a": (invoke x:y parent=${r})})");
}

TEST(Expr, NestingIsBoundedWithOneError) {
  yaml::Node n = Int(1);
  // 1200 nested lists go beyond the 1000-level limit, yet only one error is expected, not one per
  // extra level.
  for (int i = 0; i < 1200; ++i) n = Seq({n});
  Parsed p = parse(n);
  EXPECT_EQ(messages(p.diags),
            std::vector<std::string>{"error: expression nesting is deeper than 1000 levels"});
  size_t depth = 0;
  // Follows the first item down while nodes are lists, so it counts List levels and stops at
  // whatever node sits at the cut-off.
  for (const Expr* e = &p.expr; e->kind() == ExprKind::List; e = &e->as<ListExpr>().items[0]) {
    ++depth;
  }
  EXPECT_EQ(depth, 1000u);
}

TEST(Visitor, WalksPreOrderWithoutRecursion) {
  // walk visits a node before its children in order; the callback's return value decides whether
  // the children are visited.
  Parsed p = parse(Map1("fn::join", Seq({Str(","), Seq({Str("${a}"), Int(2)})})));
  std::vector<std::string> seen;
  walk(p.expr, [&](const Expr& e) {
    seen.emplace_back(e.tag());
    return true;
  });
  // join comes first, then its arguments: the "," string, then the list followed by its ${a}
  // symbol and the number 2.
  EXPECT_EQ(seen, (std::vector<std::string>{"join", "string", "list", "sym", "number"}));

  std::vector<std::string> tops;
  walk(p.expr, [&](const Expr& e) {
    tops.emplace_back(e.tag());
    // Returning false on the list skips its two items; the walk still completes without them.
    return e.kind() != ExprKind::List;
  });
  EXPECT_EQ(tops, (std::vector<std::string>{"join", "string", "list"}));
}

TEST(Model, TagTextsAndKinds) {
  EXPECT_EQ(tag_text(ExprKind::Null), "null");
  EXPECT_EQ(tag_text(ExprKind::Invoke), "invoke");
  EXPECT_EQ(tag_text(ExprKind::Join), "join");
  EXPECT_EQ(tag_text(ExprKind::ToJSON), "toJSON");
  EXPECT_EQ(tag_text(ExprKind::Substring), "substring");
  EXPECT_EQ(tag_text(ExprKind::AssetArchive), "assetArchive");
  EXPECT_EQ(tag_text(ExprKind::Starlark), "starlark");
  // kExprTags[i] must map back to kind i, so the tag table's order has to follow the ExprKind
  // enumeration.
  for (size_t i = 0; i < kExprKindCount; ++i) {
    EXPECT_EQ(kind_from_tag(kExprTags[i]), static_cast<ExprKind>(i));
  }
  // Lookup by tag is case-sensitive; the case-insensitive matching happens in the parser, as the
  // earlier warning tests show.
  EXPECT_FALSE(kind_from_tag("tojson").has_value());
  // invoke is not counted as a builtin, and substring and assetArchive are builtins that are not
  // single-argument ones.
  EXPECT_FALSE(is_builtin(ExprKind::Invoke));
  EXPECT_TRUE(is_builtin(ExprKind::Join));
  EXPECT_FALSE(is_single_argument_builtin(ExprKind::Substring));
  EXPECT_TRUE(is_single_argument_builtin(ExprKind::Uuid));
  EXPECT_FALSE(is_single_argument_builtin(ExprKind::AssetArchive));
}

}  // namespace
}  // namespace zemlor::ast
