/*
 * Checks how attributed strings keep their runs, how a text storage reports edits, and font
 * metrics. It covers setAttributes splitting a run, equal neighbours merging again, replaced text
 * taking the attributes before it, and ranges clipped at the end. For a storage, an edit outside a
 * pair is told at once, edits inside a pair are told together at endEditing, and an unbalanced
 * endEditing does nothing. Font metrics come from a face, scale with the point size, and sameFont
 * tells fonts apart by weight.
 */
#include "platform/appkit/attributed_string.h"

#include <gtest/gtest.h>

#include <vector>

namespace appkit {
namespace {

NSTextAttributes withFont(const FontRef& font) {
  NSTextAttributes a;
  a.font = font;
  return a;
}

// Describes each run by its font's point size (0 when it has no font) and its range, so whole run
// lists can be compared in one expectation.
std::vector<std::pair<double, NSRange>> sizesOfRuns(const NSAttributedString& s) {
  std::vector<std::pair<double, NSRange>> runs;
  s.enumerateRuns(NSRange{0, s.length()}, [&](const NSTextAttributes& a, NSRange r) {
    runs.emplace_back(a.font ? a.font->pointSize() : 0, r);
  });
  return runs;
}

TEST(AttributedStringTest, RunsSplitMergeAndFollowReplacements) {
  auto small = NSFont::withMetrics("Test", 10, {}), big = NSFont::withMetrics("Test", 20, {});
  NSAttributedString s(u"Hello world", withFont(small));
  s.setAttributes(withFont(big), NSRange{2, 3});
  EXPECT_EQ(sizesOfRuns(s), (std::vector<std::pair<double, NSRange>>{{10, {0, 2}}, {20, {2, 3}}, {10, {5, 6}}}));
  NSRange effective;
  EXPECT_EQ(s.attributesAt(3, &effective).font, big);
  EXPECT_EQ(effective, (NSRange{2, 3}));
  // Giving the run back its neighbours' attributes joins the three again.
  s.setAttributes(withFont(NSFont::withMetrics("Test", 10, {})), NSRange{2, 3});
  EXPECT_EQ(sizesOfRuns(s).size(), 1u);
  // Replaced text takes the attributes of what stood before it; a range past the end is clipped.
  s.setAttributes(withFont(big), NSRange{0, 5});
  // The location 5 takes its attributes from unit 4, which has the big font, and the length of 100
  // is clipped to the 6 units that remain.
  s.replaceCharacters(NSRange{5, 100}, u"!");
  EXPECT_EQ(s.string(), "Hello!");
  EXPECT_EQ(sizesOfRuns(s), (std::vector<std::pair<double, NSRange>>{{20, {0, 6}}}));
  EXPECT_EQ(s.attributedSubstring(NSRange{1, 2}).string(), "el");
  EXPECT_EQ(NSAttributedString::fromUTF8("\xF0\x9F\x98\x80").length(), 2u);  // UTF-16 units
}

TEST(AttributedStringTest, AStorageTellsGatheredEditsOnceAtTheEnd) {
  auto storage = NSTextStorage::make(NSAttributedString(u"abc"));
  std::vector<std::pair<NSRange, long>> told;
  storage->addEditObserver([&](NSRange r, long d) { told.emplace_back(r, d); });
  // Outside a pair, this edit is told to the observers immediately.
  storage->replaceCharacters(NSRange{3, 0}, NSAttributedString(u"de"));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], (std::pair<NSRange, long>{{3, 2}, 2}));
  storage->beginEditing();
  storage->setAttributes(withFont(NSFont::withMetrics("Test", 12, {})), NSRange{0, 1});
  // After the first edit the text is "abcde" (5 units); replacing all of it with "xy" leaves 2, so
  // the gathered change is -3.
  storage->replaceCharacters(NSRange{0, 5}, NSAttributedString(u"xy"));
  EXPECT_EQ(told.size(), 1u);
  storage->endEditing();
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[1].second, -3);
  // The depth is already zero here, so this call returns before looking at any pending edit.
  storage->endEditing();  // unbalanced: nothing
  EXPECT_EQ(told.size(), 2u);
}

TEST(FontTest, MetricsComeFromTheFaceAndScaleWithTheSize) {
  auto font = NSFont::fontWithName("DejaVu Sans", 20);
  // Needs that face installed; a zero cap height means the lookup failed, and the message says so.
  ASSERT_GT(font->capHeight(), 0) << "no face was found for DejaVu Sans";
  // The face's own figures: caps taller than lowercase, both below the ascender.
  EXPECT_GT(font->capHeight(), font->xHeight());
  EXPECT_GT(font->xHeight(), 0);
  EXPECT_GT(font->ascender(), font->capHeight());
  EXPECT_LT(font->descender(), 0);
  // Metrics scale linearly with the point size: the 10-point cap height doubled must match the
  // 20-point one.
  EXPECT_NEAR(NSFont::fontWithName("DejaVu Sans", 10)->capHeight() * 2, font->capHeight(), 1e-9);
  EXPECT_TRUE(sameFont(font, NSFont::fontWithName("DejaVu Sans", 20)));
  EXPECT_FALSE(sameFont(font, NSFont::fontWithName("DejaVu Sans", 20, 700)));
  EXPECT_FALSE(sameFont(font, nullptr));
}

}  // namespace
}  // namespace appkit
