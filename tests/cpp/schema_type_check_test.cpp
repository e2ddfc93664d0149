// Type checks: inference, compatibility, suggestions, and the findings of a
// whole template with their fixed wording.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/ast/parse.h"
#include "core/schema/type_check.h"

namespace zemlor::schema {
namespace {

// pkg:index/widget:Widget, reached from pkg:Widget, and two functions.
constexpr std::string_view kSchema = R"({"packages": {"pkg": {"name": "pkg", "version": "1",
  "resources": {"pkg:index/widget:Widget": {
    "properties": ["name", "tags", "size", "id", "color", "zone", "data", "nums", "arn"],
    "input_properties": ["name", "tags", "size", "color", "zone", "data", "nums"],
    "output_properties": ["id", "arn"], "secret_properties": [], "secret_input_properties": [],
    "aliases": [], "is_component": false, "required_inputs": ["name", "zone", "ghost"],
    "property_types": {"id": ["String", false, null, false], "name": ["String", false, null, false],
                       "tags": [{"Array": "String"}, false, null, false],
                       "size": ["Integer", false, null, false], "data": ["Object", false, null, false],
                       "arn": [{"Array": {"Array": "Number"}}, false, null, false]},
    "input_property_types": {"name": ["String", false, null, true], "tags": [{"Array": "String"}, false, null, false],
                             "size": ["Integer", false, null, false], "color": ["String", false, null, false],
                             "zone": ["String", false, "eu", true], "data": ["Object", false, null, false],
                             "nums": [{"Array": "Number"}, false, null, false]}}},
  "functions": {
    "pkg:index:getThing": {"inputs": {"id": ["String", false, null, true], "region": ["String", false, null, false]},
                           "required_inputs": ["id"],
                           "outputs": {"arn": ["String", false, null, false], "name": ["String", false, null, false]}},
    "pkg:index:open": {"inputs": {}, "required_inputs": [], "outputs": {}}}}}})";

// Decodes the shared schema, so each test gets its own store.
SchemaStore schema() {
  LoadOutcome out = decode_schema_store(std::string(kSchema));
  EXPECT_TRUE(out.ok()) << out.error;
  return std::move(*out.value);
}

// Templates here are meant to parse cleanly, so any parse diagnostic fails the test.
ast::TemplateDecl parse(std::string_view yaml) {
  ast::ParsedTemplate parsed = ast::parse_template_document(yaml);
  EXPECT_TRUE(parsed.diagnostics.empty()) << format_diagnostics(parsed.diagnostics);
  return std::move(parsed.decl);
}

// Joins message and detail with " | " so one string holds both; every finding must be a warning.
std::vector<std::string> findings(std::string_view yaml, const ast::SourceMap& source_map = {}) {
  SchemaStore store = schema();
  std::vector<std::string> out;
  for (const diag::Diagnostic& d : type_check_template(parse(yaml), store, source_map)) {
    EXPECT_EQ(d.severity, diag::Severity::Warning);
    out.push_back(d.message + " | " + d.detail);
  }
  return out;
}

// Findings come resource by resource in declaration order. Each resource's property findings
// follow its property order, and its missing required properties come after them. zone has a
// constant value and ghost is no input property, and neither is ever reported missing.
TEST(SchemaTypeCheck, ResourceFindingsInOrder) {
  // On w, nums gets the string array ["a"] against an array of Number; display names show only the
  // outer kind, so the detail reads "expected array, got array". tags gets ["a", 1], typed by its
  // first element as strings, and fits. color refers to a resource, which fits anything. On later,
  // "${w.size}" is an integer, which fits the string name, while "${w.id}" is a string, which does
  // not fit the integer size. bare has no properties and is named by its token as written.
  EXPECT_EQ(findings(R"(
resources:
  w:
    type: pkg:Widget
    properties:
      nmae: a
      colour: red
      x: 1
      arn: [[1]]
      size: true
      tags: ["a", 1]
      nums: ["a"]
      data: {a: 1}
      color: ${later}
  later:
    type: pkg:Widget
    properties: {name: "${w.size}", size: "${w.id}", zone: 1}
  bare:
    type: pkg:index:Widget
)"),
            (std::vector<std::string>{
                "unknown property 'nmae' on resource 'w' | did you mean 'name'?",
                "unknown property 'colour' on resource 'w' | did you mean 'color'?",
                "unknown property 'x' on resource 'w' | resource type 'pkg:Widget' does not have input property 'x'",
                "type mismatch for property 'size' on resource 'w' | expected integer, got boolean",
                "type mismatch for property 'nums' on resource 'w' | expected array, got array",
                "missing required property 'name' on resource 'w' | resource type 'pkg:Widget' requires property 'name'",
                "type mismatch for property 'size' on resource 'later' | expected integer, got string",
                "missing required property 'name' on resource 'bare' | resource type 'pkg:index:Widget' requires property 'name'",
            }));
}

