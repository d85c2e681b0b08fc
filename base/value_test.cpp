/*
 * Checks that objects keep insertion order through set, subscript and erase, that subscripts build
 * and read nested objects, that equality compares numbers by value and objects without order, and
 * that copies are deep and moves leave null.
 */
#include "base/value.h"

#include <gtest/gtest.h>

#include <string>

namespace velto {
namespace {

// Concatenates the keys in iteration order, so the expected strings read as the order itself.
std::string keys(const Value::Object& o) {
  std::string out;
  for (const auto& [key, value] : o) out += key;
  return out;
}

TEST(Value, ObjectsKeepInsertionOrder) {
  Value::Object o{{"z", 1}, {"a", 2}, {"m", 3}};
  EXPECT_EQ(keys(o), "zam");
  o.set("a", 20);  // an existing key keeps its place
  o.set("b", 4);
  o["c"] = 5;
  EXPECT_EQ(keys(o), "zambc");
  EXPECT_EQ(o.find("a")->asInt(), 20);
  EXPECT_TRUE(o.erase("m"));
  EXPECT_FALSE(o.erase("m"));
  EXPECT_EQ(keys(o), "zabc");
  // Repeated keys in the initializer list keep the first place and the last value.
  Value::Object duplicates{{"k", 1}, {"j", 2}, {"k", 3}};
  EXPECT_EQ(keys(duplicates), "kj");
  EXPECT_EQ(duplicates.find("k")->asInt(), 3);
}

TEST(Value, SubscriptsAndLookups) {
  Value v;
  v["a"]["b"] = "deep";  // nulls become objects on the way
  EXPECT_TRUE(v.isObject());
  EXPECT_EQ(v["a"]["b"].asString(), "deep");
  const Value& c = v;
  EXPECT_TRUE(c["missing"].isNull());
  // c["a"]["b"] is a string, so subscripting it yields null.
  EXPECT_TRUE(c["a"]["b"]["x"].isNull());  // a non-object gives null
  EXPECT_EQ(c.find("missing"), nullptr);
  EXPECT_EQ(Value(3).find("a"), nullptr);
}

TEST(Value, Equality) {
  struct Case {
    Value a, b;
    bool equal;
  };
  const Case cases[] = {
      {Value(1), Value(1.0), true},
      {Value(1), Value(1.5), false},
      {Value(9007199254740993LL), Value(9007199254740992.0), false},  // not rounded to a double
      {Value(true), Value(1), false},
      {Value(), Value(nullptr), true},
      {Value("a"), Value(std::string("a")), true},
      {Value(Value::Object{{"a", 1}, {"b", 2}}), Value(Value::Object{{"b", 2}, {"a", 1}}), true},
      {Value(Value::Object{{"a", 1}}), Value(Value::Object{{"a", 1}, {"b", 2}}), false},
      {Value(Value::Array{1, 2}), Value(Value::Array{2, 1}), false},
      {Value(Value::Array{}), Value(Value::Object{}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a == c.b, c.equal);
}

TEST(Value, CopiesAreDeepAndMovesLeaveNull) {
  Value original = Value::Object{{"list", Value::Array{1, 2}}};
  Value copy = original;
  copy["list"].asArray().push_back(3);
  EXPECT_EQ(original["list"].asArray().size(), 2u);
  EXPECT_EQ(copy["list"].asArray().size(), 3u);

  Value moved = std::move(copy);
  EXPECT_TRUE(copy.isNull());
  EXPECT_EQ(moved["list"].asArray().size(), 3u);

  // Assigning a value its own child, by copy and by move.
  Value tree = Value::Object{{"child", Value::Object{{"leaf", "x"}}}};
  // Copy-assigns a value its own child, then below move-assigns it its grandchild; both must
  // survive their holder being replaced.
  tree = tree["child"];
  EXPECT_EQ(tree["leaf"].asString(), "x");
  tree = std::move(tree["leaf"]);
  EXPECT_EQ(tree.asString(), "x");
}

TEST(Value, NumberAccessors) {
  EXPECT_EQ(Value(4.0).asInt(), 4);
  EXPECT_EQ(Value(3).asDouble(), 3.0);
  // The literal has an unsigned type of at least 64 bits, so 2^34 reaches a 64-bit constructor and
  // keeps its value.
  EXPECT_EQ(Value(4294967296u * 4).asInt(), 17179869184);
  EXPECT_TRUE(Value(2.5).isNumber());
}

}  // namespace
}  // namespace velto
