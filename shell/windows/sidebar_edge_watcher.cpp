/*
 * Tells the UI, per watched window id, whether the pointer is over that window's sidebar edge
 * band, and when it crosses the screen edge on the sidebar side onto another screen or comes back.
 * watch adds or drops ids and checks at once. start installs a local event monitor and
 * notification observers, plus a global monitor only while needsGlobalMonitor holds. Every event
 * or notification ends in check, which runs crossScreenEdge, decides over for each id through a
 * chain of cases, and sends a sidebarEdge event only when something is new. In background launch
 * mode, the last point seen in the app's own windows replaces the mouse location, and window-order
 * tests are skipped.
 */
#include "shell/windows/sidebar_edge_watcher.h"

#include <algorithm>
#include <cmath>

#include "host/launch_config.h"
#include "host/windows/interface_scale.h"
#include "platform/appkit/application.h"
#include "platform/appkit/notification_names.h"
#include "platform/appkit/screen.h"
#include "platform/appkit/window_server.h"
#include "platform/foundation/notification_center.h"
#include "shell/shell_events.h"
#include "shell/windows/window_manager.h"

namespace {

using appkit::NSEventType;
using appkit::NSPoint;
using appkit::NSRect;
using appkit::WindowRef;

// kOutside is also the vertical slack while an id is already over, and the greatest distance from
// the screen edge that still counts as at the edge.
constexpr double kOutside = 24;   // how far beyond its edge, or from the screen's, still counts
constexpr double kNear = 96;      // how far inside the edge a pointer back from the next screen stays over
// A window owned by the dock's process counts as the dock only at this layer or above.
constexpr long kDockWindowLevel = 20;

// rootHold is in root units; L converts it to window points.
double L(double rootLength) { return VeltoInterfaceScale::windowLengthFromRoot(rootLength); }

bool background() { return VeltoLaunchConfig::shared().background(); }

// A half-open band of width L(rootHold) inside the frame on the sidebar side. A rootHold of 0
// gives an empty band.
bool inBand(double x, const NSRect& frame, const SidebarEdgeWatcher::Watch& watch) {
  double band = L(watch.rootHold);
  return watch.right ? frame.maxX() - band <= x && x < frame.maxX() : frame.minX() <= x && x < frame.minX() + band;
}

// Example: screen maxX 1440 and frame maxX 1420 gives true; frame maxX 1400 gives false, and so
// does 1450, which sticks out.
bool sidebarSideAtScreenEdge(const NSRect& frame, const NSRect& screen, bool right) {
  return right ? frame.maxX() <= screen.maxX() && screen.maxX() - frame.maxX() <= kOutside
               : frame.minX() >= screen.minX() && frame.minX() - screen.minX() <= kOutside;
}

// Up to 24 points past the frame's sidebar side, cut off at the screen edge so that points on the
// next screen never count.
bool justOutside(double x, const NSRect& frame, const NSRect& screen, bool right) {
  return right ? frame.maxX() <= x && x < std::min(frame.maxX() + kOutside, screen.maxX())
               : std::max(frame.minX() - kOutside, screen.minX()) <= x && x < frame.minX();
}

bool yInside(double y, const NSRect& frame) { return frame.minY() <= y && y < frame.maxY(); }

// Only positive numbers are looked up. A null result means the window is not one of this
// application's.
WindowRef appWindowNumbered(long number) { return number > 0 ? appkit::NSWindow::withNumber(number) : nullptr; }

// The window number at a point, past this application's windows that ignore the mouse, below
// `below` (0: from the top).
long topWindowAt(NSPoint point, long below = 0) {
  // Walks down the stack past this app's windows that ignore the mouse. It stops at a foreign
  // window, at zero, or when the query returns the same number again, which ends a loop that would
  // otherwise never finish.
  long number = appkit::NSWindow::windowNumberAtPoint(point, below);
  for (;;) {
    WindowRef w = appWindowNumbered(number);
    if (!w || !w->ignoresMouseEvents) return number;
    long next = appkit::NSWindow::windowNumberAtPoint(point, number);
    if (next == number) return number;
    number = next;
  }
}

bool isWindowOrChild(long number, const WindowRef& window) {
  // Zero means no window was found and never matches.
  if (number == 0 || !window) return false;
  if (number == window->windowNumber()) return true;
  for (const auto& child : window->childWindows())
    if (child->windowNumber() == number) return true;
  return false;
}

std::optional<NSRect> screenOf(const WindowRef& window) {
  auto screen = window ? window->screen() : nullptr;
  if (!screen) return std::nullopt;
  return screen->frame();
}

bool shows(const WindowRef& window) { return window && window->isVisible() && !window->isMiniaturized(); }

bool buttonPressed() { return appkit::NSEvent::pressedMouseButtons() != 0; }

uint64_t maskOf(std::initializer_list<NSEventType> types) {
  uint64_t mask = 0;
  for (NSEventType t : types) mask |= appkit::eventMask(t);
  return mask;
}

}  // namespace

