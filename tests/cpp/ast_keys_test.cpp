// Structural keys lower-case as the full Unicode mapping does, on the ASCII
// fast path and off it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ast/internal/keys.h"
#include "core/unicode/case.h"

namespace zemlor::ast {
namespace {

TEST(LoweredKey, LowersAsTheUnicodeMapping) {
  std::vector<std::string> keys = {"", "a", "dependsOn", "IGNORECHANGES", "fn::Join",
                                   std::string(32, 'Q'), std::string(33, 'Q'),
                                   "\xE2\x84\xAA" "ey",  // KELVIN SIGN lowers to 'k'
                                   "\xC4\xB0" "d",       // capital I with dot above
                                   "caf\xC3\x89"};
  // Every ASCII byte, at every place of keys of every length up to the
  // inline one (short keys are read a word or two at a time, longer ones
  // word by word), and a character outside ASCII at every place of them.
  for (size_t length = 1; length <= 32; ++length) {
    for (size_t at = 0; at < length; ++at) {
      for (int c = 1; c < 0x80; ++c) {
        std::string key(length, 'X');
        key[at] = char(c);
        keys.push_back(key);
      }
      keys.push_back(std::string(at, 'Y') + "\xC3\x89" + std::string(length - at, 'Y'));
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
