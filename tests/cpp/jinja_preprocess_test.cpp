/*
 * Tests the preprocessing that renders Jinja in a stack's YAML against a context of stack name,
 * config, extra variables and JINJA_VAR_ environment entries, and reports problems as diagnostics
 * pointing into the source. The two helpers run preprocess_yaml_source under the name Zemlor.yaml;
 * rendered() fails the test on any diagnostic and hands back the source itself when nothing was
 * rendered. The tests cover how the variable maps are built and ordered, where a diagnostic points
 * and how it is formatted, block scalars of provider-templated resources passing through
 * unrendered, and readFile and include on a scratch project directory, also from several threads
 * at once.
 */
#include "core/jinja/jinja.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

namespace zemlor::jinja {
namespace {

PreprocessResult run(const JinjaContext& context, const std::string& text,
                     const ProcessEnvironment& env = {}) {
  return preprocess_yaml_source(context, text, "Zemlor.yaml", env);
}

std::string rendered(const JinjaContext& context, const std::string& text,
                     const ProcessEnvironment& env = {}) {
  PreprocessResult r = run(context, text, env);
  EXPECT_FALSE(r.diagnostic) << (r.diagnostic ? r.diagnostic->message : "");
  // A text that needed no rendering leaves r.rendered false, and the source is then the expected
  // output.
  return r.rendered ? r.text : text;
}

TEST(JinjaPreprocess, VariablesFromContextAndEnvironment) {
  JinjaContext c;
  c.stack_name = "dev";
  // Only the text after the first colon names the key: gcp:region is read as config.region and
  // a:b:c as config['b:c'].
  c.config = {{"gcp:region", "eu"}, {"a:b:c", "x"}};
  c.extra_vars = {{"team", "data"}, {"env", "lost"}};
  ProcessEnvironment env;
  // DB_Host and db_host both land on the name db_host and the later value, two, is the one seen;
  // the entry whose value is the lone byte 0xFF does not show, so env holds a single key.
  env.jinja_vars = {{"JINJA_VAR_DB_Host", "one"}, {"JINJA_VAR_db_host", "two"}, {"JINJA_VAR_X", "\xFF"}};
  EXPECT_EQ(rendered(c, "{{ zemlor_stack }} {{ config.region }} {{ config['b:c'] }} {{ team }} "
                        "{{ env.db_host }} {{ env | length }}\n",
                     env),
            "dev eu x data two 1");
  // A text like this one comes back unrendered and with no diagnostic.
  PreprocessResult plain = run(c, "no: jinja\n");
  EXPECT_FALSE(plain.rendered);
  EXPECT_FALSE(plain.diagnostic);
}

// Extra variables sorted before, between and after the fixed names all stay
// visible, except those a fixed variable replaces.
TEST(JinjaPreprocess, ExtraVariablesAroundTheFixedNames) {
  JinjaContext c;
  c.stack_name = "dev";
  // The names sort on both sides of config, env and zemlor_stack (envy after env, zemlor_stackz
  // after zemlor_stack); the four set to lost are the ones a fixed variable replaces, so none of
  // them reaches the output.
  c.extra_vars = {{"aa", "1"},       {"config", "lost"}, {"envy", "2"},     {"zemlor_stack", "lost"},
                  {"zemlor_stackz", "3"}, {"zz", "4"},    {"zemlor_a", "5"}, {"env", "lost"}};
  EXPECT_EQ(rendered(c, "{{ aa }}{{ envy }}{{ zemlor_stackz }}{{ zz }}{{ zemlor_a }} {{ zemlor_stack }} "
                        "{{ config is mapping }} {{ env is mapping }}\n"),
            "12345 dev true true");
}

// Only names that begin with the prefix exactly, and the packages variable
// by its whole name, are taken from the process environment.
TEST(JinjaPreprocess, EnvironmentReadTakesOnlyItsNames) {
  // Of these only JINJA_VAR_ and JINJA_VAR_A match: the rest differ in case, stop short, run on,
  // or carry a leading character.
  for (const char* name : {"JINJA_VAR_", "JINJA_VAR_A", "JINJA_VA", "JINJA_VARX", "jinja_var_b", "XJINJA_VAR_C",
                           "ZEMLOR_YAML_PROVIDER_TEMPLATED_PACKAGESX", "ZEMLOR_YAML_PROVIDER_TEMPLATED"})
    ASSERT_EQ(::setenv(name, name, 1), 0);
  // With the packages variable absent, provider_templated_packages must come back empty rather
  // than empty-string.
  ASSERT_EQ(::unsetenv("ZEMLOR_YAML_PROVIDER_TEMPLATED_PACKAGES"), 0);
  ProcessEnvironment env = ProcessEnvironment::read();
  std::map<std::string, std::string> taken(env.jinja_vars.begin(), env.jinja_vars.end());
  EXPECT_EQ(taken["JINJA_VAR_"], "JINJA_VAR_");
  EXPECT_EQ(taken["JINJA_VAR_A"], "JINJA_VAR_A");
  // Other JINJA_VAR_ names already in the process may be taken too, so this checks only that
  // nothing without the prefix was.
  for (const auto& var : env.jinja_vars) EXPECT_TRUE(var.first.starts_with("JINJA_VAR_")) << var.first;
  EXPECT_FALSE(env.provider_templated_packages);
  // A variable set to the empty string still counts as given, and reads as an empty string, not as
  // absent.
  ASSERT_EQ(::setenv("ZEMLOR_YAML_PROVIDER_TEMPLATED_PACKAGES", "", 1), 0);
  EXPECT_EQ(ProcessEnvironment::read().provider_templated_packages, std::optional<std::string>(""));
}

// A caller's map alone: reserved keys fill their fields (empty when absent),
// "config." keys the config map, the rest the extra variables; the packages
// come from the text itself unless the environment names them.
TEST(JinjaPreprocess, ContextOfACallersMap) {
  // config.config.zone ends up as the config key zone and config. as the empty key, while cwd and
  // stack_name fill their own fields.
  TextMap map{{"stack_name", "dev"}, {"config.config.zone", "z"}, {"config.", "e"}, {"team", "t"},
              {"cwd", "/c"}};
  JinjaContext c = context_from_map(map);
  EXPECT_EQ(c.stack_name, "dev");
  EXPECT_EQ(c.cwd, "/c");
  EXPECT_EQ(c.project_dir, "");
  EXPECT_EQ(c.config, (TextMap{{"zone", "z"}, {"", "e"}}));
  EXPECT_EQ(c.extra_vars, (TextMap{{"team", "t"}}));

  const std::string source =
      "runtime:\n  options:\n    providerTemplatedPackages: [sql]\n"
      "resources:\n  q:\n    type: sql:Query\n    properties:\n      text: |\n"
      "        {{ kept }}\n    name: {{ team }}\n";
  // The text's own list names sql, so the sql:Query block keeps {{ kept }} literally while team,
  // outside it, renders to t.
  PreprocessResult kept = preprocess_with_context(source, "Zemlor.yaml", map, {});
  ASSERT_FALSE(kept.diagnostic) << kept.diagnostic->message;
  EXPECT_NE(kept.text.find("        {{ kept }}\n    name: t"), std::string::npos) << kept.text;
  ProcessEnvironment env;
  // The environment's list replaces the text's, so sql is no longer provider-templated, the block
  // is rendered and kept is undefined.
  env.provider_templated_packages = "other";
  PreprocessResult failed = preprocess_with_context(source, "Zemlor.yaml", map, env);
  ASSERT_TRUE(failed.diagnostic);
  EXPECT_EQ(failed.diagnostic->kind, JinjaDiagnosticKind::JinjaUndefinedVariable);
}

// The variable maps iterate in name order however many entries they have;
// of two environment variables giving one name the later wins.
TEST(JinjaPreprocess, VariableMapsAreOrderedByName) {
  JinjaContext c;
  std::string expected;
  // Keys go in from t down to a, and expected is built by prepending each letter, ending as
  // a,b,...,t, so only sorting by name can match it.
  for (char first : std::string("tsrqponmlkjihgfedcba")) {
    c.config.emplace(std::string("ns:") + first, std::string(1, first));
    expected = std::string(1, first) + (expected.empty() ? "" : ",") + expected;
  }
  ProcessEnvironment env;
  // JINJA_VAR_B and JINJA_VAR_b both become b and the later value, 3, wins; items() then lists a
  // before b.
  env.jinja_vars = {{"JINJA_VAR_B", "1"}, {"JINJA_VAR_A", "2"}, {"JINJA_VAR_b", "3"}};
  EXPECT_EQ(rendered(c, "{{ config.keys() | join(',') }} {{ config.values() | join('') }} {{ env.items() }}\n", env),
            expected + " abcdefghijklmnopqrst [[\"a\", \"2\"], [\"b\", \"3\"]]");
}

TEST(JinjaPreprocess, DiagnosticsPointIntoTheSource) {
  JinjaContext c;
  const std::string source = "a: 1\nb: {{ missing }}\n";
  PreprocessResult r = run(c, source);
  ASSERT_TRUE(r.diagnostic);
  EXPECT_EQ(r.diagnostic->kind, JinjaDiagnosticKind::JinjaUndefinedVariable);
  EXPECT_EQ(r.diagnostic->line, 2u);
  EXPECT_EQ(r.diagnostic->expression, "missing");
  // Pointer equality proves source_line is a view into the caller's text, starting at byte 5, just
  // past "a: 1\n".
  EXPECT_EQ(r.diagnostic->source_line.data(), source.data() + 5);
  // Column 7 is where missing begins in "b: {{ missing }}", and the seven carets cover its seven
  // letters.
  EXPECT_EQ(format_jinja_diagnostic(*r.diagnostic, "f"),
            "f:2:7: error: undefined value\n  2 | b: {{ missing }}\n    |       ^^^^^^^\n"
            "  suggestion: Check variable name. Available context: config.*, zemlor_*, env.*");
  // Only the malformed if is a syntax error; an unknown filter and an undefined name pass this
  // check.
  EXPECT_FALSE(check_jinja_syntax("{{ missing | nothing }}", "f"));
  EXPECT_TRUE(check_jinja_syntax("{% if %}", "f"));
}

TEST(JinjaPreprocess, ProviderTemplatedRegionsAndFilters) {
  JinjaContext c;
  c.provider_templated_packages = {"gcp"};
  const std::string source =
      "r:\n  type: gcp:bq:Job\n  sql: |\n    select {{ x }}\n  n: {{ [1, 'a'] | to_json }}\n"
      "  y: {{ {'k': [1]} | to_yaml | indent(4) }}\n  b: {{ 'hi' | base64_encode }}\n";
  // The sql body stays unrendered; to_yaml ends its text with a newline, so indent(4) plus the
  // template's own newline leave a blank line before b.
  EXPECT_EQ(rendered(c, source),
            "r:\n  type: gcp:bq:Job\n  sql: |\n    select {{ x }}\n  n: [1,\"a\"]\n"
            "  y: k:\n    - 1\n\n  b: aGk=");
  PreprocessResult moved = run(c, "r:\n  type: gcp:bq:Job\n  sql: |\n    select {{ x }}\n{%- if true %}t{% endif %}\n");
  ASSERT_TRUE(moved.diagnostic);
  EXPECT_EQ(moved.diagnostic->kind, JinjaDiagnosticKind::ProviderScope);
  EXPECT_EQ(moved.diagnostic->line, 4u);
}

// Gives each test a scratch project directory holding two.txt and the include part.j2, with the
// stack named dev.
class JinjaFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/jinja_preprocess_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ + "/two.txt") << "a: 1\nb: 2\n";
    std::ofstream(dir_ + "/part.j2") << "part: {{ zemlor_stack }}\n";
    context_.project_dir = dir_;
    context_.stack_name = "dev";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string dir_;
  JinjaContext context_;
};

