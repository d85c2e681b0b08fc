// The Riredo window's return to the app a link came from, the app links opened from it, the hot
// key's chord and press, the summoned landing check, the switcher's hold and Handoff.
#include <gmock/gmock.h>

#include <cstdlib>
#include <string>

#include "platform/appkit/window_server.h"
#include "platform/appkit/workspace.h"
#include "platform/hotkey/global_hot_keys.h"
#include "platform/handoff/user_activity.h"
#include "shell/menus/menu_state.h"
#include "shell/windows/handoff.h"
#include "shell/windows/riredo_handoff.h"
#include "shell/windows/riredo_hot_key.h"
#include "shell/windows/summoned_window.h"
#include "shell/windows/switcher_hold.h"
#include "shell/windows/window_management_test_support.h"

namespace window_management::testing {
namespace {

using ::testing::ElementsAre;

// One shared record with process id 4242 serves every test, so frontmostApplication can be
// compared against it by pointer.
std::shared_ptr<appkit::NSRunningApplication> chat() {
  static auto app = std::make_shared<appkit::NSRunningApplication>("org.example.chat", "Chat", 4242);
  return app;
}

// A small window opened at pointer (200, 200). returnTo is the bundle id of the app to go back to
// when it closes; by default there is none.
shell::OpenWindowOptions riredo(std::optional<std::string> returnTo = std::nullopt) {
  shell::OpenWindowOptions o;
  o.kind = WindowKind::small;
  o.pointer = modules::Point{200, 200};
  o.returnTo = std::move(returnTo);
  return o;
}

class RiredoWindowTest : public WindowManagementTest {
 protected:
  // The listener is added before the chat app is launched and this app is activated. The final
  // appEvents call takes what setup produced, so each test starts from an empty list.
  void SetUp() override {
    WindowManagementTest::SetUp();
    runtime_.addListener("VeltoShell", "onAppEvent");
    settle();
    appkit::NSWorkspace::shared().launchApplicationForTesting(chat());
    appkit::NSApplication::shared().activate();
    settle();
    appEvents();
  }
};

TEST_F(RiredoWindowTest, ClosingTheKeyRiredoWindowReturnsToTheAppTheLinkCameFrom) {
  windows().open("r", riredo("org.example.chat"), true);
  contentAppears("r");
  ASSERT_TRUE(windows().window("r")->isKeyWindow());
  bool done = false;
  windows().animateClose("r", std::nullopt, [&] { done = true; });
  settle();
  // The app resigns first and then tells the UI about the return, and the chat app ends up
  // frontmost.
  EXPECT_THAT(appEvents(), ElementsAre(R"({"type":"resignActive"})", R"({"type":"riredoVeltoReturnedToApp"})"));
  EXPECT_EQ(appkit::NSWorkspace::shared().frontmostApplication(), chat());
  // The completion is only checked after 0.6 s, which gives the close animation time to run.
  wait(0.6);
  EXPECT_TRUE(done);
}

TEST_F(RiredoWindowTest, LeavingTheBrowserDropsEveryReturnOnce) {
  windows().open("r", riredo("org.example.chat"), true);
  contentAppears("r");
  // Switching away drops all pending returns in a single event carrying their count. Closing
  // afterwards activates nothing and tells the UI nothing.
  appkit::testing::switchToApp(chat());
  settle();
  EXPECT_THAT(appEvents(), ElementsAre(R"({"type":"resignActive"})", R"({"count":1,"type":"riredoVeltoReturnDropped"})"));
  appkit::testing::switchBack();
  settle();
  windows().animateClose("r", std::nullopt, [] {});
  settle();
  EXPECT_TRUE(appEvents().empty());
}

TEST_F(RiredoWindowTest, AReplacingWindowTakesTheReturnAndNothingIsActivated) {
  windows().open("r", riredo("org.example.chat"), true);
  contentAppears("r");
  windows().open("b", shell::OpenWindowOptions{}, true);
  // When b replaces r, b inherits r's return, and no app is activated.
  windows().animateClose("r", std::string("b"), [] {});
  settle();
  EXPECT_TRUE(appEvents().empty());
  EXPECT_TRUE(RiredoVeltoHandoff::shared().hasReturn("b"));
  EXPECT_FALSE(RiredoVeltoHandoff::shared().hasReturn("r"));
}

TEST_F(RiredoWindowTest, AnAppLinkFromTheRiredoWindowIsToldAndForgetsItsReturn) {
  // openURL calls are seen only after watchAppLinks.
  RiredoVeltoHandoff::shared().watchAppLinks();
  windows().open("r", riredo("org.example.chat"), true);
  contentAppears("r");
  // A mailto link opened while r is key is reported with r's id, and r's return is gone.
  appkit::NSWorkspace::shared().openURL("mailto:x@y.test", std::make_shared<appkit::NSWorkspaceOpenConfiguration>(),
                                        nullptr);
  settle();
  EXPECT_THAT(appEvents(), ElementsAre(R"({"type":"appLinkOpened","windowId":"r"})"));
  EXPECT_FALSE(RiredoVeltoHandoff::shared().hasReturn("r"));
  // Web and file links go through without a word.
  appkit::NSWorkspace::shared().openURL("https://example.com/", std::make_shared<appkit::NSWorkspaceOpenConfiguration>(),
                                        nullptr);
  settle();
  EXPECT_TRUE(appEvents().empty());
}

// A sender that is running is the answer; a sender that is not running gives none. With no sender,
// the answer is the frontmost app. After switching back, the app just left is still the answer 2 s
// later but no longer 4 s later.
TEST_F(RiredoWindowTest, TheAppForALinkIsTheSenderElseTheFrontmostElseTheAppLeftJustBefore) {
  EXPECT_EQ(RiredoVeltoHandoff::shared().appForLink(std::string("org.example.chat")),
            std::optional<std::string>("org.example.chat"));
  EXPECT_EQ(RiredoVeltoHandoff::shared().appForLink(std::string("org.example.absent")), std::nullopt);
  appkit::testing::switchToApp(chat());
  settle();
  EXPECT_EQ(RiredoVeltoHandoff::shared().appForLink(std::nullopt), std::optional<std::string>("org.example.chat"));
  appkit::testing::switchBack();
  settle();
  wait(2.0);
  EXPECT_EQ(RiredoVeltoHandoff::shared().appForLink(std::nullopt), std::optional<std::string>("org.example.chat"));
  wait(2.0);
  EXPECT_EQ(RiredoVeltoHandoff::shared().appForLink(std::nullopt), std::nullopt);
}

TEST(RiredoVeltoHotKeyChord, FollowsTheMenuItemsKeyEquivalentAndItsModifiers) {
  namespace F = appkit::NSEventModifierFlags;
  namespace M = hotkey::Modifier;
  // A layout stub: 'n' types key 57, U+F708 types key 71, and nothing else types any key.
  auto keys = [](char32_t c) -> std::optional<uint32_t> {
    if (c == U'n') return 57;
    if (c == 0xF708) return 71;
    return std::nullopt;
  };
  using Chord = RiredoVeltoHotKey::Chord;
  struct Case {
    const char* key;
    uint64_t mask;
    std::optional<Chord> chord;
  };
  // f5 is the key equivalent that the stub maps to key 71.
  const std::string f5 = "\xEF\x9C\x88";  // U+F708
  // Each case maps a key equivalent and mask to the expected key code and hotkey modifiers, or to
  // none. A failing case prints its key and mask.
  for (const Case& c : std::vector<Case>{
           {"n", F::command | F::option, Chord{57, M::command | M::option}},
           {"N", F::command, Chord{57, M::command | M::shift}},  // an upper-case letter brings Shift
           {f5.c_str(), 0, Chord{71, 0}},                         // function keys need no Command or Control
           {f5.c_str(), F::function, Chord{71, 0}},               // the Function flag itself is dropped
           {"n", F::function | F::command, std::nullopt},         // Function only on a function key
           {"n", F::option | F::shift, std::nullopt},             // a letter needs Command or Control
           {"x", F::command, std::nullopt},                       // no key types it
           {"", F::command, std::nullopt},
           {"nn", F::command, std::nullopt},
       }) {
    EXPECT_EQ(RiredoVeltoHotKey::chordOf(c.key, c.mask, keys), c.chord) << c.key << " " << c.mask;
  }
  // While the UI's binding holds Function, a letter chord is refused but a function key still
  // passes. The flag is static, so it is set back to false for later tests.
  RiredoVeltoHotKey::bindingHoldsFunction() = true;
  EXPECT_EQ(RiredoVeltoHotKey::chordOf("n", F::command, keys), std::nullopt);
  EXPECT_EQ(RiredoVeltoHotKey::chordOf(f5, 0, keys), (Chord{71, 0}));
  RiredoVeltoHotKey::bindingHoldsFunction() = false;
}

TEST(RiredoVeltoHotKeyChord, TheBindingHoldsFunctionWhenItsFirstSpecNamesIt) {
  // Only the first spec of newRiredoVelto counts. An empty list, or Function in another action's
  // binding, gives false.
  EXPECT_TRUE(RiredoVeltoHotKey::holdsFunction({{"newRiredoVelto", {{"F5", "function"}, {"n", "command"}}}}));
  EXPECT_FALSE(RiredoVeltoHotKey::holdsFunction({{"newRiredoVelto", {{"n", "command"}, {"F5", "function"}}}}));
  EXPECT_FALSE(RiredoVeltoHotKey::holdsFunction({{"newRiredoVelto", {}}}));
  EXPECT_FALSE(RiredoVeltoHotKey::holdsFunction({{"newWindow", {{"n", "function"}}}}));
}

TEST_F(RiredoWindowTest, APressIsToldAndTakenOnceWithinTwoSeconds) {
  // Each press sends its own event to the UI, and the second press renews the press time.
  RiredoVeltoHotKey::shared().press();
  RiredoVeltoHotKey::shared().press();  // a second press renews it
  settle();
  EXPECT_THAT(appEvents(), ElementsAre(R"({"type":"riredoVeltoGlobalShortcut"})", R"({"type":"riredoVeltoGlobalShortcut"})"));
  // The waiting press is taken once. A fresh press that is 2.1 s old is past its 2 s life and is
  // not taken.
  EXPECT_TRUE(RiredoVeltoHotKey::shared().takePress());
  EXPECT_FALSE(RiredoVeltoHotKey::shared().takePress());
  RiredoVeltoHotKey::shared().press();
  wait(2.1);
  EXPECT_FALSE(RiredoVeltoHotKey::shared().takePress());
}

TEST_F(RiredoWindowTest, WithoutADisplayTheWantedChordIsTakenAndTriedAgainLater) {
  // No X display in this test: registering fails, is logged, and nothing is kept.
  const char* display = std::getenv("DISPLAY");
  const std::string kept = display ? display : "";
  unsetenv("DISPLAY");
  // With the any-app setting on and the browser in the background, the chord is wanted but
  // registered() stays empty.
  MenuState::current().riredoVeltoShortcutFromAnyApp = true;
  RiredoVeltoHotKey::shared().start();
  appkit::testing::switchToApp(chat());
  settle();
  EXPECT_FALSE(RiredoVeltoHotKey::shared().registered());
  appkit::testing::switchBack();
  settle();
  // MenuState is shared, so the setting is turned back off for other tests.
  MenuState::current().riredoVeltoShortcutFromAnyApp = false;
  if (display) setenv("DISPLAY", kept.c_str(), 1);
}

TEST_F(RiredoWindowTest, ASummonedWindowLeftBehindTheFrontmostAppIsReported) {
  windows().open("r", riredo(), true);
  contentAppears("r");
  appkit::WindowRef r = windows().window("r");
  appkit::testing::switchToApp(chat());
  appkit::WindowInfo info;
  info.ownerPID = chat()->processIdentifier;
  info.ownerName = "Chat";
  // The foreign window covers r's frame, converted to window-server coordinates, and is owned by
  // the chat app's process.
  info.bounds = appkit::screenToWindowServer(r->frame());
  appkit::testing::addForeignWindow(info, true);
  // About 0.6 s after checkLanding, the UI is told that r landed behind the frontmost app.
  SummonedWindow::checkLanding(r);
  wait(0.6);
  EXPECT_THAT(appEvents(), ::testing::Contains(R"({"type":"riredoVeltoGlobalShortcutBehind"})"));
  // The foreign window is removed so that later tests see none.
  appkit::testing::removeForeignWindows();
}

TEST_F(RiredoWindowTest, TheSwitcherHoldsOnlyWhileTheChordsModifiersAreDown) {
  namespace F = appkit::NSEventModifierFlags;
  // Opened by a menu click: released on the next turn.
  SwitcherHold::opened(F::control);
  EXPECT_EQ(SwitcherHold::held(), 0u);
  settle();
  EXPECT_THAT(appEvents(), ElementsAre(R"({"type":"switcherReleased"})"));
}

TEST_F(RiredoWindowTest, HandoffOffersAWindowsWebPageButNeverAPrivateWindows) {
  windows().open("w", shell::OpenWindowOptions{}, true);
  contentAppears("w");
  shell::OpenWindowOptions privateWindow;
  privateWindow.incognito = true;
  windows().open("p", privateWindow, false);
  appkit::WindowRef w = windows().window("w");

  // A web page gives w an activity, and that activity becomes the current one.
  Handoff::setActivity("w", std::string("https://example.com/a"), std::string("A"));
  auto activity = handoff::userActivityOf(w.get());
  ASSERT_TRUE(activity);
  EXPECT_EQ(activity->webpageURL, std::optional<std::string>("https://example.com/a"));
  EXPECT_EQ(handoff::NSUserActivity::current(), activity);
  // The same page with a new title keeps its activity.
  Handoff::setActivity("w", std::string("https://example.com/a"), std::string("A2"));
  EXPECT_EQ(handoff::userActivityOf(w.get()), activity);
  EXPECT_EQ(activity->title, std::optional<std::string>("A2"));
  // A local file takes it away.
  Handoff::setActivity("w", std::string("file:///tmp/x.html"), std::nullopt);
  EXPECT_FALSE(handoff::userActivityOf(w.get()));
  EXPECT_FALSE(activity->isValid());
  EXPECT_FALSE(handoff::NSUserActivity::current());

  // A private window never gets an activity, and an unknown window id adds no URL either.
  Handoff::setActivity("p", std::string("https://secret.example/"), std::string("S"));
  EXPECT_FALSE(handoff::userActivityOf(windows().window("p").get()));
  EXPECT_TRUE(Handoff::urls().empty());
  Handoff::setActivity("nobody", std::string("https://example.com/"), std::nullopt);
  EXPECT_TRUE(Handoff::urls().empty());
}

TEST_F(RiredoWindowTest, AnIncomingBrowsingActivityIsALinkForTheInbox) {
  // Only the browsing-web type with a URL is accepted.
  EXPECT_FALSE(Handoff::continueActivity("com.example.other", std::string("https://example.com/")));
  EXPECT_FALSE(Handoff::continueActivity(handoff::NSUserActivityTypeBrowsingWeb, std::nullopt));
  EXPECT_TRUE(Handoff::continueActivity(handoff::NSUserActivityTypeBrowsingWeb, std::string("https://example.com/")));
}

}  // namespace
}  // namespace window_management::testing
