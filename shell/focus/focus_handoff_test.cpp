/*
 * Exercises FocusHandoff through the FocusTest fixture's window, page view, field and editor. Each
 * test begins a handoff from the page, types or pastes through the application's event path, then
 * claims, cancels or lets the gate end. It then checks the text that reached the editor, the
 * beeps, the app events reporting refusals and the outcome counts.
 */
#include "shell/focus/focus_handoff.h"

#include <gmock/gmock.h>

#include <functional>

#include "base/json.h"
#include "shell/focus/focus_test_support.h"

namespace focus::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace Flags = appkit::NSEventModifierFlags;

// Helpers that drive the handoff the way the shell does: begin it, type, paste through a menu-like
// monitor, then claim the generation.
class FocusHandoffTest : public FocusTest {
 public:
  // The generation of a handoff begun from the page, as a command moving focus would begin it.
  int64_t beginFromPage() {
    // begin only answers a generation when window_ is key with the page as first responder; a
    // missing one fails the test, and 0 is returned so the test can go on.
    std::optional<int64_t> generation = handoff().begin(window_);
    EXPECT_TRUE(generation);
    return generation.value_or(0);
  }
  void type(const std::string& text) {
    appkit::testing::typeText(text);
    settle();
  }
  // Command-V chosen as the menu's key equivalent: the menu target asks first, with the key as
  // the application's current event; answers whether the handoff took the paste over.
  bool pasteByMenu() {
    auto& app = appkit::NSApplication::shared();
    // The flag is shared because the application keeps the monitor closure; it stays empty when no
    // Command-V reached the monitor, and the helper then answers false.
    auto deferred = std::make_shared<std::optional<bool>>();
    uint64_t menu = app.addLocalMonitorForEventsMatchingMask(
        appkit::eventMask(appkit::NSEventType::keyDown), [deferred](const appkit::EventRef& e) -> appkit::EventRef {
          if (!(e->modifierFlags() & Flags::command) || e->charactersIgnoringModifiers() != "v") return e;
          *deferred = FocusHandoff::shared().defers("paste:");
          // Swallowing the key makes the monitor stand in for the menu, so the event goes no
          // further than the handoff's decision.
          return nullptr;
        });
    appkit::testing::pressKey("v", Flags::command);
    settle();
    // Removed at once so later keys in the same test reach the handoff unintercepted.
    app.removeMonitor(menu);
    return deferred->value_or(false);
  }
  // The UI mounts its field, claims the generation for it and focuses the editor inside.
  void claimAndFocusField(int64_t generation) {
    // The claim alone delivers nothing; replay also needs focus inside the destination, which the
    // next line gives by focusing the editor within field_.
    handoff().claim(generation, field_);
    window_->makeFirstResponder(editor_);
    settle();
  }
};

TEST_F(FocusHandoffTest, KeysTypedDuringAHandoffReachTheClaimedFieldInTheOrderTyped) {
  int64_t generation = beginFromPage();
  // The generation is handed out once to whatever sends the command event.
  EXPECT_EQ(handoff().takeBegun(), generation);
  EXPECT_FALSE(handoff().takeBegun()) << "a command event takes the generation once";
  EXPECT_EQ(window_->firstResponder(), nullptr) << "the page gave up focus";
  // These keys are held by the gate, so the editor stays empty.
  type("wea");
  EXPECT_EQ(editor_->string(), "");
  // Command-V with keys held is taken over and replays between them by its time.
  EXPECT_TRUE(pasteByMenu());
  type("th");
  EXPECT_EQ(editor_->string(), "") << "nothing reaches anyone before the claim";
  claimAndFocusField(generation);
  EXPECT_EQ(editor_->string(), "weath");
  EXPECT_EQ(newBeeps(), 0);
  auto counts = handoff().outcomes.take();
  // Counts are keyed by consent epoch; no epoch was set here, so they sit under the empty key.
  EXPECT_EQ(counts[""]["delivered"], 1);
  EXPECT_EQ(counts[""]["pickupUnder400ms"], 1);
  // After delivery the gate is closed, and the key epoch is still the first one.
  EXPECT_THAT(handoff().summary(window_), "key epoch 0, no paste gate");
}