// Only resources in the source map get their file named, and v is absent from it.
TEST(SchemaTypeCheck, ContextNamesTheFileOfTheResource) {
  ast::SourceMap files{{"w", "Zemlor.dev.yaml"}};
  EXPECT_EQ(findings("resources:\n  w: {type: pkg:Widget, properties: {name: a, x: 1}}\n"
                     "  v: {type: pkg:Widget, properties: {name: a, x: 1}}\n",
                     files),
            (std::vector<std::string>{
                "unknown property 'x' on resource 'w' (in Zemlor.dev.yaml) | resource type 'pkg:Widget' "
                "does not have input property 'x'",
                "unknown property 'x' on resource 'v' | resource type 'pkg:Widget' does not have input "
                "property 'x'"}));
}

// e's properties are a list, so only its invoke is checked: id is given, and regoin is near enough
// to region to be suggested. Neither e nor n draws a missing-required finding for name.
TEST(SchemaTypeCheck, SkippedResourcesAndExpressionProperties) {
  // An unknown type is skipped with the invokes in its properties;
  // properties that are no mapping (null included) get invoke checks only.
  EXPECT_EQ(findings(R"(
resources:
  u:
    type: other:Thing
    properties:
      v: {fn::invoke: {function: pkg:getThing, arguments: {bad: 1}}}
  e:
    type: pkg:Widget
    properties: [{fn::invoke: {function: pkg:getThing, arguments: {id: 1, regoin: 2}}}]
  n:
    type: pkg:Widget
    properties: null
)"),
            (std::vector<std::string>{
                "unknown argument 'regoin' for invoke 'pkg:getThing' | did you mean 'region'?"}));
}

// An invoke with no arguments at all draws one finding that lists every required argument, while
// an empty map draws one finding per missing argument. Arguments given as an expression are not
// checked, but the return name still is. A quoted full key is found too, and names too far from
// any candidate get a plain detail. The fn::pkg:getThing shorthand takes its map as the arguments.
// Some invokes draw no finding: the one inside another's arguments, the one under fn::starlark,
// pkg:open with its return, and the unknown function.
TEST(SchemaTypeCheck, InvokeFindings) {
  EXPECT_EQ(findings(R"(
variables:
  none: {fn::invoke: {function: pkg:getThing}}
  empty: {fn::invoke: {function: pkg:getThing, arguments: {}}}
  ref: {fn::invoke: {function: pkg:getThing, arguments: "${x}", return: nmae}}
  far: {fn::invoke: {function: "pkg:index:getThing", arguments: {zzzzzz: 1, id: 2}, return: qqqq}}
  nested:
    fn::join:
      - ","
      - - fn::invoke: {function: pkg:open, return: anything}
        - fn::invoke: {function: pkg:getThing, arguments: {id: {fn::invoke: {function: pkg:getThing}}}}
  starlark: {fn::starlark: {invoke: f, input: {fn::invoke: {function: pkg:getThing}}}}
outputs:
  o: {fn::pkg:getThing: {iid: 1}}
  unknown: {fn::invoke: {function: pkg:unknown}}
)"),
            (std::vector<std::string>{
                "invoke 'pkg:getThing' missing required arguments | required: id",
                "missing required argument 'id' for invoke 'pkg:getThing' | function 'pkg:getThing' requires argument 'id'",
                "unknown return property 'nmae' for invoke 'pkg:getThing' | did you mean 'name'?",
                "unknown argument 'zzzzzz' for invoke 'pkg:index:getThing' | function 'pkg:index:getThing' does not "
                "accept argument 'zzzzzz'",
                "unknown return property 'qqqq' for invoke 'pkg:index:getThing' | function 'pkg:index:getThing' does "
                "not have output 'qqqq'",
                "unknown argument 'iid' for invoke 'pkg:getThing' | did you mean 'id'?",
                "missing required argument 'id' for invoke 'pkg:getThing' | function 'pkg:getThing' requires argument 'id'",
            }));
}

