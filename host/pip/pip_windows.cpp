/*
 * Finds a page's picture-in-picture window once it appears, attaches a controller, and makes the
 * window join full-screen spaces. App-wide event monitors are installed once each. Left presses on
 * a controlled window become drags or pass on; right presses open the controller's menu; scroll
 * and magnify events go to swipe handling first, then to zoom. A global pinch monitor is added or
 * removed as zoom settings and app activation change. Activation requests are counted and marked
 * with a short Back to Tab window. All of this state lives in file-scope globals.
 */
#include "host/pip/pip_windows.h"

#include <cmath>

#include "host/launch_config.h"
#include "host/diagnostics/activation_log.h"
#include "host/diagnostics/focus_trace.h"
#include "host/diagnostics/instance.h"
#include "host/page_view/velto_web_view.h"
#include "host/pip/control_presses.h"
#include "host/pip/gesture_log.h"
#include "host/pip/pip_controller.h"
#include "host/pip/pip_overlay.h"
#include "host/pip/pip_zoom.h"
#include "host/windows/window_controller.h"
#include "platform/appkit/application.h"
#include "platform/appkit/menu.h"
#include "platform/engine/window.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/runtime/replace_method.h"

using appkit::NSPoint;
using appkit::NSRect;
using velto::Value;

namespace velto_pip {

namespace {

// JoinFullScreenSpaces clears every kJoinCleared bit and then sets these two bits in
// collectionBehavior.
constexpr uint64_t kCanJoinAllSpaces = 0x1;
constexpr uint64_t kFullScreenAuxiliary = 0x100;
constexpr uint64_t kJoinCleared = 0x1 | 0x80 | 0x100 | 0x200 | 0x10000 | 0x20000;
// Only the addresses of kJoinMark and kPreventsActivation matter: they serve as keys for values
// associated with a window.
const char kJoinMark = 0;
constexpr std::chrono::milliseconds kWindowSearchStep{50};
// The first attempt runs at once, so 20 attempts span 19 waits of 50 ms, 950 ms in all.
constexpr int kWindowSearches = 20;
const char kPreventsActivation = 0;

// The drag grab.
std::weak_ptr<VeltoPiPController> gDragged;
// gGrabMouse is the press point in screen coordinates; gGrabLocal is the same point relative to
// the window's origin.
NSPoint gGrabMouse, gGrabLocal;
// gGrabTravel keeps the farthest distance from the press point, so a drag that returns to where it
// started is still not a click.
double gGrabTravel = 0, gGrabSkip = 0;
long gGrabClicks = 0;
bool gGrabHandle = false;

bool gMonitorsInstalled = false, gZoomInstalled = false;
// Holds the token of the global magnify monitor; zero means none, and followDecision reads any
// other value as on.
uint64_t gOtherAppPinchMonitor = 0;

// Activation.
double gBackToTabActivationUntil = 0;
bool gActiveOnlyForPictureInPicture = false;
// A generation number, so the delayed check in ActivateWithOnlyPictureInPicture acts only when no
// newer request has followed.
uint64_t gPictureInPictureActivation = 0;
// Counts activation requests from ActivateApp and ActivateWithOnlyPictureInPicture, including ones
// skipped in the background.
long gActivations = 0;
bool gActiveWatchInstalled = false;

bool appActive() { return appkit::NSApplication::shared().isActive(); }

// The press goes to the engine (with the reason) or is a grab (none).
std::optional<std::string> passedReason(const appkit::WindowRef& w, const appkit::EventRef& e) {
  // Control held always passes the press on. A press on the stash handle is always a grab, even
  // when double-clicked or over a control. A double click passes only where ClickSkipSeconds is
  // zero. A hit on any subview other than the content view, or a missing frame view, passes as a
  // control.
  if (e->modifierFlags() & appkit::NSEventModifierFlags::control) return std::string("control held");
  if (OnStashHandle(w, e)) return std::nullopt;
  if (e->clickCount() >= 2 && ClickSkipSeconds(w, e->locationInWindow()) == 0) return std::string("double click");
  auto content = w->contentView();
  auto frameView = content ? content->superview() : nullptr;
  if (!frameView) return std::string("Chrome control");
  auto hit = frameView->hitTest(frameView->convertPointFromView(e->locationInWindow(), nullptr));
  if (hit && hit != frameView && hit != content) return std::string("Chrome control");
  return std::nullopt;
}

// A press on a controlled window starts a grab and is consumed. Later drag and up events go to the
// grabbed controller, whatever window they name, until the up event ends the grab.
appkit::EventRef dragMonitor(const appkit::EventRef& e) {
  auto type = e->type();
  auto w = appkit::NSWindow::withNumber(e->windowNumber());
  if (type == appkit::NSEventType::leftMouseDown) {
    auto c = VeltoPiPController::forWindow(w);
    if (!c) {
      // A press on another window drops any grab, so that window's drag events pass on.
      gDragged.reset();
      return e;
    }
    auto reason = passedReason(w, e);
    gDragged.reset();
    if (!reason) gDragged = c;
    NotePress(w, e, reason ? "passed: " + *reason : std::string("grab"));
    if (reason) return e;
    ActivateWithOnlyPictureInPicture(c, false);
    c->dragBegan(e);
    gGrabMouse = PointerOf(e);
    gGrabLocal = {gGrabMouse.x - w->frame().minX(), gGrabMouse.y - w->frame().minY()};
    gGrabTravel = 0;
    gGrabSkip = ClickSkipSeconds(w, e->locationInWindow());
    gGrabClicks = e->clickCount();
    gGrabHandle = OnStashHandle(w, e);
    velto_host::NotePointer(e, "pipDrag");
    return nullptr;
  }
  auto c = gDragged.lock();
  if (!c) return e;
  NSPoint p = PointerOf(e);
  gGrabTravel = std::max(gGrabTravel, std::hypot(p.x - gGrabMouse.x, p.y - gGrabMouse.y));
  if (type == appkit::NSEventType::leftMouseUp) {
    gDragged.reset();
    c->dragEnded(e);
    // Movement under 3 points counts as a click, and only a click triggers a skip or leaves a tuck
    // through the handle.
    bool click = gGrabTravel < 3;
    if (gGrabSkip != 0 && click) c->skipDraggedBy(gGrabSkip, gGrabLocal, gGrabClicks);
    if (gGrabHandle && click) c->unstashFromHandle();
    auto win = c->window();
    NoteGesture("release window=%ld travel=%.0f click=%d skip=%+.0f handle=%d", win ? win->windowNumber() : 0L,
                gGrabTravel, click, gGrabSkip, gGrabHandle);
    velto_host::NotePointer(e, "pipDrag");
  } else {
    c->dragMoved(e);
  }
  // Every drag and up event during a grab is consumed.
  return nullptr;
}

// Tells the UI the page's picture-in-picture window was found, with how the user left for it.
void announceEntered(VeltoWebView& v, const char* kind, const appkit::WindowRef& found, const VeltoConsentStamp& stamp) {
  // leftApp and leftTab describe the state at the moment the window is found, not at the moment
  // the page asked.
  v.emit("pictureInPicture", Value(stamp.onto(Value::object({{"kind", kind},
                                                             {"active", true},
                                                             {"fullScreenSpaces", JoinsFullScreenSpaces(found)},
                                                             {"leftApp", !appActive()},
                                                             {"leftTab", !v.seenByUser()}}))));
}

// Right presses on a controlled window open its menu and are consumed; right presses elsewhere
// pass on.
appkit::EventRef rightPressMonitor(const appkit::EventRef& e) {
  auto w = appkit::NSWindow::withNumber(e->windowNumber());
  auto c = VeltoPiPController::forWindow(w);
  if (!c) return e;
  appkit::NSMenu::popUpContextMenu(c->menu(), e, c->overlay());
  return nullptr;
}

void followDecision() {
  // The global monitor is wanted only while zoom is on, some window can zoom, and the app is
  // inactive; while the app is active, the local monitor sees the events.
  bool wish = VeltoPiPZoom::enabled() && VeltoPiPZoom::anyZoomable() && !appActive();
  bool on = gOtherAppPinchMonitor != 0;
  if (wish == on) return;
  auto& app = appkit::NSApplication::shared();
  if (wish) {
    gOtherAppPinchMonitor = app.addGlobalMonitorForEventsMatchingMask(
        appkit::eventMask(appkit::NSEventType::magnify), [](const appkit::EventRef& e) { PinchFromOtherApp(e); });
    // A zero token is logged as refused and leaves the monitor off, so the next call tries to add
    // it again.
    NoteGesture("other-app pinch monitor %s", gOtherAppPinchMonitor ? "on" : "refused by macOS");
  } else {
    app.removeMonitor(gOtherAppPinchMonitor);
    gOtherAppPinchMonitor = 0;
    NoteGesture("other-app pinch monitor off appActive=%d zoomOn=%d zoomable=%d", appActive(), VeltoPiPZoom::enabled(),
                VeltoPiPZoom::anyZoomable());
  }
}

void installZoomMonitor() {
  if (gZoomInstalled) return;
  gZoomInstalled = true;
  auto& app = appkit::NSApplication::shared();
  app.addLocalMonitorForEventsMatchingMask(
      appkit::eventMask(appkit::NSEventType::scrollWheel) | appkit::eventMask(appkit::NSEventType::magnify),
      [](const appkit::EventRef& e) -> appkit::EventRef {
        // Zoom sees an event only when handleSwipe did not take it.
        return VeltoPiPController::handleSwipe(e) || VeltoPiPZoom::handle(e) ? nullptr : e;
      });
  auto& center = foundation::NotificationCenter::defaultCenter();
  const void* application = static_cast<const runtime::Object*>(&app);
  center.addObserver(appkit::NSApplicationDidBecomeActiveNotification, application, [](const auto&) { followDecision(); });
  center.addObserver(appkit::NSApplicationDidResignActiveNotification, application, [](const auto&) { followDecision(); });
  center.addObserver(appkit::NSApplicationDidHideNotification, nullptr, [](const auto&) {
    VeltoPiPZoom::dropStandInOn(nullptr);
  });
  center.addObserver(appkit::NSWindowWillCloseNotification, nullptr, [](const foundation::Notification& n) {
    // The pointer form of any_cast gives null for a sender of another type, so nothing is dropped;
    // the refresh still runs.
    if (auto id = std::any_cast<runtime::Id>(&n.sender))
      VeltoPiPZoom::dropStandInOn(std::dynamic_pointer_cast<appkit::NSWindow>(*id));
    RefreshPinchesFromOtherApps();
  });
}

}  // namespace

// Requires a frameless engine window that is visible, has a level above 2, and can join all
// spaces.
bool IsChromeFloatingWindow(const appkit::WindowRef& w) {
  return w && engine::ZozuvIzirWindow::isChromeFramelessWindow(w) && w->isVisible() && w->level() > 2 &&
         (w->collectionBehavior & kCanJoinAllSpaces);
}

// Searches the view tree depth-first for a view of the named class, or a subclass of it.
bool ShowsPage(const appkit::ViewRef& view) {
  if (!view) return false;
  if (view->isKindOf(runtime::Class::named("RenderWidgetHostViewCocoa", &appkit::NSView::runtimeClass()))) return true;
  for (const auto& sub : view->subviews())
    if (ShowsPage(sub)) return true;
  return false;
}

// A video window is a floating window with no page view inside it; a document window shows a page
// and has no engine widget window behind it.
bool IsChromeVideoPictureInPicture(const appkit::WindowRef& w) {
  return IsChromeFloatingWindow(w) && !ShowsPage(w->contentView());
}

bool IsChromeDocumentPictureInPicture(const appkit::WindowRef& w) {
  return w && engine::ZozuvIzirWindow::isChromeFramelessWindow(w) && ShowsPage(w->contentView()) &&
         !engine::ZozuvIzirWindow::forNSWindow(w);
}

appkit::ScreenRef ScreenFor(const NSRect& rect) {
  auto s = appkit::NSScreen::forRect(rect);
  return s ? s : appkit::NSScreen::mainScreen();
}

// A null event gives the current mouse location. An event from a known window is converted to
// screen coordinates; otherwise its location is used as it stands.
NSPoint PointerOf(const appkit::EventRef& e) {
  if (!e) return appkit::NSEvent::mouseLocation();
  if (e->windowNumber())
    if (auto w = appkit::NSWindow::withNumber(e->windowNumber())) return w->convertPointToScreen(e->locationInWindow());
  return e->locationInWindow();
}

// The window toolkit here has no activation that a window could prevent; the wish is kept so the
// window reports it.
void PreventActivation(const appkit::WindowRef& w) {
  if (w) w->setAssociated(&kPreventsActivation, true);
}
bool PreventsActivation(const appkit::WindowRef& w) { return w && w->associatedOr<bool>(&kPreventsActivation, false); }

appkit::WindowRef GrabbedWindow() {
  auto c = gDragged.lock();
  return c ? c->window() : nullptr;
}

// The attempt runs at once, and then once after each wait, up to `times` attempts in all; gaveUp
// runs after the last failure. For example, times 3 gives attempts at 0, 50 and 100 ms.
void RetryEvery(std::chrono::milliseconds every, int times, std::function<bool()> attempt, std::function<void()> gaveUp) {
  if (attempt()) return;
  if (times <= 1) {
    if (gaveUp) gaveUp();
    return;
  }
  dispatch::Queue::main().after(every, [every, times, attempt = std::move(attempt), gaveUp = std::move(gaveUp)]() mutable {
    RetryEvery(every, times - 1, std::move(attempt), std::move(gaveUp));
  });
}

// A view that is gone ends the search as a success. The chosen window is the first one that is
// either a video window or an already controlled visible window, has a shadow, and does not belong
// to another browser. The page is announced only when a new controller is made.
void VideoEntered(const std::shared_ptr<VeltoWebView>& view, const std::string& host, const VeltoConsentStamp& stamp) {
  std::weak_ptr<VeltoWebView> weak = view;
  // The engine may show its window a little after the notice: looked for over about a second.
  RetryEvery(kWindowSearchStep, kWindowSearches, [weak, host, stamp] {
    auto v = weak.lock();
    if (!v) return true;
    appkit::WindowRef found;
    for (const auto& w : appkit::NSApplication::shared().windows()) {
      auto existing = VeltoPiPController::forWindow(w);
      if (!(IsChromeVideoPictureInPicture(w) || (existing && w->isVisible())) || !w->hasShadow) continue;
      if (existing && existing->view() && existing->view()->browserId() != v->browserId()) continue;
      found = w;
      break;
    }
    if (!found) return false;
    auto controller = VeltoPiPController::forWindow(found);
    bool made = !controller;
    if (made) controller = VeltoPiPController::attach(found);
    controller->setView(v);
    controller->setHost(host);
    controller->roundCorners();
    JoinFullScreenSpaces(found);
    PreventActivation(found);
    if (made) {
      NoteGesture("video window=%ld size=%.0fx%.0f", found->windowNumber(), found->frame().width(), found->frame().height());
      announceEntered(*v, "video", found, stamp);
    }
    // Background instances keep the window invisible and let mouse events pass through it.
    if (velto_host::Background()) {
      found->setAlphaValue(0);
      found->ignoresMouseEvents = true;
    }
    InstallMonitors();
    InstallPlacement();
    WatchZoom();
    // A background test instance may ask for the window's self-test, or one of its button tests.
    if (made && velto_host::Background() && VeltoLaunchConfig::shared().testInstance()) {
      auto test = VeltoLaunchConfig::shared().testValue("pipSelfTest");
      if (test && (*test == "close" || *test == "backToTab")) {
        RunButtonSelfTest(controller, *test);
      } else if (test && *test == "hover") {
        controller->runHoverSelfTest();
      } else if (test) {
        controller->runSelfTest();
      }
    }
    return true;
  });
}

// No break here, so the last matching window in windows() order is chosen; no controller is
// attached, and the window only joins spaces and is announced.
void DocumentEntered(const std::shared_ptr<VeltoWebView>& view, const VeltoConsentStamp& stamp) {
  std::weak_ptr<VeltoWebView> weak = view;
  RetryEvery(kWindowSearchStep, kWindowSearches, [weak, stamp] {
    auto v = weak.lock();
    if (!v) return true;
    appkit::WindowRef found;
    for (const auto& w : appkit::NSApplication::shared().windows())
      if (w->isVisible() && IsChromeDocumentPictureInPicture(w) && IsChromeFloatingWindow(w)) found = w;
    if (!found) return false;
    NoteGesture("document window=%ld size=%.0fx%.0f", found->windowNumber(), found->frame().width(), found->frame().height());
    JoinFullScreenSpaces(found);
    WatchZoom();
    announceEntered(*v, "document", found, stamp);
    return true;
  });
}

void InstallMonitors() {
  if (gMonitorsInstalled) return;
  gMonitorsInstalled = true;
  auto& app = appkit::NSApplication::shared();
  app.addLocalMonitorForEventsMatchingMask(appkit::eventMask(appkit::NSEventType::rightMouseDown), rightPressMonitor);
  app.addLocalMonitorForEventsMatchingMask(appkit::eventMask(appkit::NSEventType::leftMouseDown) |
                                               appkit::eventMask(appkit::NSEventType::leftMouseUp) |
                                               appkit::eventMask(appkit::NSEventType::leftMouseDragged),
                                           dragMonitor);
}

// Replaces constrainFrameRect for the whole frameless class. For a controlled window, a proposed
// frame with a Shortfall of at most 1e-9 against the throw screens is kept as is; every other
// case, including other windows, goes to the previous implementation.
void InstallPlacement() {
  // Looked up by name; until the engine has defined the class there is nothing to change, and the
  // next entry tries again.
  static bool installed = false;
  runtime::Class* frameless = runtime::Class::named("NativeWidgetMacFramelessNSWindow");
  if (installed || !frameless) return;
  installed = true;
  using Constrain = NSRect(NSRect, const appkit::ScreenRef&);
  velto_runtime::ReplaceMethod(
      frameless, appkit::sel::constrainFrameRect,
      [](runtime::Implementation<Constrain> previous) -> runtime::Implementation<Constrain> {
        return [previous](runtime::Object& self, NSRect proposed, const appkit::ScreenRef& screen) {
          auto window = std::static_pointer_cast<appkit::NSWindow>(self.shared_from_this());
          auto screens = ThrowScreens();
          if (VeltoPiPController::forWindow(window) && !screens.empty() &&
              velto_pip_throw::Shortfall(GeometryRect(proposed), screens.data(), static_cast<int>(screens.size())) <= 1e-9)
            return proposed;
          return previous(self, proposed, screen);
        };
      });
}

// The install runs once, but the decision is re-run on each call.
void WatchZoom() {
  installZoomMonitor();
  followDecision();
}

// Does nothing until the zoom monitor is installed; the decision is deferred to a later pass of
// the main queue.
void RefreshPinchesFromOtherApps() {
  if (!gZoomInstalled) return;
  dispatch::Queue::main().async([] { followDecision(); });
}

bool FollowsPinchesFromOtherApps() { return gOtherAppPinchMonitor != 0; }

// If the conditions no longer hold, the event is dropped and the monitor state is decided again.
void PinchFromOtherApp(const appkit::EventRef& e) {
  if (VeltoPiPZoom::enabled() && VeltoPiPZoom::anyZoomable() && !appActive()) {
    VeltoPiPZoom::handle(e, true);
  } else {
    followDecision();
  }
}

void NotePress(const appkit::WindowRef& w, const appkit::EventRef& e, const std::string& verdict) {
  NoteGesture("press window=%ld clicks=%ld appActive=%d key=%d -> %s", w ? w->windowNumber() : 0L, e->clickCount(),
              appActive(), w && w->isKeyWindow(), verdict.c_str());
}

void MarkBackToTabActivation() {
  if (velto_host::Background() || appActive()) return;
  // Any activation in the next 2 seconds counts as Back to Tab; nothing is marked in the
  // background or while the app is already active.
  gBackToTabActivationUntil = Uptime() + 2;
}

bool ConsumeBackToTabActivation() {
  bool within = gBackToTabActivationUntil > 0 && Uptime() <= gBackToTabActivationUntil;
  // Reading the mark clears it, so only one activation uses it. For example, a mark at uptime 100
  // lasts until 102; a read at 101.5 gives true, and any later read gives false.
  gBackToTabActivationUntil = 0;
  return within;
}

bool ActiveOnlyForPictureInPicture() { return gActiveOnlyForPictureInPicture; }
long Activations() { return gActivations; }

// Returns whether the app was inactive beforehand; the background path skips the real activation
// but still returns that answer.
bool ActivateApp(const std::string& reason) {
  ++gActivations;
  bool fromOtherApp = !appActive();
  NoteGesture("activate app: %s fromOtherApp=%d", reason.c_str(), fromOtherApp);
  if (velto_host::Background()) {
    velto_host::LogActivation("activateIgnoringOtherApps (skipped in a test instance): " + reason);
    return fromOtherApp;
  }
  MarkBackToTabActivation();
  appkit::NSApplication::shared().activateIgnoringOtherApps(true);
  return fromOtherApp;
}

void EndActiveOnlyForPictureInPicture(const std::string& reason) {
  if (!gActiveOnlyForPictureInPicture) return;
  gActiveOnlyForPictureInPicture = false;
  NoteGesture("active only for PiP ended: %s", reason.c_str());
  // Each window's visibility is reconsidered once the mode ends.
  for (const auto& w : appkit::NSApplication::shared().windows()) VeltoWindowController::reconsiderSightOf(w);
}

// Does nothing while the app is already active. The delayed block always removes the observer and
// reports activated as true if the app became active during the wait or is active now; it ends the
// mode only when no newer request has been made.
void ActivateWithOnlyPictureInPicture(const std::shared_ptr<VeltoPiPController>& controller, bool move) {
  auto w = controller ? controller->window() : nullptr;
  if (!w || appActive()) return;
  NoteGesture("activate with only PiP asked (%s) window=%ld", move ? "move" : "press", w->windowNumber());
  ++gActivations;
  uint64_t generation = ++gPictureInPictureActivation;
  VeltoConsentStamp stamp = VeltoConsentStamp::begin();
  std::weak_ptr<VeltoWebView> view = controller->view();
  // The flag is shared between the observer and the delayed block, which reads it after removing
  // the observer.
  auto became = std::make_shared<bool>(false);
  auto& center = foundation::NotificationCenter::defaultCenter();
  auto token = center.addObserver(appkit::NSApplicationDidBecomeActiveNotification, nullptr,
                                  [became](const auto&) { *became = true; });
  bool background = velto_host::Background();
  dispatch::Queue::main().after(std::chrono::milliseconds(background ? 1500 : 500),
                                [token, generation, became, view, stamp, move] {
    foundation::NotificationCenter::defaultCenter().removeObserver(token);
    if (!appActive() && generation == gPictureInPictureActivation)
      EndActiveOnlyForPictureInPicture("still inactive after the wait");
    NoteGesture("activation outcome (%s) becameActive=%d activeNow=%d", move ? "move" : "press", *became, appActive());
    if (auto v = view.lock())
      v->emit("pictureInPictureActivated",
              Value(stamp.onto(Value::object({{"move", move}, {"activated", *became || appActive()}}))));
  });
  if (background) {
    NoteGesture("activation refused: test instance");
    velto_host::LogActivation("activate with only Picture in Picture in front (skipped in a test instance)");
    return;
  }
  // These watchers are installed once: resigning active, or a window without a controller becoming
  // key, ends the mode.
  if (!gActiveWatchInstalled) {
    gActiveWatchInstalled = true;
    center.addObserver(appkit::NSApplicationDidResignActiveNotification, nullptr,
                       [](const auto&) { EndActiveOnlyForPictureInPicture("resigned active"); });
    center.addObserver(appkit::NSWindowDidBecomeKeyNotification, nullptr, [](const foundation::Notification& n) {
      auto id = std::any_cast<runtime::Id>(&n.sender);
      auto key = id ? std::dynamic_pointer_cast<appkit::NSWindow>(*id) : nullptr;
      if (!VeltoPiPController::forWindow(key)) EndActiveOnlyForPictureInPicture("another window became key");
    });
  }
  gActiveOnlyForPictureInPicture = true;
  MarkBackToTabActivation();
  // The window server here has no call that brings a process forward for one window: the refusal
  // path runs.
  NoteGesture("activation refused: bring forward found=%d process=%d error=%d", 0, 0, 1004);
  // Marking and then consuming at once leaves no Back to Tab window after the refused attempt.
  ConsumeBackToTabActivation();
  EndActiveOnlyForPictureInPicture("activation refused");
}

// Each visible controlled window showing this view marks Back to Tab; the first such window
// without a shadow activates the app and returns true. fromOtherApp is set only on that path.
bool TabRequestedActivation(VeltoWebView& view, bool& fromOtherApp) {
  fromOtherApp = false;
  for (const auto& w : appkit::NSApplication::shared().windows()) {
    auto c = VeltoPiPController::forWindow(w);
    if (!c || c->view().get() != &view || !w->isVisible()) continue;
    MarkBackToTabActivation();
    NoteGesture("Back to Tab from Chrome's button window=%ld shadow=%d", w->windowNumber(), w->hasShadow);
    if (!w->hasShadow) {
      fromOtherApp = ActivateApp("Back to Tab (Chrome's button)");
      return true;
    }
  }
  return false;
}

// Requires the mark set by JoinFullScreenSpaces, so a window that gained both bits some other way
// does not count.
bool JoinsFullScreenSpaces(const appkit::WindowRef& w) {
  return w && w->associatedOr<bool>(&kJoinMark, false) && (w->collectionBehavior & kCanJoinAllSpaces) &&
         (w->collectionBehavior & kFullScreenAuxiliary);
}

void JoinFullScreenSpaces(const appkit::WindowRef& w) {
  if (!w) return;
  uint64_t behavior = (w->collectionBehavior & ~kJoinCleared) | kCanJoinAllSpaces | kFullScreenAuxiliary;
  // The behavior is written only when it changes, but the mark is always set.
  if (behavior != w->collectionBehavior) w->setCollectionBehavior(behavior);
  w->setAssociated(&kJoinMark, true);
}

namespace testing {
void ResetPictureInPicture() {
  gDragged.reset();
  // Clearing these flags lets the next install calls add monitors and watchers again.
  gMonitorsInstalled = gZoomInstalled = gActiveWatchInstalled = false;
  gOtherAppPinchMonitor = 0;
  gBackToTabActivationUntil = 0;
  gActiveOnlyForPictureInPicture = false;
  velto_web_view::testing::ResetControlPresses();
}
}  // namespace testing

}  // namespace velto_pip