SidebarEdgeWatcher& SidebarEdgeWatcher::shared() {
  // Created once and never freed, so the raw pointers captured by the monitors below stay valid.
  static auto* watcher = new SidebarEdgeWatcher();
  return *watcher;
}

void SidebarEdgeWatcher::watch(const std::string& id, bool on, double rootHold, bool right, bool whilePressed) {
  if (on) {
    // A negative hold is clamped to 0. A new or re-watched id is marked unreported, so the next
    // check sends its state even if nothing changed.
    watched_[id] = Watch{std::max(rootHold, 0.0), right, whilePressed};
    unreported_.insert(id);
  } else {
    watched_.erase(id);
    over_.erase(id);
    // A crossing younger than 0.7 s is kept when its id is unwatched, so an id watched again soon
    // still has it; crossScreenEdge removes it once it ages out.
    if (auto found = crossings_.find(id);
        found != crossings_.end() && !found->second.leftWithin(foundation::Clock::now()))
      crossings_.erase(found);
  }
  // The last id gone stops every monitor and observer. Otherwise start installs only the pieces
  // that are missing, and a check runs right away.
  if (watched_.empty()) {
    stop();
    return;
  }
  start();
  checkNow();
}

void SidebarEdgeWatcher::reset() {
  watched_.clear();
  over_.clear();
  pressedInside_.clear();
  unreported_.clear();
  crossings_.clear();
  returnedTo_.reset();
  backgroundPoint_.reset();
  stop();
}

void SidebarEdgeWatcher::checkNow() {
  // backgroundPoint_ is set only in background mode, and is checked without live window-order
  // tests.
  if (backgroundPoint_) {
    check(*backgroundPoint_, false);
  } else {
    check(appkit::NSEvent::mouseLocation(), true);
  }
}

void SidebarEdgeWatcher::start() {
  auto& app = appkit::NSApplication::shared();
  SidebarEdgeWatcher* self = this;
  if (!localMonitor_) {
    uint64_t mask = maskOf({NSEventType::leftMouseDown, NSEventType::leftMouseUp, NSEventType::leftMouseDragged,
                            NSEventType::rightMouseDown, NSEventType::rightMouseUp, NSEventType::rightMouseDragged,
                            NSEventType::otherMouseDown, NSEventType::otherMouseUp, NSEventType::otherMouseDragged,
                            NSEventType::mouseMoved});
    localMonitor_ = app.addLocalMonitorForEventsMatchingMask(mask, [self](const appkit::EventRef& event) {
      // Only the instance that shared() returns acts. The event is returned unchanged, so the app
      // still handles it.
      if (&shared() == self) {
        self->noteButtons(event);
        self->checkPointer(event);
      }
      return event;
    });
  }
  if (observers_.empty()) {
    auto& center = foundation::NotificationCenter::defaultCenter();
    auto recheck = [self](const foundation::Notification&) {
      if (&shared() == self) self->checkNow();
    };
    // Activation and scale changes recheck the pointer, while screen changes only reconsider the
    // global monitor.
    for (const char* name : {appkit::NSApplicationDidBecomeActiveNotification,
                             appkit::NSApplicationDidResignActiveNotification, "VeltoInterfaceScaleDidChange"})
      observers_.push_back(center.addObserver(name, nullptr, recheck));
    observers_.push_back(center.addObserver(appkit::NSApplicationDidChangeScreenParametersNotification, nullptr,
                                            [self](const foundation::Notification&) { self->updateGlobalMonitor(); }));
    for (const char* name : {appkit::NSWindowDidMoveNotification, appkit::NSWindowDidResizeNotification,
                             appkit::NSWindowDidChangeScreenNotification})
      observers_.push_back(center.addObserver(name, nullptr, [self](const foundation::Notification& n) {
        // Only watched windows matter here, because their distance from the screen edge decides
        // whether the global monitor is needed.
        if (self->isWatched(static_cast<const appkit::NSWindow*>(n.object))) self->updateGlobalMonitor();
      }));
  }
  updateGlobalMonitor();
}