// Unlimited, the template gives five findings: unknown x and missing name on a, missing name on b
// and on c, and the missing arguments of v.
TEST(SchemaTypeCheck, FindingsStopAtTheirLimits) {
  SchemaStore store = schema();
  ast::TemplateDecl t = parse(R"(
resources:
  a: {type: pkg:Widget, properties: {x: 1}}
  b: {type: pkg:Widget}
  c: {type: pkg:Widget}
variables:
  v: {fn::invoke: {function: pkg:getThing}}
)");
  auto messages = [&](FindingLimits limits) {
    std::vector<std::string> out;
    for (const diag::Diagnostic& d : type_check_template(t, store, {}, limits)) out.push_back(d.message);
    return out;
  };
  EXPECT_EQ(messages({}).size(), 5u);
  // The closing note is added after the findings kept and is not counted as one.
  EXPECT_EQ(messages({.findings = 2}),
            (std::vector<std::string>{"unknown property 'x' on resource 'a'",
                                      "missing required property 'name' on resource 'a'",
                                      "type check stopped after 2 findings"}));
  // The text limit counts messages and details.
  diag::Diagnostics all = type_check_template(t, store, {});
  // The size of the first finding's text, message plus detail.
  const size_t first = all[0].message.size() + all[0].detail.size();
  // One byte short of the first finding keeps none.
  EXPECT_EQ(messages({.text_bytes = first - 1}),
            (std::vector<std::string>{"type check stopped after 0 findings"}));
  // Exactly the first finding's size keeps it, and the note uses the singular.
  EXPECT_EQ(messages({.text_bytes = first}),
            (std::vector<std::string>{all[0].message, "type check stopped after 1 finding"}));
}

// A template of many resources, with findings of every kind spread over
// them, references to later resources and invokes in properties, variables
// and outputs.
ast::TemplateDecl many_resources(int count) {
  // Every fifth resource (i % 5 == 4) has an unknown type and is skipped, and a third of them lack
  // name. i % 4 == 1 adds a misspelled property, i % 6 == 2 a size taken from another resource's
  // string id, and i % 7 == 3 an invoke with an unknown argument and no id. For 90 resources, r1
  // gets name, nmae1 and tags, and r2's size refers to r9.
  std::string yaml = "resources:\n";
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    yaml += "  r" + n + ":\n    type: " + (i % 5 == 4 ? "other:Thing" : "pkg:Widget") + "\n    properties:\n";
    if (i % 3 != 0) yaml += "      name: a" + n + "\n";
    if (i % 4 == 1) yaml += "      nmae" + n + ": x\n";
    // (i + 7) % count wraps at the end: most references point forward, but those of the last seven
    // resources point back to the first ones.
    if (i % 6 == 2) yaml += "      size: ${r" + std::to_string((i + 7) % count) + ".id}\n";
    if (i % 7 == 3) yaml += "      data: {fn::invoke: {function: pkg:getThing, arguments: {regoin: 1}}}\n";
    yaml += "      tags: [t" + n + "]\n";
  }
  // Both invokes carry names one or two edits from a real one, so they draw suggestions.
  yaml += "variables:\n  v: {fn::invoke: {function: pkg:getThing, return: nmae}}\n";
  yaml += "outputs:\n  o: {fn::invoke: {function: pkg:getThing, arguments: {iid: 1}}}\n";
  return parse(yaml);
}

std::vector<std::string> texts(const diag::Diagnostics& found) {
  std::vector<std::string> out;
  for (const diag::Diagnostic& d : found) out.push_back(d.message + " | " + d.detail);
  return out;
}

// Messages alone, for comparisons where details may differ.
std::vector<std::string> messages_of(const diag::Diagnostics& found) {
  std::vector<std::string> out;
  for (const diag::Diagnostic& d : found) out.push_back(d.message);
  return out;
}

