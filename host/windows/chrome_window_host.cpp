/*
 * Makes, claims, dresses and closes the engine's app windows, and answers questions about them
 * through the engine window and its controller. Each later call finds that controller again with
 * forNSWindow and returns quietly when there is none. State for one window lives in values
 * associated under the addresses of three file-local keys. The shell's handlers live in one
 * Handlers object for the whole process. The first call to setInterfaceMinSize or
 * keepInterfaceContentSizeOfWindow starts observers that keep minimum and content sizes in step
 * with the interface scale. Closing is retried on the main queue while a tab in transfer cannot
 * move, for at most kCloseRetryLimit seconds.
 */
#include "host/windows/chrome_window_host.h"

#include "host/pip/pip_windows.h"

#include <cmath>
#include <limits>
#include <set>

#include "base/log.h"
#include "host/early_window.h"
#include "host/launch_config.h"
#include "host/page_view/tab_registry.h"
#include "host/page_view/velto_web_view.h"
#include "host/profiles.h"
#include "host/velto_host.h"
#include "host/windows/interface_scale.h"
#include "host/windows/riredo_fit.h"
#include "host/windows/tab_strip.h"
#include "host/windows/traffic_lights.h"
#include "host/windows/window_test_actions.h"
#include "host/windows/window_controller.h"
#include "host/windows/window_full_screen.h"
#include "platform/appkit/application.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/window_server.h"
#include "platform/engine/engine.h"
#include "platform/engine/window.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/runtime/replace_method.h"

using appkit::NSRect;
using appkit::NSSize;
using appkit::WindowRef;

