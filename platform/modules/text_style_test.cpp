/*
 * Checks, case by case, how the UI's font weights and sizes are parsed. It also checks that a
 * style keeps its own parts and takes unset ones from its outer style. A style with nothing set
 * gives the system font at 14 points and weight 400.
 */
#include "platform/modules/text_style.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/json.h"

namespace modules {
namespace {

TEST(TextStyleTest, TheUIsFontWeightsAndSizes) {
  struct Case {
    velto::Value weight;
    std::optional<int> expected;
  } cases[] = {
      {velto::Value("normal"), 400}, {velto::Value("bold"), 700},   {velto::Value("600"), 600},
      {velto::Value(600.0), 600},    {velto::Value("950"), {}},     {velto::Value(50.0), {}},
      {velto::Value("6x"), {}},      {velto::Value(""), {}},        {velto::Value(), {}},
  };
  // The case's JSON text names the failing case in the output.
  for (const Case& c : cases) EXPECT_EQ(fontWeightFrom(c.weight), c.expected) << velto::JSONText(c.weight);
  EXPECT_EQ(fontSizeFrom(12.5), 12.5);
  EXPECT_EQ(fontSizeFrom(0.0), std::nullopt);
  EXPECT_EQ(fontSizeFrom(std::numeric_limits<double>::infinity()), std::nullopt);
}

TEST(TextStyleTest, UnsetPartsComeFromTheOuterStyleThenTheDefaults) {
  TextStyle outer{20.0, std::string("Serif"), 700};
  // Only the weight is set inside, so 300 stays while the size 20 and the family "Serif" come from
  // outside.
  TextStyle inner = TextStyle{std::nullopt, std::nullopt, 300}.inheriting(outer);
  EXPECT_EQ(inner.fontSize, 20.0);
  EXPECT_EQ(inner.fontFamily, "Serif");
  EXPECT_EQ(inner.fontWeight, 300);
  appkit::FontRef plain = TextStyle{}.font();
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->pointSize(), 14);
  EXPECT_EQ(plain->weight(), 400);
  // The unset family gives the system font itself.
  EXPECT_TRUE(appkit::sameFont(plain, appkit::NSFont::systemFontOfSize(14)));
}

}  // namespace
}  // namespace modules
