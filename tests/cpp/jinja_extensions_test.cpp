#include "core/jinja/internal/extensions.h"

#include <gtest/gtest.h>

#include "tests/cpp/small_stack.h"

namespace zemlor::jinja {
namespace {

using template_engine::Value;
using template_engine::ValueMap;

TEST(JinjaExtensions, SerialisationStopsAtTheValueDepthLimit) {
  Value deep = Value::list({});
  for (uint32_t i = 0; i < template_engine::kMaxValueDepth + 5; ++i) deep = Value::list({deep});
  std::string out;
  SerialiseError error;
  EXPECT_FALSE(value_to_json(deep, -1, out, error));
  EXPECT_EQ(error.message, "value nested too deeply");
  out.clear();
  EXPECT_FALSE(value_to_yaml(deep, out, error));

  Value shallow = Value::list({Value::list({Value::integer(1)})});
  out.clear();
  EXPECT_TRUE(value_to_json(shallow, -1, out, error));
  EXPECT_EQ(out, "[[1]]");
}

// A value within the depth bound may nest deeper than a small thread's
// stack can follow (a Python thread may have 32 KiB): it is refused as too
// deep there.
TEST(JinjaExtensions, SerialisationStopsWhereASmallStackEnds) {
  Value deep = Value::list({});
  for (uint32_t i = 0; i + 1 < template_engine::kMaxValueDepth; ++i) deep = Value::list({deep});
  test::run_with_stack(32 << 10, [&] {
    std::string out;
    SerialiseError json_error;
    EXPECT_FALSE(value_to_json(deep, 2, out, json_error));
    EXPECT_EQ(json_error.message, "value nested too deeply");
    out.clear();
    SerialiseError yaml_error;
    EXPECT_FALSE(value_to_yaml(deep, out, yaml_error));
    EXPECT_EQ(yaml_error.message, "value nested too deeply");
  });
}

TEST(JinjaExtensions, PrimitiveKeysKeepTheirForms) {
  ValueMap map;
  map.insert(Value::integer(1), Value::string("one"));
  map.insert(Value::boolean(true), Value::none());
  map.insert(Value::string("s"), Value::number(2.5));
  Value v = Value::map(std::move(map));
  std::string json;
  SerialiseError error;
  ASSERT_TRUE(value_to_json(v, -1, json, error));
  EXPECT_EQ(json, "{\"1\":\"one\",\"true\":null,\"s\":2.5}");
  std::string yaml;
  ASSERT_TRUE(value_to_yaml(v, yaml, error));
  EXPECT_EQ(yaml, "1: one\ntrue: null\ns: 2.5\n");

  SerialiseError undefined;
  EXPECT_FALSE(value_to_json(Value::list({Value::undefined()}), -1, json, undefined));
  EXPECT_TRUE(undefined.undefined);
}

// The filters render through an environment of this system's extensions.
std::string render(const std::string& source) {
  template_engine::Environment env;
  register_custom_filters(env);
  template_engine::Result<template_engine::Template> t = env.compile(source, "t.yaml");
  EXPECT_TRUE(t) << source;
  if (!t) return "";
  template_engine::Result<std::string> out = t.value().render(Value());
  return out ? out.value() : "error: " + std::string(out.error().message());
}

// Widths are used as given (beyond the million columns they were once cut
// to); what a width would make is held to the bound on texts before it is
// written, so a text that needs no indentation is the same at any width.
TEST(JinjaExtensions, WidthsAreTakenAsGiven) {
  EXPECT_EQ(render("{{ ('a\nb'|indent(2000000))|length }}"), "2000003");
  EXPECT_EQ(render("{{ ([1]|tojson(2000000))|length }}|{{ ({'k': 1}|tojson(indent=2000000))|length }}"),
            "2000005|2000010");
  EXPECT_EQ(render("{{ 'a'|indent(1000000000000) }}|{{ 7|tojson(1000000000000) }}|{{ []|tojson(1000000000000) }}"),
            "a|7|[]");
  for (const char* source : {"{{ 'a\nb'|indent(1000000000000) }}", "{{ [1]|tojson(1000000000000) }}"})
    EXPECT_EQ(render(source), "error: call result is too large") << source;
}

TEST(JinjaExtensions, SerialisedTextsAreRefusedBeforeTheyOutgrowTheBound) {
  // 300 references to one megabyte, and a text of many lines that YAML
  // writes as a literal block indented for its depth.
  EXPECT_EQ(render("{% set s = 'x' * 1000000 %}{{ ([s] * 300)|to_json }}"), "error: call result is too large");
  std::string nested = "{% set ns = namespace(v='a\n' * 1000000) %}{% for i in range(200) %}"
                       "{% set ns.v = {'k': ns.v} %}{% endfor %}{{ ns.v|to_yaml }}";
  EXPECT_EQ(render(nested), "error: call result is too large");

  // An indentation that could not fit is refused before a byte of it is
  // written.
  std::string out;
  SerialiseError error;
  EXPECT_FALSE(value_to_json(Value::list({Value::integer(1)}), template_engine::kMaxTextBytes, out, error));
  EXPECT_TRUE(error.too_large);
  EXPECT_EQ(out, "[");
}

}  // namespace
}  // namespace zemlor::jinja