namespace {

// Only the address of each constant is used, as a distinct key for a value associated with a
// window; the stored char itself is never read.
const char kFloatsForWindowManagersKey = 0;
const char kInterfaceMinSizeKey = 0;
const char kInterfaceContentScaleKey = 0;

// One slot per shell handler; each stays empty until its setter runs, and the getters return the
// slot as it is.
struct Handlers {
  VeltoChromeWindowHost::ShouldCloseHandler shouldClose;
  VeltoChromeWindowHost::RefusesUnhandledKeyHandler refuses;
  VeltoChromeWindowHost::FocusHandoffSummaryHandler summary;
  VeltoChromeWindowHost::PlaysForAutoPictureInPictureHandler plays;
  VeltoChromeWindowHost::SwappedHandler swapped;
};
// Created on the first call and never deleted, so no destructor for the handlers runs at exit.
Handlers& handlers() {
  static auto* h = new Handlers();
  return *h;
}

// Both nullopt and "" give "", the name the header gives the personal profile.
std::string nameOf(const std::optional<std::string>& profile) { return profile.value_or(""); }

// Halves away from zero, as std::round does.
double rounded(double v) { return std::round(v); }

// Uses the window's screen, else the main screen, else a frame of the largest double, so that any
// cap taken from it changes nothing.
NSRect visibleFrameOf(const WindowRef& window) {
  auto screen = window ? window->screen() : nullptr;
  if (!screen) screen = appkit::NSScreen::mainScreen();
  if (screen) return screen->visibleFrame();
  double big = std::numeric_limits<double>::max();
  return NSRect::make(0, 0, big, big);
}

bool inFullScreen(const WindowRef& window) { return (window->styleMask() & appkit::NSWindowStyleMask::fullScreen) != 0; }

// Sets the size and keeps the top edge, since y grows upward, then pulls the frame back into the
// visible frame. With frame (1000, 100, 900, 500), visible (0, 0, 1440, 875) and 1000 x 600: x
// 1000 + 1000 passes 1440, so x = 440; y = 100 + 500 - 600 = 0. Because the right and bottom
// clamps come first, a frame larger than the visible frame ends at its left and top edges.
void setFrameKeepingTop(const WindowRef& window, double width, double height) {
  NSRect f = window->frame();
  NSRect v = visibleFrameOf(window);
  double x = f.origin.x;
  if (x + width > v.origin.x + v.size.width) x = v.origin.x + v.size.width - width;
  if (x < v.origin.x) x = v.origin.x;
  double y = f.origin.y + f.size.height - height;
  if (y < v.origin.y) y = v.origin.y;
  if (y + height > v.origin.y + v.size.height) y = v.origin.y + v.size.height - height;
  NSRect next = NSRect::make(x, y, width, height);
  // Skips setFrame when nothing moved, and redisplays only a visible window.
  if (next != f) window->setFrame(next, window->isVisible());
}

// Does nothing until setInterfaceMinSize has stored a size. The minimum is always reset from the
// current scale and screen; the frame grows only when asked to and not in full screen.
void applyInterfaceMinSize(const WindowRef& window, bool grow) {
  auto stored = window->associatedOr<std::optional<NSSize>>(&kInterfaceMinSizeKey, std::nullopt);
  if (!stored) return;
  NSSize m = VeltoChromeWindowHost::windowSizeFromInterfaceSize(*stored, window);
  window->minSize = m;
  NSRect f = window->frame();
  if (grow && !inFullScreen(window) && (f.size.width < m.width || f.size.height < m.height))
    setFrameKeepingTop(window, std::max(f.size.width, m.width), std::max(f.size.height, m.height));
}

// Installs two observers, once per process; std::exchange returns the old flag, so only the first
// call gets past it.
void followScale() {
  static bool started = false;
  if (std::exchange(started, true)) return;
  auto& centre = foundation::NotificationCenter::defaultCenter();
  centre.addObserver("VeltoInterfaceScaleDidChange", nullptr, [](const foundation::Notification&) {
    // On a scale change, every app window first gets its minimum size again without growing. Only
    // windows with a kept content scale are then resized by the ratio of the new scale to the old
    // one.
    double now = VeltoInterfaceScale::scale();
    for (const auto& window : appkit::NSApplication::shared().windows()) {
      applyInterfaceMinSize(window, false);
      auto old = window->associatedOr<std::optional<double>>(&kInterfaceContentScaleKey, std::nullopt);
      if (!old) continue;
      // The new scale is stored before the skip checks, so a window skipped now, such as one in
      // full screen, measures the next change from this scale.
      window->setAssociated(&kInterfaceContentScaleKey, std::optional<double>(now));
      // !(*old > 0) also rejects NaN, which would otherwise pass a plain <= 0 check.
      if (*old == now || !(*old > 0) || inFullScreen(window)) continue;
      NSRect content = window->contentRectForFrameRect(window->frame());
      // From 1 to 1.25, an 800 x 600 content size becomes 1000 x 750. It is then converted to a
      // frame and capped to the whole points of the visible frame.
      double ratio = now / *old;
      NSRect f = window->frameRectForContentRect(
          NSRect::make(0, 0, rounded(content.size.width * ratio), rounded(content.size.height * ratio)));
      NSRect v = visibleFrameOf(window);
      setFrameKeepingTop(window, std::min(f.size.width, std::floor(v.size.width)),
                         std::min(f.size.height, std::floor(v.size.height)));
      // Grows the window once more in case the rescaled frame is still below the minimum reset
      // above.
      applyInterfaceMinSize(window, true);
    }
  });
  // Moving to another screen changes the visible frame that caps the minimum, so the minimum is
  // recomputed, but the window is not grown.
  centre.addObserver(appkit::NSWindowDidChangeScreenNotification, nullptr, [](const foundation::Notification& n) {
    auto window = std::dynamic_pointer_cast<appkit::NSWindow>(appkit::notificationSender(n));
    if (window) applyInterfaceMinSize(window, false);
  });
}

// Classes whose accessibilitySubrole has already been replaced, so the replacement is wrapped only
// once per class.
std::set<runtime::Class*>& floatingClasses() {
  static auto* classes = new std::set<runtime::Class*>();
  return *classes;
}

}  // namespace

// Returns null before the host has started or when the engine gives no window. The controller is
// attached before showProfile, which finds the window through it.
WindowRef VeltoChromeWindowHost::makeWindowForProfile(const std::optional<std::string>& profile) {
  if (!VeltoHost::isStarted()) return nullptr;
  auto core = engine::ZozuvIzirWindow::make(NSRect::make(0, 0, 1360, 860));
  if (!core || !core->window()) return nullptr;
  WindowRef window = core->window();
  velto_window::ConfigureWindow(window);
  VeltoWindowController::attach(window, std::make_shared<VeltoWindowController>(core));
  showProfile(nameOf(profile), window);
  return window;
}

