/*
 * Tests TypeAheadHold on the FocusTest fixture. openSecond leaves the first window key with its
 * editor focused, then opens w2, which starts a hold and becomes key only at contentAppears. The
 * tests check that held letters reach w2's field in order once it is first responder. They check
 * that a leading Command shortcut goes out at the reveal, retargeted to w2. They also check that
 * each way a hold can fail refuses all its keys with exactly one beep.
 */
#include "shell/focus/type_ahead_hold.h"

#include <gmock/gmock.h>

#include "shell/focus/focus_test_support.h"

namespace focus::testing {
namespace {

namespace Flags = appkit::NSEventModifierFlags;

class TypeAheadHoldTest : public FocusTest {
 public:
  // A second window opened with focus: ordered front at once, key only when its content drew.
  appkit::WindowRef openSecond() {
    // The first window's editor is focused, so any key that escaped the hold would show up in its
    // text.
    window_->makeFirstResponder(editor_);
    appkit::WindowRef second = window_management::testing::openWindow("w2");
    secondEditor_ = appkit::NSTextView::make(appkit::NSRect::make(0, 0, 100, 20));
    rootOf("w2")->addSubview(secondEditor_);
    settle();
    return second;
  }
  appkit::TextViewRef secondEditor_;
};

TEST_F(TypeAheadHoldTest, LettersTypedBeforeTheRevealReachTheNewWindowsFieldInOrder) {
  appkit::WindowRef second = openSecond();
  EXPECT_EQ(TypeAheadHold::shared().heldWindow(), second);
  appkit::testing::typeText("new");
  settle();
  // The held keys are swallowed by the monitor, so the window that is still key gets nothing.
  EXPECT_EQ(editor_->string(), "") << "nothing reaches the window that is still key";
  contentAppears("w2");
  EXPECT_TRUE(second->isKeyWindow());
  // w2 is now key and keyed has run, but a text view isn't first responder yet, so the letters
  // stay held.
  EXPECT_EQ(secondEditor_->string(), "") << "plain typing waits for a field";
  second->makeFirstResponder(secondEditor_);
  settle();
  EXPECT_EQ(secondEditor_->string(), "new");
  EXPECT_EQ(newBeeps(), 0);
  EXPECT_FALSE(TypeAheadHold::shared().heldWindow());
}

TEST_F(TypeAheadHoldTest, ACommandShortcutTypedFirstGoesOutAtTheRevealAndTheLettersWait) {
  appkit::WindowRef second = openSecond();
  std::vector<std::string> seen;
  uint64_t watch = appkit::NSApplication::shared().addLocalMonitorForEventsMatchingMask(
      appkit::eventMask(appkit::NSEventType::keyDown), [&seen](const appkit::EventRef& e) {
        seen.push_back(e->characters() + "@" + std::to_string(e->windowNumber()));
        return e;
      });
  appkit::testing::pressKey("l", Flags::command);
  appkit::testing::typeText("ab");
  settle();
  // Command-L and the letters are all held, because before keyed a key-down is taken whatever its
  // modifier flags.
  EXPECT_TRUE(seen.empty());
  contentAppears("w2");
  std::string w2 = std::to_string(second->windowNumber());
  // Only the Command-L events lead the queue, so only the shortcut goes out at the reveal,
  // carrying w2's number.
  EXPECT_THAT(seen, ::testing::ElementsAre("l@" + w2)) << "retargeted to the new window";
  second->makeFirstResponder(secondEditor_);
  settle();
  EXPECT_THAT(seen, ::testing::ElementsAre("l@" + w2, "a@" + w2, "b@" + w2));
  EXPECT_EQ(secondEditor_->string(), "ab");
  appkit::NSApplication::shared().removeMonitor(watch);
}

TEST_F(TypeAheadHoldTest, AHoldThatCantFinishRefusesItsKeysWithOneBeep) {
  struct Case {
    const char* name;
    std::function<void(TypeAheadHoldTest&)> end;
  };
  const Case cases[] = {
      {"the 257th key", [](TypeAheadHoldTest&) { appkit::testing::typeText("z"); }},
      {"another window of the app becomes key first",
       [](TypeAheadHoldTest&) {
         auto other = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 200, 200), appkit::NSWindowStyleMask::titled);
         other->makeKeyAndOrderFront(nullptr);
       }},
      {"the new window closes", [](TypeAheadHoldTest& t) { t.windows().close("w2"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs on a fresh fixture and a fresh hold.
    TearDown();
    SetUp();
    openSecond();
    // Each of the 128 characters gives a key-down and a key-up, so 256 events fill the queue to
    // exactly kMostKeys without going over.
    appkit::testing::typeText(std::string(128, 'q'));  // 256 events: downs and ups
    settle();
    EXPECT_EQ(TypeAheadHold::shared().heldKeys(), 256u);
    c.end(*this);
    settle();
    // The 128 dropped key-downs go into one refusal, which gives one beep.
    EXPECT_EQ(newBeeps(), 1);
    EXPECT_FALSE(TypeAheadHold::shared().heldWindow());
    EXPECT_EQ(secondEditor_->string(), "");
  }
}

}  // namespace
}  // namespace focus::testing
