/*
 * Checks that encoding accepts only units up to U+00FF, and that decoding accepts missing padding
 * and white space but refuses a stray "=", a lone digit and characters outside base64.
 */
#include "plugin-host/plugin_base64.h"

#include <gtest/gtest.h>

namespace velto::pluginhost {
namespace {

TEST(PluginBase64, EncodesLatin1AndRefusesWiderCharacters) {
  EXPECT_EQ(PluginBase64::encode(u"hello"), u"aGVsbG8=");
  EXPECT_EQ(PluginBase64::encode(u""), u"");
  // U+00E9 and U+00FF are the bytes E9 FF; their 16 bits split into 58, 31 and 60 with two zero
  // bits added, giving "6f8" and one pad.
  EXPECT_EQ(PluginBase64::encode(u"\u00e9\u00ff"), u"6f8=");
  EXPECT_FALSE(PluginBase64::encode(u"\u20ac").has_value());
  EXPECT_FALSE(PluginBase64::encode(u"a\u0100").has_value());
}

TEST(PluginBase64, DecodesForgivingly) {
  struct Case {
    std::u16string input;
    std::optional<std::u16string> expected;
  };
  const Case cases[] = {
      {u"YQ", u"a"},
      {u"YQ==", u"a"},
      {u"YQ=", std::nullopt},  // padding that doesn't make a multiple of 4
      {u"Y", std::nullopt},
      {u"YW=J", std::nullopt},  // "=" in the middle
      {u" aGVs\tbG8=\r\n", u"hello"},
      {u"aGVsbG8\f", u"hello"},
      {u"YWJj", u"abc"},
      {u"YR==", u"a"},  // bits past the last whole byte are dropped
      {u"6f8=", u"\u00e9\u00ff"},
      {u"", u""},
      {u"YQ*=", std::nullopt},
      {u"YQ\u00e9=", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PluginBase64::decode(c.input), c.expected) << std::string(c.input.begin(), c.input.end());
  }
}

}  // namespace
}  // namespace velto::pluginhost
