// Structural keys lower-case as the full Unicode mapping does, on the ASCII
// fast path and off it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ast/keys.h"
#include "core/unicode/case.h"

namespace zemlor::ast {
namespace {

TEST(LoweredKey, LowersAsTheUnicodeMapping) {
  std::vector<std::string> keys = {"", "a", "dependsOn", "IGNORECHANGES", "fn::Join",
                                   std::string(32, 'Q'), std::string(33, 'Q'),
                                   "\xE2\x84\xAA" "ey",  // KELVIN SIGN lowers to 'k'
                                   "\xC4\xB0" "d",       // capital I with dot above
                                   "caf\xC3\x89"};
  // Every ASCII byte, at every place of keys up to the inline length.
  for (int c = 1; c < 0x80; ++c) {
    for (size_t at : {size_t(0), size_t(7), size_t(8), size_t(15), size_t(31)}) {
      std::string key(32, 'x');
      key[at] = char(c);
      keys.push_back(key.substr(0, at + 1));
      keys.push_back(key);
    }
  }
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    const LoweredKey lowered(key);
    EXPECT_EQ(lowered.text(), unicode::to_lower(key));
    EXPECT_TRUE(lowered == unicode::to_lower(key));
  }
  EXPECT_TRUE(LoweredKey("\xE2\x84\xAA" "ey") == "key");
  EXPECT_FALSE(LoweredKey("Types") == "type");
}

}  // namespace
}  // namespace zemlor::ast