// A window the engine already made for the token is claimed first, and only then is a new one
// built.
WindowRef VeltoChromeWindowHost::makeWindowForProfile(const std::optional<std::string>& profile,
                                                      const std::string& token) {
  if (auto controller = VeltoWindowController::claimChromeMadeWindow(token)) {
    WindowRef window = controller->coreWindow()->window();
    showProfile(nameOf(profile), window);
    return window;
  }
  return makeWindowForProfile(profile);
}

WindowRef VeltoChromeWindowHost::makeWindowForProfile(const std::optional<std::string>& profile,
                                                      const std::string& token, const std::string& appWindowId) {
  // rfind at position 0 is a starts-with test: "link:3" is a link window, "w7" is not.
  bool linkWindow = appWindowId.rfind("link:", 0) == 0;
  WindowRef window;
  // Early windows are claimed only when there is no token; with a token, the engine-made window of
  // that token takes their place.
  if (token.empty()) {
    window = linkWindow ? VeltoEarlyWindow::claimRiredoWindowForLink(appWindowId, profile)
                        : VeltoEarlyWindow::claimForAppWindow(appWindowId, profile);
    if (window) showProfile(nameOf(profile), window);
  }
  if (!window) window = makeWindowForProfile(profile, token);
  if (!window) return nullptr;
  // A link window's id is not kept as the controller's, so its controller's appWindowId stays "".
  if (!appWindowId.empty() && !linkWindow)
    if (auto controller = VeltoWindowController::forNSWindow(window)) controller->setAppWindowId(appWindowId);
  return window;
}

// The callback holds the core and the controller only weakly, so a pending switch keeps neither
// alive and does nothing if either is gone. The profile is set first. Reporting and focus restore
// happen only if the active tab's view is in this very window and the tab belongs to the profile.
// The report gives whether the profile was loaded before the call, then milliseconds since t0:
// with t0 at 10.000 s and t1 at 10.040 s, 40 ms until the profile was active.
void VeltoChromeWindowHost::showProfile(const std::optional<std::string>& profile, const WindowRef& window,
                                        SwitchReport report) {
  auto controller = VeltoWindowController::forNSWindow(window);
  if (!controller || !controller->coreWindow()) return;
  double t0 = appkit::CACurrentMediaTime();
  std::string name = nameOf(profile);
  bool loaded = velto_host::LoadedProfile(name) != nullptr;
  std::weak_ptr<engine::ZozuvIzirWindow> weakCore = controller->coreWindow();
  std::weak_ptr<runtime::Object> weakController = controller;
  velto_host::WithProfile(name, [=](engine::ProfileRef p) {
    auto core = weakCore.lock();
    auto c = std::static_pointer_cast<VeltoWindowController>(weakController.lock());
    if (!p || !core || !c) return;
    core->setActiveProfile(p);
    double t1 = appkit::CACurrentMediaTime();
    auto tab = VeltoTabStrip::activeTabInWindow(c, p);
    auto view = tab ? VeltoTabRegistry::viewForTab(tab) : nullptr;
    auto w = core->window();
    if (!view || !w || view->window() != w) return;
    auto tabs = core->tabsForProfile(p);
    if (std::find(tabs.begin(), tabs.end(), tab) == tabs.end()) return;
    if (report)
      view->reportSwapShown([=](bool late) {
        report(loaded, (t1 - t0) * 1000, (appkit::CACurrentMediaTime() - t0) * 1000, late);
      });
    view->requestFocusRestoreIn(w);
  });
}

void VeltoChromeWindowHost::prepareProfiles(const std::vector<std::string>& profiles, const WindowRef& window) {
  auto controller = VeltoWindowController::forNSWindow(window);
  if (!controller || !controller->coreWindow()) return;
  std::weak_ptr<engine::ZozuvIzirWindow> weakCore = controller->coreWindow();
  // Each name is asked for separately; a profile that gives no ProfileRef, or a core that has
  // closed, is skipped.
  for (const auto& name : profiles)
    velto_host::WithProfile(name, [weakCore](engine::ProfileRef p) {
      if (auto core = weakCore.lock(); core && p) core->prepareProfile(p);
    });
}

