/*
 * Checks Color::parse against a table of accepted forms, with their expected components, and
 * refused forms. It then checks that a colour packed by Convert<Color>::to parses back to the same
 * packed value, and that a value of the wrong kind gets a message naming its kind.
 */
#include "platform/modules/color.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace modules {
namespace {

using velto::Value;

TEST(ColorTest, TheUIsColourFormsConvertAndEverythingElseIsRefused) {
  struct Case {
    Value value;
    std::optional<Color> color;
  };
  // The number 0 is four zero bytes, so it is transparent black; -1, 2^32 and 1.5 fall outside
  // whole 32-bit numbers.
  const Case cases[] = {
      {Value(static_cast<int64_t>(0xff336699)), Color{0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0, 1}},
      {Value(0), Color{0, 0, 0, 0}},
      {"#f00", Color{1, 0, 0, 1}},
      {"#f008", Color{1, 0, 0, 0x88 / 255.0}},
      {"#00FF00", Color{0, 1, 0, 1}},
      {"#0000ff80", Color{0, 0, 1, 0x80 / 255.0}},
      {" rgb(255, 0, 51) ", Color{1, 0, 0.2, 1}},
      {"rgba(0,0,0,0.5)", Color{0, 0, 0, 0.5}},
      {"Transparent", Color{0, 0, 0, 0}},
      {"white", Color{1, 1, 1, 1}},
      // refused
      {Value(-1), std::nullopt},
      {Value(4294967296.0), std::nullopt},
      {Value(1.5), std::nullopt},
      {"#12345", std::nullopt},
      {"#ggg", std::nullopt},
      {"rgb(256, 0, 0)", std::nullopt},
      {"rgb(1, 2)", std::nullopt},
      {"rgba(1, 2, 3, 2)", std::nullopt},
      {"rgb(1, 2, 3", std::nullopt},
      {"rgb(1,,3)", std::nullopt},
      {"chartreuse", std::nullopt},
      {Value(true), std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = Color::parse(c.value);
    ASSERT_EQ(parsed.has_value(), c.color.has_value()) << velto::JSONText(c.value);
    if (!parsed) continue;
    // Components are compared within 1e-9 because they are quotients such as 0x88 / 255.0.
    EXPECT_NEAR(parsed->red, c.color->red, 1e-9);
    EXPECT_NEAR(parsed->green, c.color->green, 1e-9);
    EXPECT_NEAR(parsed->blue, c.color->blue, 1e-9);
    EXPECT_NEAR(parsed->alpha, c.color->alpha, 1e-9);
  }
  // The packed form goes back to the UI and reads the same.
  Color c{0.2, 0.4, 0.6, 0.8};
  // 0.2, 0.4, 0.6 and 0.8 pack to the bytes 51, 102, 153 and 204, which must survive the trip
  // through an integer Value.
  EXPECT_EQ(Color::parse(Convert<Color>::to(c))->packed(), c.packed());
  std::string why;
  Color out;
  EXPECT_FALSE(Convert<Color>::from(Value::array(), out, why));
  EXPECT_EQ(why, "isn't a colour (it's a list)");
}

}  // namespace
}  // namespace modules
