/*
 * Checks the layout manager with worked numbers. The 10-point test font makes every glyph 6 points
 * wide, so each width, break and position expected below is a multiple of 6. Each case builds a
 * Laid fixture that joins a storage, one container and one manager, then queries line ranges,
 * glyph–character maps, truncation and hit-testing. Layout runs only when these queries first need
 * it, so every expectation also covers that first layout, and the truncation case covers layout
 * again after an edit. The last case checks character classes and composed sequences.
 */
#include "platform/appkit/layout_manager.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/appkit/character_set.h"

namespace appkit {
namespace {

// Glyphs of a 10-point font advance 6 points each.
struct Laid {
  std::shared_ptr<NSTextStorage> storage;
  LayoutManagerRef manager = NSLayoutManager::make();
  TextContainerRef container;
  // A width of 0 lays each line out whole, and lines = 0 leaves the count open. Tail truncation is
  // set in every fixture but only matters once a maximum is set and the text runs past it.
  Laid(std::u16string_view text, double width, unsigned long lines = 0) {
    NSTextAttributes a;
    a.font = NSFont::withMetrics("Test", 10, {8, -2, 7, 5});
    storage = NSTextStorage::make(NSAttributedString(text, a));
    container = NSTextContainer::make({width, 0});
    container->setMaximumNumberOfLines(lines);
    container->setLineBreakMode(NSLineBreakMode::byTruncatingTail);
    manager->addTextContainer(container);
    // The manager keeps its storage only weakly, so the fixture's storage member is what keeps the
    // text alive for the manager's queries.
    NSLayoutManager::addLayoutManager(*storage, manager);
  }
  // Gathers each line's glyph range over the glyphs laid into the one container, so the vector
  // shows where every break fell.
  std::vector<NSRange> lines() {
    std::vector<NSRange> out;
    manager->enumerateLineFragmentsForGlyphRange(manager->glyphRangeForTextContainer(*container),
                                                 [&](NSRect, NSRect, NSTextContainer&, NSRange g, bool&) { out.push_back(g); });
    return out;
  }
};

TEST(LayoutManagerTest, LinesBreakAtSpacesAndInsideWordsTooLongAndAtLineBreaks) {
  // 5 glyphs fit in 30 points.
  EXPECT_EQ(Laid(u"ab cd ef", 30).lines(), (std::vector<NSRange>{{0, 6}, {6, 2}}));
  // "ab cd ef" keeps the space after "cd" as the sixth glyph of the first line, {0,6}. With no
  // space to break at, the eight-glyph word is cut after glyph 5 (5 × 6 = 30 points).
  EXPECT_EQ(Laid(u"abcdefgh", 30).lines(), (std::vector<NSRange>{{0, 5}, {5, 3}}));
  // With width 0 only the newline breaks, and the newline glyph ends the first line {0,3}.
  Laid broken(u"ab\ncd", 0);
  EXPECT_EQ(broken.lines(), (std::vector<NSRange>{{0, 3}, {3, 2}}));
  EXPECT_TRUE(broken.manager->notShownAttributeForGlyphAtIndex(2));
  EXPECT_FALSE(broken.manager->notShownAttributeForGlyphAtIndex(1));
  // 12 wide means two glyphs of 6, so the not-shown newline adds no width. 20 tall covers the two
  // lines.
  EXPECT_EQ(broken.manager->usedRectForTextContainer(*broken.container), NSRect::make(0, 0, 12, 20));
}

// The emoji is two UTF-16 units, so three glyphs cover four units. Glyph 1 maps to characters
// {1,2}. Character 2 alone widens back to glyph {1,1} with actual range {1,2}. Glyph 2, "b",
// starts at unit 3.
TEST(LayoutManagerTest, ASurrogatePairIsOneGlyphAndRangesMapBothWays) {
  Laid laid(u"a\U0001F600b", 0);
  EXPECT_EQ(laid.manager->numberOfGlyphs(), 3u);
  EXPECT_EQ(laid.manager->characterRangeForGlyphRange({1, 1}), (NSRange{1, 2}));
  NSRange actual;
  EXPECT_EQ(laid.manager->glyphRangeForCharacterRange({2, 1}, &actual), (NSRange{1, 1}));
  EXPECT_EQ(actual, (NSRange{1, 2}));
  EXPECT_EQ(laid.manager->characterIndexForGlyphAtIndex(2), 3u);
}

TEST(LayoutManagerTest, TheLastAllowedLineRunsToTheEndWithTheCutGlyphsTruncated) {
  Laid laid(u"ABCDE fghij klm", 30, 1);
  // One line is allowed, so that line takes all 15 glyphs instead of breaking at a space.
  EXPECT_EQ(laid.lines(), (std::vector<NSRange>{{0, 15}}));
  // Four glyphs and the ellipsis fill 30 points.
  EXPECT_EQ(laid.manager->truncatedGlyphRangeInLineFragmentForGlyphAtIndex(2), (NSRange{4, 11}));
  // Glyph 6 lies inside the truncated range {4,11}, which covers glyphs 4 to 14, so it is marked
  // not shown though it is a letter.
  EXPECT_TRUE(laid.manager->notShownAttributeForGlyphAtIndex(6));
  // The container's range still counts the truncated glyphs as laid into it.
  EXPECT_EQ(laid.manager->glyphRangeForTextContainer(*laid.container), (NSRange{0, 15}));
  // Text that fits is not truncated; an edit lays it out anew.
  laid.storage->replaceCharacters({5, 10}, NSAttributedString(u""));
  // Removing ten units from index 5 leaves "ABCDE": five glyphs, 30 points. That fits the line, so
  // nothing is truncated.
  EXPECT_EQ(laid.manager->truncatedGlyphRangeInLineFragmentForGlyphAtIndex(2), (NSRange{NSNotFound, 0}));
  EXPECT_EQ(laid.lines(), (std::vector<NSRange>{{0, 5}}));
  // x = 13 falls inside glyph 2, which spans 12 to 18.
  EXPECT_EQ(laid.manager->glyphIndexForPoint({13, 5}, *laid.container), 2u);
}

// ß counts as lowercase while Ä does not. U+2029 counts as a newline, and U+200B falls in the
// control set.
TEST(CharacterSetTest, ClassesAndComposedSequences) {
  EXPECT_TRUE(NSCharacterSet::lowercaseLetterCharacterSet().longCharacterIsMember(U'ß'));
  EXPECT_FALSE(NSCharacterSet::lowercaseLetterCharacterSet().longCharacterIsMember(U'Ä'));
  EXPECT_TRUE(NSCharacterSet::whitespaceAndNewlineCharacterSet().longCharacterIsMember(0x2029));
  EXPECT_TRUE(NSCharacterSet::controlCharacterSet().longCharacterIsMember(0x200B));
  // "e" plus a combining accent is one sequence, {0,2}. The emoji and the modifier after it are
  // two surrogate pairs, so any unit inside them, such as 3, gives {2,4}. "!" stands alone at 6.
  std::u16string text = u"e\u0301\U0001F44D\U0001F3FD!";
  EXPECT_EQ(rangeOfComposedCharacterSequenceAtIndex(text, 0), (NSRange{0, 2}));
  EXPECT_EQ(rangeOfComposedCharacterSequenceAtIndex(text, 3), (NSRange{2, 4}));
  EXPECT_EQ(rangeOfComposedCharacterSequenceAtIndex(text, 6), (NSRange{6, 1}));
}

}  // namespace
}  // namespace appkit
