#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/ast/model.h"
#include "core/eval/graph.h"
#include "core/text/edit_distance.h"

namespace zemlor::eval {
namespace {

using ast::Expr;
using ast::ExprKind;
using ast::PropertyAccessor;
using ast::ResourceDecl;
using ast::TemplateDecl;

// ${root.rest...}
Expr ref(std::string root, std::string member = "") {
  ast::PropertyPath path{PropertyAccessor::name(std::move(root))};
  if (!member.empty()) path.push_back(PropertyAccessor::name(std::move(member)));
  return Expr::sym(std::move(path));
}

ResourceDecl resource(std::string name, std::vector<std::pair<std::string, Expr>> props = {}) {
  ResourceDecl r;
  r.name = std::move(name);
  r.type = "aws:s3:Bucket";
  r.properties.entries = std::move(props);
  return r;
}

void add_config(TemplateDecl& t, std::string name) { t.config.push_back({std::move(name), {}}); }
void add_variable(TemplateDecl& t, std::string name, Expr value) {
  t.variables.push_back({std::move(name), std::move(value)});
}

std::vector<std::string> messages(const diag::Diagnostics& diags) {
  std::vector<std::string> out;
  for (const diag::Diagnostic& d : diags) {
    EXPECT_TRUE(d.is_error());
    EXPECT_EQ(d.detail, "");
    out.push_back(d.message);
  }
  return out;
}

std::vector<std::string> deps_of(const DependencyGraph& g, std::string_view name) {
  auto it = g.dependencies.find(name);
  if (it == g.dependencies.end()) return {"<absent>"};
  return std::vector<std::string>(it->second.begin(), it->second.end());
}

using Names = std::vector<std::string>;

TEST(GraphBuild, EmptyTemplateHasOnlyThePseudoNode) {
  TemplateDecl t;
  OwnedDependencyGraph g = build_owned_dependency_graph(t);
  EXPECT_EQ(g.order, Names{"zemlor"});
  ASSERT_EQ(g.dependencies.size(), 1u);
  EXPECT_TRUE(g.dependencies.at("zemlor").empty());
  EXPECT_TRUE(g.diagnostics.empty());
  EXPECT_EQ(execution_levels(g.order, g.dependencies), ExecutionLevels{{"zemlor"}});
}

TEST(GraphBuild, RootNamesOfEveryExpressionKind) {
  // Every kind that holds expressions is walked; a path that starts with an
  // index, and an empty path, yield nothing.
  ast::InvokeExpr invoke;
  invoke.function = "aws:index:getAmi";
  invoke.arguments = Expr::obj({{ref("argKey"), ref("argValue")}});
  invoke.options.parent = ref("parent");
  invoke.options.provider = ref("provider");
  invoke.options.dependsOn = ref("dependsOn");
  std::vector<ast::InterpolationPart> parts{
      {"x-", ast::PropertyPath{PropertyAccessor::str_sub("quoted")}},
      {"-", ast::PropertyPath{PropertyAccessor::int_sub(0)}},
      {"-", ast::PropertyPath{}},
      {"-", std::nullopt}};
  Expr e = Expr::list({
      Expr::interp(std::move(parts)),
      Expr::invoke(std::move(invoke)),
      Expr::join(ref("joinSep"), ref("joinValues")),
      Expr::select(ref("selectIndex"), ref("selectValues")),
      Expr::split(ref("splitSep"), ref("splitSource")),
      Expr::substring(ref("subSource"), ref("subStart"), ref("subLength")),
      Expr::builtin(ExprKind::ToJSON, ref("toJson")),
      Expr::builtin(ExprKind::RemoteArchive, ref("remoteArchive")),
      Expr::asset_archive({{"entry", ref("asset")}}),
      Expr::starlark("fn", ref("starlarkInput")),
      Expr::sym({}),
      Expr::string("${notAReference}"),
      ref("argValue"),  // repeated: listed once
  });
  RootNames roots;
  collect_references(e, roots);
  Names got(roots.names().begin(), roots.names().end());
  EXPECT_EQ(got, (Names{"quoted", "argKey", "argValue", "parent", "provider", "dependsOn",
                        "joinSep", "joinValues", "selectIndex", "selectValues", "splitSep",
                        "splitSource", "subSource", "subStart", "subLength", "toJson",
                        "remoteArchive", "asset", "starlarkInput"}));
}

TEST(GraphBuild, ResourceExpressionsIncludeOptionsAndGet) {
  ResourceDecl r = resource("r", {{"p", ref("prop")}});
  r.options.dependsOn = ref("dependsOn");
  r.options.parent = ref("parent");
  r.options.provider = ref("provider");
  r.options.providers = ref("providers");
  r.options.protect = ref("protect");
  r.options.aliases = ref("aliases");
  r.options.replaceWith = ref("replaceWith");
  r.options.deletedWith = ref("deletedWith");
  r.options.import_ = "${notAnExpression}";
  r.get = ast::GetDecl{ref("getId"), {{"s", ref("state")}}};
  RootNames roots;
  collect_resource_references(r, roots);
  Names got(roots.names().begin(), roots.names().end());
  EXPECT_EQ(got, (Names{"prop", "dependsOn", "parent", "provider", "providers", "protect",
                        "aliases", "replaceWith", "deletedWith", "getId", "state"}));

  ResourceDecl whole = resource("w");
  whole.properties.expression = ref("whole");
  RootNames whole_roots;
  collect_resource_references(whole, whole_roots);
  EXPECT_EQ(Names(whole_roots.names().begin(), whole_roots.names().end()), Names{"whole"});
}

TEST(GraphBuild, RegistrationErrorsStopTheBuild) {
  struct Case {
    const char* what;
    TemplateDecl t;
    Names expected;
  };
  std::vector<Case> cases;
  {
    TemplateDecl t;
    add_config(t, "zemlor");
    add_variable(t, "zemlor", Expr::number(1));
    t.resources.push_back(resource("zemlor"));
    t.resources.push_back(resource("Zemlor"));  // another capitalisation is an ordinary name
    cases.push_back({"reserved", std::move(t),
                     {"\"zemlor\" is a reserved name", "\"zemlor\" is a reserved name",
                      "\"zemlor\" is a reserved name"}});
  }
  {
    TemplateDecl t;
    add_config(t, "x");
    t.resources.push_back(resource("x"));
    cases.push_back({"resource over config", std::move(t),
                     {"duplicate node name \"x\": already defined as config"}});
  }
  {
    TemplateDecl t;
    add_config(t, "x");
    add_variable(t, "x", Expr::number(1));
    t.resources.push_back(resource("x"));
    cases.push_back({"resource over shadowing variable", std::move(t),
                     {"duplicate node name \"x\": already defined as variable"}});
  }
  {
    TemplateDecl t;
    add_variable(t, "v", Expr::number(1));
    add_variable(t, "v", Expr::number(2));
    add_config(t, "c");
    add_config(t, "c");
    t.resources.push_back(resource("r"));
    t.resources.push_back(resource("r"));
    // Registration runs config, then variables, then resources.
    cases.push_back({"repeats", std::move(t),
                     {"duplicate node name \"c\": already defined as config",
                      "duplicate node name \"v\": already defined as variable",
                      "duplicate node name \"r\": already defined as resource"}});
  }
  for (const Case& c : cases) {
    DependencyGraph g = build_dependency_graph(c.t);
    EXPECT_EQ(messages(g.diagnostics), c.expected) << c.what;
    EXPECT_TRUE(g.order.empty()) << c.what;
    EXPECT_TRUE(g.dependencies.empty()) << c.what;
  }
}

TEST(GraphBuild, VariableTakesTheConfigEntrysPlace) {
  TemplateDecl t;
  add_config(t, "x");
  // ${x} inside x means the config value: no cycle.
  add_variable(t, "x", Expr::interp({{"pre-", ast::PropertyPath{PropertyAccessor::name("x")}}}));
  DependencyGraph g = build_dependency_graph(t);
  EXPECT_TRUE(g.diagnostics.empty());
  EXPECT_EQ(g.order, (Names{"x", "zemlor"}));
  EXPECT_TRUE(deps_of(g, "x").empty());
}

TEST(GraphBuild, UndefinedNamesWithSuggestions) {
  TemplateDecl t;
  t.outputs.push_back({"o", ref("b")});
  DependencyGraph g = build_dependency_graph(t);
  // The pseudo-node is always a candidate.
  EXPECT_EQ(messages(g.diagnostics),
            Names{"resource or variable 'b' referenced by output 'o' is not defined; did you "
                  "mean 'zemlor'?"});
  EXPECT_TRUE(g.order.empty());

  TemplateDecl u;
  add_variable(u, "bucketName", Expr::string("n"));
  // Referenced twice in one resource: one error; by two declarations: two.
  u.resources.push_back(resource("r", {{"a", ref("buketName")}, {"b", ref("buketName", "x")}}));
  u.outputs.push_back({"out", ref("buketName")});
  // An empty reference references nothing; a known name is no error.
  u.outputs.push_back({"fine", Expr::list({Expr::sym({}), ref("bucketName"), ref("zemlor", "stack")})});
  DependencyGraph h = build_dependency_graph(u);
  EXPECT_EQ(messages(h.diagnostics),
            (Names{"resource or variable 'buketName' referenced by resource 'r' is not defined; "
                   "did you mean 'bucketName'?",
                   "resource or variable 'buketName' referenced by output 'out' is not defined; "
                   "did you mean 'bucketName'?"}));
}

TEST(GraphBuild, UndefinedNameMessagesNameFiles) {
  TemplateDecl t;
  add_variable(t, "c", Expr::number(1));
  add_variable(t, "a", ref("b"));
  ast::SourceMap files{{"a", "Zemlor.dev.yaml"}, {"c", "Zemlor.yaml"}};
  DependencyGraph g = build_dependency_graph(t, &files);
  EXPECT_EQ(messages(g.diagnostics),
            Names{"resource or variable 'b' referenced by variable 'a' in Zemlor.dev.yaml is not "
                  "defined; did you mean 'c'? (defined in Zemlor.yaml)"});
}

TEST(GraphBuild, SuggestionIsTheClosestCandidate) {
  TemplateDecl t;
  for (const char* name : {"alpha", "database", "databse2", "dbInstance"})
    add_variable(t, name, Expr::number(1));
  t.outputs.push_back({"o", ref("databse")});
  DependencyGraph g = build_dependency_graph(t);
  ASSERT_EQ(g.diagnostics.size(), 1u);
  EXPECT_NE(g.diagnostics[0].message.find("did you mean 'database'?"), std::string::npos)
      << g.diagnostics[0].message;
}

// The suggestions weigh names by the text layer's distance over bytes.
TEST(GraphBuild, Levenshtein) {
  using text::EditUnit;
  EXPECT_EQ(text::edit_distance("", "", EditUnit::Byte), 0u);
  EXPECT_EQ(text::edit_distance("abc", "", EditUnit::Byte), 3u);
  EXPECT_EQ(text::edit_distance("kitten", "sitting", EditUnit::Byte), 3u);
  EXPECT_EQ(text::edit_distance("flaw", "lawn", EditUnit::Byte), 2u);
  // Bytes, not characters: "é" is two bytes.
  EXPECT_EQ(text::edit_distance("\xC3\xA9", "e", EditUnit::Byte), 2u);
}

// The closest candidate by the plain table: the first at the least byte
// distance, in registration order (the pseudo-node first).
std::string closest_by_plain_table(std::string_view name, const std::vector<std::string>& nodes) {
  std::string best;
  size_t best_distance = SIZE_MAX;
  for (const std::string& node : nodes) {
    const size_t d = text::edit_distance(node, name, text::EditUnit::Byte);
    if (d < best_distance) {
      best_distance = d;
      best = node;
    }
  }
  return best;
}

std::string suggestion_in(const std::string& message) {
  const size_t at = message.find("did you mean '");
  if (at == std::string::npos) return "<none>";
  const size_t from = at + 14;
  return message.substr(from, message.find('\'', from) - from);
}

// Names of 100 KB: a reference one byte from a resource key among other long
// keys is still answered with that key, within one name's share of work.
// The old search compared every byte of each pair: minutes for these five.
TEST(GraphBuild, LongNamesGetTheirSuggestionsWithinTheBudget) {
  TemplateDecl t;
  std::vector<std::string> keys;
  for (char fill : {'a', 'b', 'c', 'd', 'e'}) {
    std::string key(100'000, fill);
    for (size_t i = 0; i < key.size(); i += 7) key[i] = static_cast<char>('f' + i % 13);
    keys.push_back(key);
    t.resources.push_back(resource(key));
  }
  for (size_t i = 0; i < keys.size(); ++i)
    t.outputs.push_back({"o" + std::to_string(i), ref(keys[i] + "!")});
  NumberedGraph g = build_numbered_dependency_graph(t);
  ASSERT_EQ(g.diagnostics.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i)
    EXPECT_EQ(suggestion_in(g.diagnostics[i].message), keys[i]) << i;
  EXPECT_GT(g.suggestion_cells, 0u);
  EXPECT_LE(g.suggestion_cells, keys.size() * text::kCellsPerName);
}

// Thousands of names each undefined: every reference is reported, the work
// stays within the call's budget, and the suggestions made before it ran
// out are those of the plain table.
TEST(GraphBuild, ManyUndefinedNamesShareTheCallsBudget) {
  TemplateDecl t;
  std::vector<std::string> nodes = {"zemlor"};
  uint64_t seed = 17;
  auto name = [&seed] {
    std::string out;
    for (int i = 0; i < 24; ++i) {
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      out += static_cast<char>('a' + (seed >> 33) % 26);
    }
    return out;
  };
  const size_t count = 6000;
  for (size_t i = 0; i < count; ++i) {
    nodes.push_back(name());
    t.resources.push_back(resource(nodes.back(), {{"p", ref(name())}}));
  }
  NumberedGraph g = build_numbered_dependency_graph(t);
  ASSERT_EQ(g.diagnostics.size(), count);
  EXPECT_LE(g.suggestion_cells, text::kCellsPerCall);
  size_t suggested = 0;
  for (const diag::Diagnostic& d : g.diagnostics)
    if (suggestion_in(d.message) != "<none>") ++suggested;
  EXPECT_GT(suggested, 10u);
  EXPECT_LT(suggested, count);  // the budget ran out
  for (size_t i = 0; i < 10; ++i) {
    const std::string& message = g.diagnostics[i].message;
    const std::string undefined = message.substr(22, 24);  // after "resource or variable '"
    EXPECT_EQ(suggestion_in(message), closest_by_plain_table(undefined, nodes)) << message;
  }
}

// A stop check that says yes ends the build with the interruption's error,
// before the work is done; the check is asked every few thousand steps.
TEST(GraphBuild, AStopCheckEndsTheBuild) {
  TemplateDecl t;
  for (int i = 0; i < 20'000; ++i)
    t.resources.push_back(resource("r" + std::to_string(i), {{"p", ref("r" + std::to_string(i + 1))}}));
  int asked = 0;
  const base::StopCheck never = [&asked] { return ++asked < 0; };
  NumberedGraph whole = build_numbered_dependency_graph(t, nullptr, never);
  const int asked_in_whole = asked;
  EXPECT_GT(asked_in_whole, 2);
  EXPECT_EQ(whole.diagnostics.size(), 1u);  // r19999 refers to the undefined r20000
  asked = 0;
  const base::StopCheck soon = [&asked] { return ++asked == 2; };
  NumberedGraph stopped = build_numbered_dependency_graph(t, nullptr, soon);
  EXPECT_EQ(asked, 2);
  ASSERT_FALSE(stopped.diagnostics.empty());
  EXPECT_EQ(stopped.diagnostics.back().message, kInterruptedMessage);
  EXPECT_TRUE(stopped.order.empty());
}

TEST(GraphBuild, SelfReferencesAreCycles) {
  TemplateDecl t;
  add_variable(t, "a", ref("a"));
  t.resources.push_back(resource("r", {{"p", ref("r", "id")}}));
  DependencyGraph g = build_dependency_graph(t);
  EXPECT_EQ(messages(g.diagnostics),
            (Names{"circular dependency: a -> a", "circular dependency: r -> r"}));
  // The order is still complete.
  EXPECT_EQ(g.order, (Names{"a", "r", "zemlor"}));
}

TEST(GraphBuild, CyclePathsNameFilesAndEveryCycleIsReportedOnce) {
  TemplateDecl t;
  add_variable(t, "a", ref("b"));
  add_variable(t, "b", ref("a"));
  add_variable(t, "c", Expr::list({ref("d"), ref("a")}));
  add_variable(t, "d", ref("c"));
  ast::SourceMap files{{"a", "Zemlor.yaml"}, {"b", "Zemlor.b.yaml"}};
  DependencyGraph g = build_dependency_graph(t, &files);
  EXPECT_EQ(messages(g.diagnostics),
            (Names{"circular dependency: a (Zemlor.yaml) -> b (Zemlor.b.yaml) -> a (Zemlor.yaml)",
                   "circular dependency: c -> d -> c"}));
  EXPECT_EQ(g.order, (Names{"b", "a", "d", "c", "zemlor"}));
}

// A ring of `count` variables v000 -> v001 -> ... -> v000, names padded so
// that the search starts at v000 and walks the ring in order.
TemplateDecl ring(size_t count) {
  auto name = [](size_t i) {
    std::string n = std::to_string(i);
    return "v" + std::string(3 - std::min<size_t>(3, n.size()), '0') + n;
  };
  TemplateDecl t;
  for (size_t i = 0; i < count; ++i) add_variable(t, name(i), ref(name((i + 1) % count)));
  return t;
}

std::string ring_path(size_t begin, size_t end) {
  std::string out;
  for (size_t i = begin; i < end; ++i) {
    std::string n = std::to_string(i);
    out += "v" + std::string(3 - n.size(), '0') + n + " -> ";
  }
  return out;
}

// A path of up to kCyclePathNames names is written whole; a longer one
// keeps its first and last halves and counts the names between.
TEST(GraphBuild, LongCyclePathsShowTheirEnds) {
  static_assert(kCyclePathNames == 64);
  DependencyGraph whole = build_dependency_graph(ring(64));
  EXPECT_EQ(messages(whole.diagnostics),
            Names{"circular dependency: " + ring_path(0, 64) + "v000"});
  DependencyGraph shortened = build_dependency_graph(ring(300));
  EXPECT_EQ(messages(shortened.diagnostics),
            Names{"circular dependency: " + ring_path(0, 32) + "... (236 more) -> " +
                  ring_path(268, 300) + "v000"});
  // With file names the marker reads as before: no file follows it.
  TemplateDecl t = ring(65);
  ast::SourceMap files;
  for (const auto& [name, value] : t.variables) files[name] = "Zemlor.yaml";
  DependencyGraph located = build_dependency_graph(t, &files);
  ASSERT_EQ(located.diagnostics.size(), 1u);
  EXPECT_NE(located.diagnostics[0].message.find("v031 (Zemlor.yaml) -> ... (1 more) -> v033 (Zemlor.yaml)"),
            std::string::npos);
}

// n variables that each refer to the next and to the first close n cycles
// whose paths hold n * n / 2 names. The first kMaxCycleReports are
// reported, the last of them counting the cycles left out.
TEST(GraphBuild, ManyCyclesAreReportedUpToTheirBound) {
  constexpr size_t kCount = 3000;
  TemplateDecl t;
  for (size_t i = 0; i < kCount; ++i) {
    std::vector<Expr> refs{ref("v0")};
    if (i + 1 < kCount) refs.push_back(ref("v" + std::to_string(i + 1)));
    add_variable(t, "v" + std::to_string(i), Expr::list(std::move(refs)));
  }
  DependencyGraph g = build_dependency_graph(t);
  ASSERT_EQ(g.diagnostics.size(), kMaxCycleReports);
  EXPECT_EQ(g.diagnostics[0].message, "circular dependency: v0 -> v0");
  EXPECT_EQ(g.diagnostics[1].message, "circular dependency: v0 -> v1 -> v0");
  const std::string& last = g.diagnostics.back().message;
  EXPECT_TRUE(last.ends_with(" -> v0 (2000 more cycles)")) << last;
  EXPECT_NE(last.find(" -> ... (936 more) -> "), std::string::npos) << last;
  EXPECT_EQ(g.order.size(), kCount + 1);  // the search still orders every node
}

// Long names: the cycles reported stop once their text would pass
// kCycleTextBytes; the first is reported whatever it holds.
TEST(GraphBuild, CycleReportsStayWithinTheirText) {
  const std::string fill(40'000, 'x');
  constexpr size_t kCount = 40;
  TemplateDecl t;
  for (size_t i = 0; i < kCount; ++i) {
    std::vector<Expr> refs{ref(fill + "0")};
    if (i + 1 < kCount) refs.push_back(ref(fill + std::to_string(i + 1)));
    add_variable(t, fill + std::to_string(i), Expr::list(std::move(refs)));
  }
  DependencyGraph g = build_dependency_graph(t);
  size_t bytes = 0;
  for (const diag::Diagnostic& d : g.diagnostics) bytes += d.message.size();
  EXPECT_LE(bytes, kCycleTextBytes);
  // Each report holds one name more than the one before: 2, 3, ... names.
  ASSERT_EQ(g.diagnostics.size(), 5u);
  EXPECT_TRUE(g.diagnostics.back().message.ends_with(fill + "0 (35 more cycles)"));

  const std::string huge(600'000, 'y');
  TemplateDecl pair;
  add_variable(pair, huge + "a", ref(huge + "b"));
  add_variable(pair, huge + "b", ref(huge + "a"));
  DependencyGraph first = build_dependency_graph(pair);
  EXPECT_EQ(messages(first.diagnostics),
            Names{"circular dependency: " + huge + "a -> " + huge + "b -> " + huge + "a"});
}

TEST(GraphBuild, PseudoNodeIsADependency) {
  TemplateDecl t;
  add_variable(t, "v", ref("zemlor", "project"));
  OwnedDependencyGraph g = build_owned_dependency_graph(t);
  EXPECT_TRUE(g.diagnostics.empty());
  EXPECT_EQ(g.order, (Names{"zemlor", "v"}));
  EXPECT_EQ(g.dependencies.at("v"), Names{"zemlor"});
  EXPECT_EQ(execution_levels(g.order, g.dependencies), (ExecutionLevels{{"zemlor"}, {"v"}}));
}

TEST(GraphBuild, DefaultProviders) {
  TemplateDecl t;
  ResourceDecl p1 = resource("p1");
  p1.defaultprovider = true;
  ResourceDecl p2 = resource("p2");
  p2.defaultprovider = true;
  ResourceDecl off = resource("off");
  off.defaultprovider = false;
  ResourceDecl explicit_provider = resource("explicit");
  explicit_provider.options.provider = ref("off");
  ResourceDecl referencing = resource("referencing", {{"p", ref("p1", "id")}});
  referencing.options.provider = ref("off");
  t.resources = {p1, p2, off, explicit_provider, referencing, resource("plain")};
  DependencyGraph g = build_dependency_graph(t);
  // Two default providers do not wait for one another, so they form no cycle.
  EXPECT_TRUE(g.diagnostics.empty()) << messages(g.diagnostics)[0];
  EXPECT_TRUE(deps_of(g, "p1").empty());
  EXPECT_TRUE(deps_of(g, "p2").empty());
  // A resource without a provider option waits for every default provider.
  EXPECT_EQ(deps_of(g, "plain"), (Names{"p1", "p2"}));
  EXPECT_EQ(deps_of(g, "off"), (Names{"p1", "p2"}));
  // With a provider option only its references count.
  EXPECT_EQ(deps_of(g, "explicit"), Names{"off"});
  EXPECT_EQ(deps_of(g, "referencing"), (Names{"off", "p1"}));
}

TEST(GraphBuild, OrderIsByBytes) {
  TemplateDecl t;
  for (const char* name : {"abc", "a", "Bucket", "ab", "\xC3\xA9t\xC3\xA9"})
    add_variable(t, name, Expr::number(1));
  OwnedDependencyGraph g = build_owned_dependency_graph(t);
  EXPECT_EQ(g.order, (Names{"Bucket", "a", "ab", "abc", "zemlor", "\xC3\xA9t\xC3\xA9"}));
  EXPECT_EQ(execution_levels(g.order, g.dependencies),
            (ExecutionLevels{{"Bucket", "a", "ab", "abc", "zemlor", "\xC3\xA9t\xC3\xA9"}}));
}

// Names alike in their first sixteen bytes, names that end inside them, a
// NUL byte and high bytes: the order is still the byte order of the names.
TEST(GraphBuild, OrderIsByBytesForLongAndOddNames) {
  std::string x16(16, 'x');
  Names names{x16 + "b", x16 + "a", x16, std::string(15, 'x'), x16 + "a\x01",
              std::string("a\0", 2), "a", "\xff", std::string("a\0b", 3), x16 + x16 + "y",
              x16 + x16 + "x"};
  TemplateDecl t;
  for (const std::string& name : names) add_variable(t, name, Expr::number(1));
  OwnedDependencyGraph g = build_owned_dependency_graph(t);
  Names expected = names;
  expected.push_back("zemlor");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(g.order, expected);
}

TEST(GraphBuild, DependenciesComeFirstAndConfigHasNone) {
  TemplateDecl t;
  add_config(t, "region");
  t.config.back().second.default_ = ref("notWalked");
  add_variable(t, "location", ref("region"));
  t.resources.push_back(resource("bucket", {{"location", ref("location")}}));
  t.resources.push_back(resource("object", {{"bucket", ref("bucket", "id")}}));
  OwnedDependencyGraph g = build_owned_dependency_graph(t);
  EXPECT_TRUE(g.diagnostics.empty());
  EXPECT_EQ(g.order, (Names{"region", "location", "bucket", "object", "zemlor"}));
  EXPECT_TRUE(g.dependencies.at("region").empty());
  EXPECT_EQ(execution_levels(g.order, g.dependencies),
            (ExecutionLevels{{"region", "zemlor"}, {"location"}, {"bucket"}, {"object"}}));
}

}  // namespace
}  // namespace zemlor::eval
