// The schema queries of one resource type: the record a token finds, the
// completion rows in their order, and the errors of a schema that cannot be
// loaded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/schema/query.h"
#include "project_test_support.h"

namespace zemlor::schema {
namespace {

using project::test::ProjectDir;

// Positional form: the package is [name, version, resources, functions] and each property is
// [type, secret, constant, required]. The Widget's input property types give az and zone the
// required flag, arn the secret flag and namespace an array of Integer. Its required-inputs list
// names zone alone.
constexpr std::string_view kSchema = R"({"packages": {"pkg": ["pkg", "1", {
  "pkg:index/widget:Widget": [[], [], [], [], [], ["pkg:index:OldWidget"], {}, true, ["zone"],
    {"name": ["String", false, null, false], "zone": ["String", false, null, true],
     "arn": ["String", true, null, false], "namespace": [{"Array": "Integer"}, false, null, false],
     "az": ["Integer", false, null, true]}],
  "pkg:index/bare:Bare": [[], [], [], [], [], [], {}, false, [], {}]}, {}]}})";

// Keeps the answer's row order, which is what the tests compare.
std::vector<std::string> names(const CompletionAnswer& answer) {
  std::vector<std::string> out;
  for (const PropertyCompletion& row : answer.rows) out.emplace_back(row.name);
  return out;
}

TEST(SchemaQuery, CompletionsRequiredFirstThenByNameBytes) {
  ProjectDir dir;
  dir.write("schema.json", kSchema);
  base::Outcome<CompletionAnswer> answer = complete_properties(dir.file("schema.json"), "pkg:Widget");
  ASSERT_TRUE(answer.ok()) << answer.error;
  // Required rows come first, az before zone by bytes, then the rest by bytes: arn, name,
  // namespace. az sorts with the required rows through its own flag, though only zone is in the
  // required-inputs list.
  EXPECT_EQ(names(*answer.value), (std::vector<std::string>{"az", "zone", "arn", "name", "namespace"}));
  EXPECT_TRUE(answer.value->rows[2].property->secret);
  // namespace is an array of Integer, yet its display name shows only the outer kind.
  EXPECT_EQ(display_name(answer.value->rows[4].property->type_), "array");
  // An alias finds the type too; a type without input property types, or
  // none at all, gives no rows.
  EXPECT_EQ(names(*complete_properties(dir.file("schema.json"), "pkg:OldWidget").value).size(), 5u);
  EXPECT_TRUE(complete_properties(dir.file("schema.json"), "pkg:Bare").value->rows.empty());
  // An unknown token is still a successful answer, only with no rows.
  EXPECT_TRUE(complete_properties(dir.file("schema.json"), "other:Widget").value->rows.empty());
}

TEST(SchemaQuery, DescribeFindsTheRecordOrNone) {
  ProjectDir dir;
  dir.write("schema.json", kSchema);
  base::Outcome<ResourceTypeAnswer> widget = describe_resource_type(dir.file("schema.json"), "pkg:Widget");
  ASSERT_TRUE(widget.ok()) << widget.error;
  ASSERT_NE(widget.value->record, nullptr);
  EXPECT_TRUE(widget.value->record->is_component);
  // The answer carries its own store and its record points into it, so the pointer equals a direct
  // lookup of the full key there.
  EXPECT_EQ(widget.value->record, find_resource_type(widget.value->store, "pkg:index/widget:Widget"));
  EXPECT_EQ(describe_resource_type(dir.file("schema.json"), "pkg:Gadget").value->record, nullptr);
}

TEST(SchemaQuery, AnUnloadableSchemaIsAnError) {
  ProjectDir dir;
  dir.write("empty.json", "{}");
  // A read failure gives the system's text as the error, the same field a decoding failure uses.
  EXPECT_EQ(describe_resource_type(dir.file("absent.json"), "pkg:Widget").error,
            "No such file or directory (os error 2)");
  EXPECT_EQ(complete_properties(dir.file("empty.json"), "pkg:Widget").error,
            "missing field `packages` at line 1 column 2");
}

}  // namespace
}  // namespace zemlor::schema
