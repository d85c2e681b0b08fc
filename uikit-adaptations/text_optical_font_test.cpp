/*
 * Tests the optical font on the same texts with and without a layout. The cases cover which texts
 * get no font, how truncation hides lowercase letters, and how per-font counts and ties pick the
 * winner. They also check where the glyph, step and character limits cut the look. Laid wires a
 * storage, a layout manager and a tail-truncating container together so that the layout path can
 * run on real glyphs.
 */
#include "uikit-adaptations/text_optical_font.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace uikit {
namespace {

using appkit::NSAttributedString;
using appkit::NSRange;

// Every test font shares one size and one set of metrics, so the cases tell fonts apart only by
// family name.
appkit::FontRef font(const std::string& family) { return appkit::NSFont::withMetrics(family, 10, {8, -2, 7, 5}); }

// Puts the whole string in a single run of one font.
NSAttributedString in(const std::u16string& text, const appkit::FontRef& f) {
  appkit::NSTextAttributes a;
  a.font = f;
  return NSAttributedString(text, a);
}

// A text laid out in a container `width` points wide (6 points a glyph), with a line limit.
struct Laid {
  std::shared_ptr<appkit::NSTextStorage> storage;
  appkit::LayoutManagerRef manager = appkit::NSLayoutManager::make();
  appkit::TextContainerRef container;
  Laid(const NSAttributedString& text, double width = 0, unsigned long lines = 0) {
    storage = appkit::NSTextStorage::make(text);
    container = appkit::NSTextContainer::make({width, 0});
    container->setMaximumNumberOfLines(lines);
    container->setLineBreakMode(appkit::NSLineBreakMode::byTruncatingTail);
    manager->addTextContainer(container);
    appkit::NSLayoutManager::addLayoutManager(*storage, manager);
  }
  // Passing both the manager and the container makes RCTTextOpticalFont take the layout path
  // rather than the first-characters path.
  appkit::FontRef optical(unsigned long inlineViews = 0) {
    return RCTTextOpticalFont(*storage, manager.get(), container.get(), inlineViews);
  }
};

// Each case is checked both laid out and unlaid, and both must agree. "ÄΩ ß" qualifies only
// through ß, and the newline in "AB\nCD" is no lowercase letter.
TEST(TextOpticalFontTest, OnlyTextWithSeenLowercaseLettersHasAnOpticalFont) {
  auto a = font("A");
  appkit::NSTextAttributes attached;
  attached.font = a;
  attached.attachment = std::make_shared<appkit::NSTextAttachment>(appkit::NSTextAttachment{16, 16});
  NSAttributedString withImage = in(u"see ", a);
  // The lowercase "see" still yields no font, because the attachment on U+FFFC is rejected before
  // any letters are looked at.
  withImage.append(NSAttributedString(u"\uFFFC", attached));
  struct Case {
    const char* what;
    NSAttributedString text;
    unsigned long inlineViews;
    bool lifted;
  } const cases[] = {
      {"capitals only", in(u"HELLO, WORLD 42", a), 0, false},
      {"empty", NSAttributedString(), 0, false},
      {"an image attachment", withImage, 0, false},
      {"an inline view", in(u"hello", a), 1, false},
      {"lowercase", in(u"Hello", a), 0, true},
      {"lowercase beyond the Latin letters", in(u"ÄΩ ß", a), 0, true},
      {"a line break and capitals", in(u"AB\nCD", a), 0, false},
  };
  for (const Case& c : cases) {
    Laid laid(c.text);
    EXPECT_EQ(laid.optical(c.inlineViews) != nullptr, c.lifted) << c.what;
    EXPECT_EQ(RCTTextOpticalFont(c.text, nullptr, nullptr, c.inlineViews) != nullptr, c.lifted) << c.what << " unlaid";
  }
}

TEST(TextOpticalFontTest, LowercaseHiddenByTheEllipsisDoesNotCount) {
  // One line of 30 points: "ABCD" and the ellipsis; "xyz" is cut.
  Laid cut(in(u"ABCDEF xyz", font("A")), 30, 1);
  // Only characters 0-3 survive, because the truncated run swallows the rest and "xyz" is never
  // seen.
  EXPECT_EQ(RCTTextShownCharacters(*cut.manager, *cut.container), (std::vector<NSRange>{{0, 4}}));
  EXPECT_EQ(cut.optical(), nullptr);
  // Two lines show it.
  Laid shown(in(u"ABCDEF xyz", font("A")), 60, 2);
  EXPECT_NE(shown.optical(), nullptr);
  // So does a layout-free look at the first characters.
  EXPECT_NE(RCTTextOpticalFont(*cut.storage, nullptr, nullptr, 0), nullptr);
}

// Traces: "abc" against "def" is 3 to 3, and A reached 3 first, so B's equal total never replaces
// it. "a  \t  b" counts 2 against 3, so B wins. Two e-plus-accent sequences count 2 against 3. The
// three zero-width spaces are expected to count as nothing, leaving 2 to 1.
TEST(TextOpticalFontTest, TheFontOfTheMostNonSpaceCharactersWinsAndATieKeepsTheFirst) {
  auto a = font("A"), b = font("B");
  auto mixed = [&](std::u16string first, std::u16string second) {
    NSAttributedString s = in(first, a);
    s.append(in(second, b));
    return s;
  };
  struct Case {
    const char* what;
    NSAttributedString text;
    appkit::FontRef expected;
  } const cases[] = {
      {"more characters", mixed(u"abc", u"defgh"), b},
      {"a tie", mixed(u"abc", u"def"), a},
      {"a tie, the other first", mixed(u"abcd", u"efgh"), a},
      {"spaces don't count", mixed(u"a  \t  b", u"cde"), b},
      {"a base and its mark count once", mixed(u"e\u0301e\u0301", u"xyz"), b},
      {"control characters don't count", mixed(u"ab", u"\u200B\u200B\u200Bc"), a},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RCTTextDominantFont(c.text, {{0, c.text.length()}}), c.expected) << c.what;
    EXPECT_EQ(Laid(c.text).optical(), c.expected) << c.what << " laid out";
  }
  // With only white space, no font's total rises above zero, so none is chosen.
  EXPECT_EQ(RCTTextDominantFont(in(u"   ", a), {{0, 3}}), nullptr);
}

