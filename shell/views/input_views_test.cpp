// The views that take input: presses, drags and drops, pinches and wheel steps performed through
// appkit::testing, as the UI hears them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/strings.h"
#include "platform/appkit/pasteboard.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/text_view.h"
#include "shell/services/services_host.h"
#include "shell/views/context_menu_area.h"
#include "shell/views/file_drag_view.h"
#include "shell/views/file_drop_view.h"
#include "shell/views/magnify_area.h"
#include "shell/views/outside_press_area.h"
#include "shell/views/press_release.h"
#include "shell/views/views_host.h"
#include "shell/views/views_test_support.h"
#include "shell/views/wheel_area.h"
#include "shell/views/window_drag_observers.h"
#include "shell/views/window_profile_view.h"

namespace {

using appkit::NSEventPhase;
using appkit::NSRect;
using velto::Value;
using views::testing::ViewsTest;
namespace M = appkit::NSEventModifierFlags;
namespace fs = std::filesystem;

TEST_F(ViewsTest, ContextMenuAreasHearSecondaryAndMiddleClicks) {
  // Each mount call takes the class name, the view's tag, which prefixes every heard event, and a
  // frame.
  auto area = mount<views::ContextMenuArea>("VeltoContextMenuArea", 2, {{0, 0}, {200, 200}});
  auto child = appkit::NSView::make({{50, 50}, {50, 50}});
  area->addSubview(child);
  appkit::testing::rightClick(window, {20, 20});
  // A control-click counts as a secondary click, so it and the right click each produce one
  // onContextMenu, while the plain click produces nothing.
  appkit::testing::click(window, {20, 20}, M::control);
  appkit::testing::click(window, {20, 20});
  appkit::testing::otherClick(window, {20, 20}, 2, M::option | M::command);  // middle clicks are off
  loop().runUntilIdle();
  EXPECT_EQ(takeEvents(), (std::vector<std::string>{"2 onContextMenu {}", "2 onContextMenu {}"}));

  // Once middleClicks is on, button 2 reports option and command as altKey and metaKey, and button
  // 3 produces no event, since only one event is heard.
  runtime->updateProps(2, {{"middleClicks", true}});
  appkit::testing::otherClick(window, {20, 20}, 2, M::option | M::command);
  appkit::testing::otherClick(window, {20, 20}, 3);
  loop().runUntilIdle();
  EXPECT_EQ(takeEvents(),
            (std::vector<std::string>{R"(2 onMiddleClick {"altKey":true,"metaKey":true,"shiftKey":false})"}));
  // With no touch handler that releases, presses without release read 0.
  EXPECT_EQ(views::PressRelease::pressesWithoutRelease(), 0);
}

TEST_F(ViewsTest, TwoPressesCloseInTimeAndPlaceAreReportedAsRepeated) {
  mount<views::ContextMenuArea>("VeltoContextMenuArea", 2, {{0, 0}, {200, 200}});
  struct Case {
    double dx, seconds;
    bool repeated;
  };
  // The first case pairs clicks 10 points apart after 250 ms and is reported as repeated. Moving
  // 12 points apart, or clicking in the same spot after 3 s, is not reported.
  for (Case c : {Case{10, 0.25, true}, Case{12, 0.25, false}, Case{0, 3, false}}) {
    appkit::testing::click(window, {100, 100});
    loop().runUntilIdle();
    // Advancing the test loop's clock stands in for waiting between the two clicks.
    loop().advance(std::chrono::milliseconds(static_cast<long>(c.seconds * 1000)));
    appkit::testing::click(window, {100 + c.dx, 100});
    loop().runUntilIdle();
    auto report = views::PressRelease::pressRepeated();
    ASSERT_EQ(report.has_value(), c.repeated) << c.dx;
    if (report) {
      // The report carries the measured gap: the 0.25 s advance reads as 250 ms.
      EXPECT_EQ((*report)["ms"], Value(250));
      EXPECT_EQ((*report)["landedOn"].asString().substr(0, 20), "VeltoContextMenuArea");
    }
    // The 5 s advance keeps the next case's first click from pairing with this case's second
    // click.
    loop().advance(std::chrono::seconds(5));
  }
}

TEST_F(ViewsTest, AFileDragStartsOneSessionBeyondFourPointsForAFileThatExists) {
  // mkdtemp replaces the six X characters in place, so the buffer must be writable.
  char pattern[] = "/tmp/velto-drag-XXXXXX";
  fs::path folder = mkdtemp(pattern);
  std::ofstream(folder / "file.txt") << "x";
  auto drag = mount<views::FileDragView>("VeltoFileDrag", 3, {{0, 0}, {100, 100}},
                                         {{"path", (folder / "file.txt").string()}});
  // A 3-point drag starts no session; the 30-point drag below starts exactly one.
  appkit::testing::drag(window, {10, 10}, {13, 10}, 3);
  loop().runUntilIdle();
  EXPECT_TRUE(drag->sessions.empty());
  appkit::testing::drag(window, {10, 10}, {40, 10}, 6);
  loop().runUntilIdle();
  ASSERT_EQ(drag->sessions.size(), 1u);
  // Once the path names a missing file, a drag adds no session, while a middle click with shift is
  // still reported by the drag view.
  runtime->updateProps(3, {{"path", (folder / "gone.txt").string()}});
  appkit::testing::drag(window, {10, 10}, {40, 10}, 6);
  appkit::testing::otherClick(window, {10, 10}, 2, M::shift);
  loop().runUntilIdle();
  EXPECT_EQ(drag->sessions.size(), 1u);
  EXPECT_EQ(takeEvents(), (std::vector<std::string>{R"(3 onMiddleClick {"altKey":false,"metaKey":false,"shiftKey":true})"}));

  // A background instance starts no drag.
  services::ServicesHost host;
  // With the services host reporting a background instance, an existing file still starts no new
  // session.
  host.background = [] { return true; };
  services::ServicesHost::install(host);
  runtime->updateProps(3, {{"path", (folder / "file.txt").string()}});
  appkit::testing::drag(window, {10, 10}, {40, 10}, 6);
  loop().runUntilIdle();
  EXPECT_EQ(drag->sessions.size(), 1u);
  // Installing an empty host resets the background answer so later tests start in the foreground.
  services::ServicesHost::install({});
  fs::remove_all(folder);
}

TEST_F(ViewsTest, AFileDropReportsItsPhasesAndTakesOnlyWhatItAccepts) {
  auto drop = mount<views::FileDropView>("VeltoFileDrop", 4, {{0, 0}, {200, 100}});
  auto& board = appkit::NSPasteboard::withName("file-drop-test");
  board.clearContents();
  board.setString("plain words", appkit::NSPasteboardTypeString);
  // By default the view refuses a pasteboard that carries only plain text, so no phase is
  // reported.
  appkit::testing::dragItems(window, "file-drop-test", {{10, 90}, {20, 80}});
  loop().runUntilIdle();
  EXPECT_TRUE(takeEvents().empty());  // not host-like: refused

  runtime->updateProps(4, {{"accepts", "linksAndText"}});
  appkit::testing::dragItems(window, "file-drop-test", {{10, 90}, {20, 80}, {30, 70}});
  loop().runUntilIdle();
  // The view is 100 high and flipped, so window y values 90, 80 and 70 become 10, 20 and 30. Only
  // the drop carries items, and it is reported at the last point.
  EXPECT_EQ(takeEvents(),
            (std::vector<std::string>{
                R"(4 onDropUpdate {"count":1,"items":[],"phase":"enter","x":10.0,"y":10.0})",
                R"(4 onDropUpdate {"count":1,"items":[],"phase":"move","x":20.0,"y":20.0})",
                R"(4 onDropUpdate {"count":1,"items":[],"phase":"move","x":30.0,"y":30.0})",
                R"(4 onDropUpdate {"count":1,"items":[{"kind":"text","text":"plain words"}],"phase":"drop","x":30.0,"y":30.0})"}));

  // Disabling the view unregisters its dragged types, so drags are no longer heard; a null value
  // restores the default types.
  runtime->updateProps(4, {{"enabled", false}});
  EXPECT_TRUE(drop->registeredDraggedTypes().empty());
  appkit::testing::dragItems(window, "file-drop-test", {{10, 90}, {20, 80}});
  loop().runUntilIdle();
  EXPECT_TRUE(takeEvents().empty());
  runtime->updateProps(4, {{"enabled", Value()}});
  EXPECT_EQ(drop->registeredDraggedTypes(), views::FileDropView::draggedTypes());

  // Leaving the view sends one exit.
  appkit::testing::dragItems(window, "file-drop-test", {{10, 90}, {300, 250}});
  // The path starts inside the 200 by 100 view and ends at (300, 250), outside it, which gives an
  // enter followed by a single exit.
  loop().runUntilIdle();
  auto left = takeEvents();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_NE(left[1].find("\"phase\":\"exit\""), std::string::npos);
}

TEST_F(ViewsTest, APinchGoesToTheInnermostEnabledAreaAndIsSwallowed) {
  auto outer = mount<views::MagnifyArea>("VeltoMagnifyArea", 5, {{0, 0}, {300, 300}});
  auto inner = mount<views::MagnifyArea>("VeltoMagnifyArea", 6, {{50, 50}, {100, 200}}, {}, false);
  outer->addSubview(inner);  // the areas are flipped: window point (100, 200) is inside the inner one
  // Magnification is reported as a running total: 0.1, then 0.1 + 0.2, then 0.05 more. The ended
  // step at (10, 10) still goes to area 6, because the area that began the gesture keeps it.
  appkit::testing::magnify(window, {100, 200}, 0.1, NSEventPhase::began);
  appkit::testing::magnify(window, {100, 200}, 0.2, NSEventPhase::changed);
  appkit::testing::magnify(window, {10, 10}, 0.05, NSEventPhase::ended);  // the owner stays for the gesture
  loop().runUntilIdle();
  EXPECT_EQ(takeEvents(), (std::vector<std::string>{R"(6 onMagnify {"magnification":0.1,"phase":"began"})",
                                                    R"(6 onMagnify {"magnification":0.30000000000000004,"phase":"changed"})",
                                                    R"(6 onMagnify {"magnification":0.35000000000000003,"phase":"ended"})"}));
  // Disabled mid-gesture it still hears that gesture; the next one goes to the area around it.
  appkit::testing::magnify(window, {100, 200}, 0.1, NSEventPhase::began);
  // Four events follow: area 6 hears its began and its ended, with a total of 0.1 + 0.1, even
  // though it was disabled in between. The next gesture starts at the same point but goes to area
  // 5, and its cancelled step adds 0.0 to keep 0.5.
  loop().runUntilIdle();
  runtime->updateProps(6, {{"enabled", false}});
  appkit::testing::magnify(window, {100, 200}, 0.1, NSEventPhase::ended);
  appkit::testing::magnify(window, {100, 200}, 0.5, NSEventPhase::began);
  appkit::testing::magnify(window, {100, 200}, 0.0, NSEventPhase::cancelled);
  loop().runUntilIdle();
  auto heard = takeEvents();
  ASSERT_EQ(heard.size(), 4u);
  EXPECT_EQ(heard[1], R"(6 onMagnify {"magnification":0.2,"phase":"ended"})");
  EXPECT_EQ(heard[3], R"(5 onMagnify {"magnification":0.5,"phase":"cancelled"})");
  // A gesture that begins over no area passes through.
  EXPECT_FALSE(views::MagnifyArea::route(window, {350, 350}, NSEventPhase::began, 0.1));
  // route returns false for a point outside both areas, for a null window, and for a phase other
  // than began when no gesture is active.
  EXPECT_FALSE(views::MagnifyArea::route(nullptr, {100, 100}, NSEventPhase::began, 0.1));
  EXPECT_FALSE(views::MagnifyArea::route(window, {100, 100}, NSEventPhase::changed, 0.1));
}

TEST_F(ViewsTest, OutsidePressesTellEachAreaOnceAndTakeItsFocus) {
  auto area = mount<views::OutsidePressArea>("VeltoOutsidePressArea", 7, {{0, 0}, {100, 100}});
  // The hidden area hears nothing, so only area 7 reports each outside press.
  auto hidden = mount<views::OutsidePressArea>("VeltoOutsidePressArea", 8, {{0, 200}, {50, 50}});
  hidden->setHidden(true);
  auto field = appkit::NSView::make({{10, 10}, {20, 20}});
  area->addSubview(field);
  window->makeFirstResponder(field);
  // A press inside the area, even on its focused subview, reports nothing.
  appkit::testing::click(window, {20, 20});  // inside: nothing
  loop().runUntilIdle();
  EXPECT_TRUE(takeEvents().empty());
  window->makeFirstResponder(field);
  // The right click and the button 3 click outside each give area 7 one report, and focus leaves
  // the field.
  appkit::testing::rightClick(window, {250, 150});
  appkit::testing::otherClick(window, {250, 150}, 3);
  loop().runUntilIdle();
  auto heard = takeEvents();
  ASSERT_EQ(heard.size(), 2u);
  // Calling rfind with position 0 checks only for a match at the start, so this tests a prefix.
  EXPECT_EQ(heard[0].rfind("7 onOutsidePress {\"timestamp\":", 0), 0u);
  EXPECT_NE(window->firstResponder(), field);

  // The window-drag support hands a press over first; the monitor doesn't tell it again.
  auto press = appkit::NSEvent::mouseEvent(appkit::NSEventType::leftMouseDown, {250, 150}, 0, 1, window->windowNumber(), 1);
  // Telling the areas about the same event twice gives a single report.
  views::OutsidePressArea::tellAreas(press);
  views::OutsidePressArea::tellAreas(press);
  EXPECT_EQ(takeEvents(), (std::vector<std::string>{"7 onOutsidePress {\"timestamp\":1000.0}"}));
  // A press in another window tells nothing here.
  auto other = appkit::NSWindow::make({{500, 0}, {100, 100}}, appkit::NSWindowStyleMask::titled);
  // A click in a second window produces no events for areas in the test window; the window is
  // closed afterwards so it does not outlive the test.
  appkit::testing::click(other, {10, 10});
  loop().runUntilIdle();
  EXPECT_TRUE(takeEvents().empty());
  other->close();
}

TEST_F(ViewsTest, TheWheelAreaSwallowsScrollsAndStepsPastTheEdge) {
  auto area = mount<views::WheelArea>("VeltoWheelArea", 9, {{0, 0}, {200, 200}});
  auto scroll = appkit::NSScrollView::make({{0, 0}, {200, 200}});
  scroll->setDocumentView(appkit::NSView::make({{0, 0}, {200, 1000}}));
  area->addSubview(scroll);
  modules::Promise ignored([](modules::Promise::Settlement) {});
  // steerScroll is called through the async runtime with a promise that discards its result; after
  // it runs, the area has a range.
  runtime->callAsync("VeltoWheelArea", "steerScroll", {9, 0, 100, 250, true, true}, ignored);
  loop().runUntilIdle();
  ASSERT_TRUE(area->range.has_value());
  // One non-precise wheel notch moves the clip view's origin to 40 and leaves a glide animation on
  // the document layer.
  appkit::testing::scroll(window, {50, 50}, 0, -1, false);  // a classic notch towards hi
  loop().runUntilIdle();
  EXPECT_EQ(scroll->contentView()->bounds().origin.y, 40);
  EXPECT_NE(scroll->documentView()->layer()->animationForKey("velto.glide.1"), nullptr);  // eased over 200 ms
  // Precise gesture changes move the content directly; after these two changes the origin reads
  // 100.
  appkit::testing::scrollGesture(window, {50, 50}, 0, 0, NSEventPhase::began);
  appkit::testing::scrollGesture(window, {50, 50}, 0, -60, NSEventPhase::changed);
  appkit::testing::scrollGesture(window, {50, 50}, 0, -10, NSEventPhase::changed);
  loop().runUntilIdle();
  EXPECT_EQ(scroll->contentView()->bounds().origin.y, 100);
  // After a 400 ms pause, a new gesture that pushes past the edge is reported once as onStep with
  // direction 1.
  loop().advance(std::chrono::milliseconds(400));
  appkit::testing::scrollGesture(window, {50, 50}, 0, 0, NSEventPhase::began);
  appkit::testing::scrollGesture(window, {50, 50}, 0, -40, NSEventPhase::changed);
  loop().runUntilIdle();
  EXPECT_EQ(takeEvents(), (std::vector<std::string>{R"(9 onStep {"direction":1})"}));
  // devWheel settles with an error object instead of acting, since this build is not a DEV build.
  Value dev;
  runtime->callAsync("VeltoWheelArea", "devWheel", {"x", 1, 2, Value::array({})},
                     modules::Promise([&](modules::Promise::Settlement s) { dev = s.value; }));
  loop().runUntilIdle();
  EXPECT_EQ(dev, Value::object({{"error", "DEV builds only"}}));
}

TEST_F(ViewsTest, TheWindowProfileViewActsOncePerPassAndWakesOnSelection) {
  int wakes = 0;
  // The installed host counts how many times a window is woken.
  views::ViewsHost::install({[&](const appkit::WindowRef&) { ++wakes; }});
  auto view = mount<views::WindowProfileView>("VeltoWindowProfile", 10, {{0, 0}, {1, 1}},
                                              {{"profile", "Work"}, {"neighbours", Value::array({"Home"})}, {"selection", "a"}});
  // Props are applied in a later loop pass, not during the mount.
  EXPECT_FALSE(view->applied.has_value());
  loop().runUntilIdle();
  ASSERT_TRUE(view->applied.has_value());
  EXPECT_EQ(view->applied->profile, "Work");
  // Applying the first props wakes no window.
  EXPECT_EQ(wakes, 0);
  // Changing the selection and then the switchId before one pass wakes the window once; changing
  // only the switchId later wakes it no more.
  runtime->updateProps(10, {{"selection", "b"}});
  runtime->updateProps(10, {{"switchId", 3}});
  loop().runUntilIdle();
  EXPECT_EQ(wakes, 1);
  runtime->updateProps(10, {{"switchId", 4}});
  loop().runUntilIdle();
  EXPECT_EQ(wakes, 1);
  // Installing an empty host stops later tests from calling this test's counter.
  views::ViewsHost::install({});
}

}  // namespace
