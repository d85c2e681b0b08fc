/*
 * Tracks "hover loss" episodes in browser windows. A local event monitor (OnEvent) filters key
 * presses, pointer moves and clicks, then posts checks to the main queue. There, HandleHoverCheck
 * or HandleCoveredClick probe the window, open at most one episode in the file-wide gEpisode, try
 * a single heal and record any refusals. CloseEpisode snapshots the payload, resets the state,
 * keeps the last 16 payloads and emits "engine.hoverLost". WatchHover must run first: it registers
 * the deactivation, window-close and full-screen observers and starts the monitor. At quit the
 * open episode is emitted early and held by its serial until the quit flow commits or cancels it.
 */
#include "host/diagnostics/hover_probe.h"

#include <cmath>
#include <cstdio>
#include <map>

#include "host/diagnostics/focus_trace.h"
#include "host/diagnostics/instance.h"
#include "host/diagnostics/window_roles.h"
#include "host/windows/window_controller.h"
#include "host/velto_events.h"
#include "platform/appkit/application.h"
#include "platform/appkit/workspace.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"

namespace velto_host {
namespace hover_probe {

// When true, StartHoverWatch installs the monitor even in a background instance. It also lets the
// window finders fall back to the event's own window number when no window lies under the pointer.
bool gHoverWatchInBackground = false;

namespace {

using appkit::NSApplication;
using appkit::NSPoint;
using appkit::WindowRef;

// The state of the single episode; a default-constructed value means no episode is open.
struct HoverEpisode {
  bool open = false;
  std::weak_ptr<appkit::NSWindow> window;
  uint64_t serial = 0;
  // Snapshot of the probe that opened the episode; EndsEpisode and the payload read its reason and
  // flags.
  HoverCheck check;
  HoverTrigger trigger = HoverTrigger::move;
  double startedAt = 0;
  bool healed = false;
  // -1 while no heal has been rechecked, 0 when the 300 ms recheck failed, 1 when it succeeded.
  int32_t healWorked = -1;
  // The first refusal of the episode; healRefusedLast keeps being overwritten by each later one.
  HealRefusal healRefused = HealRefusal::none;
  HealRefusal healRefusedLast = HealRefusal::none;
  // Filled only from the first menuShown refusal.
  MenuWindowInfo healRefusedWindow;
  uint64_t otherWindowClicks = 0;
  VeltoConsentStamp stamp{std::nullopt};
};

HoverEpisode gEpisode;
// Incremented once per opened episode and never reset, so serials start at 1 and keep rising
// across ResetForTesting.
uint64_t gEpisodeCount = 0;
// Reason and window from a move's first sighting; a second move must match both to open an
// episode.
HoverReason gPendingReason = HoverReason::fine;
std::weak_ptr<appkit::NSWindow> gPendingWindow;
std::optional<std::string> gLastHoverVerdict;
// Starts far in the past so the very first move always passes the 2 s throttle.
double gLastMoveCheck = -1e9;
uint64_t gHoverMonitor = 0;
std::weak_ptr<appkit::NSWindow> gInvisibleCover;
// Keyed by raw window pointer; the value holds a weak reference and the uptime when a full-screen
// transition began. Entries are removed when the transition ends.
std::map<const appkit::NSWindow*, std::pair<std::weak_ptr<appkit::NSWindow>, double>> FullScreenMoves;
velto::Value::Array gDevHoverEvents;
// Serial of the episode reported at quit, or 0 for none; serials start at 1, so 0 never matches an
// episode.
uint64_t gReportedAtQuit = 0;
bool gQuitWindowClosed = false;
bool watchingHover = false;

// AllEqual being false means the three activation signals disagree, which the payload reports as
// halfActive.
bool AnyActive(const Activation& a) { return a.appActive || a.runningActive || a.frontmost; }
bool AllEqual(const Activation& a) { return a.appActive == a.runningActive && a.runningActive == a.frontmost; }
bool AllEqual(const HoverCheck& c) { return c.appActive == c.runningActive && c.runningActive == c.frontmost; }

void ResetEpisode() { gEpisode = HoverEpisode(); }

void ClearQuitReport() {
  gReportedAtQuit = 0;
  gQuitWindowClosed = false;
}

// Matching on the serial keeps the quit hold tied to the exact episode that was reported.
bool ReportedOpen() { return gEpisode.open && gReportedAtQuit != 0 && gEpisode.serial == gReportedAtQuit; }
bool QuitWindowClosedPending() { return gQuitWindowClosed && ReportedOpen(); }

// Returning true tells the caller not to close now; CancelHoverEpisodeAtQuit emits the
// windowClosed end later.
bool DeferWindowCloseForQuit() {
  if (!ReportedOpen()) return false;
  gQuitWindowClosed = true;
  return true;
}

// Rounds to the nearest second (2.5 s gives 3) and clamps a negative span to 0.
int64_t SecondsSinceStart() {
  double seconds = diagnostics::Uptime() - gEpisode.startedAt;
  return seconds < 0 ? 0 : static_cast<int64_t>(std::llround(seconds));
}

// healWorked of -1 becomes a null value, so consumers can tell "never rechecked" from "failed".
velto::Value EpisodePayload(const std::string& endedBy) {
  const HoverCheck& c = gEpisode.check;
  velto::Value::Object p{{"reason", ReasonName(c.reason)},
                         {"trigger", TriggerName(gEpisode.trigger)},
                         {"keyWindow", KindName(c.keyWindow)},
                         {"mainWindow", KindName(c.mainWindow)},
                         {"preventKey", c.preventKey},
                         {"canKey", c.canKey},
                         {"windowMain", c.windowMain},
                         {"halfActive", !AllEqual(c)},
                         {"appActive", c.appActive},
                         {"runningActive", c.runningActive},
                         {"frontmost", c.frontmost},
                         {"menuActive", c.menuActive},
                         {"overPage", c.overPage},
                         {"cover", CoverName(c.cover)},
                         {"coverClear", c.coverClear},
                         {"coverView", CoverViewName(c.coverView)},
                         {"coverClearView", CoverViewName(c.coverClearView)},
                         {"coverSize", CoverSizeName(c.coverSize)},
                         {"responder", HolderName(c.responder)},
                         {"coverWindow", KindName(c.coverWindow)},
                         {"healed", gEpisode.healed},
                         {"healWorked", gEpisode.healWorked < 0 ? velto::Value() : velto::Value(gEpisode.healWorked == 1)},
                         {"healRefused", HealRefusalName(gEpisode.healRefused)},
                         {"healRefusedLast", HealRefusalName(gEpisode.healRefusedLast)},
                         {"healRefusedWindow", MenuWindowName(gEpisode.healRefusedWindow)},
                         {"otherWindowClicks", static_cast<int64_t>(gEpisode.otherWindowClicks)},
                         {"endedBy", endedBy},
                         {"seconds", SecondsSinceStart()},
                         {"episode", static_cast<int64_t>(gEpisodeCount)},
                         {"serial", static_cast<int64_t>(gEpisode.serial)}};
  return velto::Value(std::move(p));
}

// Trims from the front, so after the 17th payload the oldest one is dropped. The sent event
// carries the stamp merged onto the payload.
void EmitEpisode(const velto::Value& payload, const VeltoConsentStamp& stamp) {
  gDevHoverEvents.push_back(payload);
  while (gDevHoverEvents.size() > 16) gDevHoverEvents.erase(gDevHoverEvents.begin());
  VeltoEvents::emit("engine.hoverLost", velto::Value(stamp.onto(payload)));
}

// Clearing the quit report means a freshly opened episode is never taken for one held for quit.
void OpenEpisode(const WindowRef& window, const HoverCheck& check, HoverTrigger trigger, const VeltoConsentStamp& stamp) {
  ResetEpisode();
  ClearQuitReport();
  gEpisode.open = true;
  gEpisode.window = window;
  gEpisode.serial = ++gEpisodeCount;
  gEpisode.check = check;
  gEpisode.trigger = trigger;
  gEpisode.startedAt = diagnostics::Uptime();
  gEpisode.stamp = stamp;
  NoteFocusChange(std::string("hover lost: ") + ReasonName(check.reason), window);
}

// Ends the episode as windowClosed, unless a quit report is holding it.
void CloseOwnerWindow() {
  if (gEpisode.open && !DeferWindowCloseForQuit()) CloseEpisode("windowClosed");
}

// Skips the given window, windows without a Velto controller, and hidden or blockerPage kinds. Any
// remaining one that is key or main counts.
bool OtherVeltoWindowActive(const WindowRef& window) {
  for (const auto& other : NSApplication::shared().windows()) {
    if (other == window || !VeltoWindowController::forNSWindow(other)) continue;
    FocusWindowKind kind = KindOf(other, false);
    if (kind == FocusWindowKind::hidden || kind == FocusWindowKind::blockerPage) continue;
    if (other->isKeyWindow() || other->isMainWindow()) return true;
  }
  return false;
}

// The checks run in a fixed order and the first failure is the reported refusal. A sheet attached
// to any window of the app refuses. So does any full-screen transition that began under 5 s ago.
HealRefusal GuardRefusal(const WindowRef& window, const HoverCheck& check, MenuWindowInfo* info) {
  if (!window->isVisible()) return HealRefusal::notVisible;
  if (!AnyActive(CurrentActivation())) return HealRefusal::notInFront;
  for (const auto& w : NSApplication::shared().windows()) {
    if (w->attachedSheet()) return HealRefusal::attachedSheet;
  }
  if (check.menuActive) return HealRefusal::menuActive;
  if (MenuShown(window, info)) return HealRefusal::menuShown;
  double now = diagnostics::Uptime();
  for (const auto& [key, entry] : FullScreenMoves) {
    if (now - entry.second < 5) return HealRefusal::fullScreenMoving;
  }
  return HealRefusal::none;
}

// Applies per-reason rules on top of the guards. responderLost needs a click in a key window over
// the page. notKeyOrMain needs an active app, Unseen(keyWindow) and no other active Velto window.
// halfActive needs a click or key press, with no popup as key window. Every other reason is
// refused as notEligible; coveredByWindow is healed only in HandleCoveredClick.
bool SafeToHeal(const WindowRef& window, const HoverCheck& check, HoverTrigger trigger, HealRefusal& refusal,
                MenuWindowInfo& info) {
  refusal = GuardRefusal(window, check, &info);
  if (refusal != HealRefusal::none) return false;
  switch (check.reason) {
    case HoverReason::responderLost:
      if (trigger != HoverTrigger::click) refusal = HealRefusal::notClick;
      else if (!(check.windowKey && check.overPage)) refusal = HealRefusal::notEligible;
      break;
    case HoverReason::notKeyOrMain:
      if (!(check.appActive && Unseen(check.keyWindow) && !OtherVeltoWindowActive(window))) refusal = HealRefusal::notEligible;
      break;
    case HoverReason::halfActive:
      if (trigger != HoverTrigger::click && trigger != HoverTrigger::key) refusal = HealRefusal::notClick;
      else if (check.keyWindow == FocusWindowKind::popup) refusal = HealRefusal::keyPopup;
      break;
    default: refusal = HealRefusal::notEligible;
  }
  return refusal == HealRefusal::none;
}

// Acts only when NSApplication says inactive while the running application says active and
// frontmost. It then sends an application-activated AppKit-defined event so NSApplication updates
// its own state.
void ReplayMissedActivation() {
  auto& app = NSApplication::shared();
  if (app.isActive() || Background()) return;
  auto current = appkit::NSRunningApplication::currentApplication();
  if (!(current->isActive() && appkit::NSWorkspace::shared().frontmostApplication() == current)) return;
  app.sendEvent(appkit::NSEvent::otherEvent(appkit::NSEventType::appKitDefined, {0, 0}, 0, diagnostics::Uptime(), 0,
                                            appkit::NSEventSubtypeApplicationActivated, 0, 0));
}

// Marks the episode healed before acting, so no second heal is tried.
void Heal(const WindowRef& window, NSPoint point, HoverReason reason) {
  gEpisode.healed = true;
  NoteFocusChange(std::string("hover heal ") + ReasonName(reason), window);
  // responderLost only restores the page as first responder; the other reasons make the window key
  // and bring it to the front.
  if (reason == HoverReason::responderLost) {
    appkit::ViewRef page = EnclosingPage(HitAt(window, point));
    if (page && page->window() == window && !page->isHiddenOrHasHiddenAncestor()) window->makeFirstResponder(page);
  } else {
    // Clears preventKeyWindow, then, for halfActive, replays the missed activation before forcing
    // activation.
    if (PreventsKey(window)) window->setValueForKey("preventKeyWindow", velto::Value(false));
    if (reason == HoverReason::halfActive) {
      ReplayMissedActivation();
      if (!NSApplication::shared().isActive()) NSApplication::shared().activateIgnoringOtherApps(true);
    }
    window->makeKeyAndOrderFront(nullptr);
  }
  std::weak_ptr<appkit::NSWindow> weak = window;
  uint64_t serial = gEpisode.serial;
  // Rechecks after 300 ms. The serial test stops a late callback from touching a newer episode.
  dispatch::Queue::main().after(std::chrono::milliseconds(300), [weak, serial, point, reason] {
    if (!gEpisode.open || gEpisode.serial != serial) return;
    WindowRef w = weak.lock();
    if (!w) {
      CloseOwnerWindow();
      return;
    }
    HoverCheck check = Probe(w, point, false);
    gLastHoverVerdict = DescribeCheck(check, HoverTrigger::recheck);
    // Any problem, disagreeing activation signals, or (for responderLost) a responder other than
    // the page counts as failure. The episode then stays open with healWorked 0.
    if ((reason == HoverReason::responderLost && check.responder != FocusHolder::page) ||
        check.reason != HoverReason::fine || !AllEqual(check)) {
      gEpisode.healWorked = 0;
    } else {
      // Success also needs the window to be key, and only success closes the episode as "heal".
      gEpisode.healWorked = w->isKeyWindow() ? 1 : 0;
      if (gEpisode.healWorked == 1) CloseEpisode("heal");
    }
  });
}

// An invisible cover is healed by setting ignoresMouseEvents, so once that flag is set the episode
// can end.
bool CoverStillCatchesClicks() {
  WindowRef cover = gInvisibleCover.lock();
  return cover && cover->isVisible() && !cover->ignoresMouseEvents && cover->alphaValue() < 0.01;
}

// Only a fine check can end an episode, and what "fine enough" means depends on the reason the
// episode opened with. For notKeyOrMain, being main alone ends only episodes opened by a move. For
// other reasons, such as responderLost, any fine check ends it.
bool EndsEpisode(const HoverCheck& check, const WindowRef& window) {
  if (check.reason != HoverReason::fine) return false;
  switch (gEpisode.check.reason) {
    case HoverReason::halfActive: return AllEqual(check) && (check.windowKey || check.windowMain);
    case HoverReason::notKeyOrMain:
      return check.windowKey || (check.windowMain && gEpisode.trigger == HoverTrigger::move);
    case HoverReason::coveredByView: return check.overPage;
    case HoverReason::coveredByWindow: return !CoverStillCatchesClicks();
    default: (void)window; return true;
  }
}

WindowRef Owner() { return gEpisode.window.lock(); }

// --- window finding for the monitor

NSPoint ScreenPoint(const appkit::EventRef& event) {
  // Converts the event's window location when the event has a window; otherwise it uses the
  // current mouse location.
  if (WindowRef w = appkit::NSWindow::withNumber(event->windowNumber())) return w->convertPointToScreen(event->locationInWindow());
  return appkit::NSEvent::mouseLocation();
}

WindowRef OwnWindowAt(NSPoint screen) {
  // A window number of 0 means no window was found, and it maps to nullptr.
  long number = appkit::NSWindow::windowNumberAtPoint(screen, 0);
  return number ? appkit::NSWindow::withNumber(number) : nullptr;
}

WindowRef BrowserWindowFor(const appkit::EventRef& event) {
  // Whatever window lies under the pointer decides: a non-browser window on top yields nullptr
  // rather than falling through to the event's window.
  WindowRef at = OwnWindowAt(ScreenPoint(event));
  if (at) return IsBrowserWindow(at) ? at : nullptr;
  if (gHoverWatchInBackground) {
    WindowRef own = appkit::NSWindow::withNumber(event->windowNumber());
    if (IsBrowserWindow(own)) return own;
  }
  return nullptr;
}

NSPoint PointIn(const WindowRef& window, const appkit::EventRef& event) {
  // Uses the event's coordinates when it belongs to this window; otherwise it converts the live
  // mouse location.
  if (event->windowNumber() == window->windowNumber()) return event->locationInWindow();
  return window->convertPointFromScreen(appkit::NSEvent::mouseLocation());
}

WindowRef InvisibleCoverFor(const appkit::EventRef& event) {
  WindowRef w = OwnWindowAt(ScreenPoint(event));
  if (!w && gHoverWatchInBackground) w = appkit::NSWindow::withNumber(event->windowNumber());
  // A cover is a visible non-browser window that still takes the mouse while its alpha is below
  // 0.01.
  if (!w || IsBrowserWindow(w) || !w->isVisible() || w->alphaValue() >= 0.01 || w->ignoresMouseEvents) return nullptr;
  return w;
}

bool Contains(appkit::NSRect r, NSPoint p) {
  // Left and bottom edges are inclusive, right and top exclusive. With origin (0,0) and size
  // 400x300, (0,0) is inside and (400,10) is not.
  return p.x >= r.origin.x && p.y >= r.origin.y && p.x < r.origin.x + r.size.width && p.y < r.origin.y + r.size.height;
}

WindowRef BrowserWindowBelow(const WindowRef& cover, NSPoint screen) {
  bool passed = false;
  // orderedWindows runs front to back, so only windows behind the cover are considered. The first
  // visible, non-invisible browser window containing the point wins.
  for (const auto& w : NSApplication::shared().orderedWindows()) {
    if (w == cover) {
      passed = true;
      continue;
    }
    if (passed && w->isVisible() && Contains(w->frame(), screen) && IsBrowserWindow(w) && !Invisible(w)) return w;
  }
  return nullptr;
}

WindowRef BrowserWindowForKey(const appkit::EventRef& event) {
  // Prefers the event's window, then the main window, then the frontmost visible browser window.
  if (event->windowNumber()) {
    WindowRef w = appkit::NSWindow::withNumber(event->windowNumber());
    return IsBrowserWindow(w) ? w : nullptr;
  }
  WindowRef main = NSApplication::shared().mainWindow();
  if (IsBrowserWindow(main)) return main;
  for (const auto& w : NSApplication::shared().orderedWindows()) {
    if (w->isVisible() && IsBrowserWindow(w) && !Invisible(w)) return w;
  }
  return nullptr;
}

// Always returns the event unchanged. Checks are queued on the main queue with a weak window
// reference and a stamp begun at event time, so a window closed in between arrives as null.
appkit::EventRef OnEvent(const appkit::EventRef& event) {
  auto type = event->type();
  auto schedule = [](const WindowRef& window, HoverTrigger trigger, NSPoint point) {
    std::weak_ptr<appkit::NSWindow> weak = window;
    VeltoConsentStamp stamp = VeltoConsentStamp::begin();
    dispatch::Queue::main().async([weak, trigger, stamp, point] { HandleHoverCheck(weak.lock(), trigger, stamp, point); });
  };
  if (type == appkit::NSEventType::keyDown) {
    // Key presses are checked only in the half-active shape: the app is not active but some
    // activation signal is on. Repeats are ignored.
    if (!event->isARepeat() && !NSApplication::shared().isActive() && AnyActive(CurrentActivation())) {
      if (WindowRef w = BrowserWindowForKey(event)) {
        schedule(w, HoverTrigger::key, w->convertPointFromScreen(appkit::NSEvent::mouseLocation()));
      }
    }
    return event;
  }
  bool move = type == appkit::NSEventType::mouseMoved;
  if (move) {
    double now = diagnostics::Uptime();
    // Moves are throttled to one check per 2 s: a move at 10.0 is checked, one at 11.5 is dropped,
    // one at 12.0 is checked.
    if (now - gLastMoveCheck < 2) return event;
    gLastMoveCheck = now;
  } else if (event->modifierFlags() & appkit::NSEventModifierFlags::command) {
    return event;
  }
  if (!AnyActive(CurrentActivation())) return event;
  WindowRef window = BrowserWindowFor(event);
  if (window) {
    schedule(window, move ? HoverTrigger::move : HoverTrigger::click, PointIn(window, event));
    return event;
  }
  // Only clicks look for an invisible cover above a browser window.
  if (move) return event;
  WindowRef cover = InvisibleCoverFor(event);
  NSPoint screen = ScreenPoint(event);
  WindowRef below = cover ? BrowserWindowBelow(cover, screen) : nullptr;
  if (cover && below) {
    std::weak_ptr<appkit::NSWindow> weakBelow = below, weakCover = cover;
    VeltoConsentStamp stamp = VeltoConsentStamp::begin();
    NSPoint point = below->convertPointFromScreen(screen);
    dispatch::Queue::main().async([weakBelow, weakCover, stamp, point] {
      HandleCoveredClick(weakBelow.lock(), weakCover.lock(), stamp, point);
    });
  }
  return event;
}

}  // namespace

void StartHoverWatch() {
  // Does nothing if already installed, or in a background instance without the dev flag.
  if (gHoverMonitor || (Background() && !gHoverWatchInBackground)) return;
  uint64_t mask = (1ull << 1) | (1ull << 5) | (1ull << 10);
  gHoverMonitor = NSApplication::shared().addLocalMonitorForEventsMatchingMask(mask, OnEvent);
}

void StopHoverWatch() {
  if (!gHoverMonitor) return;
  NSApplication::shared().removeMonitor(gHoverMonitor);
  gHoverMonitor = 0;
}

bool HoverWatchInstalled() { return gHoverMonitor != 0; }

void HandleHoverCheck(const WindowRef& window, HoverTrigger trigger, const VeltoConsentStamp& stamp, NSPoint point) {
  // If the owner window is gone, the episode is closed first, unless a quit report is holding it.
  // A held episode stops all further work so it is not replaced.
  if (gEpisode.open && !Owner()) {
    CloseOwnerWindow();
    if (!window || QuitWindowClosedPending()) return;
  }
  if (!window) return;
  // While an episode is open, moves in other windows are ignored. Clicks there are counted, and
  // only an unhealed halfActive episode moves to the clicked window.
  if (gEpisode.open && trigger != HoverTrigger::key && window != Owner()) {
    if (trigger == HoverTrigger::move) return;
    if (trigger == HoverTrigger::click) {
      gEpisode.otherWindowClicks += 1;
      if (!(gEpisode.check.reason == HoverReason::halfActive && !gEpisode.healed)) return;
      gEpisode.window = window;
    }
  }
  HoverCheck check = Probe(window, point, trigger == HoverTrigger::click);
  // Key presses matter only for halfActive. An open episode elsewhere is followed if it is an
  // unhealed halfActive, left alone if healed, or ended as appInactive so a new one can open.
  if (trigger == HoverTrigger::key) {
    if (check.reason != HoverReason::halfActive) return;
    if (gEpisode.open && window != Owner()) {
      if (gEpisode.check.reason == HoverReason::halfActive) {
        if (gEpisode.healed) return;
        gEpisode.window = window;
      } else {
        CloseEpisode("appInactive");
      }
    }
  }
  // Moves away from the page are not judged.
  if (trigger == HoverTrigger::move && !check.overPage) return;
  gLastHoverVerdict = DescribeCheck(check, trigger);
  if (IsProblem(check, trigger)) {
    if (!gEpisode.open) {
      // A move must see the same reason in the same window twice, at least 2 s apart because of
      // the throttle. The first sighting only sets the pending state. A click or key press opens
      // at once.
      if (trigger == HoverTrigger::move &&
          (gPendingReason != check.reason || gPendingWindow.lock() != window)) {
        gPendingReason = check.reason;
        gPendingWindow = window;
        return;
      }
      OpenEpisode(window, check, trigger, stamp);
    }
    // A heal is attempted on each problem check until one is tried. Each refusal updates the
    // "last" refusal, while the first refusal is kept.
    if (!gEpisode.healed) {
      HealRefusal refusal = HealRefusal::none;
      MenuWindowInfo info;
      if (SafeToHeal(window, check, trigger, refusal, info)) {
        Heal(window, point, check.reason);
      } else {
        if (gEpisode.healRefused == HealRefusal::none) gEpisode.healRefused = refusal;
        gEpisode.healRefusedLast = refusal;
        if (refusal == HealRefusal::menuShown && !gEpisode.healRefusedWindow.set) gEpisode.healRefusedWindow = info;
      }
    }
    return;
  }
  // Any non-problem check clears a pending move sighting.
  gPendingReason = HoverReason::fine;
  if (gEpisode.open && EndsEpisode(check, window)) {
    // The episode counts as ended by "heal" when a heal was tried and not found to fail
    // (healWorked -1 or 1).
    CloseEpisode(gEpisode.healed && gEpisode.healWorked != 0 ? "heal" : "hover");
  }
}

void HandleCoveredClick(const WindowRef& window, const WindowRef& cover, const VeltoConsentStamp& stamp, NSPoint point) {
  if (gEpisode.open && !Owner()) {
    CloseOwnerWindow();
    if (QuitWindowClosedPending()) return;
  }
  // The cover must still be on screen and see-through.
  if (!window || !cover || !Invisible(cover) || !cover->isVisible()) return;
  // With an episode open, only a repeat click on the same remembered cover over the owner heals;
  // every other covered click is ignored.
  if (gEpisode.open) {
    if (Owner() == window && gEpisode.check.reason == HoverReason::coveredByWindow && gInvisibleCover.lock() == cover) {
      gEpisode.healed = true;
      NoteFocusChange("hover heal coveredByWindow: the invisible window stops taking clicks", window);
      cover->ignoresMouseEvents = true;
      gEpisode.healWorked = 1;
      CloseEpisode("heal");
    }
    return;
  }
  // The first covered click only opens the episode, with the reason forced to coveredByWindow and
  // the cover remembered.
  HoverCheck check = Probe(window, point, true);
  check.reason = HoverReason::coveredByWindow;
  check.coverWindow = KindOf(cover, true);
  gLastHoverVerdict = DescribeCheck(check, HoverTrigger::click);
  gInvisibleCover = cover;
  OpenEpisode(window, check, HoverTrigger::click, stamp);
}

// Ending an episode that is not open does nothing.
void CloseEpisode(const std::string& endedBy) {
  if (!gEpisode.open) return;
  // The payload and stamp are taken before ResetEpisode wipes the fields they come from.
  velto::Value payload = EpisodePayload(endedBy);
  VeltoConsentStamp stamp = gEpisode.stamp;
  ResetEpisode();
  gPendingReason = HoverReason::fine;
  ClearQuitReport();
  NoteFocusChange("hover episode ended by " + endedBy, nullptr);
  EmitEpisode(payload, stamp);
}

// Does nothing while a quit report holds a closed window. Otherwise the episode ends only when all
// three activation signals are off.
void EndEpisodeIfInactive() {
  if (QuitWindowClosedPending()) return;
  if (!AnyActive(CurrentActivation())) CloseEpisode("appInactive");
}

// The window comes from the weak reference and is null once the window has gone.
EpisodeView Episode() {
  return {gEpisode.open,       Owner(),
          gEpisode.serial,     gEpisode.check.reason,
          gEpisode.healed,     gEpisode.healWorked,
          gEpisode.healRefused, gEpisode.healRefusedLast,
          gEpisode.otherWindowClicks, MenuWindowName(gEpisode.healRefusedWindow)};
}

HoverReason PendingReason() { return gPendingReason; }
std::string LastVerdict() { return gLastHoverVerdict.value_or(""); }
velto::Value::Array EmittedEpisodes() { return gDevHoverEvents; }

// Stops the monitor too. gEpisodeCount, gInvisibleCover and the observers registered by WatchHover
// survive.
void ResetForTesting() {
  ResetEpisode();
  ClearQuitReport();
  gPendingReason = HoverReason::fine;
  gPendingWindow.reset();
  gLastHoverVerdict.reset();
  gLastMoveCheck = -1e9;
  gDevHoverEvents.clear();
  FullScreenMoves.clear();
  StopHoverWatch();
}

}  // namespace hover_probe

using namespace hover_probe;

// Runs once per process; the observers it adds are never removed.
void WatchHover() {
  if (watchingHover) return;
  watchingHover = true;
  auto& center = foundation::NotificationCenter::defaultCenter();
  center.addObserver(appkit::NSApplicationDidResignActiveNotification, nullptr,
                     [](const foundation::Notification&) { EndEpisodeIfInactive(); });
  // Only the owner's close matters; it goes through the quit hold.
  center.addObserver(appkit::NSWindowWillCloseNotification, nullptr, [](const foundation::Notification& n) {
    auto window = std::dynamic_pointer_cast<appkit::NSWindow>(appkit::notificationSender(n));
    if (gEpisode.open && window && window == Owner()) CloseOwnerWindow();
  });
  // Both the enter and exit "will" notifications stamp the start, and the "did" notifications
  // erase it, so GuardRefusal refuses only during a transition and up to 5 s after it began.
  auto began = [](const foundation::Notification& n) {
    if (auto w = std::dynamic_pointer_cast<appkit::NSWindow>(appkit::notificationSender(n))) {
      FullScreenMoves[w.get()] = {w, diagnostics::Uptime()};
    }
  };
  auto ended = [](const foundation::Notification& n) {
    if (auto w = std::dynamic_pointer_cast<appkit::NSWindow>(appkit::notificationSender(n))) FullScreenMoves.erase(w.get());
  };
  center.addObserver(appkit::NSWindowWillEnterFullScreenNotification, nullptr, began);
  center.addObserver(appkit::NSWindowWillExitFullScreenNotification, nullptr, began);
  center.addObserver(appkit::NSWindowDidEnterFullScreenNotification, nullptr, ended);
  center.addObserver(appkit::NSWindowDidExitFullScreenNotification, nullptr, ended);
  // Fires when any application becomes active, which may leave this app inactive.
  appkit::NSWorkspace::shared().notificationCenter().addObserver(
      appkit::NSWorkspaceDidActivateApplicationNotification, nullptr,
      [](const foundation::Notification&) { EndEpisodeIfInactive(); });
  StartHoverWatch();
}

// Two lines, e.g. "activation app 1 running 0 frontmost 0 (half active)\nhover …, episodes 3, lost
// now: halfActive". Text beyond the 512-byte buffer is cut off by snprintf.
std::string HoverProbeLine() {
  Activation a = CurrentActivation();
  char line[512];
  std::string lost = gEpisode.open ? std::string(", lost now: ") + ReasonName(gEpisode.check.reason) : "";
  std::snprintf(line, sizeof line, "activation app %d running %d frontmost %d%s\nhover %s, episodes %lu%s",
                a.appActive ? 1 : 0, a.runningActive ? 1 : 0, a.frontmost ? 1 : 0, AllEqual(a) ? "" : " (half active)",
                gLastHoverVerdict.value_or("not checked").c_str(), static_cast<unsigned long>(gEpisodeCount),
                lost.c_str());
  return line;
}

// Emits the payload now with endedBy "quit" but leaves the episode open, marked by its serial. Any
// earlier closed-window flag is cleared.
void ReportHoverEpisodeAtQuit() {
  if (!gEpisode.open) return;
  NoteFocusChange("hover episode reported for quit", nullptr);
  gReportedAtQuit = gEpisode.serial;
  gQuitWindowClosed = false;
  EmitEpisode(EpisodePayload("quit"), gEpisode.stamp);
}

bool HoverEpisodeReportedAtQuitOpen() { return ReportedOpen(); }

// The accessor caps at 86400 s, while the emitted payload's seconds are not capped.
int64_t HoverEpisodeReportedAtQuitSeconds() {
  if (!ReportedOpen()) return -1;
  return std::min<int64_t>(SecondsSinceStart(), 86400);
}

// Commit drops the held episode without another event.
void MarkHoverEpisodeCommittedAtQuit() {
  if (!ReportedOpen()) return;
  ResetEpisode();
  gPendingReason = HoverReason::fine;
  ClearQuitReport();
}

// If the owner closed during the hold, the deferred windowClosed end is emitted now. Otherwise the
// mark is cleared and the episode simply stays open.
void CancelHoverEpisodeAtQuit() {
  if (gQuitWindowClosed && ReportedOpen()) {
    ClearQuitReport();
    CloseEpisode("windowClosed");
    return;
  }
  ClearQuitReport();
}

}  // namespace velto_host