void SidebarEdgeWatcher::stop() {
  // stop keeps watched_ and over_; only reset clears them.
  returnedTo_.reset();
  auto& app = appkit::NSApplication::shared();
  if (localMonitor_) app.removeMonitor(std::exchange(localMonitor_, 0));
  if (globalMonitor_) app.removeMonitor(std::exchange(globalMonitor_, 0));
  auto& center = foundation::NotificationCenter::defaultCenter();
  for (uint64_t token : std::exchange(observers_, {})) center.removeObserver(token);
}

bool SidebarEdgeWatcher::isWatched(const appkit::NSWindow* window) const {
  if (!window) return false;
  for (const auto& [id, watch] : watched_) {
    (void)watch;
    if (WindowManager::shared().window(id).get() == window) return true;
  }
  return false;
}

bool SidebarEdgeWatcher::needsGlobalMonitor() const {
  // The global monitor is needed while the app is active, while any id is over, or while a watched
  // window has a non-zero band or sits within 24 points of its screen edge on the sidebar side.
  if (appkit::NSApplication::shared().isActive() || !over_.empty()) return true;
  for (const auto& [id, watch] : watched_) {
    WindowRef window = WindowManager::shared().window(id);
    if (!window) continue;
    if (watch.rootHold > 0) return true;
    auto screen = screenOf(window);
    if (!screen) continue;
    NSRect f = window->frame();
    if (watch.right ? screen->maxX() - f.maxX() <= kOutside : f.minX() - screen->minX() <= kOutside) return true;
  }
  return false;
}

void SidebarEdgeWatcher::updateGlobalMonitor() {
  bool needed = !watched_.empty() && needsGlobalMonitor();
  auto& app = appkit::NSApplication::shared();
  if (needed && !globalMonitor_) {
    // This mask has no down events, so a press outside the app is first seen through its drag.
    uint64_t mask = maskOf({NSEventType::leftMouseUp, NSEventType::leftMouseDragged, NSEventType::rightMouseUp,
                            NSEventType::rightMouseDragged, NSEventType::otherMouseUp, NSEventType::otherMouseDragged,
                            NSEventType::mouseMoved});
    SidebarEdgeWatcher* self = this;
    globalMonitor_ = app.addGlobalMonitorForEventsMatchingMask(mask, [self](const appkit::EventRef& event) {
      if (&shared() != self) return;
      self->noteButtons(event);
      // Global events carry no window of this app, so the current location is checked instead of
      // the event's point.
      self->checkNow();
    });
  } else if (!needed && globalMonitor_) {
    app.removeMonitor(std::exchange(globalMonitor_, 0));
  }
}