// Needs a controller whose core has a host view, and a non-null root. The root fills the host's
// bounds and resizes with it. While the early window's cover is a direct subview of the host, the
// root goes in relative to it. Then the controller, the scale and the early window are told about
// the root.
void VeltoChromeWindowHost::embedRootView(const appkit::ViewRef& root, const WindowRef& window) {
  auto controller = VeltoWindowController::forNSWindow(window);
  auto host = controller && controller->coreWindow() ? controller->coreWindow()->hostView() : nullptr;
  if (!host || !root) return;
  root->autoresizingMask =
      appkit::NSAutoresizingMaskOptions::widthSizable | appkit::NSAutoresizingMaskOptions::heightSizable;
  root->setFrame(host->bounds());
  auto cover = VeltoEarlyWindow::coverInWindow(window);
  if (cover && cover->superview() == host)
    host->addSubview(root, false, cover);
  else
    host->addSubview(root);
  controller->setRoot(root);
  VeltoInterfaceScale::rootAttached(root);
  VeltoEarlyWindow::rootEmbedded(root, window);
}

appkit::ViewRef VeltoChromeWindowHost::rootViewOfWindow(const WindowRef& window) {
  auto controller = VeltoWindowController::forNSWindow(window);
  return controller ? controller->rootView : nullptr;
}

// Clearing rootView makes VeltoWindowRootView fall back to the content view.
void VeltoChromeWindowHost::removeRootViewOfWindow(const WindowRef& window) {
  auto controller = VeltoWindowController::forNSWindow(window);
  if (!controller || !controller->rootView) return;
  controller->rootView->removeFromSuperview();
  controller->rootView = nullptr;
}

appkit::ViewRef VeltoChromeWindowHost::embeddedRootOfWindow(const WindowRef& window) {
  return engine::ZozuvIzirWindow::embeddedRootOfWindow(window);
}

// Converts the interface size to a window size, rounds it, and caps it to the whole points of the
// visible frame. In the tests, 1000 x 600 at scale 1.25 gives 1250 x 750, which is under 1440 x
// 875.
NSSize VeltoChromeWindowHost::windowSizeFromInterfaceSize(NSSize size, const WindowRef& window) {
  NSSize s = VeltoInterfaceScale::windowSizeFromRoot(size);
  NSRect v = visibleFrameOf(window);
  return {std::min(rounded(s.width), std::floor(v.size.width)), std::min(rounded(s.height), std::floor(v.size.height))};
}

void VeltoChromeWindowHost::setInterfaceMinSize(NSSize size, const WindowRef& window) {
  if (!window) return;
  // The observers are started before the size is stored, so every later scale or screen change
  // applies it again.
  followScale();
  window->setAssociated(&kInterfaceMinSizeKey, std::optional<NSSize>(size));
  applyInterfaceMinSize(window, true);
}

void VeltoChromeWindowHost::keepInterfaceContentSizeOfWindow(const WindowRef& window) {
  if (!window) return;
  followScale();
  // Records the scale the content was sized for; only windows with this value are resized when the
  // scale changes.
  window->setAssociated(&kInterfaceContentScaleKey, std::optional<double>(VeltoInterfaceScale::scale()));
}

void VeltoChromeWindowHost::floatForWindowManagers(const WindowRef& window) {
  if (!window) return;
  // The flag is per window, but the method is per class: insert's second is false once the class
  // has been seen, so the method is replaced only once per class. The replacement checks the flag
  // on each object, so unmarked windows of the same class still answer the previous subrole.
  window->setAssociated(&kFloatsForWindowManagersKey, true);
  runtime::Class* cls = &window->objectClass();
  if (!floatingClasses().insert(cls).second) return;
  velto_runtime::ReplaceMethod(cls, appkit::sel::accessibilitySubrole,
                               [](const runtime::Implementation<std::string()>& previous) {
                                 return [previous](runtime::Object& o) -> std::string {
                                   if (o.associatedOr<bool>(&kFloatsForWindowManagersKey, false))
                                     return "AXSystemFloatingWindow";
                                   return previous(o);
                                 };
                               });
}

