/*
 * Tests the saved key responders and the module's switcher and drag-escape captures by sending key
 * events through the application and reading the app events they produce.
 */
#include "shell/focus/focus_module.h"

#include <gmock/gmock.h>

#include "platform/appkit/text_field.h"
#include "shell/focus/focus_test_support.h"

namespace focus::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace Flags = appkit::NSEventModifierFlags;

class FocusModuleTest : public FocusTest {
 protected:
  void press(const std::string& chars, uint64_t flags, uint16_t code, bool repeat = false) {
    appkit::NSApplication::shared().sendEvent(appkit::NSEvent::keyEvent(
        appkit::NSEventType::keyDown, {}, flags, 1, window_->windowNumber(), {chars, chars, code, repeat}));
    settle();
  }
  std::shared_ptr<FocusModule> module_ = std::make_shared<FocusModule>();
};

TEST_F(FocusModuleTest, ASavedFieldComesBackWithItsSelectionOnceAndOnlyOnce) {
  auto field = appkit::NSTextField::make(appkit::NSRect::make(0, 0, 100, 20));
  field->setStringValue("weather");
  field_->addSubview(field);
  // Selecting the text gives the field a field editor, so save records the field and the editor's
  // selection.
  field->selectText(nullptr);
  auto editor = field->currentEditor();
  ASSERT_TRUE(editor);
  editor->setSelectedRange({2, 3});
  int64_t token = SavedKeyResponders::shared().save(window_);
  EXPECT_GT(token, 0);
  // Focus moves away so that restore has something to undo.
  window_->makeFirstResponder(page_);
  EXPECT_TRUE(SavedKeyResponders::shared().restore(token));
  EXPECT_EQ(field->currentEditor()->selectedRange(), (appkit::NSRange{2, 3}));
  // A token is removed when restored.
  EXPECT_FALSE(SavedKeyResponders::shared().restore(token)) << "a token restores once";

  // A text that became shorter than the saved selection: focus returns, the selection is left.
  token = SavedKeyResponders::shared().save(window_);
  window_->makeFirstResponder(page_);
  field->setStringValue("wea");
  EXPECT_TRUE(SavedKeyResponders::shared().restore(token));
  // The saved {2, 3} needs 5 characters and "wea" has 3, so the field keeps the selection focusing
  // gave it, here all three characters.
  EXPECT_EQ(field->currentEditor()->selectedRange(), (appkit::NSRange{0, 3}));
  EXPECT_EQ(SavedKeyResponders::shared().save(nullptr), 0);
}

TEST_F(FocusModuleTest, TheSwitcherCaptureSwallowsKeysAndNamesItsOwn) {
  module_->setSwitcherCapture(true);
  EXPECT_FALSE(module_->switcherPointerMoved());
  // Unnamed keys are swallowed without a report, as is the repeated Command-W below.
  press("x", 0, 7);
  press("\x1b", 0, 53);
  press("", 0, 123);
  press("", 0, 124);
  press("w", Flags::command, 13);
  press("w", Flags::command, 13, true);
  EXPECT_THAT(appEvents(), ElementsAre(R"({"key":"escape","type":"switcherKey"})", R"({"key":"previous","type":"switcherKey"})",
                                       R"({"key":"next","type":"switcherKey"})", R"({"key":"close","type":"switcherKey"})"));
  // The pointer now lies far from the origin taken when the capture began.
  appkit::NSEvent::setMouseLocationForTesting({500, 500});
  EXPECT_TRUE(module_->switcherPointerMoved());
  module_->setSwitcherCapture(false);
  // With the capture off, keys pass and nothing is reported.
  press("y", 0, 16);
  EXPECT_THAT(appEvents(), IsEmpty());
}

TEST_F(FocusModuleTest, TheDragEscapeCaptureTakesOnlyAPlainEscape) {
  module_->setDragEscapeCapture(true);
  // Any of Shift, Control, Option or Command lets Escape pass unreported.
  press("\x1b", Flags::shift, 53);
  EXPECT_THAT(appEvents(), IsEmpty());
  press("\x1b", 0, 53);
  EXPECT_THAT(appEvents(), ElementsAre(R"({"type":"dragEscape"})"));
  module_->setDragEscapeCapture(false);
}

}  // namespace
}  // namespace focus::testing