void SidebarEdgeWatcher::noteButtons(const appkit::EventRef& event) {
  if (!event) return;
  switch (event->type()) {
    case NSEventType::leftMouseUp:
    case NSEventType::rightMouseUp:
    case NSEventType::otherMouseUp:
    // A move comes with no button down, so it clears the held state just as a release does.
    case NSEventType::mouseMoved:
      buttonHeld_ = false;
      pressedInside_.clear();
      break;
    case NSEventType::leftMouseDown:
    case NSEventType::rightMouseDown:
    case NSEventType::otherMouseDown:
      buttonHeld_ = true;
      // A press that starts while over a whilePressed id keeps that id over until the release.
      for (const std::string& id : over_)
        if (auto w = watched_.find(id); w != watched_.end() && w->second.whilePressed) pressedInside_.insert(id);
      break;
    case NSEventType::leftMouseDragged:
    case NSEventType::rightMouseDragged:
    case NSEventType::otherMouseDragged:
      buttonHeld_ = true;
      break;
    default:
      break;
  }
}

void SidebarEdgeWatcher::checkPointer(const appkit::EventRef& event) {
  // In background mode, only events in this app's own windows move the stored point; any other
  // event leaves the last point in place.
  if (background() && event) {
    if (WindowRef window = appWindowNumbered(event->windowNumber()))
      backgroundPoint_ = window->convertPointToScreen(event->locationInWindow());
  }
  checkNow();
}

bool SidebarEdgeWatcher::nearScreenEdge(NSPoint point, const std::string& id, bool live) const {
  auto watch = watched_.find(id);
  WindowRef window = WindowManager::shared().window(id);
  if (watch == watched_.end() || !window) return false;
  auto screen = screenOf(window);
  if (!screen) return false;
  NSRect f = window->frame();
  // The band is at least 96 points, even when the hold is narrower, so a pointer back from the
  // next screen has room. Example: L(rootHold) 40 gives 96.
  double band = std::max(kNear, L(watch->second.rootHold));
  bool inside = watch->second.right ? f.maxX() - band <= point.x && point.x < f.maxX()
                                    : f.minX() <= point.x && point.x < f.minX() + band;
  if (!inside || !yInside(point.y, f) || !sidebarSideAtScreenEdge(f, *screen, watch->second.right)) return false;
  // In live mode, the window or one of its children must also be the topmost window at the point.
  return !live || isWindowOrChild(topWindowAt(point), window);
}

SidebarEdgeWatcher::Moves SidebarEdgeWatcher::crossScreenEdge(NSPoint point, bool live) {
  auto& app = appkit::NSApplication::shared();
  auto now = foundation::Clock::now();
  // When not eligible, every id's crossing record is dropped.
  bool eligible = !buttonHeld_ && (!live || (!buttonPressed() && app.isActive() && !background()));
  // A returned-to id is held only while the pointer stays near its edge and the state is still
  // eligible.
  if (returnedTo_ && !(eligible && nearScreenEdge(point, *returnedTo_, live))) returnedTo_.reset();
  std::erase_if(crossings_, [&](const auto& entry) {
    return !watched_.count(entry.first) && !entry.second.leftWithin(now);
  });
  Moves moves;
  for (const auto& [id, watch] : watched_) {
    if (!eligible) {
      crossings_.erase(id);
      continue;
    }
    WindowRef window = WindowManager::shared().window(id);
    auto screen = screenOf(window);
    bool usable = window && shows(window) && screen && !(window->styleMask() & appkit::NSWindowStyleMask::fullScreen) &&
                  yInside(point.y, window->frame()) && sidebarSideAtScreenEdge(window->frame(), *screen, watch.right);
    if (!usable) {
      crossings_.erase(id);
      continue;
    }
    // The floor together with maxX - 1 puts the last column inside at past 0. Example: maxX 1440
    // and x 1441.3 gives past 2; x 1439.5 gives 0, which is inside.
    double x = std::floor(point.x);
    double past = watch.right ? x - (screen->maxX() - 1) : screen->minX() - x;
    auto move = crossings_[id].track(past, now);
    if (!move) continue;
    if (*move == ScreenEdgeCrossing::Move::returned) {
      // A return counts only when it lands near this window's edge; the id then becomes
      // returnedTo_, which check reports as over.
      if (nearScreenEdge(point, id, live)) {
        returnedTo_ = id;
        moves[id] = *move;
      }
      continue;
    }
    // A live crossing needs the window topmost at its edge column on the pointer's row. Otherwise
    // the record is dropped, so no return can be reported later.
    if (live) {
      NSRect f = window->frame();
      NSPoint inside{watch.right ? f.maxX() - 1 : f.minX() + 1, point.y};
      if (!isWindowOrChild(topWindowAt(inside), window)) {
        crossings_.erase(id);
        continue;
      }
    }
    if (returnedTo_ == id) returnedTo_.reset();
    moves[id] = *move;
  }
  return moves;
}