// Over a large template a limit stops the check at a prefix of its findings
// and says so last; the suggestion budget changes details only, never which
// findings are made.
TEST(SchemaTypeCheck, LimitsOverManyResourcesKeepAPrefix) {
  SchemaStore store = schema();
  const ast::TemplateDecl t = many_resources(90);
  // Only r1 is mapped to a file, so one resource's messages carry a file name.
  const ast::SourceMap files{{"r1", "Zemlor.a.yaml"}};
  const std::vector<std::string> all = texts(type_check_template(t, store, files));
  // The comparisons below need enough findings for the limits to cut.
  ASSERT_GT(all.size(), 60u);
  // One limit stops one short of everything, one after 10 findings, and one by text size.
  const FindingLimits stopping[] = {{.findings = all.size() - 1}, {.findings = 10}, {.text_bytes = 1000}};
  for (const FindingLimits& limit : stopping) {
    std::vector<std::string> found = texts(type_check_template(t, store, files, limit));
    ASSERT_FALSE(found.empty());
    EXPECT_TRUE(found.back().starts_with("type check stopped after ")) << found.back();
    found.pop_back();
    // The findings kept are strictly fewer than all of them.
    ASSERT_LT(found.size(), all.size());
    EXPECT_TRUE(std::equal(found.begin(), found.end(), all.begin())) << limit.findings << " findings";
  }
  // A limit equal to the number of findings cuts nothing and adds no note.
  EXPECT_EQ(texts(type_check_template(t, store, files, {.findings = all.size()})), all);
  const std::vector<std::string> all_messages = messages_of(type_check_template(t, store, files));
  for (uint64_t cells : {0, 100, 2000, 20000})
    EXPECT_EQ(messages_of(type_check_template(t, store, files, {.suggestion_cells = cells})), all_messages)
        << cells << " cells";
}

// Input property types keyed exactly like the input properties are found
// through one lookup; in any other order, or for other names, through their
// own. The findings are those of their names either way.
TEST(SchemaTypeCheck, InputPropertyTypesInAnyOrder) {
  // Builds p:index/t:T with inputs a, b and c, output o and required inputs a and b, taking the
  // given text as its input property types.
  auto store_with = [](std::string_view typed) {
    LoadOutcome out = decode_schema_store(
        R"({"packages": {"p": ["p", "1", {"p:index/t:T": [["a", "b", "c", "o"], ["a", "b", "c"], ["o"],
          [], [], [], {}, false, ["a", "b"], {)" + std::string(typed) + "}]}, {}]}}");
    EXPECT_TRUE(out.ok()) << out.error;
    return std::move(*out.value);
  };
  const std::string a = R"("a": ["Integer", false, null, false])";
  const std::string b = R"("b": ["String", false, null, false])";
  const std::string c = R"("c": ["Boolean", false, null, false])";
  const std::string z = R"("zzzzzz": ["Number", false, null, false])";
  const ast::TemplateDecl t =
      parse("resources:\n  r:\n    type: p:T\n    properties: {a: text, c: 5, zzzzzz: 1}\n");
  auto found = [&](const SchemaStore& store) { return texts(type_check_template(t, store, {})); };
  const SchemaStore aligned = store_with(a + ", " + b + ", " + c);
  const std::vector<std::string> expected = {
      "type mismatch for property 'a' on resource 'r' | expected integer, got string",
      "type mismatch for property 'c' on resource 'r' | expected boolean, got integer",
      "unknown property 'zzzzzz' on resource 'r' | resource type 'p:T' does not have input property "
      "'zzzzzz'",
      "missing required property 'b' on resource 'r' | resource type 'p:T' requires property 'b'"};
  // The typed entries are keyed a, b and c, matching the input properties in order, so the type
  // sets this flag.
  EXPECT_TRUE(lookup_resource_type(aligned, "p:index/t:T")->input_types_follow_inputs);
  EXPECT_EQ(found(aligned), expected);
  // Reordered entries, or an extra entry for zzzzzz, clear the flag. zzzzzz stays unknown even
  // with a type, since it is no input property.
  for (const std::string& typed : {c + ", " + a + ", " + b, a + ", " + b + ", " + c + ", " + z}) {
    const SchemaStore store = store_with(typed);
    EXPECT_FALSE(lookup_resource_type(store, "p:index/t:T")->input_types_follow_inputs) << typed;
    EXPECT_EQ(found(store), expected) << typed;
  }
  const std::vector<std::string> without_c = {expected[0], expected[2], expected[3]};
  // With no type for c, its value 5 is not checked, so only the mismatch on c drops out.
  EXPECT_EQ(found(store_with(b + ", " + a)), without_c);
}

// ---- inference and compatibility ---------------------------------------------------

