// dbt models: the scan of projects, macros and models, and the expansion of
// a model's Jinja into plain SQL with its warnings.
#include <gtest/gtest.h>

#include "core/sql_lineage/internal/dbt.h"
#include "lineage_test_support.h"

namespace zemlor::sql_lineage {
namespace {

using test::Export;
using Texts = std::vector<std::string>;

// One scope's dbt records, and expansions of SQL as one of its models.
class Dbt {
 public:
  // Members start in declaration order, so e_ exists before context_ is taken from it and decl_
  // before variables_ is read from it; the scan runs here, so its warnings sit in the builder
  // before the first call to warnings().
  explicit Dbt(std::string_view yaml, LineageBounds bounds = LineageBounds(),
               base::StopCheck should_stop = {})
      : decl_(test::parse(yaml)), context_(e_.context()), variables_(project::variables_map(decl_)) {
    // Set before the builder is emplaced, so the builder is made from a context that already holds
    // the stop check.
    context_.should_stop = std::move(should_stop);
    // With an empty urn map no table here gets a defined_by edge.
    builder_.emplace(context_, std::nullopt, UrnMap{}, std::move(bounds));
    scan_ = scan_dbt_resources(decl_.resources, variables_, *builder_);
  }

  const DbtScan& scan() const { return scan_; }
  // The expanded text, or "(none)".
  std::string expand(std::string_view model, std::string_view sql) {
    // at() throws std::out_of_range for a model key the scan lacks; an expansion that yields
    // nothing shows as "(none)", apart from an empty result.
    return expand_dbt_jinja(scan_, scan_.models.at(std::string(model)), sql, "m.sql", *builder_)
        .value_or("(none)");
  }
  // The warnings pushed since the last call.
  Texts warnings() {
    Texts out;
    for (const diag::Diagnostic& d : builder_->diagnostics()) out.push_back(d.message + " | " + d.detail);
    // Clearing the builder's list makes each call report only what was pushed since the previous
    // one.
    builder_->diagnostics().clear();
    return out;
  }