bool SidebarEdgeWatcher::isDock(long number) {
  // Only foreign window numbers can be the dock. The answer for the last number asked is cached,
  // and the dock app is looked up again by bundle id once the one found has terminated.
  if (number <= 0 || appWindowNumbered(number)) return false;
  if (number == lastHitWindow_) return lastHitIsDock_;
  if (!dockApp_ || dockApp_->isTerminated) {
    dockApp_.reset();
    for (const auto& app : appkit::NSWorkspace::shared().runningApplications())
      if (app->bundleIdentifier == "com.apple.dock") {
        dockApp_ = app;
        break;
      }
  }
  bool dock = false;
  if (dockApp_) {
    for (const auto& info : appkit::CGWindowListCopyWindowInfo(appkit::kCGWindowListOptionIncludingWindow, number))
      if (info.number == number && info.ownerPID == dockApp_->processIdentifier && info.layer >= kDockWindowLevel)
        dock = true;
  }
  lastHitWindow_ = number;
  lastHitIsDock_ = dock;
  return dock;
}

bool SidebarEdgeWatcher::isOver(NSPoint point, const WindowRef& window, const Watch& watch, bool live,
                                bool holding) const {
  if (!shows(window)) return false;
  auto screen = screenOf(window);
  if (!screen) return false;
  NSRect f = window->frame();
  // While already over, the vertical range is widened by 24 points, and y is clamped into the
  // frame. Example: a frame spanning y 100 to 600 with a point at 610 gives yc 599.
  double slack = holding ? kOutside : 0;
  if (point.y < f.minY() - slack || point.y >= f.maxY() + slack) return false;
  double yc = std::clamp(point.y, f.minY(), f.maxY() - 1);
  if (inBand(point.x, f, watch)) {
    if (!live) return true;
    if (!isWindowOrChild(topWindowAt({point.x, yc}), window)) return false;
    // When y was clamped, another window of this app at the true point blocks.
    if (yc != point.y) {
      long top = topWindowAt(point);
      if (top != window->windowNumber() && appWindowNumbered(top)) return false;
    }
    return true;
  }
  if (!justOutside(point.x, f, *screen, watch.right)) return false;
  if (!live) return true;
  NSPoint inside{watch.right ? f.maxX() - 1 : f.minX() + 1, yc};
  // Just outside the band, the window must be topmost at its edge column and no other own window
  // may sit at the point. While the app is inactive, the window must also sit within 24 points of
  // its screen edge.
  if (topWindowAt(inside) != window->windowNumber()) return false;
  long top = topWindowAt(point);
  if (top != window->windowNumber() && appWindowNumbered(top)) return false;
  if (appkit::NSApplication::shared().isActive()) return true;
  return watch.right ? screen->maxX() - f.maxX() <= kOutside : f.minX() - screen->minX() <= kOutside;
}

bool SidebarEdgeWatcher::onDock(NSPoint point, const WindowRef& window, const Watch& watch, const NSRect& screen) {
  NSRect f = window->frame();
  if (!(inBand(point.x, f, watch) || justOutside(point.x, f, screen, watch.right))) return false;
  // A point in the band keeps its x; a point just outside is tested at the window's edge column.
  double column = watch.right ? std::min(f.maxX() - 1, point.x) : std::max(f.minX() + 1, point.x);
  NSPoint at{column, point.y};
  long number = appkit::NSWindow::windowNumberAtPoint(at, 0);
  // Walks down past own mouse-ignoring windows and dock windows, at most 64 steps. The first other
  // window decides the answer.
  for (int guard = 0; number != 0 && guard < 64; ++guard) {
    WindowRef mine = appWindowNumbered(number);
    if (!(mine && mine->ignoresMouseEvents) && !isDock(number)) return isWindowOrChild(number, window);
    long next = appkit::NSWindow::windowNumberAtPoint(at, number);
    if (next == number) break;
    number = next;
  }
  return false;
}