TEST(SchemaTypeCheck, InferenceByExpression) {
  SchemaStore store = schema();
  // w is a known resource with its record.
  ResourceTypes resources;
  resources.assign("w", find_resource_type(store, "pkg:Widget"));
  // u is a resource whose type is unknown.
  resources.assign("u", nullptr);
  // Lists take the type of their first element, one level deeper, and 3.0, with no fraction,
  // counts as an integer. References into w take their types from its property types, where an
  // Object gives any. Whole resources infer as Resource whether or not their type is known. For
  // example, ['${w.arn}'] wraps an array of arrays of Number in one more list, giving Number at
  // depth 3.
  const std::pair<std::string, InferredType> cases[] = {
      {"null", {InferredKind::Null, 0}},
      {"true", {InferredKind::Boolean, 0}},
      {"3", {InferredKind::Integer, 0}},
      {"3.0", {InferredKind::Integer, 0}},
      {"3.5", {InferredKind::Number, 0}},
      {".inf", {InferredKind::Number, 0}},
      {"text", {InferredKind::String, 0}},
      {"a-${w.id}", {InferredKind::String, 0}},
      {"[1, a]", {InferredKind::Integer, 1}},
      {"[[[a]]]", {InferredKind::String, 3}},
      {"[]", {InferredKind::Any, 1}},
      {"{a: 1}", {InferredKind::Object, 0}},
      {"{fn::split: [',', 'a,b']}", {InferredKind::String, 1}},
      {"{fn::secret: [1.5]}", {InferredKind::Number, 1}},
      {"{fn::stringLen: abc}", {InferredKind::Integer, 0}},
      {"{fn::abs: -1}", {InferredKind::Number, 0}},
      {"{fn::toJSON: [1]}", {InferredKind::String, 0}},
      {"{fn::fileAsset: a}", {InferredKind::Asset, 0}},
      {"{fn::assetArchive: {a: {fn::fileAsset: a}}}", {InferredKind::Archive, 0}},
      {"{fn::select: [0, [1]]}", {InferredKind::Any, 0}},
      {"{fn::invoke: {function: pkg:getThing}}", {InferredKind::Any, 0}},
      {"${w}", {InferredKind::Resource, 0}},
      {"${u}", {InferredKind::Resource, 0}},
      {"['${w}']", {InferredKind::Resource, 1}},
      {"${w.id}", {InferredKind::String, 0}},
      {"${w.tags}", {InferredKind::String, 1}},
      {"['${w.arn}']", {InferredKind::Number, 3}},
      {"${w.data}", {InferredKind::Any, 0}},  // Object gives any
      {"${w.size.sub}", {InferredKind::Integer, 0}},
      {"${w.size[0]}", {InferredKind::Integer, 0}},
      {"${w[\"size\"]}", {InferredKind::Any, 0}},
      {"${w.nothing}", {InferredKind::Any, 0}},
      {"${u.id}", {InferredKind::Any, 0}},
      {"${someVariable}", {InferredKind::Any, 0}},
  };
  for (const auto& [yaml, type] : cases) {
    ast::TemplateDecl t = parse("variables:\n  v: " + yaml + "\n");
    ASSERT_EQ(t.variables.size(), 1u) << yaml;
    // Each value is parsed as the only variable of a template and inferred against the resource
    // table.
    EXPECT_EQ(infer_expression_type(resources, t.variables[0].second), type) << yaml;
  }
  // Arrays of any depth display as array.
  EXPECT_EQ(display_name(InferredType{InferredKind::Integer, 2}), "array");
  EXPECT_EQ(display_name(InferredKind::Resource), "resource");
}