bool VeltoChromeWindowHost::floatsForWindowManagers(const WindowRef& window) {
  return window && window->associatedOr<bool>(&kFloatsForWindowManagersKey, false);
}

// A negative since means the bound is counted from the first attempt, which is now.
void VeltoChromeWindowHost::closeWindow(const WindowRef& window) { closeWindowTrying(window, -1, 0); }

void VeltoChromeWindowHost::closeWindowTrying(const WindowRef& window, double since, int tries) {
  if (!window) return;
  double now = appkit::CACurrentMediaTime();
  if (since < 0) since = now;
  // A tab of the window that can't move yet holds the close back: asked again on the next turn,
  // then every kCloseRetryStep, until kCloseRetryLimit has passed. Then the window closes with
  // what it still holds, as it would after a refusal.
  if (!VeltoWebView::keepTransfersOfWindow(window)) {
    // since is carried unchanged, so the 30 s bound counts from the first attempt. Attempt 0
    // retries on the next main-queue turn and later attempts every 250 ms. The lambda holds the
    // window weakly and stops if the window closed in the meantime.
    if (now - since < kCloseRetryLimit) {
      std::weak_ptr<appkit::NSWindow> weak = window;
      auto again = [weak, since, tries] {
        if (auto w = weak.lock(); w && !w->isClosed()) closeWindowTrying(w, since, tries + 1);
      };
      if (tries == 0)
        dispatch::Queue::main().async(std::move(again));
      else
        dispatch::Queue::main().after(kCloseRetryStep, std::move(again));
      return;
    }
    // Once the bound has passed, the close goes on, and the tab closes with the window.
    velto::log::line("[veltocore] ", "a closing window's tab in transfer found no other window; it closes with the window");
  }
  // A window with an engine core is closed through the core, so the engine's window and the window
  // close together.
  auto controller = VeltoWindowController::forNSWindow(window);
  if (controller && controller->coreWindow())
    controller->coreWindow()->close();
  else
    window->close();
}

// With no handler set, any window may close.
bool VeltoChromeWindowHost::windowShouldClose(const WindowRef& window) {
  return handlers().shouldClose ? handlers().shouldClose(window) : true;
}

// Returns 0 in full screen, or when the content view has no superview. Each selector is tried only
// if the frame view responds to it, and the first finite, positive radius wins.
// roundedCornerRadius answers a float, which is widened to a double.
double VeltoChromeWindowHost::frameCornerRadiusOfWindow(const WindowRef& window) {
  if (!window || velto_window::IsWindowFullScreen(window)) return 0;
  auto content = window->contentView();
  auto frameView = content ? content->superview() : nullptr;
  if (!frameView) return 0;
  auto good = [](double r) { return std::isfinite(r) && r > 0; };
  for (const char* name : {"cornerRadius", "_cornerRadius"}) {
    runtime::Selector<double()> sel{name};
    if (frameView->responds(sel))
      if (double r = frameView->send(sel); good(r)) return r;
  }
  runtime::Selector<float()> rounded{"roundedCornerRadius"};
  if (frameView->responds(rounded))
    if (double r = frameView->send(rounded); good(r)) return r;
  return 0;
}

double VeltoChromeWindowHost::windowCornerRadius() { return velto_window::WindowCornerRadius(nullptr); }
double VeltoChromeWindowHost::drawnWindowCornerRadius() { return velto_window::DrawnWindowCornerRadius(nullptr); }

