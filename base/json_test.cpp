/*
 * Checks the strict reader and the writer of json.h together. Parsed text is written back
 * compactly and compared, and repeated keys in large objects are checked. The tests also cover
 * which numbers stay integers and a list of refused inputs, including embedded zero bytes and the
 * depth limit. Further checks cover the top-level option, the values that make the writer answer
 * "null", the key-order and indentation options, the typed key reads and their messages, and
 * whether writeJSONString output reads back as the same bytes.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace velto {
namespace {

TEST(JSON, RoundTrips) {
  struct Case {
    const char* text;
    const char* written;  // nullptr: the same as the text
  };
  // The written form differs where escapes are decoded to raw UTF-8 ("/" stays unescaped), white
  // space is dropped, or a repeated key keeps its first place and takes the last value. An integer
  // beyond int64 is written as a double: 18446744073709551615 becomes 1.8446744073709552e+19.
  const Case cases[] = {
      {R"({"b":1,"a":[true,false,null],"c":{}})", nullptr},
      {"[1,-2,9223372036854775807,-9223372036854775808]", nullptr},
      {"[1.5,-0.25,1.0,1e+100]", nullptr},
      {R"("text")", nullptr},
      {"null", nullptr},
      {"true", nullptr},
      {"[]", nullptr},
      {R"(["a\"b\\c\n\t","\u0001"])", nullptr},
      {R"("\u00e9\ud83d\ude00/")", "\"\xc3\xa9\xf0\x9f\x98\x80/\""},
      {"\"\xc3\xa9\"", nullptr},
      {R"( { "a" : [ 1 , 2 ] } )", R"({"a":[1,2]})"},
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {"18446744073709551615", "1.8446744073709552e+19"},
  };
  for (const auto& c : cases) {
    auto value = parseJSON(c.text);
    ASSERT_TRUE(value.ok()) << c.text << ": " << value.error();
    // The expected text is compared exactly, so this checks the parser and the compact writer at
    // once.
    EXPECT_EQ(JSONText(*value), c.written ? c.written : c.text) << c.text;
  }
}

TEST(JSON, RepeatedKeysInLargeObjects) {
  // Past a few keys the reader indexes them; a repeat must still keep its first place.
  std::string text = "{";
  std::string expected = "{";
  // Forty keys take the reader past its indexing point.
  for (int i = 0; i < 40; ++i) {
    std::string member = "\"k" + std::to_string(i) + "\":" + std::to_string(i);
    text += member + ",";
    // Only k3's value changes; the repeat at the end of the text adds no member, so "}" follows
    // member 39.
    expected += (i == 3 ? std::string("\"k3\":\"last\"") : member) + (i < 39 ? "," : "}");
  }
  text += "\"k3\":\"last\"}";
  auto value = parseJSON(text);
  ASSERT_TRUE(value.ok()) << value.error();
  // Still 40, not 41: the repeat replaced a value.
  EXPECT_EQ(value->asObject().size(), 40u);
  EXPECT_EQ(JSONText(*value), expected);
}

TEST(JSON, NumbersKeepTheirKind) {
  // 9223372036854775808 is one past INT64_MAX, so it becomes a double. -9223372036854775808 is
  // INT64_MIN and stays an integer, while one less does not.
  auto value = parseJSON("[7,7.0,-9223372036854775808,9223372036854775808,-9223372036854775809]");
  ASSERT_TRUE(value.ok());
  const auto& list = value->asArray();
  EXPECT_TRUE(list[0].isInt());
  EXPECT_TRUE(list[1].isDouble());
  EXPECT_TRUE(list[2].isInt());
  EXPECT_EQ(list[2].asInt(), INT64_MIN);
  EXPECT_TRUE(list[3].isDouble());
  EXPECT_TRUE(list[4].isDouble());
}

TEST(JSON, Refusals) {
  // One level past the limit; the exact limit is accepted at the end of this test.
  std::string deep(kJSONMaxDepth + 1, '[');
  deep += std::string(kJSONMaxDepth + 1, ']');
  const std::string cases[] = {
      "",
      "  ",
      "{",
      "[1,]",
      R"({"a":1,})",
      "// note\n1",
      "/* note */ 1",
      "01",
      "NaN",
      "Infinity",
      "1e400",
      "'a'",
      "{a:1}",
      "1 2",
      "[1] x",
      R"("\x")",
      "\"\xff\"",
      "\"\xc3\"",
      R"("\ud800")",
      "\"a\nb\"",
      std::string("1\0junk", 6),  // the parser would end the text at the zero byte
      std::string("[1]\0", 4),
      std::string("\"a\0b\"", 5),
      deep,
  };
  // The prefix keeps the message short for the deep case.
  for (const auto& text : cases) EXPECT_FALSE(parseJSON(text).ok()) << text.substr(0, 40);

  // Fragments are accepted by default, but the ObjectOrArray option refuses them with this fixed
  // message.
  for (const char* fragment : {"1", R"("s")", "null", "true"}) {
    EXPECT_TRUE(parseJSON(fragment).ok()) << fragment;
    auto refused = parseJSON(fragment, JSONTop::ObjectOrArray);
    ASSERT_FALSE(refused.ok()) << fragment;
    EXPECT_EQ(refused.error(), "the top level isn't an object or a list");
  }
  EXPECT_TRUE(parseJSON(" [] ", JSONTop::ObjectOrArray).ok());
  EXPECT_TRUE(parseJSON("{}", JSONTop::ObjectOrArray).ok());

  std::string deepest(kJSONMaxDepth, '[');
  deepest += std::string(kJSONMaxDepth, ']');
  EXPECT_TRUE(parseJSON(deepest).ok());
}