TEST(SchemaTypeCheck, Compatibility) {
  using I = InferredKind;
  using S = SchemaKind;
  // One compatibility case: what an expression infers, what the schema wants, and whether it fits.
  struct Case {
    InferredType inferred;
    SchemaType schema;
    bool fits;
  };
  // Integer and Boolean fit String, Number fits Integer, and an Asset fits an Archive. Object and
  // Unknown take arrays, and Null, Resource and Any fit every schema type.
  const Case cases[] = {
      {{I::Integer, 0}, {S::String, 0}, true},
      {{I::Boolean, 0}, {S::Number, 0}, false},
      {{I::Boolean, 0}, {S::String, 0}, true},
      {{I::String, 0}, {S::Integer, 0}, false},
      {{I::Number, 0}, {S::Integer, 0}, true},
      {{I::Object, 0}, {S::String, 0}, false},
      {{I::Object, 0}, {S::Object, 0}, true},
      {{I::Integer, 1}, {S::Object, 0}, true},
      {{I::Integer, 1}, {S::Unknown, 0}, true},
      {{I::Integer, 1}, {S::String, 0}, false},
      {{I::Asset, 0}, {S::Archive, 0}, true},
      {{I::Archive, 0}, {S::String, 0}, false},
      {{I::Null, 0}, {S::Asset, 0}, true},
      {{I::Resource, 0}, {S::Integer, 2}, true},
      {{I::Any, 0}, {S::Boolean, 0}, true},
      {{I::String, 0}, {S::Integer, 1}, false},
      // Arrays: element types level by level.
      {{I::String, 1}, {S::Number, 1}, false},
      {{I::Integer, 2}, {S::Unknown, 1}, true},
      {{I::Integer, 2}, {S::Integer, 1}, false},
      {{I::Integer, 1}, {S::Integer, 2}, false},
      {{I::Any, 1}, {S::Number, 3}, true},
      {{I::Object, 1}, {S::Object, 1}, true},
  };
  // For arrays, an Any element fits any depth, and an Unknown element takes a deeper array, so
  // Integer at depth 2 fits Unknown at depth 1. A concrete element such as Integer needs the
  // depths to match.
  for (const Case& c : cases)
    EXPECT_EQ(fits(c.inferred, c.schema), c.fits)
        << display_name(c.inferred.leaf) << "/" << c.inferred.depth << " in "
        << display_name(c.schema.leaf) << "/" << int(c.schema.depth);
  // Unknown and Object schema leaves become Any, keeping the depth; other kinds keep their own.
  EXPECT_EQ(inferred_type_of_schema_type({S::Unknown, 0}), (InferredType{I::Any, 0}));
  EXPECT_EQ(inferred_type_of_schema_type({S::Object, 2}), (InferredType{I::Any, 2}));
  EXPECT_EQ(inferred_type_of_schema_type({S::Archive, 0}), (InferredType{I::Archive, 0}));
}

// ---- suggestions --------------------------------------------------------------------

TEST(SchemaTypeCheck, EditDistanceInCharacters) {
  EXPECT_EQ(edit_distance("", "abc"), 3u);
  EXPECT_EQ(edit_distance("flaw", "lawn"), 2u);
  EXPECT_EQ(edit_distance("e", "\xC3\xA9"), 1u);
  EXPECT_EQ(edit_distance("\xC3\xA9", "e"), 1u);
  // é is two bytes yet a single character, so it is one edit from the empty text.
  EXPECT_EQ(edit_distance("", "\xC3\xA9"), 1u);
  // kitten to sitting takes two substitutions and one insertion.
  EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);
}

// Builds a name table in list order, which sets the order in which candidates are met.
NameTable names(std::initializer_list<std::string_view> list) {
  NameTable t;
  for (std::string_view n : list) t.insert(n);
  return t;
}

// Every case here fits a limit of half the name's bytes, rounded down: nmae and abcde both allow
// 2, and x allows none.
TEST(SchemaTypeCheck, DidYouMeanLimitsAndTies) {
  SuggestionSearch search;
  EXPECT_EQ(search.did_you_mean("nmae", names({"name", "tags"})), "name");  // 2 within 2
  EXPECT_EQ(search.did_you_mean("colour", names({"color"})), "color");      // 6 bytes: limit 3
  EXPECT_EQ(search.did_you_mean("x", names({"name"})), std::nullopt);
  EXPECT_EQ(search.did_you_mean("x", names({})), std::nullopt);
  EXPECT_EQ(search.did_you_mean("abcdef", names({"uvwdef"})), "uvwdef");    // 3 within 3
  EXPECT_EQ(search.did_you_mean("abcde", names({"xyzde"})), std::nullopt);  // 3 beyond 2
  // A strictly closer candidate replaces the first one met; an equal one does not.
  EXPECT_EQ(search.did_you_mean("abcd", names({"abxy", "abcx", "abcy"})), "abcx");
  // The limit counts bytes, the distance characters: é is one edit from e.
  EXPECT_EQ(search.did_you_mean("\xC3\xA9", names({"eee"})), std::nullopt);
  // The name is 5 bytes, so the limit is 2, and ete is exactly 2 edits away.
  EXPECT_EQ(search.did_you_mean("\xC3\xA9t\xC3\xA9", names({"ete"})), "ete");
}