void VeltoChromeWindowHost::setTrafficLightsCenter(std::optional<appkit::NSPoint> center, bool trailing,
                                                   const WindowRef& window) {
  if (!window) return;
  auto& lights = velto_window::LightsOf(window);
  // When nothing changes and no slide is shown, the method returns without even opening a
  // transaction.
  bool unchanged = trailing == lights.trailing && center == lights.center;
  if (unchanged && !lights.shown) return;
  // Actions are disabled, so the layer changes below take effect at once without animation.
  appkit::CATransaction::begin();
  appkit::CATransaction::setDisableActions(true);
  // A slide in progress from moveTrafficLightsCenter is dropped: its translation goes back to 0
  // before any retile.
  if (lights.shown) {
    lights.shown.reset();
    lights.move = 0;
    velto_window::TranslateTrafficLights(window, 0);
    velto_window::TuckTrafficLightsOutsideWindow(window);
  }
  if (!unchanged) {
    lights.trailing = trailing;
    lights.center = center;
    velto_window::RetileTrafficLights(window);
  }
  appkit::CATransaction::commit();
}

void VeltoChromeWindowHost::moveTrafficLightsCenter(std::optional<appkit::NSPoint> center, bool trailing,
                                                    const WindowRef& window) {
  if (!window) return;
  auto& lights = velto_window::LightsOf(window);
  // A change of side can't slide, so the lights are set outright.
  if (trailing != lights.trailing) return setTrafficLightsCenter(center, trailing, window);
  // The target is compared with the position being slid to, if there is one, else with the settled
  // center, so repeating the same move is a no-op.
  std::optional<appkit::NSPoint> target = lights.shown ? *lights.shown : lights.center;
  if (center == target) return;
  // When MoveTrafficLights declines, as it does for a change of height in the tests, the lights
  // are set outright.
  if (!velto_window::MoveTrafficLights(window, center)) setTrafficLightsCenter(center, trailing, window);
}

void VeltoChromeWindowHost::insetTrafficLightsOfWindow(const WindowRef& window) {
  if (window) velto_window::InsetUtilityTrafficLights(window);
}

bool VeltoChromeWindowHost::windowIsFullScreen(const WindowRef& window) { return velto_window::IsWindowFullScreen(window); }

bool VeltoChromeWindowHost::windowFullScreenIsForPage(const WindowRef& window) {
  auto controller = VeltoWindowController::forNSWindow(window);
  auto fullScreen = controller ? VeltoWindowFullScreen::ofWindow(controller->coreWindow(), false) : nullptr;
  return fullScreen && fullScreen->enteredForPage();
}

bool VeltoChromeWindowHost::userSeesWindow(const WindowRef& window) { return VeltoWindowController::userSees(window); }

void VeltoChromeWindowHost::recordLaunchLayout() { VeltoEarlyWindow::recordNow(); }

void VeltoChromeWindowHost::forgetLaunchPictures() { VeltoEarlyWindow::forgetPicturesNow(); }

bool VeltoChromeWindowHost::userSeesOnlyThroughWindowServer(const WindowRef& window) {
  return VeltoWindowController::userSeesOnlyThroughWindowServer(window);
}

void VeltoChromeWindowHost::reconsiderSightOfWindow(const WindowRef& window) {
  VeltoWindowController::reconsiderSightOf(window);
}

bool VeltoChromeWindowHost::activeOnlyForPictureInPicture() { return velto_pip::ActiveOnlyForPictureInPicture(); }

// Only converts between NSRect and the riredo_fit types; all sizing is done in FrameForSize.
NSRect VeltoChromeWindowHost::riredoFrameForSize(NSSize wanted, NSSize minimum, NSRect visible) {
  auto r = velto_riredo_fit::FrameForSize({wanted.width, wanted.height}, {minimum.width, minimum.height},
                                          {visible.origin.x, visible.origin.y, visible.size.width, visible.size.height});
  return NSRect::make(r.x, r.y, r.width, r.height);
}

