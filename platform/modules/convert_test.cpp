/*
 * Tests the Convert templates through a small enumeration and a record, Options, that lists its
 * fields. One table checks acceptance and refusal for each supported type by parsing JSON text and
 * calling Convert<T>::from. Other tests check integer truncation, record defaults, failure
 * messages naming the bad field, and the plain values written back.
 */
#include "platform/modules/convert.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace modules {
namespace {

enum class Kind { browser, small };

// focus and title default to values other than false and empty, so the tests can tell that a key
// left out or set to null kept its default.
struct Options {
  std::optional<Rect> frame;
  bool focus = true;
  std::string title = "untitled";
  Kind kind = Kind::browser;
  std::vector<std::string> tags;

  // Each call reads or writes one field, depending on how the RecordFields was built; the written
  // dictionary in ResultsGoBackAsPlainValues lists its keys in this order.
  static void fields(RecordFields<Options>& f) {
    f("frame", &Options::frame);
    f("focus", &Options::focus);
    f("title", &Options::title);
    f("kind", &Options::kind);
    f("tags", &Options::tags);
  }
};

}  // namespace

// Declared in modules itself, where EnumCases lives, rather than in the anonymous namespace. Names
// must match exactly, so "Small" is refused.
template <>
struct EnumCases<Kind> {
  static auto cases() { return std::array{std::pair{Kind::browser, "browser"}, std::pair{Kind::small, "small"}}; }
};

namespace {

// A parse failure is reported and yields null, so the case under test still runs and fails on its
// own expectation.
Value json(std::string_view text) {
  auto parsed = velto::parseJSON(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? *parsed : Value();
}

// Only the accept-or-refuse result matters here; the message and the converted value are dropped.
template <typename T>
bool converts(std::string_view text) {
  T out{};
  std::string why;
  return Convert<T>::from(json(text), out, why);
}

TEST(ConvertTest, AcceptsAndRefusesByDeclaredType) {
  struct Case {
    const char* type;
    const char* value;
    bool ok;
    bool result;
  };
  // Each row runs its conversion while the table is built, and the loop only compares. The edge
  // rows cover several limits: 1e300 exceeds int64_t, 4294967296 exceeds int32_t, and -1 can't be
  // unsigned. Null isn't a string, though it is an absent optional.
  const Case cases[] = {
      {"string", R"("a")", true, converts<std::string>(R"("a")")},
      {"string", "3", false, converts<std::string>("3")},
      {"string", "null", false, converts<std::string>("null")},
      {"double", "2.5", true, converts<double>("2.5")},
      {"double", "2", true, converts<double>("2")},
      {"double", R"("2")", false, converts<double>(R"("2")")},
      {"bool", "true", true, converts<bool>("true")},
      {"bool", "1", false, converts<bool>("1")},
      {"int", "1e300", false, converts<int64_t>("1e300")},
      {"int32", "4294967296", false, converts<int32_t>("4294967296")},
      {"uint", "-1", false, converts<unsigned>("-1")},
      {"optional", "null", true, converts<std::optional<std::string>>("null")},
      {"optional", "3", false, converts<std::optional<std::string>>("3")},
      {"list", R"(["a","b"])", true, converts<std::vector<std::string>>(R"(["a","b"])")},
      {"list", R"(["a",1])", false, converts<std::vector<std::string>>(R"(["a",1])")},
      {"dictionary", R"({"a":[1,{"b":null}]})", true, converts<Value::Object>(R"({"a":[1,{"b":null}]})")},
      {"dictionary", "[]", false, converts<Value::Object>("[]")},
      {"dictionary of", R"({"a":1,"b":2})", true, converts<std::map<std::string, int>>(R"({"a":1,"b":2})")},
      {"dictionary of", R"({"a":1,"b":"x"})", false, converts<std::map<std::string, int>>(R"({"a":1,"b":"x"})")},
      {"point", "[1,2]", true, converts<Point>("[1,2]")},
      {"point", R"({"x":1,"y":2})", true, converts<Point>(R"({"x":1,"y":2})")},
      {"point", "[1,2,3]", false, converts<Point>("[1,2,3]")},
      {"size", R"({"width":1})", false, converts<Size>(R"({"width":1})")},
      {"rect", "[1,2,3,4]", true, converts<Rect>("[1,2,3,4]")},
      {"rect", "[1,2,3]", false, converts<Rect>("[1,2,3]")},
      {"rect", R"({"x":1,"y":2,"width":3,"height":4})", true,
       converts<Rect>(R"({"x":1,"y":2,"width":3,"height":4})")},
      {"enum", R"("small")", true, converts<Kind>(R"("small")")},
      {"enum", R"("Small")", false, converts<Kind>(R"("Small")")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.ok) << c.type << " from " << c.value;
}

TEST(ConvertTest, IntegersAreTakenAsWholeNumbers) {
  // A double is truncated toward zero rather than rounded or refused, so 2.9 gives 2 and -2.9
  // gives -2.
  EXPECT_EQ(fromValue<int64_t>(Value(2.0)), 2);
  EXPECT_EQ(fromValue<int64_t>(Value(2.9)), 2);
  EXPECT_EQ(fromValue<int64_t>(Value(-2.9)), -2);
  EXPECT_EQ(fromValue<int>(Value(7)), 7);
}

TEST(ConvertTest, RecordKeepsDefaultsForKeysLeftOutAndNamesABadField) {
  auto empty = fromValue<Options>(json("{}"));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->frame);
  EXPECT_TRUE(empty->focus);
  EXPECT_EQ(empty->title, "untitled");

  // "title": null keeps "untitled" instead of failing as a non-string, because a null key is
  // skipped like a missing one.
  auto some = fromValue<Options>(json(R"({"frame":[1,2,3,4],"focus":false,"kind":"small","title":null})"));
  ASSERT_TRUE(some);
  EXPECT_EQ(some->frame, (Rect{1, 2, 3, 4}));
  EXPECT_FALSE(some->focus);
  EXPECT_EQ(some->kind, Kind::small);
  EXPECT_EQ(some->title, "untitled");

  std::string why;
  // The failing field's name must appear in the message, both for a bad enumeration name and for a
  // bad list element.
  EXPECT_FALSE(fromValue<Options>(json(R"({"kind":"huge"})"), &why));
  EXPECT_NE(why.find("'kind'"), std::string::npos) << why;
  EXPECT_FALSE(fromValue<Options>(json(R"({"tags":["a",2]})"), &why));
  EXPECT_NE(why.find("'tags'"), std::string::npos) << why;
}

TEST(ConvertTest, ResultsGoBackAsPlainValues) {
  Options o;
  o.frame = Rect{1, 2, 3, 4};
  o.kind = Kind::small;
  // Rect fields go back as doubles, hence 1.0, and the empty tags list still appears as [].
  EXPECT_EQ(velto::JSONText(toValue(o)),
            R"({"frame":{"x":1.0,"y":2.0,"width":3.0,"height":4.0},"focus":true,"title":"untitled","kind":"small","tags":[]})");
  // An empty optional writes null, and 1 << 40 checks that integers wider than 32 bits go back
  // intact.
  EXPECT_TRUE(toValue(std::optional<int>()).isNull());
  EXPECT_EQ(toValue(std::vector<int>{1, 2}), Value::array({1, 2}));
  EXPECT_EQ(toValue(int64_t{1} << 40).asInt(), int64_t{1} << 40);
}

}  // namespace
}  // namespace modules
