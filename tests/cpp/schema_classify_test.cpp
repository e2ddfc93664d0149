// Classification: the rule order over message words, and the names pulled
// out of the messages of every producer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/schema/classify.h"

namespace zemlor::schema {
namespace {

using C = DiagnosticCategory;
using Texts = std::vector<std::string>;

// One expected classification. The extracted fields default to std::nullopt, and cycle_path stays
// std::nullopt for messages that are not circular dependencies, while a circular one without a
// colon gives an empty list.
struct Case {
  std::string message;
  C category;
  std::optional<std::string> bad_ref = std::nullopt;
  std::optional<std::string> best_match = std::nullopt;
  std::optional<Texts> cycle_path = std::nullopt;
};

// bad_ref is the first non-empty single-quoted name, running to the message's end when unclosed,
// so "'' then 'x is not defined" gives "x is not defined". Double quotes and unquoted names give
// none, and a capitalised "Did you mean" gives no best_match.
TEST(SchemaClassify, RulesAndExtractions) {
  // Rule order shows in the outcomes: "required" alone is Unknown while "a required field is
  // missing" is MissingRequired, and "template" anywhere in the message, even inside a resource
  // name, wins over unknown property.
  const Case cases[] = {
      {"circular dependency: a (Zemlor.yaml) -> b -> a (Zemlor.yaml)", C::CircularDep, {}, {},
       Texts{"a", "b", "a"}},
      // A shortened path and the count of the cycles left out.
      {"circular dependency: a -> b -> ... (7 more) -> y -> a (12 more cycles)", C::CircularDep, {}, {},
       Texts{"a", "b", "...", "y", "a"}},
      {"circular dependency: a (Zemlor.yaml) -> a (Zemlor.yaml) (1 more cycle)", C::CircularDep, {}, {},
       Texts{"a", "a"}},
      {"Circular Dependency detected", C::CircularDep, {}, {}, Texts{}},
      {"circular dependency: ", C::CircularDep, {}, {}, Texts{""}},
      {"resource or variable 'x' referenced by variable 'v' is not defined; did you mean 'y'? (defined in "
       "Zemlor.yaml)",
       C::InvalidReference, "x", "y"},
      {"x is not defined", C::InvalidReference},
      {"'x' is not defined; Did you mean 'y'?", C::InvalidReference, "x"},
      {"'' then 'x is not defined", C::InvalidReference, "x is not defined"},
      {"'v' is not defined; did you mean ''", C::InvalidReference, "v", ""},
      {"duplicate node name \"a\": already defined as config", C::DuplicateName},
      {"resource 'db' defined in both Zemlor.yaml and Zemlor.b.yaml", C::DuplicateName, "db"},
      {"\"zemlor\" is a reserved name", C::ReservedName},
      {"value missing at runtime", C::MissingField},
      {"a required field is missing", C::MissingRequired},
      {"required", C::Unknown},
      {"Expected a TYPE", C::TypeMismatch},
      {"type mismatch for property 'size' on resource 'w' | expected integer", C::TypeMismatch},
      {"template error: boom", C::JinjaError},
      {"Jinja preprocessing failed for Zemlor.yaml: x", C::JinjaError},
      {"bad indentation", C::SyntaxError},
      {"mapping values are not allowed", C::SyntaxError},
      {"config key is missing", C::MissingConfig},
      {"undeclared config 'a'", C::MissingConfig},
      {"unknown property 'nmae' on resource 'w'", C::UnknownProperty},
      {"did you mean 'b'? said the note", C::UnknownProperty, {}, "b"},
      // The whole message counts: a resource name with "template" in it.
      {"unknown property 'x' on resource 'template1'", C::JinjaError},
      {"missing required property 'name' on resource 'w'", C::MissingRequired},
      {"invoke 'pkg:f' missing required arguments", C::MissingRequired},
      {"unknown argument 'a' for invoke 'pkg:f'", C::Unknown},
      {"unknown return property 'r' for invoke 'pkg:f'", C::Unknown},
      {"something else", C::Unknown},
  };
  diag::Diagnostics input;
  // Every input carries the same detail, itself shaped like a suggestion. Since no case extracts
  // 'detail', extraction reads only the message.
  for (const Case& c : cases) input.push_back(diag::Diagnostic::warning(c.message, "did you mean 'detail'?"));
  std::vector<ClassifiedDiagnostic> out = classify_diagnostics(input);
  ASSERT_EQ(out.size(), std::size(cases));
  for (size_t i = 0; i < out.size(); ++i) {
    const Case& c = cases[i];
    const ClassifiedDiagnostic& d = out[i];
    // Comparing the keys rather than the enum values prints readable names on failure.
    EXPECT_EQ(category_key(d.category), category_key(c.category)) << c.message;
    EXPECT_EQ(d.message, c.message);
    EXPECT_EQ(d.detail, "did you mean 'detail'?");  // kept, never read
    EXPECT_EQ(d.bad_ref, c.bad_ref) << c.message;
    EXPECT_EQ(d.best_match, c.best_match) << c.message;
    // suggestions holds exactly the best match when there is one and is empty otherwise.
    EXPECT_EQ(d.suggestions, c.best_match ? Texts{*c.best_match} : Texts{}) << c.message;
    EXPECT_EQ(d.cycle_path, c.cycle_path) << c.message;
  }
  EXPECT_TRUE(classify_diagnostics({}).empty());
}

TEST(SchemaClassify, ExtractionsOnTheirOwn) {
  EXPECT_EQ(first_quoted_name("no quotes"), std::nullopt);
  // Empty quotes are skipped and a lone trailing quote names nothing, while an unclosed quote with
  // text after it runs to the end: "end 'cut" gives "cut".
  EXPECT_EQ(first_quoted_name("'' ''"), std::nullopt);
  EXPECT_EQ(first_quoted_name("end '"), std::nullopt);
  EXPECT_EQ(first_quoted_name("end 'cut"), "cut");
  // A did-you-mean target needs its closing quote.
  EXPECT_EQ(did_you_mean_target("did you mean 'open"), std::nullopt);
  // Paths are split on "->" after the colon, trimmed, and stripped of parenthesised notes, so "b
  // (f) (g)" becomes "b"; a message without a colon gives an empty path.
  EXPECT_EQ(cycle_path_of("cycle:  a ->  b (f) (g)  -> c "), (Texts{"a", "b", "c"}));
  EXPECT_EQ(cycle_path_of("no colon -> here"), Texts{});
}

TEST(SchemaClassify, CategoryKeysInOrder) {
  const char* keys[] = {"missing_field",   "type_mismatch",  "syntax_error",  "jinja_error",
                        "missing_config",  "invalid_reference", "circular_dep", "invalid_resource",
                        "duplicate_name",  "reserved_name",  "unknown_property", "missing_required",
                        "unknown"};
  // The keys follow the enum's values from 0, so the cast index i names the i-th category.
  for (size_t i = 0; i < std::size(keys); ++i)
    EXPECT_EQ(category_key(static_cast<C>(i)), keys[i]);
}

}  // namespace
}  // namespace zemlor::schema
