#include "base/json5.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/json.h"

namespace velto {
namespace {

// The JSON5 rules, case by case: what a hand-written manifest may hold and what stays a
// parse failure.
TEST(JSON5, AcceptsTheJSON5Grammar) {
  struct Case {
    const char* text;
    Value expected;  // the value of "a"
  };
  const Case cases[] = {
      {"{a: '\\x41\\x7e'}", Value("A~")},
      {"{a: '\\xe9'}", Value("\xC3\xA9")},
      {"{a: 'one\\\ntwo'}", Value("onetwo")},
      {"{a: 'one\\\r\ntwo'}", Value("onetwo")},
      {"{a: 'one\\\rtwo'}", Value("onetwo")},
      {"{a: 'one\\\xE2\x80\xA8two'}", Value("onetwo")},
      {"{a: 'raw \xE2\x80\xA9 separator'}", Value("raw \xE2\x80\xA9 separator")},
      {"{a: '\\0'}", Value(std::string(1, '\0'))},
      {"{a: \"\\uD800\\u0041\"}", Value("\xEF\xBF\xBD" "A")},
      {"{a: \"\\uD83D\\uDE00\"}", Value("\xF0\x9F\x98\x80")},
      {"{a: 0x1F}", Value(31)},
      {"{a: -0x10}", Value(-16)},
      {"{a: 0x10000000000000000}", Value(18446744073709551616.0)},
      {"{a: +1}", Value(1)},
      {"{a: .5}", Value(0.5)},
      {"{a: 5.}", Value(5.0)},
      {"{a: 0}", Value(0)},
      {"{a: 0.25}", Value(0.25)},
      {"{a: 0e3}", Value(0.0)},
      {"{\xC2\xA0" "a\xC2\xA0:\xE2\x80\xA8" "1\xE3\x80\x80}", Value(1)},
      {"{a: 1 // a comment ended by a carriage return\r, b: 2}", Value(1)},
      {"{$a_1: 2, a: 3}", Value(3)},
      {"{'a': 'it\"s'}", Value("it\"s")},
  };
  for (const auto& c : cases) {
    auto parsed = parseJSON5(c.text);
    ASSERT_TRUE(parsed && parsed->isObject()) << c.text;
    EXPECT_EQ((*parsed)["a"], c.expected) << c.text;
  }

  for (const char* special : {"{a: Infinity}", "{a: +Infinity}", "{a: -Infinity}", "{a: NaN}", "{a: -NaN}"}) {
    auto parsed = parseJSON5(special);
    ASSERT_TRUE(parsed) << special;
    ASSERT_TRUE((*parsed)["a"].isDouble()) << special;
    EXPECT_FALSE(std::isfinite((*parsed)["a"].asDouble())) << special;
  }
}

TEST(JSON5, RefusesWhatJSON5Refuses) {
  const char* refused[] = {
      "{a: 'line\nbreak'}",       // a string can't run over a line
      "{a: 'line\rbreak'}",
      "{a: '\\1'}",               // no octal escapes
      "{a: '\\01'}",
      "{a: '\\xZ1'}",
      "{1a: 2}",                  // an identifier can't begin with a digit
      "{12: 2}",
      "{a: 07}",                  // no leading zeros
      "{a: -01}",
      "{a: 0x}",
      "{a: Infinityx}",
      "{a: -NaNa}",
      "{a: inf}",
      "{\"a\": \"\xFF\"}",        // not UTF-8
      "{\"a\": \"\xC0\xAF\"}",    // an overlong form
      "{\"a\": \"\xED\xA0\x80\"}",  // an encoded surrogate
      "{a: 1,,}",
      "{,}",
  };
  for (const char* text : refused) EXPECT_EQ(parseJSON5(text), std::nullopt) << text;
}

TEST(JSON5, ARepeatedKeyKeepsItsPlaceAndTakesTheLastValue) {
  // Past a few keys the reader indexes them; both ways must agree.
  for (int keys : {4, 40}) {
    std::string text = "{";
    for (int i = 0; i < keys; ++i) text += "k" + std::to_string(i) + ": " + std::to_string(i) + ",";
    text += "k1: 'again', k" + std::to_string(keys - 1) + ": 'last'}";
    auto parsed = parseJSON5(text);
    ASSERT_TRUE(parsed) << keys;
    const auto& object = parsed->asObject();
    ASSERT_EQ(object.size(), static_cast<size_t>(keys));
    EXPECT_EQ((object.begin() + 1)->first, "k1");
    EXPECT_EQ((object.begin() + 1)->second, Value("again"));
    EXPECT_EQ((object.end() - 1)->second, Value("last"));
    EXPECT_EQ((object.begin() + 2)->second, Value(2));
  }
}

TEST(JSON5, NestsNoDeeperThanTheStrictReader) {
  // Both readers must agree on what a manifest may hold, so inspecting and installing an
  // extension never disagree about the same file.
  for (const char* open : {"[", "{a:"}) {
    for (size_t depth : {kJSONMaxDepth, kJSONMaxDepth + 1}) {
      std::string text;
      for (size_t i = 0; i < depth; ++i) text += open;
      text += "1";
      for (size_t i = 0; i < depth; ++i) text += open[0] == '[' ? "]" : "}";
      bool accepted = depth <= kJSONMaxDepth;
      EXPECT_EQ(parseJSON5(text).has_value(), accepted) << open << depth;
      if (open[0] == '[') {
        EXPECT_EQ(parseJSON(text).ok(), accepted) << depth;
      }
    }
  }
}

}  // namespace
}  // namespace velto