TEST(TextOpticalFontTest, TheLookStopsAfter512ShownGlyphsOr2048Steps) {
  auto a = font("A");
  // A 5000-letter line is cut at 512 characters by the shown-glyph budget.
  Laid longLine(in(std::u16string(5000, u'a'), a));
  EXPECT_EQ(RCTTextShownCharacters(*longLine.manager, *longLine.container), (std::vector<NSRange>{{0, 512}}));
  // Lines of 5 glyphs: the limit holds across lines.
  Laid lines(in(std::u16string(5000, u'a'), a), 30);
  EXPECT_EQ(RCTTextShownCharacters(*lines.manager, *lines.container), (std::vector<NSRange>{{0, 512}}));
  // Glyphs that are not shown take steps: lowercase after 2048 of them is never seen.
  Laid late(in(std::u16string(2048, u'\u200B') + u"abc", a));
  EXPECT_EQ(late.optical(), nullptr);
  Laid early(in(std::u16string(2040, u'\u200B') + u"abc", a));
  EXPECT_EQ(early.optical(), a);
  // Without layout, only the first 512 characters.
  EXPECT_EQ(RCTTextOpticalFont(in(std::u16string(512, u'A') + u"a", a), nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(RCTTextOpticalFont(in(std::u16string(511, u'A') + u"a", a), nullptr, nullptr, 0), a);
}

// A container the manager doesn't hold is expected to give an empty glyph range, which returns no
// ranges and therefore no font.
TEST(TextOpticalFontTest, AnEmptyContainerShowsNothing) {
  Laid laid(in(u"hello", font("A")));
  auto other = appkit::NSTextContainer::make({100, 0});
  EXPECT_TRUE(RCTTextShownCharacters(*laid.manager, *other).empty());
  EXPECT_EQ(RCTTextOpticalFont(*laid.storage, laid.manager.get(), other.get(), 0), nullptr);
}

}  // namespace
}  // namespace uikit
