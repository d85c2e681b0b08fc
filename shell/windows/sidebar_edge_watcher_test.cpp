// The sidebar edge watch: a band inside the edge and a strip just beyond it, a held button, a
// short trip onto the next screen and back, and the Dock in front of the edge.
#include "shell/windows/sidebar_edge_watcher.h"

#include <gmock/gmock.h>

#include "platform/appkit/screen.h"
#include "platform/appkit/workspace.h"
#include "shell/windows/window_management_test_support.h"

namespace window_management::testing {
namespace {

using ::testing::ElementsAre;
using appkit::NSEventType;

// Fixture for the sidebar edge watch: windows open through the registry, watches are armed through
// the UI's watchSidebarEdge call, and the pointer is moved with synthetic mouse events.
class SidebarEdgeTest : public WindowManagementTest {
 protected:
  void SetUp() override {
    WindowManagementTest::SetUp();
    appkit::NSApplication::shared().activate();
  }
  void TearDown() override {
    // The watcher is one shared object, so its watches and monitors would otherwise carry into the
    // next test; it is reset before the base fixture stops the runtime.
    SidebarEdgeWatcher::shared().reset();
    WindowManagementTest::TearDown();
  }

  appkit::WindowRef openAt(const std::string& id, appkit::NSRect frame) {
    windows().open(id, shell::OpenWindowOptions{}, true);
    contentAppears(id);
    appkit::WindowRef w = windows().window(id);
    w->setFrame(frame, false);
    settle();
    // Drains the events of opening and placing the window so that reports() hears only what the
    // watch sends.
    windowEvents();
    return w;
  }
  void watch(const std::string& id, bool right, double band, bool whilePressed = false) {
    // Arguments follow the watcher's watch order: id, on, band width, sidebar on the right, keep
    // over while a button is held.
    call("watchSidebarEdge", {velto::Value(id), velto::Value(true), velto::Value(band), velto::Value(right),
                              velto::Value(whilePressed)});
  }
  // A mouse event at a point of the screen, as the window system delivers it to the app.
  void mouse(NSEventType type, double x, double y) {
    appkit::NSApplication::shared().sendEvent(appkit::NSEvent::mouseEvent(type, {x, y}, 0, 0, 0, 1));
    settle();
  }
  void moveTo(double x, double y) { mouse(NSEventType::mouseMoved, x, y); }
  // The reports since the last look, as "<id> over|out[ crossed|returned]".
  Lines reports() {
    Lines out;
    for (const std::string& line : windowEvents()) {
      velto::Value e = velto::parseJSON(line).value();
      if (e["type"] != velto::Value("sidebarEdge")) continue;
      std::string text = e["id"].asString() + (e["over"].asBool() ? " over" : " out");
      // screenEdge is a string on a crossing or a return, giving for example "w1 out crossed".
      if (e["screenEdge"].isString()) text += " " + e["screenEdge"].asString();
      out.push_back(text);
    }
    return out;
  }
};

TEST_F(SidebarEdgeTest, AnArmedWatchReportsAtOnceThenEachChangeOfTheBandAndTheStripBeyondIt) {
  appkit::NSEvent::setMouseLocationForTesting({500, 300});
  // The window spans x 100 to 900 and y 100 to 700; with the sidebar on the left and a 12-point
  // band, x 100 to 112 is the band, and x 90 (10 beyond the edge) still counts as over.
  openAt("w1", appkit::NSRect::make(100, 100, 800, 600));
  watch("w1", false, 12);
  EXPECT_THAT(reports(), ElementsAre("w1 out")) << "reported at once, over or not";
  EXPECT_TRUE(SidebarEdgeWatcher::shared().running());
  moveTo(105, 300);
  EXPECT_THAT(reports(), ElementsAre("w1 over"));
  moveTo(110, 320);
  EXPECT_TRUE(reports().empty()) << "no change, no news";
  moveTo(400, 300);
  EXPECT_THAT(reports(), ElementsAre("w1 out"));
  moveTo(90, 300);
  EXPECT_THAT(reports(), ElementsAre("w1 over")) << "just beyond the sidebar's edge";
  moveTo(70, 300);
  EXPECT_THAT(reports(), ElementsAre("w1 out")) << "more than 24 points beyond";
  moveTo(105, 300);
  reports();
  // y 710 is 10 points above the top edge at 700, and y 730 is 30 above it.
  moveTo(105, 710);
  EXPECT_TRUE(reports().empty()) << "a window that is over keeps 24 points above and below";
  moveTo(105, 730);
  EXPECT_THAT(reports(), ElementsAre("w1 out"));

  call("watchSidebarEdge", {velto::Value("w1"), velto::Value(false), velto::Value(12), velto::Value(false),
                            velto::Value(false)});
  EXPECT_FALSE(SidebarEdgeWatcher::shared().running()) << "the last watch gone, the watcher stops";
  moveTo(105, 300);
  EXPECT_TRUE(reports().empty());
}

TEST_F(SidebarEdgeTest, AHeldButtonKeepsAWindowThatMayStayOverAndNoWindowElseComesOver) {
  openAt("left", appkit::NSRect::make(100, 100, 500, 500));
  openAt("right", appkit::NSRect::make(800, 100, 500, 500));
  appkit::NSEvent::setMouseLocationForTesting({105, 300});
  watch("left", false, 12, true);
  watch("right", true, 12, false);
  // The pointer at x 105 lies in the left window's band; the right window's band is x 1288 to
  // 1300.
  EXPECT_THAT(reports(), ElementsAre("left over", "right out"));
  mouse(NSEventType::leftMouseDown, 105, 300);
  mouse(NSEventType::leftMouseDragged, 400, 300);
  // x 1295 lies in the right window's band, yet while the button is down neither report changes.
  mouse(NSEventType::leftMouseDragged, 1295, 300);
  EXPECT_TRUE(reports().empty()) << "held: the left one stays over, the right one can't come over";
  mouse(NSEventType::leftMouseUp, 1295, 300);
  EXPECT_THAT(reports(), ElementsAre("left out", "right over"));
}

TEST_F(SidebarEdgeTest, AShortTripOntoTheNextScreenCrossesAndComesBackOverOnlyWithinSevenTenths) {
  // Two screens meet at x 1440, where the window's right edge (640 + 800) sits, so its band is x
  // 1430 to 1440.
  appkit::NSScreen::setScreens({{.frame = appkit::NSRect::make(0, 0, 1440, 900),
                                 .visibleFrame = appkit::NSRect::make(0, 0, 1440, 900)},
                                {.frame = appkit::NSRect::make(1440, 0, 1440, 900),
                                 .visibleFrame = appkit::NSRect::make(1440, 0, 1440, 900)}});
  openAt("w1", appkit::NSRect::make(640, 100, 800, 600));
  appkit::NSEvent::setMouseLocationForTesting({1435, 300});
  watch("w1", true, 10);
  EXPECT_THAT(reports(), ElementsAre("w1 over"));

  // 10 points onto the second screen: out, marked as a crossing.
  moveTo(1450, 300);
  EXPECT_THAT(reports(), ElementsAre("w1 out crossed"));
  wait(0.3);
  // After 0.3 s, x 1400 is 40 points inside the edge and outside the 10-point band, yet the return
  // makes it over.
  moveTo(1400, 300);
  EXPECT_THAT(reports(), ElementsAre("w1 over returned"));
  moveTo(1360, 300);
  EXPECT_TRUE(reports().empty()) << "over while within 96 points of the edge";
  // x 1300 is 140 points inside, past the 96 that keep a returned window over.
  moveTo(1300, 300);
  EXPECT_THAT(reports(), ElementsAre("w1 out"));

  // Too long away, or too far: no return.
  moveTo(1435, 300);
  moveTo(1450, 300);
  reports();
  // 0.8 s away is past the seven tenths the test name gives, so x 1400 stays out.
  wait(0.8);
  moveTo(1400, 300);
  EXPECT_TRUE(reports().empty());
  moveTo(1435, 300);
  moveTo(1450, 300);
  // x 1600 is 160 points past the edge, too far for the trip to count as short.
  moveTo(1600, 300);
  reports();
  moveTo(1400, 300);
  EXPECT_TRUE(reports().empty());

  // Turning the watch off and on again while away keeps the chance of a return.
  moveTo(1435, 300);
  moveTo(1450, 300);
  reports();
  // The crossing survives the watch being dropped and armed again while the pointer is away.
  call("watchSidebarEdge", {velto::Value("w1"), velto::Value(false), velto::Value(10), velto::Value(true),
                            velto::Value(false)});
  watch("w1", true, 10);
  reports();
  moveTo(1400, 300);
  EXPECT_THAT(reports(), ElementsAre("w1 over returned"));
}

TEST_F(SidebarEdgeTest, TheDockInFrontOfTheEdgeKeepsTheWindowOverAndAnotherAppsWindowDoesNot) {
  openAt("w1", appkit::NSRect::make(0, 100, 800, 600));
  appkit::NSEvent::setMouseLocationForTesting({400, 300});
  watch("w1", false, 12);
  reports();
  auto dock = std::make_shared<appkit::NSRunningApplication>("com.apple.dock", "Dock", 77);
  appkit::NSWorkspace::shared().launchApplicationForTesting(dock);
  // A Dock-owned window at layer 20 covers x 0 to 60, in front of the window's left edge at x 0.
  long shelf = appkit::testing::addForeignWindow(
      {.ownerPID = 77, .ownerName = "Dock", .layer = 20, .bounds = appkit::NSRect::make(0, 0, 60, 900)});
  moveTo(5, 300);
  EXPECT_THAT(reports(), ElementsAre("w1 over"));
  appkit::testing::removeForeignWindow(shelf);
  // Same place and layer, but owned by another process.
  appkit::testing::addForeignWindow(
      {.ownerPID = 4242, .ownerName = "Notes", .layer = 20, .bounds = appkit::NSRect::make(0, 0, 60, 900)});
  moveTo(400, 300);
  EXPECT_THAT(reports(), ElementsAre("w1 out"));
  moveTo(5, 300);
  EXPECT_TRUE(reports().empty()) << "another app's window in front hides the edge";
}

TEST_F(SidebarEdgeTest, TheModulesEndDropsEveryWatch) {
  openAt("w1", appkit::NSRect::make(100, 100, 800, 600));
  watch("w1", false, 12);
  ASSERT_TRUE(SidebarEdgeWatcher::shared().running());
  // Stopping the UI runtime ends the module, which drops every watch without any watchSidebarEdge
  // call.
  runtime_.stop();
  settle();
  EXPECT_FALSE(SidebarEdgeWatcher::shared().running());
}

}  // namespace
}  // namespace window_management::testing