 private:
  Export e_;
  ast::TemplateDecl decl_;
  LineageExportContext context_;
  project::VariablesMap variables_;
  std::optional<LineageBuilder> builder_;
  DbtScan scan_;
};

// Covers the scan's cases: a project whose gcpProject comes through a variable, a source without a
// dataset, two macros where wrap calls nz, a model whose name overrides its key, a model with a
// project context, refs to a missing resource and to a plain string, an undeclared macro, and a
// model with an inline context. nz's body holds col_b, "col" and column to show that only the bare
// word col is replaced.
constexpr std::string_view kProject = R"(
variables:
  proj: p
resources:
  analytics:
    type: vexo:dbt:Project
    properties:
      gcpProject: ${proj}
      dataset: d
      sources:
        raw: {dataset: raw_ds, tables: [events, users]}
        broken: {tables: [x]}
  nz:
    type: vexo:dbt:Macro
    properties:
      args: [col]
      sql: coalesce(col, 0) + col_b + "col" + column
  wrap:
    type: vexo:dbt:Macro
    properties:
      args: [x, y]
      sql: "{{ nz(x) }} * y"
  dims:
    type: vexo:dbt:Model
    properties:
      name: dim_customers
  stg:
    type: vexo:dbt:Model
  orders:
    type: vexo:dbt:Model
    properties:
      context: ${analytics}
      modelRefs:
        customers: ${dims}
        ghost: ${missing}
        bad: "not a reference"
      macros:
        nz: ${nz}
        wrap: ${wrap}
        undeclared: ${nowhere}
  inline:
    type: vexo:dbt:Model
    properties:
      context: {project: q, dataset: e}
)";

TEST(LineageDbtScan, ProjectsModelsAndMacros) {
  Dbt dbt(kProject);
  const DbtScan& scan = dbt.scan();
  const DbtProject& project = scan.projects.at("analytics");
  EXPECT_EQ(project.project, "p");
  ASSERT_EQ(project.sources.size(), 1u);  // a source without a dataset is dropped
  EXPECT_EQ(project.sources.at("raw").tables, (Texts{"events", "users"}));
  EXPECT_EQ(scan.macros.at("nz").args, Texts{"col"});
  // One project and no context: that project, under its key.
  EXPECT_EQ(scan.models.at("dims").relation, (TableRef{"p", "d", "dim_customers"}));
  // A model without a context takes the one project there is and records its key.
  EXPECT_EQ(scan.models.at("dims").context_key, "analytics");
  EXPECT_EQ(scan.models.at("orders").relation, (TableRef{"p", "d", "orders"}));
  // "bad" is not a reference and is dropped; "ghost" is kept though its resource is missing, and
  // fails only when ref() is expanded.
  EXPECT_EQ(scan.models.at("orders").model_refs,
            (std::map<std::string, std::string>{{"customers", "dims"}, {"ghost", "missing"}}));
  // An inline context gives the relation directly but no context key.
  EXPECT_EQ(scan.models.at("inline").relation, (TableRef{"q", "e", "inline"}));
  EXPECT_EQ(scan.models.at("inline").context_key, std::nullopt);
  // None of the unresolved entries in kProject warns during the scan.
  EXPECT_TRUE(dbt.warnings().empty());

  Dbt two(R"(
resources:
  a: {type: vexo:dbt:Project, properties: {project: p, dataset: d}}
  b: {type: "vexo:dbt/project:Project", properties: {project: p, dataset: d}}
  m: {type: vexo:dbt:Model}
  n: {type: vexo:dbt:Model, properties: {context: "${nothere}"}}
  o: {type: vexo:dbt:Model, properties: {context: "${b}"}}
)");
  EXPECT_EQ(two.scan().projects.size(), 2u);  // the canonical token form counts too
  // With two projects and no context the model gets no relation and the scan warns; a context
  // naming a missing resource warns the same way, while one naming a project resolves.
  EXPECT_EQ(two.scan().models.at("m").relation, std::nullopt);
  EXPECT_EQ(two.scan().models.at("o").relation, (TableRef{"p", "d", "o"}));
  EXPECT_EQ(two.warnings(),
            (Texts{"dbt model 'm' has no resolvable project/dataset context | its lineage is limited "
                   "to structural modelRefs edges",
                   "dbt model 'n' has no resolvable project/dataset context | its lineage is limited "
                   "to structural modelRefs edges"}));
}

TEST(LineageDbtExpand, ExpressionsAndTheirWarnings) {
  Dbt dbt(kProject);
  // Each case gives a model text, its expected expansion and the exact warnings the expansion
  // pushes, empty when none; all expand as "orders".
  struct Case {
    std::string_view sql;
    std::string_view expanded;
    Texts warnings;
  };
  // ref('customers') goes through modelRefs to dims, whose name gives dim_customers; ref("stg")
  // finds the sibling model key; an unresolved ref sanitizes its name under the __unresolved__
  // project and dataset, with a non-string argument read as 'unknown'. source('raw', ...) uses
  // project p and the source's dataset raw_ds, substituting an undeclared table with a warning.
  // Macro results are wrapped in parentheses, and unknown or malformed expressions become NULL
  // with one warning each.
  const Case cases[] = {
      {"select * from {{ this }}", "select * from `p.d.orders`", {}},
      {"{{ ref('customers') }} {{ref(\"stg\")}}", "`p.d.dim_customers` `p.d.stg`", {}},
      {"{{ ref('my-model') }}", "`__unresolved__.__unresolved__.my_model`",
       {"m.sql: unresolved dbt ref('my-model') | no matching modelRefs entry or sibling model; edge "
        "omitted"}},
      {"{{ ref('ghost') }}", "`__unresolved__.__unresolved__.ghost`",
       {"m.sql: unresolved dbt ref('ghost') | no matching modelRefs entry or sibling model; edge "
        "omitted"}},
      {"{{ ref(name) }}", "`__unresolved__.__unresolved__.unknown`",
       {"m.sql: unresolved dbt ref('unknown') | no matching modelRefs entry or sibling model; edge "
        "omitted"}},
      {"a{{ config(materialized='table', tags=['x']) }}b", "ab", {}},
      // White-space control marks belong to the delimiters, not the expression.
      {"from {{- ref('customers') -}} join {{+ source('raw', 'events') +}}",
       "from `p.d.dim_customers` join `p.raw_ds.events`", {}},
      {"{{ - 1 }}", "NULL", {"m.sql: unrecognized jinja expression replaced with NULL | - 1"}},
      {"{{ source('raw', 'events') }}", "`p.raw_ds.events`", {}},
      {"{{ source('raw', 'clicks') }}", "`p.raw_ds.clicks`",
       {"m.sql: source('raw','clicks') table not declared | substituted anyway; check the dbt "
        "project sources"}},
      {"{{ source('nope', 'clicks') }}", "`__unresolved__.__unresolved__.clicks`",
       {"m.sql: unresolved dbt source('nope','clicks') | no matching sources declaration; edge "
        "omitted"}},
      {"{{ source('raw') }}", "NULL",
       {"m.sql: source() needs two string args | source('raw')"}},
      {"{{ nz('amount') }}", "(coalesce(amount, 0) + col_b + \"col\" + column)", {}},
      {"{{ nz(col=total) }}", "(coalesce(total, 0) + col_b + \"col\" + column)", {}},
      {"{{ nz('a', 'b') }}", "NULL",
       {"m.sql: macro arity mismatch; replaced with NULL | expected 1 args, got 2"}},
      {"{{ wrap('v', 2) }}", "((coalesce(v, 0) + col_b + \"col\" + column) * 2)", {}},
      {"{{ is_incremental() }}", "NULL",
       {"m.sql: unknown jinja call 'is_incremental' replaced with NULL | declare it under the "
        "model's `macros:` map to expand it"}},
      {"{{ undeclared() }}", "NULL",
       {"m.sql: unknown jinja call 'undeclared' replaced with NULL | declare it under the model's "
        "`macros:` map to expand it"}},
      {"{{ var }}", "NULL",
       {"m.sql: non-call jinja expression 'var' replaced with NULL | static lineage cannot resolve "
        "runtime variables"}},
      {"{{ 'text' }}", "NULL", {"m.sql: unrecognized jinja expression replaced with NULL | 'text'"}},
      {"{{ f(x) + 1 }}", "NULL", {"m.sql: unparseable jinja call replaced with NULL | f(x) + 1"}},
      // Braces and strings inside the expression do not end it.
      {"{{ config(meta={'a': '}}'}) }}x", "x", {}},
      {"select 1 {{ open", "select 1 NULL / * open",
       {"m.sql: jinja expansion exceeded depth 8 | remaining expressions replaced with NULL"}},
      // Comments go first, as rendering removes them, then block-tag lines.
      {"select a # b\n{# note: {{ ref('x') }}\n  two lines #}from t", "select a # b\nfrom t", {}},
      {"select a  {#- trimmed -#}  , b", "select a, b", {}},
      {"{% if is_incremental() %}\nwhere x > 1\n  {%- endif %}\nselect {# {% set #} 1",
       "where x > 1\nselect  1", {}},
      {"select {# open", "select {# open", {}},
  };
  for (const Case& c : cases) {
    // All cases share one Dbt, so warnings must be drained after each case for the next to start
    // empty.
    std::string expanded = dbt.expand("orders", c.sql);
    // "NULL /*" is split above only to keep the comment from closing early.
    std::string expected(c.expanded);
    // Only the first "/ *" is joined; no case holds two.
    if (size_t at = expected.find("/ *"); at != std::string::npos) expected.replace(at, 3, "/*");
    EXPECT_EQ(expanded, expected) << c.sql;
    EXPECT_EQ(dbt.warnings(), c.warnings) << c.sql;
  }
  // A model without a relation: "this" is unresolved, and so is a source.
  Dbt lone(R"(
resources:
  m: {type: vexo:dbt:Model}
)");
  // Drains the scan's no-context warning for m.
  lone.warnings();
  // Without a relation, this becomes a table named "this" under __unresolved__, and source keeps
  // only its table name.
  EXPECT_EQ(lone.expand("m", "{{ this }} {{ source('a', 'b') }}"),
            "`__unresolved__.__unresolved__.this` `__unresolved__.__unresolved__.b`");
}

TEST(LineageDbtExpand, PassesDepthAndSizeAreBounded) {
  // A chain of macros one level deeper than the passes reach.
  std::string yaml = "resources:\n";
  // m0 to m8 each call the next and m9 yields x, so reaching x from m0 takes ten nested
  // expansions.
  for (int i = 0; i <= 9; ++i) {
    std::string body = i == 9 ? "x" : "{{ m" + std::to_string(i + 1) + "() }}";
    yaml += "  m" + std::to_string(i) + ": {type: vexo:dbt:Macro, properties: {sql: \"" + body + "\"}}\n";
  }
  yaml += "  model:\n    type: vexo:dbt:Model\n    properties:\n      context: {project: p, dataset: d}\n"
          "      macros:\n";
  for (int i = 0; i <= 9; ++i) yaml += "        m" + std::to_string(i) + ": ${m" + std::to_string(i) + "}\n";
  Dbt chain(yaml);
  // From m2 the chain is eight macros, m2 to m9, so x comes out inside eight parentheses; from m0
  // the eight wrappings run out at m8, whose call is left as NULL with the call text in a comment.
  // One depth warning covers the whole text.
  EXPECT_EQ(chain.expand("model", "{{ m2() }} {{ m0() }}"), "((((((((x)))))))) ((((((((NULL /* m8() */))))))))");
  EXPECT_EQ(chain.warnings(),
            Texts{"m.sql: jinja expansion exceeded depth 8 | remaining expressions replaced with NULL"});

  // Macro calls that repeat their argument grow the text; expansion stops
  // at the SQL limit.
  Dbt doubling(R"(
resources:
  twice: {type: vexo:dbt:Macro, properties: {args: [v], sql: "v v v v v v v v v v v v v v v v"}}
  model:
    type: vexo:dbt:Model
    properties:
      context: {project: p, dataset: d}
      macros: {twice: "${twice}"}
)");
  std::string nested = std::string(8000, 'x');
  // Each twice call repeats its 8,000-byte argument 16 times, about 128,000 bytes; after the
  // 600,000-byte prefix three calls reach about 984,000 bytes and a fourth would pass 1,048,576.
  std::string big = "select " + std::string(600000, 'y') + " {{ twice('" + nested + "') }} {{ twice('" +
                    nested + "') }} {{ twice('" + nested + "') }} {{ twice('" + nested + "') }}";
  std::string out = doubling.expand("model", big);
  // Only a loose ceiling on the result; the cut itself is checked through the warning and the NULL
  // below.
  EXPECT_LE(out.size(), kMaxSqlBytes * 4);
  EXPECT_EQ(doubling.warnings(),
            Texts{"m.sql: jinja expansion exceeded 1048576 bytes | remaining expressions replaced "
                  "with NULL"});
  EXPECT_NE(out.find("NULL /* twice("), std::string::npos);
}

TEST(LineageDbtExpand, MacroScanningIsBoundedOverTheBuild) {
  constexpr std::string_view kYaml = R"(
resources:
  m: {type: vexo:dbt:Macro, properties: {args: [a], sql: "a + a"}}
  model:
    type: vexo:dbt:Model
    properties: {context: {project: p, dataset: d}, macros: {m: "${m}"}}
)";
  // Each call copies the body of five bytes and scans it for its one
  // argument.
  Dbt dbt(kYaml, LineageBounds(kMaxExpandedResources, kMaxAnalysedTextBytes, kMaxRowTextBytes, 24));
  // At ten bytes a call, the first two calls spend 20 of the 24 bytes and the third, needing 30 in
  // all, is replaced with NULL; the bound is spent across calls, not per expression.
  EXPECT_EQ(dbt.expand("model", "{{ m(1) }} {{ m(2) }} {{ m(3) }}"), "(1 + 1) (2 + 2) NULL");
  EXPECT_EQ(dbt.warnings(),
            Texts{"dbt macro expansion exceeds 24 bytes of macro bodies scanned; further macro calls "
                  "replaced with NULL | each macro call copies its macro's body once and scans it "
                  "once per argument"});
}