TEST(JSON, WhatCannotBeWrittenIsNull) {
  // Only the key is not UTF-8, which the writer must also refuse.
  Value::Object badKey;
  badKey.set("\xff", 1);
  const Value cases[] = {
      Value(NAN),
      Value(Value::Array{1, INFINITY}),
      Value(Value::Object{{"a", -INFINITY}}),
      Value("\xff"),
      Value(Value::Array{"ok", "\xc3"}),
      Value(badKey),
  };
  // One bad value anywhere, even nested, makes the whole answer "null" rather than partial text.
  for (const auto& value : cases) EXPECT_EQ(JSONText(value), "null");
}

TEST(JSON, WriteOptions) {
  // "b" comes before "a" in insertion order, so sorting visibly reorders both levels.
  Value value = Value::Object{{"b", 1}, {"a", Value::Object{{"d", Value::Array{1, 2}}, {"c", Value::Array{}}}}};
  EXPECT_EQ(JSONText(value), R"({"b":1,"a":{"d":[1,2],"c":[]}})");
  EXPECT_EQ(JSONText(value, {.sortedKeys = true}), R"({"a":{"c":[],"d":[1,2]},"b":1})");
  // An empty list stays "[]" even when pretty.
  EXPECT_EQ(JSONText(value, {.sortedKeys = false, .pretty = true}),
            "{\n  \"b\": 1,\n  \"a\": {\n    \"d\": [\n      1,\n      2\n    ],\n    \"c\": []\n  }\n}");
}

TEST(JSON, TypedReads) {
  // "di" is a double with a whole value, and "n" is null.
  auto parsed = parseJSON(R"({"s":"x","i":3,"d":2.5,"di":4.0,"b":true,"l":[1],"o":{"k":1},"n":null})");
  ASSERT_TRUE(parsed.ok());
  const Value& o = *parsed;

  EXPECT_EQ(readString(o, "s").value(), "x");
  EXPECT_EQ(readInt(o, "i").value(), 3);
  // readInt accepts a double with a whole value. A fractional one fails with "isn't an integer",
  // while a string fails with "isn't a number".
  EXPECT_EQ(readInt(o, "di").value(), 4);
  EXPECT_EQ(readNumber(o, "i").value(), 3.0);
  EXPECT_EQ(readNumber(o, "d").value(), 2.5);
  EXPECT_TRUE(readBool(o, "b").value());
  EXPECT_EQ(readArray(o, "l")->size(), 1u);
  EXPECT_TRUE(readObject(o, "o")->contains("k"));

  struct Refusal {
    std::string error;
    std::string expected;
  };
  const Refusal refusals[] = {
      {readString(o, "missing").error(), "'missing' is missing"},
      {readString(o, "i").error(), "'i' isn't a string"},
      {readString(o, "n").error(), "'n' isn't a string"},
      {readInt(o, "d").error(), "'d' isn't an integer"},
      {readInt(o, "s").error(), "'s' isn't a number"},
      {readNumber(o, "b").error(), "'b' isn't a number"},
      {readBool(o, "i").error(), "'i' isn't a Boolean"},
      {readArray(o, "o").error(), "'o' isn't a list"},
      {readObject(o, "l").error(), "'l' isn't an object"},
      {readString(Value(1), "a").error(), "'a' is missing"},
  };
  for (const auto& r : refusals) EXPECT_EQ(r.error, r.expected);
}

TEST(JSONWriter, HandWrittenStringsReadBackAsTheSameText) {
  // The length is passed so the embedded zero byte is kept.
  const std::string cases[] = {"", "plain", "a \"quoted\" \\ back", std::string("nul\0and\x1f\x7f", 10),
                               "\b\f\n\r\t", "caf\xc3\xa9 / \xf0\x9f\x98\x80"};
  for (const auto& text : cases) {
    std::string out;
    writeJSONString(text, out);
    // The default Fragment top level is needed because the output is a bare string.
    auto read = parseJSON(out);
    ASSERT_TRUE(read.ok()) << out;
    EXPECT_EQ(read->asString(), text) << out;
  }
}

}  // namespace
}  // namespace velto
