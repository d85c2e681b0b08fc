/*
 * Exercises the activation guards through the diagnostics fixture and checks the records they
 * leave in the activation log. The tests expect a background instance, with levels translated and
 * activity pretended only through SetAppActive. The last test switches to an ordinary instance for
 * its own checks and switches back before it ends. KeyNotes records key and activity
 * notifications, so the order in which they are posted can be compared.
 */
#include "host/diagnostics/activation_guards.h"

#include <gmock/gmock.h>

#include "host/diagnostics/diagnostics_test_support.h"
#include "platform/appkit/application.h"
#include "platform/appkit/workspace.h"
#include "platform/foundation/notification_center.h"

namespace velto_host::diagnostics {
namespace {

using appkit::NSApplication;
using appkit::NSWindow;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using GuardsTest = DiagnosticsTest;

// A titled 200 by 100 window; it is created through the replaced initializer, so it starts
// lowered.
appkit::WindowRef Window(const std::string& title = "w") {
  auto window = NSWindow::make({{0, 0}, {200, 100}}, appkit::NSWindowStyleMask::titled);
  window->setTitle(title);
  return window;
}

// Counts key notifications per window.
struct KeyNotes {
  std::vector<std::string> notes;
  std::vector<foundation::NotificationCenter::ObserverToken> tokens;
  // Observes key and activity notifications from any sender; each note is the notification name
  // plus the window title when the sender is a window. The tokens are kept so the destructor can
  // remove every observer, since each lambda captures this.
  KeyNotes() {
    auto& center = foundation::NotificationCenter::defaultCenter();
    for (const char* name : {appkit::NSWindowDidBecomeKeyNotification, appkit::NSWindowDidResignKeyNotification,
                             appkit::NSApplicationDidBecomeActiveNotification,
                             appkit::NSApplicationWillBecomeActiveNotification}) {
      tokens.push_back(center.addObserver(name, nullptr, [this, name](const foundation::Notification& n) {
        auto window = std::dynamic_pointer_cast<NSWindow>(appkit::notificationSender(n));
        std::string note = std::string(name) + (window ? " " + window->title() : "");
        // The stand-in's own key machinery posts too; one note per change is what counts here.
        if (notes.empty() || notes.back() != note) notes.push_back(note);
      }));
    }
  }
  ~KeyNotes() {
    for (auto token : tokens) foundation::NotificationCenter::defaultCenter().removeObserver(token);
  }
};

// Each case gives the asked level, the real level after translation and the level answered back. A
// negative ask is not stored, so level answers the real -5.
TEST_F(GuardsTest, BackgroundWindowsLiveAMillionLevelsBelowWhatTheyAsk) {
  struct Case {
    long asked, real, answered;
  } cases[] = {{3, -999'997, 3}, {0, -1'000'000, 0}, {-5, -5, -5}, {2'000'000, -1, 2'000'000}};
  for (const auto& c : cases) {
    auto window = Window();
    window->setLevel(c.asked);
    EXPECT_EQ(RealLevel(*window), c.real) << c.asked;
    EXPECT_EQ(window->level(), c.answered) << c.asked;
  }
}

// The replaced initializer already lowers a new window to -1,000,000; ordering it front and then
// out leaves the real level unchanged.
TEST_F(GuardsTest, NewWindowsAreLoweredAtCreationAndWhenOrderedFront) {
  auto window = Window();
  EXPECT_EQ(RealLevel(*window), -1'000'000);
  EXPECT_EQ(window->level(), 0);
  window->orderFront(nullptr);
  EXPECT_EQ(RealLevel(*window), -1'000'000);
  window->orderOut(nullptr);
  EXPECT_EQ(RealLevel(*window), -1'000'000);
}

// All three activation paths are refused: activateWithOptions: answers false, and the other two
// only leave their log lines.
TEST_F(GuardsTest, TheAppNeverActivatesAndLogsWhatAsked) {
  auto& app = NSApplication::shared();
  app.activate();
  app.activateIgnoringOtherApps(true);
  EXPECT_FALSE(appkit::NSRunningApplication::currentApplication()->activateWithOptions(0));
  runUntilIdle();
  EXPECT_FALSE(app.isActive());
  auto lines = logLines();
  EXPECT_THAT(lines, Contains("blocked activate"));
  EXPECT_THAT(lines, Contains("blocked activateIgnoringOtherApps:"));
  EXPECT_THAT(lines, Contains("blocked activateWithOptions:"));
}

// Switching to another app and back causes a real activation, which the observer undoes and logs.
TEST_F(GuardsTest, ARealActivationIsUndone) {
  appkit::testing::switchToApp(std::make_shared<appkit::NSRunningApplication>("org.other", "Other", 4242));
  appkit::testing::switchBack();
  runUntilIdle();
  EXPECT_FALSE(NSApplication::shared().isActive());
  EXPECT_THAT(logLines(), Contains("became active (deactivating)"));
}

// While inactive, the child's key request is recorded but isn't reported. Pretending activity
// afterwards makes that recorded child the key window.
TEST_F(GuardsTest, NoWindowIsRaisedOrMadeKeyForReal) {
  KeyNotes notes;
  auto parent = Window("parent");
  auto child = Window("child");
  parent->orderFront(nullptr);
  parent->addChildWindow(child, appkit::NSWindowOrderingMode::above);
  child->makeKeyAndOrderFront(nullptr);
  parent->orderFrontRegardless();
  EXPECT_EQ(RealLevel(*parent), -1'000'000);
  // Inactive: AppKit reports no key window.
  EXPECT_EQ(NSApplication::shared().keyWindow(), nullptr);
  EXPECT_FALSE(child->isKeyWindow());

  SetAppActive(true);
  EXPECT_EQ(NSApplication::shared().keyWindow(), child);
  EXPECT_TRUE(child->isKeyWindow());
  auto lines = logLines();
  // The log line carries the window number, its title and the inactive marker from WindowRecord.
  EXPECT_THAT(lines, Contains(HasSubstr("makeKeyAndOrderFront: on NSWindow #" + std::to_string(child->windowNumber()) +
                                        " \"child\" (app inactive)")));
  EXPECT_THAT(lines, Contains(HasSubstr("orderFrontRegardless on NSWindow")));
}

// The second SetAppActive(true) posts nothing, so exactly one will, one key and one did note
// appear. Closing the key window resigns it and passes key status to "back", the other visible
// window.
TEST_F(GuardsTest, PretendedActivityIsPostedOnceAndTheKeyWindowMovesOnClose) {
  auto back = Window("back");
  auto front = Window("front");
  back->orderFront(nullptr);
  front->orderFront(nullptr);
  front->makeKeyWindow();
  KeyNotes notes;
  SetAppActive(true);
  SetAppActive(true);
  EXPECT_THAT(notes.notes, ElementsAre("NSApplicationWillBecomeActiveNotification",
                                       "NSWindowDidBecomeKeyNotification front",
                                       "NSApplicationDidBecomeActiveNotification"));
  EXPECT_TRUE(NSApplication::shared().isActive());
  notes.notes.clear();
  front->close();
  EXPECT_THAT(notes.notes, ElementsAre("NSWindowDidResignKeyNotification front", "NSWindowDidBecomeKeyNotification back"));
  EXPECT_EQ(NSApplication::shared().keyWindow(), back);

}

// Asking for prohibited logs nothing; asking for regular is logged once and the policy still stays
// prohibited.
TEST_F(GuardsTest, TheActivationPolicyStaysProhibited) {
  auto& app = NSApplication::shared();
  EXPECT_TRUE(app.setActivationPolicy(appkit::NSApplicationActivationPolicy::prohibited));
  EXPECT_THAT(logLines(), IsEmpty());
  app.setActivationPolicy(appkit::NSApplicationActivationPolicy::regular);
  EXPECT_EQ(app.activationPolicy(), appkit::NSApplicationActivationPolicy::prohibited);
  EXPECT_THAT(logLines(), ElementsAre("blocked setActivationPolicy:"));
}

// unhide: leaves the app visible but still inactive, and the full-screen toggle is logged while
// the window stays out of full screen.
TEST_F(GuardsTest, UnhideAndFullScreenAreActedOut) {
  auto& app = NSApplication::shared();
  app.hide(nullptr);
  app.unhide(nullptr);
  EXPECT_FALSE(app.isHidden());
  EXPECT_FALSE(app.isActive());
  auto window = Window();
  window->toggleFullScreen(nullptr);
  EXPECT_FALSE(window->isInFullScreen());
  EXPECT_THAT(logLines(), ElementsAre("unhide: (unhiding without activation)", "toggleFullScreen: (acted out)"));
}

// The second install returns at once, so the level is shifted only once: 3 becomes -999,997, not
// two million lower.
TEST_F(GuardsTest, ASecondInstallChangesNothing) {
  InstallActivationGuardsEarly();
  auto window = Window();
  window->setLevel(3);
  EXPECT_EQ(RealLevel(*window), -999'997);
}

// An ordinary instance refuses only the page engine's activation requests while inactive and
// without user input.
TEST_F(GuardsTest, OrdinaryInstancesRefuseOnlyTheEnginesUnaskedActivation) {
  // The set stack lines pass through the page engine's framework, so without activity or user
  // input the request is refused and logged.
  testing::setBackground(false);
  testing::setStackSymbols([] { return std::vector<std::string>{"0 Velto main", "1 Chromium Framework 0x1234 Activate"}; });
  EXPECT_FALSE(Allow("activateWithOptions:"));
  EXPECT_THAT(logLines(), ElementsAre("blocked activateWithOptions:"));

  bool duringClick = false;
  auto window = Window();
  window->orderFront(nullptr);
  // The monitor runs while the click is the current event, so Allow sees user input and allows
  // without looking at the stack.
  NSApplication::shared().addLocalMonitorForEventsMatchingMask(1ull << 1, [&](const appkit::EventRef& e) {
    duringClick = Allow("activateWithOptions:");
    return e;
  });
  appkit::testing::click(window, {10, 10});
  runUntilIdle();
  EXPECT_TRUE(duringClick);

  // A stack outside the framework is allowed even without input; the log still holds only the
  // first refusal.
  testing::setStackSymbols([] { return std::vector<std::string>{"0 Velto main", "1 Velto openLink"}; });
  EXPECT_TRUE(Allow("activateWithOptions:"));
  auto lines = logLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("blocked", 0) == 0; }), 1);
  // Restores the background mode that the other tests expect.
  testing::setBackground(true);
}

}  // namespace
}  // namespace velto_host::diagnostics