// outer's body calls inner, so expanding "{{ outer() }}" takes two passes, the second over the
// 15-byte text "({{ inner() }})".
constexpr std::string_view kNestedMacros = R"(
resources:
  inner: {type: vexo:dbt:Macro, properties: {sql: "x"}}
  outer: {type: vexo:dbt:Macro, properties: {sql: "{{ inner() }}"}}
  model:
    type: vexo:dbt:Model
    properties: {context: {project: p, dataset: d}, macros: {inner: "${inner}", outer: "${outer}"}}
)";

// Sets only the analysed-text bound, the second argument, keeping the expanded-resources bound at
// its constant and leaving the rest to the constructor's defaults.
LineageBounds analysed_text_bound(size_t bytes) {
  return LineageBounds(kMaxExpandedResources, bytes);
}

TEST(LineageDbtExpand, ExpansionSpendsTheAnalysedText) {
  // The text given (13 bytes) and the second pass's (15 bytes) are spent:
  // within 28 bytes the model expands; a text without a brace holds no
  // Jinja and spends nothing; past the bound nothing is expanded, with the
  // bound's one warning.
  Dbt dbt(kNestedMacros, analysed_text_bound(28));
  EXPECT_EQ(dbt.expand("model", "{{ outer() }}"), "((x))");
  EXPECT_EQ(dbt.expand("model", "select 1"), "select 1");
  EXPECT_EQ(dbt.warnings(), Texts{});
  // The first expansion spent all 28 bytes, so the next text with a brace is refused whole and the
  // bound's warning is pushed.
  EXPECT_EQ(dbt.expand("model", "{{ outer() }}"), "(none)");
  EXPECT_EQ(dbt.warnings(),
            Texts{"lineage analysis exceeds 28 bytes of SQL and JSON text; further texts skipped | "
                  "component instances analyse their body's texts again each; texts past the bound "
                  "add no lineage"});
  // A text without a brace still passes unchanged after the bound.
  EXPECT_EQ(dbt.expand("model", "select 2"), "select 2");

  // One byte less and the second pass is refused.
  Dbt short_of_it(kNestedMacros, analysed_text_bound(27));
  // 13 + 15 = 28 exceeds 27, so the second pass is refused and the whole expansion yields nothing,
  // not a half-expanded text.
  EXPECT_EQ(short_of_it.expand("model", "{{ outer() }}"), "(none)");
  EXPECT_EQ(short_of_it.warnings().size(), 1u);
}

