// The optical lift of the UI's single-line fields: every field rises by its font's lift at its
// device-pixel scale, its focus ring keeps the layout box, and the lift follows the prop, the
// scale, the superview and the input view's insets and resizes; switching to secure entry keeps
// what the UI gave the field.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/color.h"
#include "platform/appkit/font.h"
#include "platform/appkit/pasteboard.h"
#include "platform/appkit/screen.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/text_field.h"
#include "platform/foundation/notification_center.h"
#include "platform/modules/text_input.h"
#include "uikit-adaptations/adaptations_test_support.h"
#include "uikit-adaptations/field_lift.h"
#include "uikit-adaptations/interface_scale.h"
#include "uikit-adaptations/optical_lift.h"

namespace uikit::testing {
namespace {

using appkit::NSRect;
using modules::SinglelineTextInputView;
using modules::UITextField;

// Cap height 9, x-height 5: a lift of 1.5 points at scale 2, 2 at scale 1 and 5/3 at scale 3.
appkit::FontRef gapFont(double cap = 9, double x = 5) { return appkit::NSFont::withMetrics("Test", 13, {12, -3, cap, x}); }

constexpr appkit::NSColor kFieldRed{1, 0, 0, 1};
constexpr appkit::NSColor kFieldGreen{0, 1, 0, 1};
constexpr appkit::NSColor kFieldBlue{0, 0, 1, 1};

class FieldLiftTest : public AdaptationsTest {
 protected:
  // A UI single-line input at (10, 20), 200 x 24, unless the props say otherwise.
  std::shared_ptr<SinglelineTextInputView> input(int64_t tag, velto::Value::Object more = {}) {
    return mount<SinglelineTextInputView>(tag, "RCTSinglelineTextInputView", box(10, 20, 200, 24, std::move(more)));
  }
  static void giveFont(const std::shared_ptr<UITextField>& f, const appkit::FontRef& font) {
    modules::TextAttributes attributes = f->defaultTextAttributes();
    attributes.font = font;
    f->send(modules::sel::setDefaultTextAttributes, attributes);
  }
  // The lift of the field's font on the window's scale-2 screen (the UI's props give the field
  // the text attributes' font again with every update).
  static double liftOf(const std::shared_ptr<UITextField>& f) { return RCTTextOpticalLift(f->font(), 2); }
};

TEST_F(FieldLiftTest, AFieldRisesByItsFontsLiftWhateverItsTextAndItsFocusRingKeepsTheLayoutBox) {
  for (const char* text : {"", "CAPITALS", "lowercase"}) {
    auto view = input(40, {{"text", text}});
    ASSERT_TRUE(view) << text;
    auto f = view->backedTextInputView();
    giveFont(f, gapFont());
    // Under the input view (flipped) the field grows upward: its top moves up by the lift.
    EXPECT_EQ(f->frame(), NSRect::make(0, -1.5, 200, 25.5)) << "'" << text << "'";
    EXPECT_EQ(f->focusRingMaskBounds(), NSRect::make(0, 0, 200, 24)) << text;
    f->drawFocusRingMask();
    ASSERT_TRUE(f->cell()->focusRingMaskFrame) << text;
    EXPECT_EQ(*f->cell()->focusRingMaskFrame, NSRect::make(0, 0, 200, 24)) << text;
    unmountAll();
  }
}

TEST_F(FieldLiftTest, CentringCapitalsKeepsTheFieldWhereLayoutPutIt) {
  auto view = input(41, {{"veltoCentersCapitals", true}, {"fontSize", 20}});
  ASSERT_TRUE(view);
  auto f = view->backedTextInputView();
  const double lift = liftOf(f);
  ASSERT_GT(lift, 0);
  EXPECT_EQ(f->frame(), NSRect::make(0, 0, 200, 24));
  ui().updateView(41, {{"veltoCentersCapitals", false}});
  EXPECT_EQ(f->frame(), NSRect::make(0, -lift, 200, 24 + lift));
  ui().updateView(41, {{"veltoCentersCapitals", velto::Value()}});
  EXPECT_EQ(f->frame(), NSRect::make(0, -lift, 200, 24 + lift)) << "taken back: the default, lifted";
  ui().updateView(41, {{"veltoCentersCapitals", true}});
  EXPECT_EQ(f->frame(), NSRect::make(0, 0, 200, 24));
  EXPECT_EQ(f->focusRingMaskBounds(), f->bounds());
}

TEST_F(FieldLiftTest, TheLiftFollowsTheInterfaceScaleTheScreenAndTheSuperview) {
  appkit::NSScreen::setScreens({{NSRect::make(0, 0, 1440, 900), NSRect::make(0, 0, 1440, 875), 2, "Built-in"},
                                {NSRect::make(1440, 0, 1920, 1080), NSRect::make(1440, 0, 1920, 1080), 1, "External"}});
  auto view = input(42);
  ASSERT_TRUE(view);
  auto f = view->backedTextInputView();
  giveFont(f, gapFont());
  ASSERT_EQ(f->frame().height(), 25.5);

  // The UI's zoom of 1.5 on a scale-2 screen: 3 pixels a point, 4.5 pixels rounded to 5.
  NSRect rootBounds = root->bounds();
  root->setBounds(NSRect::make(0, 0, rootBounds.width() / 1.5, rootBounds.height() / 1.5));
  EXPECT_EQ(f->frame().height(), 25.5) << "nothing until the scale is announced";
  foundation::NotificationCenter::defaultCenter().post(interface_scale::kDidChange);
  EXPECT_DOUBLE_EQ(f->frame().height(), 24 + 5.0 / 3);
  EXPECT_DOUBLE_EQ(f->frame().minY(), -5.0 / 3);
  root->setBounds(rootBounds);
  foundation::NotificationCenter::defaultCenter().post(interface_scale::kDidChange);
  EXPECT_EQ(f->frame().height(), 25.5);

  // The window moves to the scale-1 screen: 1.5 pixels round to 2.
  window->setFrameOrigin({1600, 100});
  EXPECT_EQ(f->frame(), NSRect::make(0, -2, 200, 26));
  window->setFrameOrigin({100, 100});
  EXPECT_EQ(f->frame(), NSRect::make(0, -1.5, 200, 25.5));

  // Under an unflipped superview the field grows at the top without moving its origin.
  auto plain = appkit::NSView::make(NSRect::make(0, 0, 300, 100));
  window->contentView()->addSubview(plain);
  f->removeFromSuperview();
  plain->addSubview(f);
  EXPECT_EQ(f->frame(), NSRect::make(0, 0, 200, 25.5));
  f->removeFromSuperview();
  view->addSubview(f);
  EXPECT_EQ(f->frame(), NSRect::make(0, -1.5, 200, 25.5));

  // Out of a window the field hears no interface scale; back in one, it measures again.
  view->removeFromSuperview();
  ASSERT_FALSE(f->window());
  NSRect outside = f->frame();
  appkit::NSScreen::setScreens({{NSRect::make(0, 0, 1440, 900), NSRect::make(0, 0, 1440, 875), 1, "Built-in"}});
  foundation::NotificationCenter::defaultCenter().post(interface_scale::kDidChange);
  EXPECT_EQ(f->frame(), outside);
  plain->addSubview(view);
  EXPECT_EQ(f->frame().height(), 26) << "in a window of scale 1";
}

TEST_F(FieldLiftTest, AFieldThatNeverGotAFrameIsNotLifted) {
  auto f = UITextField::make();
  window->contentView()->addSubview(f);
  giveFont(f, gapFont());
  foundation::NotificationCenter::defaultCenter().post(interface_scale::kDidChange);
  EXPECT_EQ(f->frame(), NSRect{});
  f->setFrame(NSRect::make(5, 5, 100, 20));
  EXPECT_EQ(f->frame(), NSRect::make(5, 5, 100, 21.5));
}

TEST_F(FieldLiftTest, TheFieldStaysInsideTheBorderInsetsThroughResizesLiftedOnce) {
  auto view = input(43, {{"borderWidth", 2}, {"borderTopWidth", 3}, {"fontSize", 20}});
  ASSERT_TRUE(view);
  auto f = view->backedTextInputView();
  const double lift = liftOf(f);
  ASSERT_GT(lift, 0);
  EXPECT_EQ(f->frame(), NSRect::make(2, 3 - lift, 196, 19 + lift));
  ui().updateView(43, {{"height", 40}, {"width", 150}});
  ui().performMounting();
  idle();
  ASSERT_EQ(view->frame().size, (appkit::NSSize{150, 40}));
  EXPECT_EQ(f->frame(), NSRect::make(2, 3 - lift, 146, 35 + lift));
  ui().updateView(43, {{"borderTopWidth", velto::Value()}});
  EXPECT_EQ(f->frame(), NSRect::make(2, 2 - lift, 146, 36 + lift));
}

TEST_F(FieldLiftTest, AFieldGrowingWhileEditedKeepsItsEditorOnTheCellsLine) {
  auto view = input(44, {{"veltoCentersCapitals", true}});
  ASSERT_TRUE(view);
  auto f = view->backedTextInputView();
  giveFont(f, gapFont());
  auto editor = focus(f);
  ASSERT_TRUE(editor);
  auto clip = std::dynamic_pointer_cast<appkit::NSClipView>(editor->superview());
  ASSERT_TRUE(clip);
  ASSERT_EQ(clip->superview(), f);
  // The line of a 15-point-high font at the top of the unflipped 24-point field.
  EXPECT_EQ(clip->frame(), NSRect::make(0, 9, 200, 15));
  f->send(field_lift::sel::setVeltoCentersCapitals, false);
  ASSERT_EQ(f->frame().height(), 25.5);
  EXPECT_EQ(clip->frame().minY(), 10.5);
  EXPECT_EQ(clip->frame().minY(), f->cell()->titleRectForBounds(f->bounds()).minY());
}

TEST_F(FieldLiftTest, SwitchingToSecureEntryAndBackKeepsWhatTheUIGaveTheField) {
  auto view = input(45, {{"veltoCentersCapitals", true},
                         {"selectionColor", "#ff0000"},
                         {"cursorColor", "#00ff00"},
                         {"color", "#0000ff"},
                         {"placeholder", "Password"},
                         {"placeholderTextColor", "#00ff00"},
                         {"pastedTypes", velto::Value::array({velto::Value("string")})},
                         {"enableFocusRing", false},
                         {"text", "hunter2"}});
  ASSERT_TRUE(view);
  auto plain = view->backedTextInputView();
  for (bool secure : {true, false}) {
    auto before = view->backedTextInputView();
    ui().updateView(45, {{"secureTextEntry", secure}});
    auto f = view->backedTextInputView();
    ASSERT_NE(f, before) << secure;
    EXPECT_EQ(f->className(), secure ? "RCTUISecureTextField" : "RCTUITextField");
    EXPECT_EQ(f->cell()->className(), secure ? "RCTUISecureTextFieldCell" : "RCTUITextFieldCell");
    EXPECT_EQ(before->superview(), nullptr);
    EXPECT_EQ(f->superview(), view);
    EXPECT_TRUE(f->send(field_lift::sel::veltoCentersCapitals)) << secure;
    EXPECT_EQ(f->frame(), NSRect::make(0, 0, 200, 24)) << secure << ": laid out, not lifted";
    EXPECT_EQ(f->selectionColor(), kFieldRed);
    EXPECT_EQ(f->cursorColor(), kFieldGreen);
    EXPECT_EQ(f->defaultTextAttributes().foregroundColor, kFieldBlue);
    EXPECT_TRUE(appkit::sameFont(f->defaultTextAttributes().font, plain->defaultTextAttributes().font));
    EXPECT_EQ(f->send(modules::sel::placeholder), "Password");
    EXPECT_EQ(f->placeholderColor, kFieldGreen);
    EXPECT_EQ(f->stringValue(), "hunter2");
    EXPECT_EQ(f->focusRingType, appkit::NSFocusRingType::none);
    EXPECT_EQ(f->readablePasteBoardTypes(), std::vector<std::string>{appkit::NSPasteboardTypeString});
    EXPECT_EQ(f->delegateAdapter->textInputDelegate(), view);
  }
  // The same value again changes nothing.
  auto f = view->backedTextInputView();
  ui().updateView(45, {{"secureTextEntry", false}});
  EXPECT_EQ(view->backedTextInputView(), f);
  // The new field edits with the colours it was given.
  auto editor = focus(f);
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->selectedTextAttributes, (appkit::SelectedTextAttributes{kFieldRed, kFieldBlue}));
  EXPECT_EQ(editor->insertionPointColor, kFieldGreen);
}

}  // namespace
}  // namespace uikit::testing
