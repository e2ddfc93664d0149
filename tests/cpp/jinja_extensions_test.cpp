#include "core/jinja/extensions.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zemlor::jinja