TEST(LineageDbtExpand, ExpansionEndsWhenTheExportStops) {
  // The stop check is asked before each pass and every few thousand
  // expressions within one; once it says yes the expansion gives nothing.
  std::string many;
  // 10,000 config() calls, 140,000 bytes, each expanding to nothing.
  for (int i = 0; i < 10'000; ++i) many += "{{ config() }}";
  Dbt running(kNestedMacros);
  // With no stop every call is removed, leaving an empty text, which differs from "(none)".
  EXPECT_EQ(running.expand("model", many), "");
  Dbt stopped(kNestedMacros, LineageBounds(), [] { return true; });
  // A stop seen before the first pass yields nothing and pushes no warning.
  EXPECT_EQ(stopped.expand("model", many), "(none)");
  EXPECT_EQ(stopped.warnings(), Texts{});
  int asked = 0;
  // The first ask, before the pass, says no and the second, within it, says yes; asked staying at
  // 2 shows there are no further asks after the stop.
  Dbt stopped_within_the_pass(kNestedMacros, LineageBounds(), [&] { return ++asked > 1; });
  EXPECT_EQ(stopped_within_the_pass.expand("model", many), "(none)");
  EXPECT_EQ(asked, 2);
}

TEST(LineageDbtText, SanitizedAndQuotedNames) {
  // Hyphens and dots both become underscores.
  EXPECT_EQ(sanitize_identifier("my-model.v2"), "my_model_v2");
  // The non-ASCII bytes after "caf" give two underscores, as the expectation fixes.
  EXPECT_EQ(sanitize_identifier("caf\xC3\xA9\xFF"), "caf__");
  EXPECT_EQ(backtick_relation(TableRef{"p", "d", "t"}), "`p.d.t`");
  // The trimming marks in "{#- x -#}" also remove the space and newline around it, joining "a" and
  // "b"; the plain "{# y #}" goes alone, keeping the space before it.
  EXPECT_EQ(remove_jinja_comments("a {#- x -#}\n b {# y #}"), "ab ");
}

}  // namespace
}  // namespace zemlor::sql_lineage