void SidebarEdgeWatcher::check(NSPoint point, bool live) {
  auto& app = appkit::NSApplication::shared();
  Moves moves = crossScreenEdge(point, live);
  bool pressed = buttonHeld_ || (live && buttonPressed());
  // On the press's rising edge, ids that are over and set whilePressed enter pressedInside_, just
  // as noteButtons does on down events.
  if (pressed && !wasPressed_) {
    for (const std::string& id : over_)
      if (auto w = watched_.find(id); w != watched_.end() && w->second.whilePressed) pressedInside_.insert(id);
  }
  wasPressed_ = pressed;
  std::optional<bool> pointerOnDock;
  // The dock lookup runs at most once per check, and only when a case in the chain reaches it.
  auto dockHere = [&] {
    if (!pointerOnDock) pointerOnDock = live && app.isActive() && isDock(topWindowAt(point));
    return *pointerOnDock;
  };
  // The ids are copied because the loop erases ids whose windows no longer exist.
  std::vector<std::string> ids;
  for (const auto& entry : watched_) ids.push_back(entry.first);
  for (const std::string& id : ids) {
    WindowRef window = WindowManager::shared().window(id);
    if (!window) {
      watched_.erase(id);
      over_.erase(id);
      unreported_.erase(id);
      crossings_.erase(id);
      continue;
    }
    const Watch watch = watched_[id];
    if (!pressed) pressedInside_.erase(id);
    NSRect f = window->frame();
    auto screen = screenOf(window);
    double band = L(watch.rootHold);
    // The strip runs from the band's inner edge outward without limit; onScreen then keeps it to
    // the window's screen.
    bool strip = watch.right ? point.x >= f.maxX() - band : point.x < f.minX() + band;
    bool onScreen = strip && screen && screen->contains(point);
    bool wasOver = over_.count(id) != 0;
    bool over = false;
    // Order matters: a press that began inside keeps the id over; any other press clears it for
    // ids that are not whilePressed; then the regular test; then staying over or newly arriving
    // onto the dock; and last, the returned-to id.
    if (pressed && pressedInside_.count(id)) {
      over = true;
    } else if (pressed && !watch.whilePressed) {
      over = false;
    } else if (isOver(point, window, watch, live, wasOver)) {
      over = true;
    } else if (onScreen && wasOver && dockHere()) {
      over = true;
    } else if (onScreen && shows(window) && yInside(point.y, f) &&
               (inBand(point.x, f, watch) || justOutside(point.x, f, *screen, watch.right)) && dockHere() &&
               onDock(point, window, watch, *screen)) {
      over = true;
    } else {
      over = returnedTo_ == id;
    }
    bool wasUnreported = unreported_.erase(id) != 0;
    auto move = moves.find(id);
    // A report goes out only the first time, on a change, or on a screen-edge move.
    if (!wasUnreported && over == wasOver && move == moves.end()) continue;
    if (over) {
      over_.insert(id);
    } else {
      over_.erase(id);
    }
    // The point is sent in the window's root coordinates.
    NSPoint root = VeltoInterfaceScale::rootPointFromScreen(point, window);
    velto::Value::Object event{{"type", velto::Value("sidebarEdge")},
                               {"id", velto::Value(id)},
                               {"over", velto::Value(over)},
                               {"point", velto::Value::array({root.x, root.y})}};
    if (move != moves.end())
      event.set("screenEdge", velto::Value(move->second == ScreenEdgeCrossing::Move::returned ? "returned" : "crossed"));
    ShellEvents::send(ShellEvents::Channel::window, event);
  }
  // Removing ids whose windows are gone can empty watched_, and that stops everything.
  if (watched_.empty()) {
    stop();
  } else {
    updateGlobalMonitor();
  }
}