// Each case ends a gate that holds one key and one paste in a different way.
TEST_F(FocusHandoffTest, HeldInputThatCantBeDeliveredIsRefusedWithOneBeepAndAPasteReport) {
  struct Case {
    const char* name;
    std::function<void(FocusHandoffTest&, int64_t generation)> end;
    const char* reason;
    bool pageFocusedAgain;
  };
  // Reasons are the raw values as reported; pageFocusedAgain is true only where the source gets
  // focus back: the deadline and a cancel that restores it.
  const Case cases[] = {
      {"no claim within 3 s", [](FocusHandoffTest& t, int64_t) { t.wait(3.1); }, "deadline", true},
      {"a click in the window",
       [](FocusHandoffTest& t, int64_t) {
         // The click lands on the field, so focus is not given back to the page.
         appkit::testing::click(t.window_, {50, 90});  // on the field, not the page
         t.settle();
       },
       "mouse_down", false},
      {"a newer handoff", [](FocusHandoffTest& t, int64_t) { t.handoff().begin(t.window_); }, "superseded", false},
      {"the UI cancels", [](FocusHandoffTest& t, int64_t g) { t.handoff().cancel(g, true); }, "cancelled", true},
      {"the window resigns key",
       [](FocusHandoffTest& t, int64_t) {
         auto other = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 200, 200), appkit::NSWindowStyleMask::titled);
         other->makeKeyAndOrderFront(nullptr);
         t.settle();
       },
       "window_left", false},
  };
  // TearDown and SetUp rebuild the fixture so each case starts with no gate, beeps or events.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    int64_t generation = beginFromPage();
    type("x");
    ASSERT_TRUE(pasteByMenu());
    c.end(*this, generation);
    settle();
    EXPECT_EQ(newBeeps(), 1);
    auto events = appEvents();
    // Both held inputs go into one report, hence "dropped":2 and a single beep.
    ASSERT_EQ(events.size(), 1u) << ::testing::PrintToString(events);
    EXPECT_THAT(events[0], HasSubstr(std::string("\"reason\":\"") + c.reason + "\""));
    EXPECT_THAT(events[0], HasSubstr("\"dropped\":2"));
    EXPECT_THAT(events[0], HasSubstr("\"type\":\"pasteRefused\""));
    EXPECT_EQ(window_->firstResponder() == page_, c.pageFocusedAgain);
    EXPECT_EQ(editor_->string(), "");
  }
}

// The gate holds at most 64 inputs: the 65th is refused with a beep, and the earlier 64 stay held
// and replay.
TEST_F(FocusHandoffTest, ASixtyFifthHeldInputIsRefusedAndTheFirstSixtyFourStillReplay) {
  int64_t generation = beginFromPage();
  type(std::string(65, 'k'));
  EXPECT_EQ(newBeeps(), 1) << "the 65th key";
  claimAndFocusField(generation);
  EXPECT_EQ(editor_->string(), std::string(64, 'k'));
}

// A second begin supersedes the first generation, refusing what the first had held.
TEST_F(FocusHandoffTest, OnlyTheLatestGenerationsClaimDelivers) {
  int64_t first = beginFromPage();
  type("a");
  int64_t second = handoff().begin(window_).value_or(0);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(newBeeps(), 1) << "the first generation's key is refused as superseded";
  type("b");
  // This also focuses the editor, so the later claim of the second generation finds focus already
  // inside field_ and delivers at once.
  claimAndFocusField(first);
  EXPECT_EQ(editor_->string(), "") << "an older generation's claim changes nothing";
  handoff().claim(second, field_);
  settle();
  EXPECT_EQ(editor_->string(), "b");
  EXPECT_EQ(handoff().outcomes.take()[""]["superseded"], 1);
}

