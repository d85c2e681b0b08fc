// Restyling a single-line field after each change of its text keeps its editor's text and undo
// history (but not while an input method composes), an emptied field takes back its default
// font, and the placeholder is drawn in the default attributes with the placeholder colour.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/attributed_string.h"
#include "platform/appkit/color.h"
#include "platform/appkit/font.h"
#include "platform/appkit/pasteboard.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/text_field.h"
#include "platform/appkit/undo_manager.h"
#include "platform/modules/text_input.h"
#include "uikit-adaptations/adaptations_test_support.h"
#include "uikit-adaptations/field_restyle.h"

namespace uikit::testing {
namespace {

using appkit::NSAttributedString;
using appkit::NSColor;
using modules::UITextField;

// kInk is the default text colour of most fields here. kHint differs from it, so a check can tell
// which colour was applied; it serves as a placeholder colour and as a second default colour.
constexpr NSColor kInk{0.1, 0.2, 0.3, 1};
constexpr NSColor kHint{0.5, 0.5, 0.5, 1};

// Builds a test font of the given point size. cap and x go into its metrics while the other two
// metrics stay fixed, so fonts of one size can still differ in their metrics.
appkit::FontRef fontOf(double size, double cap = 9, double x = 5) {
  return appkit::NSFont::withMetrics("Test", size, {12, -3, cap, x});
}

// Fixture whose fields get their default attributes by message, the same way the UI sets them,
// before any test focuses or types into them.
class FieldRestyleTest : public AdaptationsTest {
 protected:
  std::shared_ptr<UITextField> field(const modules::TextAttributes& attributes) {
    auto f = AdaptationsTest::field();
    f->send(modules::sel::setDefaultTextAttributes, attributes);
    return f;
  }
  // The editor's undo manager, asked for by message and downcast; this is null when the reply
  // isn't an NSUndoManager.
  static std::shared_ptr<appkit::NSUndoManager> history(const appkit::TextViewRef& editor) {
    return std::dynamic_pointer_cast<appkit::NSUndoManager>(editor->send(appkit::sel::undoManager));
  }
  // Sends undo with a null sender, as a menu item without a target would.
  static void undo(const appkit::TextViewRef& editor) { editor->send(appkit::sel::undo, runtime::Id()); }
};

TEST_F(FieldRestyleTest, TypingThenUndoingStepsBackThroughEachCharacterInTheDefaultAttributes) {
  modules::TextAttributes defaults{kInk, fontOf(13)};
  // The same typing and undoing runs twice, the second time after setting readable pasteboard
  // types on the field. Each expectation streams the flag, so a failure names its pass.
  for (bool pasteEditor : {false, true}) {
    auto f = field(defaults);
    if (pasteEditor) f->send(modules::sel::setReadablePasteBoardTypes, std::vector<std::string>{appkit::NSPasteboardTypeString});
    auto editor = focus(f);
    ASSERT_TRUE(editor) << pasteEditor;
    // The storage is taken before typing so the check below can show that restyling kept the same
    // text storage object and did not replace it.
    auto storage = editor->textStorage();
    for (const char* c : {"a", "b", "c"}) {
      appkit::testing::typeText(c);
      // Idling after each character lets the restyle for that change run before the next one. That
      // is what should leave one undo step per character.
      idle();
    }
    ASSERT_EQ(editor->string(), "abc") << pasteEditor;
    EXPECT_EQ(editor->textStorage(), storage);
    EXPECT_EQ(NSAttributedString(*storage), NSAttributedString(u"abc", defaults.textAttributes())) << pasteEditor;
    // Three undos walk "abc" to "ab", then "a", then "". Losing a restyled step, or merging two of
    // them, would break this sequence.
    for (const char* left : {"ab", "a", ""}) {
      undo(editor);
      EXPECT_EQ(editor->string(), left) << pasteEditor;
    }
    // Clearing first responder and removing the field keeps the first pass's editor out of the
    // second pass.
    window->makeFirstResponder(nullptr);
    f->removeFromSuperview();
  }
}

TEST_F(FieldRestyleTest, WhileAnInputMethodComposesTheFieldSetsItsTextTheFrameworksWay) {
  modules::TextAttributes defaults{kInk, fontOf(13)};
  auto f = field(defaults);
  auto editor = focus(f);
  ASSERT_TRUE(editor);
  appkit::testing::typeText("ab");
  idle();
  // Checking that undo is possible before composing proves there was a history to lose.
  ASSERT_TRUE(history(editor)->canUndo());
  // Marked "k" with the selection at 1, length 0 inside it, starts an input-method composition.
  editor->setMarkedText("k", {1, 0});
  // The text was set again (the editor's history went with it); the composition goes on.
  EXPECT_FALSE(history(editor)->canUndo());
  EXPECT_TRUE(editor->hasMarkedText());
  EXPECT_EQ(NSAttributedString(*editor->textStorage()), NSAttributedString(u"abk", defaults.textAttributes()));
  // Committing "ka" replaces the marked "k", so "ab" plus "ka" gives "abka".
  editor->insertText("ka");
  idle();
  EXPECT_EQ(editor->string(), "abka");
  EXPECT_FALSE(editor->hasMarkedText());
  // Done composing: typing restyles in place again and can be undone.
  appkit::testing::typeText("z");
  idle();
  // Undoing only "z" gives "abka" back, which shows that typing after the composition was restyled
  // in place and recorded.
  undo(editor);
  EXPECT_EQ(editor->string(), "abka");
}

TEST_F(FieldRestyleTest, EmptyingAFieldBringsBackTheDefaultFontAndItsLift) {
  auto small = fontOf(13), large = fontOf(20, 17, 5);  // lifts of 1.5 and 4.5 points at scale 2
  auto f = field({kInk, small});
  ASSERT_EQ(f->frame().height(), 25.5);
  f->setAttributedStringValue(NSAttributedString(u"x", {large, kInk, {}, {}}));
  EXPECT_TRUE(appkit::sameFont(f->font(), large));
  auto editor = focus(f);
  ASSERT_TRUE(editor);
  // The caret goes after the only character, so one backward delete empties the field.
  editor->setSelectedRange({1, 0});
  // The delete arrives through doCommandBySelector, as a key binding would send it.
  editor->send(appkit::sel::doCommandBySelector, std::string("deleteBackward:"));
  EXPECT_EQ(f->stringValue(), "");
  EXPECT_TRUE(appkit::sameFont(f->font(), small));
  // The height is back to its starting 25.5 with the small font.
  EXPECT_EQ(f->frame().height(), 25.5);
}

TEST_F(FieldRestyleTest, NewDefaultAttributesRestyleTheTextAndGiveTheFieldTheirFont) {
  auto f = field({kInk, fontOf(13)});
  f->setStringValue("kept");
  auto bigger = fontOf(20, 17, 5);
  f->send(modules::sel::setDefaultTextAttributes, modules::TextAttributes{kHint, bigger});
  EXPECT_EQ(f->attributedStringValue(), NSAttributedString(u"kept", {bigger, kHint, {}, {}}));
  EXPECT_TRUE(appkit::sameFont(f->font(), bigger));
  // bigger is built like large in the emptying test, so the expected height is 25.5 plus 3, the
  // difference between the lifts of 4.5 and 1.5 noted there.
  EXPECT_EQ(f->frame().height(), 28.5) << "the new font's lift";
}

TEST_F(FieldRestyleTest, ThePlaceholderTakesTheDefaultAttributesWithThePlaceholderColour) {
  auto font = fontOf(13);
  auto f = field({kInk, font});
  // With no placeholder set, the message gives an empty string and no attributed placeholder
  // exists.
  EXPECT_EQ(f->send(modules::sel::placeholder), "");
  EXPECT_FALSE(f->placeholderAttributedString());
  f->send(modules::sel::setPlaceholder, std::string("Search"));
  EXPECT_EQ(f->send(modules::sel::placeholder), "Search");
  // The updating flag is already false when setPlaceholder returns.
  EXPECT_FALSE(f->isUpdatingPlaceholderText);
  ASSERT_TRUE(f->placeholderAttributedString());
  EXPECT_EQ(*f->placeholderAttributedString(),
            NSAttributedString(u"Search", {font, NSColor::placeholderTextColor(), {}, {}}));
  // An explicit colour replaces the system placeholder colour while the font stays the default
  // one.
  f->send(modules::sel::setPlaceholderColor, std::optional<NSColor>(kHint));
  EXPECT_EQ(*f->placeholderAttributedString(), NSAttributedString(u"Search", {font, kHint, {}, {}}));
  auto other = fontOf(20);
  // New defaults re-render the placeholder in their font but keep the explicit kHint.
  f->send(modules::sel::setDefaultTextAttributes, modules::TextAttributes{kInk, other});
  EXPECT_EQ(*f->placeholderAttributedString(), NSAttributedString(u"Search", {other, kHint, {}, {}}));
  // An empty optional brings the system placeholder colour back.
  f->send(modules::sel::setPlaceholderColor, std::optional<NSColor>());
  EXPECT_EQ(f->placeholderAttributedString()->attributesAt(0).foregroundColor, NSColor::placeholderTextColor());
  // An empty placeholder string removes the attributed placeholder altogether.
  f->send(modules::sel::setPlaceholder, std::string());
  EXPECT_FALSE(f->placeholderAttributedString());
}

// Mounts through the UI's props, so placeholder, placeholderTextColor, color and fontSize must
// each reach the backing field.
TEST_F(FieldRestyleTest, TheUIsPlaceholderPropsReachTheField) {
  auto input = mount<modules::SinglelineTextInputView>(
      50, "RCTSinglelineTextInputView",
      {{"width", 200}, {"height", 24}, {"placeholder", "Address"}, {"placeholderTextColor", "#00ff00"},
       {"color", "#0000ff"}, {"fontSize", 18}});
  ASSERT_TRUE(input);
  auto f = input->backedTextInputView();
  ASSERT_TRUE(f->placeholderAttributedString());
  EXPECT_EQ(f->placeholderAttributedString()->string(), "Address");
  const auto& attributes = f->placeholderAttributedString()->attributesAt(0);
  // "#00ff00" gives red 0, green 1 and blue 0, with alpha 1.
  EXPECT_EQ(attributes.foregroundColor, (NSColor{0, 1, 0, 1}));
  ASSERT_TRUE(attributes.font);
  EXPECT_EQ(attributes.font->pointSize(), 18);
  // The "color" prop becomes the default foreground colour: "#0000ff" gives {0, 0, 1, 1}.
  EXPECT_EQ(f->defaultTextAttributes().foregroundColor, (NSColor{0, 0, 1, 1}));
}

}  // namespace
}  // namespace uikit::testing