TEST_F(JinjaFiles, ReadFileAndIncludes) {
  // The second line of two.txt also gets the two spaces of the line readFile sits on, and part.j2
  // renders with the same context.
  EXPECT_EQ(rendered(context_, "d:\n  {{ readFile('two.txt') }}\ni: {% include 'part.j2' %}"),
            "d:\n  a: 1\n  b: 2\ni: part: dev");
  PreprocessResult r = run(context_, "{{ readFile('../x') }}");
  ASSERT_TRUE(r.diagnostic);
  EXPECT_EQ(r.diagnostic->kind, JinjaDiagnosticKind::JinjaFilterError);
  EXPECT_TRUE(r.diagnostic->message.starts_with("readFile: failed to resolve '../x'"));
  r = run(context_, "{% include '/etc/hostname' %}");
  ASSERT_TRUE(r.diagnostic);
  EXPECT_EQ(r.diagnostic->message, "include refused [absolute]: /etc/hostname");
}

// Six threads each render ten times against one shared context, each render making 100 readFile
// calls; every last result must equal a single-threaded render.
TEST_F(JinjaFiles, ConcurrentRendersAgree) {
  const std::string source =
      "{% for i in range(50) %}{{ i }}: {{ readFile('two.txt') | length }} {{ readFile('two.txt') }}\n"
      "{% endfor %}";
  const std::string expected = rendered(context_, source);
  std::vector<std::string> results(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < 10; ++n) results[i] = rendered(context_, source);
    });
  for (auto& t : threads) t.join();
  for (const std::string& r : results) EXPECT_EQ(r, expected);
}

}  // namespace
}  // namespace zemlor::jinja