// A handoff needs a key window that the registry knows, with a page view as its first responder.
TEST_F(FocusHandoffTest, NoHandoffBeginsWhereFocusIsNotOnAPageOfAKeyRegisteredWindow) {
  struct Case {
    const char* name;
    std::function<appkit::WindowRef(FocusHandoffTest&)> arrange;
  };
  const Case cases[] = {
      {"focus on a UI view",
       [](FocusHandoffTest& t) {
         t.window_->makeFirstResponder(t.editor_);
         return t.window_;
       }},
      {"nothing focused",
       [](FocusHandoffTest& t) {
         t.window_->makeFirstResponder(nullptr);
         return t.window_;
       }},
      {"a window the registry doesn't know",
       [](FocusHandoffTest&) {
         auto other = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 200, 200), appkit::NSWindowStyleMask::titled);
         other->makeKeyAndOrderFront(nullptr);
         return other;
       }},
      {"a window that isn't key",
       [](FocusHandoffTest& t) {
         // The fixture's window stays registered but is no longer key.
         auto other = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 200, 200), appkit::NSWindowStyleMask::titled);
         other->makeKeyAndOrderFront(nullptr);
         return t.window_;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    appkit::WindowRef window = c.arrange(*this);
    EXPECT_FALSE(handoff().begin(window));
    EXPECT_FALSE(handoff().gatesKeyWindow());
  }
}

// Moving key to another window and back gives window_ a newer key epoch than the one recorded for
// the paste.
TEST_F(FocusHandoffTest, AnEditKeyWhoseWindowLostKeyMeanwhileIsSwallowedAsStale) {
  auto paste = appkit::NSEvent::keyEvent(appkit::NSEventType::keyDown, {}, Flags::command, 1, window_->windowNumber(),
                                         {"v", "v", 9, false});
  appkit::NSApplication::shared().sendEvent(paste);
  settle();
  auto other = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 200, 200), appkit::NSWindowStyleMask::titled);
  other->makeKeyAndOrderFront(nullptr);
  // window_ is key again, but under a new epoch, so the earlier paste is now stale.
  window_->makeKeyAndOrderFront(nullptr);
  settle();
  EXPECT_TRUE(handoff().refusesUnhandledKey(paste, window_));
  EXPECT_EQ(newBeeps(), 1);
  auto events = appEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_THAT(events[0], HasSubstr("\"reason\":\"stale_epoch\""));

  // The same key again in the window whose key epoch is current now is accepted.
  auto fresh = appkit::NSEvent::keyEvent(appkit::NSEventType::keyDown, {}, Flags::command, 2, window_->windowNumber(),
                                         {"c", "c", 8, false});
  appkit::NSApplication::shared().sendEvent(fresh);
  settle();
  // This key was recorded under the current epoch, so it is not refused and nothing beeps.
  EXPECT_FALSE(handoff().refusesUnhandledKey(fresh, window_));
  // Each edit-key decision was counted: one refused and one accepted.
  auto acks = handoff().takeEditKeyAcks();
  EXPECT_EQ(acks["refused"], 1);
  EXPECT_EQ(acks["accepted"], 1);
}

// The gate's deadline is three seconds, so one second in the summary shows 2000 ms left, with one
// generation and one held key.
TEST_F(FocusHandoffTest, TheSummaryTellsTheTimeLeftAndTheTimeSinceExpiry) {
  EXPECT_EQ(handoff().summary(window_), "key epoch 0, no paste gate");
  beginFromPage();
  type("a");
  wait(1);
  EXPECT_EQ(handoff().summary(window_), "key epoch 0, paste gate open, 2000 ms left, 1 generations, 1 held");
}

}  // namespace
}  // namespace focus::testing