std::optional<NSRect> VeltoChromeWindowHost::riredoFrameFittingLanding(const WindowRef& window, NSSize minimum,
                                                                       std::optional<NSSize> wanted,
                                                                       std::optional<NSRect> placed) {
  auto screens = appkit::NSScreen::screens();
  // Gives nullopt for a window that has no window number yet, when there are no screens, or when
  // the window server does not report the window as on screen.
  if (!window || window->windowNumber() <= 0 || screens.empty()) return std::nullopt;
  auto list = appkit::CGWindowListCopyWindowInfo(appkit::kCGWindowListOptionIncludingWindow, window->windowNumber());
  if (list.empty() || !list.front().isOnscreen) return std::nullopt;
  NSRect b = list.front().bounds;
  // The window server measures from the top of the first screen, while the screens measure from
  // the bottom. With H 900, y 100 and height 600, the landing's y is 900 - 100 - 600 = 200.
  double H = screens.front()->frame().size.height;
  velto_riredo_fit::Rect landing{b.origin.x, H - b.origin.y - b.size.height, b.size.width, b.size.height};
  std::vector<velto_riredo_fit::Display> displays;
  auto rect = [](NSRect r) { return velto_riredo_fit::Rect{r.origin.x, r.origin.y, r.size.width, r.size.height}; };
  for (const auto& s : screens) displays.push_back({rect(s->frame()), rect(s->visibleFrame())});
  std::optional<velto_riredo_fit::Placement> placement;
  // A placement is passed only when both the wanted size and the placed frame are given.
  if (wanted && placed) placement = velto_riredo_fit::Placement{{wanted->width, wanted->height}, rect(*placed)};
  velto_riredo_fit::Rect out;
  // A false answer from FitLanding means the landing may stay, and gives nullopt.
  if (!velto_riredo_fit::FitLanding(landing, displays, {minimum.width, minimum.height},
                                    placement ? &*placement : nullptr, &out))
    return std::nullopt;
  return NSRect::make(out.x, out.y, out.width, out.height);
}

// The windows' test actions, for test instances only.
std::optional<std::string> VeltoChromeWindowHost::devAction(const std::string& action, const WindowRef& window) {
  if (!window) return std::nullopt;
  // Outside test instances, the answer is this message rather than nullopt, so callers can tell a
  // refusal from an unknown action.
  if (!VeltoLaunchConfig::shared().testInstance()) return "test instances only";
  return velto_window::WindowTestAction(action, window);
}

// Each setter replaces its handler outright; each getter returns a reference to the stored
// function, which may be empty.
void VeltoChromeWindowHost::setShouldCloseHandler(ShouldCloseHandler h) { handlers().shouldClose = std::move(h); }
const VeltoChromeWindowHost::ShouldCloseHandler& VeltoChromeWindowHost::shouldCloseHandler() {
  return handlers().shouldClose;
}
void VeltoChromeWindowHost::setRefusesUnhandledKeyHandler(RefusesUnhandledKeyHandler h) { handlers().refuses = std::move(h); }
const VeltoChromeWindowHost::RefusesUnhandledKeyHandler& VeltoChromeWindowHost::refusesUnhandledKeyHandler() {
  return handlers().refuses;
}
void VeltoChromeWindowHost::setFocusHandoffSummaryHandler(FocusHandoffSummaryHandler h) {
  handlers().summary = std::move(h);
}
const VeltoChromeWindowHost::FocusHandoffSummaryHandler& VeltoChromeWindowHost::focusHandoffSummaryHandler() {
  return handlers().summary;
}
void VeltoChromeWindowHost::setPlaysForAutoPictureInPictureHandler(PlaysForAutoPictureInPictureHandler h) {
  handlers().plays = std::move(h);
}
const VeltoChromeWindowHost::PlaysForAutoPictureInPictureHandler&
VeltoChromeWindowHost::playsForAutoPictureInPictureHandler() {
  return handlers().plays;
}
void VeltoChromeWindowHost::setSwappedHandler(SwappedHandler h) { handlers().swapped = std::move(h); }
const VeltoChromeWindowHost::SwappedHandler& VeltoChromeWindowHost::swappedHandler() { return handlers().swapped; }
void VeltoChromeWindowHost::setAccessibilityTitleReadHandler(std::function<void(const WindowRef&)> handler) {
  velto_window::TitleReadHandler() = std::move(handler);
}

// Uses the root embedded by embedRootView, else the content view; a null window gives null.
appkit::ViewRef VeltoWindowRootView(const WindowRef& window) {
  if (auto root = VeltoChromeWindowHost::rootViewOfWindow(window)) return root;
  return window ? window->contentView() : nullptr;
}
