/*
 * Exercises the workspace, window-server and event services of the AppKit layer by playing the
 * user's part through the testing helpers. Each test gets a fresh application from the fixture. It
 * records notifications, completions or events, runs the main queue until idle where delivery is
 * deferred, and then compares what was heard with the expected order. Methods replaced on runtime
 * classes are restored before the test ends.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/appkit/appkit_test_support.h"
#include "platform/appkit/window_server.h"
#include "platform/appkit/workspace.h"
#include "platform/runtime/replace_method.h"

namespace appkit {
namespace {

using foundation::NotificationCenter;
using runtime::Class;
using runtime::Object;

using ServicesTest = AppKitFixture;

TEST_F(ServicesTest, SwitchingAppsPostsTheApplicationAsAnObject) {
  auto& workspace = NSWorkspace::shared();
  auto other = std::make_shared<NSRunningApplication>("com.example.mail", "Mail", 4242);
  std::vector<std::pair<std::string, runtime::Id>> seen;
  std::vector<runtime::Id> senders;
  // The observer is registered with an empty name and no object, and the test expects it to hear
  // four workspace notifications across the switch away and back; it keeps each one's application
  // and sender.
  auto token = workspace.notificationCenter().addObserver("", nullptr, [&](const NSNotification& n) {
    seen.emplace_back(n.name, notificationObject(n, NSWorkspaceApplicationKey));
    senders.push_back(notificationSender(n));
  });
  app().activate();
  testing::switchToApp(other);
  EXPECT_FALSE(app().isActive());
  EXPECT_EQ(workspace.frontmostApplication(), other);
  EXPECT_TRUE(other->isActive());
  auto running = workspace.runningApplications();
  ASSERT_EQ(running.size(), 2u);
  EXPECT_EQ(running[0], NSRunningApplication::currentApplication());
  // Coming back, the activation is the current event while the app becomes active.
  long flagsSeen = -1;
  auto activeToken = NotificationCenter::defaultCenter().addObserver(
      NSApplicationDidBecomeActiveNotification, nullptr, [&](const NSNotification&) {
        auto e = app().currentEvent();
        // Only the application-activated AppKit-defined event counts, so flagsSeen stays -1 unless
        // switchBack made that event current while DidBecomeActive was posted.
        if (e && e->type() == NSEventType::appKitDefined && e->subtype() == NSEventSubtypeApplicationActivated) {
          flagsSeen = e->data2();
        }
      });
  testing::switchBack(0x400);
  NotificationCenter::defaultCenter().removeObserver(activeToken);
  EXPECT_TRUE(app().isActive());
  EXPECT_EQ(flagsSeen, 0x400);
  // Once activation finishes the event is no longer current.
  EXPECT_EQ(app().currentEvent(), nullptr);
  EXPECT_EQ(workspace.frontmostApplication(), NSRunningApplication::currentApplication());
  workspace.notificationCenter().removeObserver(token);

  // The current application is wrapped as an Id so it compares equal to the objects the
  // notifications carried.
  auto self = runtime::Id(NSRunningApplication::currentApplication());
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], (std::pair<std::string, runtime::Id>{NSWorkspaceDidDeactivateApplicationNotification, self}));
  EXPECT_EQ(seen[1], (std::pair<std::string, runtime::Id>{NSWorkspaceDidActivateApplicationNotification, other}));
  // seen[2] is not checked; only the two activations and the first deactivation are pinned down.
  EXPECT_EQ(seen[3], (std::pair<std::string, runtime::Id>{NSWorkspaceDidActivateApplicationNotification, self}));
  EXPECT_EQ(senders[0], runtime::Id(NSWorkspace::sharedRef()));

  // Window notifications carry their window as an object too.
  auto w = NSWindow::make(NSRect::make(0, 0, 100, 100), NSWindowStyleMask::titled);
  runtime::Id sender;
  auto windowToken = NotificationCenter::defaultCenter().addObserver(
      NSWindowDidBecomeKeyNotification, nullptr, [&](const NSNotification& n) { sender = notificationSender(n); });
  w->makeKeyAndOrderFront(nullptr);
  NotificationCenter::defaultCenter().removeObserver(windowToken);
  EXPECT_EQ(sender, w);
}

TEST_F(ServicesTest, ActivatingAnotherRunningAppBringsItForward) {
  auto& workspace = NSWorkspace::shared();
  auto other = std::make_shared<NSRunningApplication>("com.example.mail", "Mail", 4242);
  app().activate();
  EXPECT_TRUE(other->activateWithOptions(0));
  EXPECT_FALSE(app().isActive());
  EXPECT_EQ(workspace.frontmostApplication(), other);
  testing::switchBack();
  other->isTerminated = true;
  // After termination activateWithOptions answers false and our application stays frontmost.
  EXPECT_FALSE(other->activateWithOptions(0)) << "a terminated app can't come forward";
  EXPECT_TRUE(app().isActive());
}

TEST_F(ServicesTest, OpeningURLsGoesThroughAReplaceableWorkspaceMethod) {
  auto& workspace = NSWorkspace::shared();
  std::vector<std::string> results;
  auto record = [&](const RunningApplicationRef& app, const ErrorRef& error) {
    results.push_back(error ? error->domain + " " + std::to_string(error->code) : app->localizedName);
  };
  workspace.openURL("https://example.com/", std::make_shared<NSWorkspaceOpenConfiguration>(), record);
  workspace.openURL("nothing-opens-this:x", nullptr, record);
  // openURL defers every completion, so nothing is recorded until the main queue runs.
  EXPECT_TRUE(results.empty());  // completions come on a later turn
  runUntilIdle();
  // The first URL is answered with the application named Safari, which is the name the recording
  // workspace gives for https. The unhandled scheme is answered with an NSCocoaErrorDomain error,
  // code 260.
  EXPECT_EQ(results, (std::vector<std::string>{"Safari", "NSCocoaErrorDomain 260"}));

  // A watch that holds back links of one scheme, installed only on the expected shape.
  using Completion = std::function<void(const RunningApplicationRef&, const ErrorRef&)>;
  using Sig = void(const std::string&, const OpenConfigurationRef&, Completion);
  // The replacement assumes this exact signature, so the test stops here if the method's type
  // encoding differs.
  ASSERT_EQ(NSWorkspace::runtimeClass().instanceMethod(sel::openURLWithConfiguration.name)->typeEncoding(),
            "v40@0:8@16@24@?32");
  auto restore = runtime::replaceMethod(
      NSWorkspace::runtimeClass(), sel::openURLWithConfiguration,
      [](runtime::Implementation<Sig> previous) {
        // The factory receives the implementation being replaced and returns the new one. A URL
        // without the "mailto:" prefix (rfind at 0 is a prefix test) goes to the previous
        // implementation unchanged.
        return [previous](Object& self, const std::string& url, const OpenConfigurationRef& config, Completion done) {
          if (url.rfind("mailto:", 0) != 0) return previous(self, url, config, std::move(done));
          // A mailto link is answered at once with a user-cancelled error, and only when there is
          // a completion to call.
          if (done) done(nullptr, std::make_shared<NSError>(NSError{NSCocoaErrorDomain, NSUserCancelledError}));
        };
      },
      std::make_unique<runtime::EncodingMatch>(runtime::EncodingMatch::exactly("v40@0:8@16@24@?32")).get());
  ASSERT_TRUE(restore);
  results.clear();
  workspace.openURL("mailto:a@example.com", nullptr, record);
  workspace.openURL("https://example.com/", nullptr, record);
  runUntilIdle();
  EXPECT_EQ(results, (std::vector<std::string>{"NSCocoaErrorDomain 3072", "Safari"}));
  // Only URLs that reached the previous implementation are noted. That excludes the held-back
  // mailto link and also the earlier unhandled scheme, leaving two https entries.
  EXPECT_EQ(workspace.openedURLs(), (std::vector<std::string>{"https://example.com/", "https://example.com/"}));
  // The replacement is taken off the class before the test ends.
  restore->restore();
}

TEST_F(ServicesTest, TheWindowListHoldsForeignWindowsAroundOurs) {
  auto w = NSWindow::make(NSRect::make(100, 100, 400, 300), NSWindowStyleMask::borderless);
  auto hiddenWindow = NSWindow::make(NSRect::make(0, 0, 50, 50), NSWindowStyleMask::borderless);
  w->orderFront(nullptr);
  WindowInfo front;
  front.ownerName = "Notes";
  // Foreign bounds are in window-server coordinates, flipped against the 900-point screen: y 150
  // with height 100 becomes 900-150-100 = 650. The desktop fills the whole screen, so its flip is
  // 900-0-900 = 0 and it needs no conversion.
  front.bounds = screenToWindowServer(NSRect::make(150, 150, 100, 100));
  long frontNumber = testing::addForeignWindow(front, true);
  WindowInfo desktop;
  desktop.ownerName = "Finder";
  desktop.layer = -2147483603;
  desktop.bounds = NSRect::make(0, 0, 1440, 900);
  long desktopNumber = testing::addForeignWindow(desktop, false);
  WindowInfo dock;
  dock.ownerName = "Dock";
  // Although the Dock is added behind, the expected lists put it first, so its layer ranks above
  // the front/behind placement.
  dock.layer = 20;
  dock.bounds = screenToWindowServer(NSRect::make(0, 0, 1440, 60));
  long dockNumber = testing::addForeignWindow(dock, false);

  auto numbers = [](const std::vector<WindowInfo>& list) {
    std::vector<long> out;
    for (const auto& i : list) out.push_back(i.number);
    return out;
  };
  long ours = w->windowNumber();
  struct Case {
    uint32_t options;
    long relativeTo;
    std::vector<long> expected;
  };
  // hiddenWindow was never ordered front, so it appears only with IncludingWindow on its own
  // number or with All. Above and Below are taken relative to our window; excluding desktop
  // elements drops the Finder window.
  const Case cases[] = {
      {kCGWindowListOptionOnScreenOnly, 0, {dockNumber, frontNumber, ours, desktopNumber}},
      {kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements, 0, {dockNumber, frontNumber, ours}},
      {kCGWindowListOptionOnScreenAboveWindow | kCGWindowListOptionIncludingWindow, ours, {dockNumber, frontNumber, ours}},
      {kCGWindowListOptionOnScreenAboveWindow, ours, {dockNumber, frontNumber}},
      {kCGWindowListOptionOnScreenBelowWindow, ours, {desktopNumber}},
      {kCGWindowListOptionIncludingWindow, hiddenWindow->windowNumber(), {hiddenWindow->windowNumber()}},
      {kCGWindowListOptionAll, 0, {dockNumber, frontNumber, ours, desktopNumber, hiddenWindow->windowNumber()}},
  };
  // The options are streamed with each failure so the failing case can be identified.
  for (const auto& c : cases) EXPECT_EQ(numbers(CGWindowListCopyWindowInfo(c.options, c.relativeTo)), c.expected) << c.options;

  auto mine = CGWindowListCopyWindowInfo(kCGWindowListOptionIncludingWindow, ours);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].ownerPID, currentProcessIdentifier());
  // Our window is at screen y 100 with height 300, which gives window-server y 900-100-300 = 500.
  EXPECT_EQ(mine[0].bounds, NSRect::make(100, 900 - 400, 400, 300));
  EXPECT_EQ(windowServerToScreen(mine[0].bounds), w->frame());

  // The window under a point, from the top or below a given one.
  EXPECT_EQ(NSWindow::windowNumberAtPoint({200, 200}, 0), frontNumber);
  EXPECT_EQ(NSWindow::windowNumberAtPoint({200, 200}, frontNumber), ours);
  EXPECT_EQ(NSWindow::windowNumberAtPoint({120, 30}, 0), dockNumber);
  // (1000,800) is outside every window except the desktop, and the expected answer is 0, so the
  // desktop is not reported here.
  EXPECT_EQ(NSWindow::windowNumberAtPoint({1000, 800}, 0), 0);  // only the desktop is there
  testing::removeForeignWindow(frontNumber);
  EXPECT_EQ(NSWindow::windowNumberAtPoint({200, 200}, 0), ours);
}

TEST_F(ServicesTest, GlobalMonitorsHearOtherAppsAndGesturesReachTheViewUnderThePointer) {
  std::vector<NSEventType> global;
  uint64_t handle = app().addGlobalMonitorForEventsMatchingMask(
      eventMask(NSEventType::leftMouseDown) | eventMask(NSEventType::keyDown),
      [&](const EventRef& e) { global.push_back(e->type()); });
  testing::eventInOtherApp(NSEvent::mouseEvent(NSEventType::leftMouseDown, {5, 5}, 0, 0, 0, 1));
  // rightMouseDown is not in the monitor's mask, so only the left click is heard.
  testing::eventInOtherApp(NSEvent::mouseEvent(NSEventType::rightMouseDown, {5, 5}, 0, 0, 0, 1));
  runUntilIdle();
  EXPECT_EQ(global, (std::vector<NSEventType>{NSEventType::leftMouseDown}));
  app().removeMonitor(handle);
  // After removeMonitor the handler hears nothing more, and the count stays at 1.
  testing::eventInOtherApp(NSEvent::mouseEvent(NSEventType::leftMouseDown, {5, 5}, 0, 0, 0, 1));
  runUntilIdle();
  EXPECT_EQ(global.size(), 1u);

  // Swipes and pinches go to the view under the pointer; other buttons keep their number.
  std::vector<std::string> log;
  // The class's methods reach the log through a static pointer instead of capturing it; the
  // pointer is set before any event is delivered.
  static std::vector<std::string>* target = nullptr;
  target = &log;
  Class& cls = Class::define("ServicesTestGestureView", &NSView::runtimeClass());
  cls.method(sel::swipeWithEvent, [](Object&, const EventRef& e) {
    target->push_back("swipe " + std::to_string(int(e->deltaX())));
  });
  cls.method(sel::magnifyWithEvent, [](Object&, const EventRef& e) {
    // std::to_string(0.25) gives "0.250000"; keeping the first four characters gives "0.25".
    target->push_back("magnify " + std::to_string(e->magnification()).substr(0, 4));
  });
  cls.method(sel::otherMouseDown, [](Object&, const EventRef& e) {
    target->push_back("button " + std::to_string(e->buttonNumber()));
  });
  cls.method(sel::scrollWheel, [](Object&, const EventRef& e) {
    target->push_back(std::string("scroll ") + (e->phase() == NSEventPhase::began ? "began" : "other"));
  });
  auto w = NSWindow::make(NSRect::make(0, 0, 300, 200), NSWindowStyleMask::titled);
  auto view = std::make_shared<NSView>(cls);
  // The view covers (0,0)–(100,100) of the content, so (50,50) hits it and (250,150) does not.
  view->setFrame(NSRect::make(0, 0, 100, 100));
  w->contentView()->addSubview(view);
  w->makeKeyAndOrderFront(nullptr);
  testing::swipe(w, {50, 50}, -1, 0);
  testing::magnify(w, {50, 50}, 0.25);
  testing::otherClick(w, {50, 50}, 3);
  testing::scrollGesture(w, {50, 50}, 4, 0, NSEventPhase::began);
  testing::swipe(w, {250, 150}, 1, 0);  // not over the view
  runUntilIdle();
  // Entries arrive in the order the gestures were sent, and the swipe outside the view adds
  // nothing.
  EXPECT_EQ(log, (std::vector<std::string>{"swipe -1", "magnify 0.25", "button 3", "scroll began"}));
}

}  // namespace
}  // namespace appkit