TEST(SchemaTypeCheck, SuggestionWorkIsBounded) {
  // Long names against many long candidates: the search stops once its
  // budget is spent rather than running for minutes.
  std::string name(2000, 'a');
  NameTable candidates;
  std::vector<std::string> texts;
  for (int i = 0; i < 400; ++i) texts.push_back(std::string(2000, 'b') + std::to_string(i));
  for (const std::string& t : texts) candidates.insert(t);
  // A budget of 1 << 22 = 4 194 304 cells, about enough for one comparison of 2000 by 2000
  // characters.
  SuggestionSearch search(uint64_t{1} << 22);
  // None of the candidates is within the limit anyway, so the answer is none.
  EXPECT_EQ(search.did_you_mean(name, candidates), std::nullopt);
  // A spent budget still lets a search answer with what it has met: none here.
  EXPECT_EQ(search.did_you_mean("nmae", names({"name"})), std::nullopt);
  // A fresh search with the default budget answers, because the name is one insertion from the
  // candidate, well within half of its 2001 bytes.
  EXPECT_EQ(SuggestionSearch().did_you_mean(name + "b", names({name})), name);
}

// Unknown properties of 100 KB, each one character from one of several
// input properties of 100 KB: each is answered with its own. The old search
// compared every character of each pair: minutes for these.
TEST(SchemaTypeCheck, LongUnknownPropertiesGetTheirSuggestions) {
  std::vector<std::string> inputs;
  // Four names of 100 000 bytes, each of one fill letter with every fifth byte replaced, so they
  // share every fifth byte and differ in the rest.
  for (char fill : {'a', 'b', 'c', 'd'}) {
    std::string name(100'000, fill);
    for (size_t i = 0; i < name.size(); i += 5) name[i] = static_cast<char>('k' + i % 11);
    inputs.push_back(name);
  }
  std::string quoted_inputs;
  for (const std::string& name : inputs) quoted_inputs += (quoted_inputs.empty() ? "\"" : ", \"") + name + "\"";
  LoadOutcome store = decode_schema_store(R"({"packages": {"pkg": {"name": "pkg", "version": "1",
    "resources": {"pkg:index/t:T": {"properties": [)" + quoted_inputs + R"(],
      "input_properties": [)" + quoted_inputs + R"(], "output_properties": [], "secret_properties": [],
      "secret_input_properties": [], "aliases": [], "is_component": false, "required_inputs": [],
      "property_types": {}, "input_property_types": {}}}, "functions": {}}}})");
  ASSERT_TRUE(store.ok()) << store.error;
  ast::TemplateDecl t;
  ast::ResourceDecl r;
  r.name = "r";
  r.type = "pkg:T";
  // Prefixing é, two bytes, makes each property one insertion from its own input and far from the
  // others.
  for (const std::string& name : inputs) r.properties.entries.push_back({"\xC3\xA9" + name, ast::Expr::number(1)});
  t.resources.push_back(std::move(r));
  const diag::Diagnostics found = type_check_template(t, *store.value, {});
  // One finding per property, since the type has no required inputs to add more.
  ASSERT_EQ(found.size(), inputs.size());
  // Each finding's detail names the matching input, in property order.
  for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(found[i].detail, "did you mean '" + inputs[i] + "'?") << i;
}

// A stop check that says yes ends the check early, without the closing note
// of a limit; one that never does changes nothing.
TEST(SchemaTypeCheck, AStopCheckEndsTheCheck) {
  SchemaStore store = schema();
  // 3000 resources, so the check asks the stop check many times.
  const ast::TemplateDecl t = many_resources(3000);
  const std::vector<std::string> all = texts(type_check_template(t, store, {}));
  int asked = 0;
  // Never says yes and only counts calls.
  const base::StopCheck never = [&asked] { return ++asked < 0; };
  EXPECT_EQ(texts(type_check_template(t, store, {}, {}, never)), all);
  // The check asks more than twice over the whole template.
  EXPECT_GT(asked, 2);
  asked = 0;
  // Says yes on the second call.
  const base::StopCheck soon = [&asked] { return ++asked == 2; };
  const std::vector<std::string> stopped = texts(type_check_template(t, store, {}, {}, soon));
  // No call follows the first yes.
  EXPECT_EQ(asked, 2);
  ASSERT_LT(stopped.size(), all.size());
  EXPECT_TRUE(std::equal(stopped.begin(), stopped.end(), all.begin()));
}

}  // namespace
}  // namespace zemlor::schema
