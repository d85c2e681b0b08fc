/*
 * Replaces NSWindow's window-drag entry point on systems at 27.2 or later. A press first goes to
 * the window server when it owns the press point, then to AppKit's completion-based drag, and only
 * then to a move the app runs itself in a nested event loop. That loop feeds the newest pointer
 * position to a Pacer, which applies it at most once per display frame. All of this shares one
 * process-wide State. When placement holding is on, AppKit's constraining and frame adjustments
 * are skipped while a window moves, and the frames set during a move are recorded so that AppKit's
 * later echoes of them are ignored for 0.5 s. installWindowMoveFallback must run first; its local
 * monitor stamps every left press so that completions of older presses do nothing.
 */
#include "shell/focus/window_move.h"

#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <map>

#include "host/launch_config.h"
#include "host/velto_host.h"
#include "platform/appkit/application.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/drag_region.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/runtime/replace_method.h"
#include "shell/focus/server_window_drag.h"
#include "shell/shell_events.h"

namespace WindowMove {
namespace {

using appkit::EventRef;
using appkit::NSEventType;
using appkit::NSPoint;
using appkit::NSRect;
using appkit::NSWindow;
using appkit::WindowRef;

using DragSig = void(const EventRef&);
using CompletionSig = void(const EventRef&, std::function<void(bool)>);

// Every timing decision in this file reads this one clock: frame pacing, the age of a drag event
// and the drain window.
double now() { return appkit::CACurrentMediaTime(); }

// frames holds the origins and sizes set during a move. drainsUntil is infinity while the move
// runs and becomes now + 0.5 s when it ends; after that, no frame counts as an echo.
struct Placements {
  std::deque<NSRect> frames;
  double drainsUntil = 0;
};

// replaces and holds are computed once on first use and stay cached until testing::reset.
// askingWindowServer is true while the completion-based drag runs, so a nested call to the
// replaced method goes straight to the previous implementation. latestPressAt is the newest
// left-press timestamp seen by the monitor or the replacement. placements is keyed by raw pointer,
// and a weak reference beside each key detects a window that has died.
struct State {
  std::optional<bool> replaces, holds;
  bool installed = false;
  bool active = false;  // installed on a system whose drag this replaces
  bool askingWindowServer = false;
  bool following = false;
  std::weak_ptr<NSWindow> moving;
  std::optional<double> latestPressAt;
  std::map<const NSWindow*, std::pair<std::weak_ptr<NSWindow>, Placements>> placements;
  runtime::Implementation<CompletionSig> dragWithCompletion;
};

// The State is allocated on the heap and never deleted, so it stays valid during static
// destruction. testing::reset assigns a fresh State into it.
State& state() {
  static auto* s = new State();
  return *s;
}

// This flag lives outside State, so testing::reset cannot make a later install replace the window
// methods a second time.
bool& methodsReplaced() {
  static bool replaced = false;
  return replaced;
}

// Only the first press counts. A double click (click count 2) never starts a window move here.
bool isSinglePress(const EventRef& event) {
  return event && event->type() == NSEventType::leftMouseDown && event->clickCount() <= 1;
}

bool isFullScreen(const NSWindow& window) { return (window.styleMask() & appkit::NSWindowStyleMask::fullScreen) != 0; }

// Borderless windows move by their background; the stand-in's windows all allow moving.
bool isMovable(const NSWindow&) { return true; }

void sendAppEvent(const char* type, const VeltoConsentStamp& stamp) {
  velto::Value::Object event;
  event["type"] = type;
  ShellEvents::send(ShellEvents::Channel::app, stamp.onto(velto::Value(event)));
}

bool isMoving(const NSWindow& window) { return state().moving.lock().get() == &window; }

// A key whose window has died is erased on lookup and treated as having no record. This keeps a
// reused address from matching old frames.
Placements* placementsOf(const NSWindow& window) {
  auto& map = state().placements;
  auto it = map.find(&window);
  if (it == map.end()) return nullptr;
  if (it->second.first.expired()) {
    map.erase(it);
    return nullptr;
  }
  return &it->second.second;
}

// Frames are recorded only while follow has created this window's entry. The pop loop keeps at
// most 1024 frames once the new one is pushed.
void record(const WindowRef& window) {
  if (!holdsPlacement()) return;
  Placements* p = placementsOf(*window);
  if (!p) return;
  while (p->frames.size() > 1023) p->frames.pop_front();
  p->frames.push_back(window->frame());
}

// The screen point of an event of a window.
NSPoint screenPoint(const EventRef& event) {
  // If the event's window number no longer names a window, the current mouse location is used
  // instead.
  if (WindowRef window = NSWindow::withNumber(event->windowNumber()))
    return window->convertPointToScreen(event->locationInWindow());
  return appkit::NSEvent::mouseLocation();
}

bool ofWindow(const EventRef& event, const NSWindow& window) { return event->windowNumber() == window.windowNumber(); }

// Applies mouse points to the window once per display frame.
class Pacer {
 public:
  // The frame rate asked for is the highest maximum among all screens, and never below 60. If
  // neither the window's screen nor the main screen exists, no display link is made, and pending
  // points are applied only where follow calls applyPending.
  Pacer(const WindowRef& window, std::function<void(NSPoint)> place) : place_(std::move(place)), lastFrame_(now()) {
    appkit::ScreenRef screen = window->screen();
    if (!screen) screen = appkit::NSScreen::mainScreen();
    int fastest = 60;
    for (const auto& s : appkit::NSScreen::screens()) fastest = std::max(fastest, s->maximumFramesPerSecond());
    if (screen) {
      link_ = appkit::CADisplayLink::make(screen, [this](appkit::CADisplayLink&) { frame(); });
      link_->setPreferredFrameRateRange({60, static_cast<float>(fastest), static_cast<float>(fastest)});
      link_->addToMainRunLoop(true);
    }
  }
  ~Pacer() { stop(); }

  void frame() {
    // follow reads lastFrame_ and applies a point directly once frames have stalled for 0.05 s or
    // more.
    lastFrame_ = now();
    applyPending();
  }
  // When a release point is given, any pending point is dropped and the window lands exactly at
  // the release point. Without one, the last pending point is applied.
  void finish(std::optional<NSPoint> at) {
    stop();
    if (at) {
      pending_.reset();
      place_(*at);
    } else {
      applyPending();
    }
  }
  void applyPending() {
    if (!pending_) return;
    NSPoint p = *pending_;
    pending_.reset();
    place_(p);
  }
  void stop() {
    if (link_) link_->invalidate();
    link_.reset();
  }
  std::optional<NSPoint> pending_;
  double lastFrame() const { return lastFrame_; }

 private:
  std::function<void(NSPoint)> place_;
  double lastFrame_;
  appkit::DisplayLinkRef link_;
};

// The steps run in a fixed order: record the press time, let the window server keep a press it
// owns, ask AppKit's completion-based drag, follow the pointer directly, and only if all of these
// decline, call the previous implementation. An inactive fallback or a nested call goes straight
// to the previous implementation.
void replacement(const runtime::Implementation<DragSig>& previous, runtime::Object& self, const EventRef& event) {
  auto& s = state();
  if (!s.active || s.askingWindowServer) return previous(self, event);
  auto window = std::static_pointer_cast<NSWindow>(self.shared_from_this());
  if (event && event->type() == NSEventType::leftMouseDown)
    s.latestPressAt = std::max(s.latestPressAt.value_or(event->timestamp()), event->timestamp());
  if (windowServerMoves(window, event)) return;
  if (asksWindowServer(window, event)) return;
  if (follow(window, event, VeltoConsentStamp::begin(), std::nullopt, false)) return;
  previous(self, event);
}

void holdAppKitPlacement() {
  runtime::Class* cls = &NSWindow::runtimeClass();
  using ConstrainSig = NSRect(NSRect, const appkit::ScreenRef&);
  // While the window is being moved, the proposed rect is returned unchanged, so AppKit cannot
  // pull the window away from the origin that place() chose.
  velto_runtime::ReplaceMethod(cls, appkit::sel::constrainFrameRect, [](runtime::Implementation<ConstrainSig> previous) {
    return runtime::Implementation<ConstrainSig>([previous](runtime::Object& self, NSRect rect, const appkit::ScreenRef& screen) {
      if (isMoving(static_cast<NSWindow&>(self))) return rect;
      return previous(self, rect, screen);
    });
  });
  // AppKit's private frame adjustments: held only in their known shapes (the stand-in has neither).
  using AdjustSig = void(NSRect, const appkit::ScreenRef&, NSPoint*, bool);
  // This method and the next are replaced only when their type encodings match exactly; otherwise
  // ReplaceMethod is handed a mismatch and they are left as they are.
  velto_runtime::ReplaceMethod(
      cls, runtime::Selector<AdjustSig>{"_setFrame:fromAdjustmentToScreen:anchorIfNeeded:animate:"},
      runtime::EncodingMatch::exactly("v68@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16@48^{CGPoint=dd}56B64"),
      [](runtime::Implementation<AdjustSig> previous) {
        return runtime::Implementation<AdjustSig>(
            [previous](runtime::Object& self, NSRect rect, const appkit::ScreenRef& screen, NSPoint* anchor, bool animate) {
              if (isMoving(static_cast<NSWindow&>(self))) return;
              previous(self, rect, screen, anchor, animate);
            });
      });
  using AfterMoveSig = void(NSRect);
  velto_runtime::ReplaceMethod(cls, runtime::Selector<AfterMoveSig>{"_setFrameAfterMove:"},
                               runtime::EncodingMatch::exactly("v48@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16"),
                               [](runtime::Implementation<AfterMoveSig> previous) {
                                 return runtime::Implementation<AfterMoveSig>([previous](runtime::Object& self, NSRect rect) {
                                   auto window = std::static_pointer_cast<NSWindow>(self.shared_from_this());
                                   // A frame that repeats one recorded during the move, or any
                                   // frame that arrives while the move is still running, is
                                   // dropped.
                                   if (echoesPlacement(window, rect) || isMoving(*window)) return;
                                   previous(self, rect);
                                 });
                               });
}

}  // namespace

bool replacesNativeDrag() {
  auto& s = state();
  // The result is computed once. For example, version 27.1 gives false, so
  // installWindowMoveFallback leaves the native drag in place.
  if (!s.replaces) s.replaces = appkit::isOperatingSystemAtLeastVersion({27, 2, 0});
  return *s.replaces;
}

bool holdsPlacement() {
  auto& s = state();
  if (!s.holds) s.holds = VeltoLaunchConfig::shared().switchOn("serverWindowDrag");
  return *s.holds;
}

// Returning true makes the caller do nothing at all. The window server carries out the drag for a
// press inside its open region, and no app event is sent.
bool windowServerMoves(const WindowRef& window, const EventRef& event) {
  if (!window || !isSinglePress(event) || !ofWindow(event, *window)) return false;
  if (!isMovable(*window) || isFullScreen(*window)) return false;
  return ServerWindowDrag::serverOwnsPress(window, event->locationInWindow());
}

// This needs the completion implementation captured at install time. The window's old placement
// record is erased first, so frames from an earlier move are not taken as echoes of this drag.
bool asksWindowServer(const WindowRef& window, const EventRef& event) {
  auto& s = state();
  if (s.following || !s.dragWithCompletion || !window || !isSinglePress(event)) return false;
  if (!isMovable(*window) || isFullScreen(*window) || !window->isVisible()) return false;
  VeltoConsentStamp stamp = VeltoConsentStamp::begin();
  s.placements.erase(window.get());
  s.askingWindowServer = true;
  double pressAt = event->timestamp();
  std::weak_ptr<NSWindow> weak = window;
  NSPoint origin = window->frame().origin;
  // If a newer press has arrived, this completion does nothing. If the button is still held, a
  // takeover is scheduled on the main queue and checked again there. If the button is up, the
  // system's drag has finished on its own, and windowDragNative is reported.
  auto completion = [pressAt, stamp, weak, event, origin](bool) {
    auto& s = state();
    if (s.latestPressAt && *s.latestPressAt > pressAt) return;
    WindowRef window = weak.lock();
    if ((appkit::NSEvent::pressedMouseButtons() & 1) && window) {
      dispatch::Queue::main().async([pressAt, stamp, weak, event, origin] {
        auto& s = state();
        if (s.latestPressAt && *s.latestPressAt > pressAt) return;
        auto& app = appkit::NSApplication::shared();
        // A look at the queue without taking anything: the release is put back where it was.
        if (EventRef up = app.nextEventMatchingMask(appkit::eventMask(NSEventType::leftMouseUp))) {
          app.postEvent(up, true);
          if (up->timestamp() > pressAt) return;
        }
        if (WindowRef window = weak.lock()) follow(window, event, stamp, origin, true);
      });
      return;
    }
    sendAppEvent("windowDragNative", stamp);
  };
  s.dragWithCompletion(*window, event, completion);
  s.askingWindowServer = false;
  // Once the completion-based drag has been asked, this returns true whatever the completion later
  // decides.
  return true;
}

// The target screen is the one under the mouse, else the window's own screen. With no screen at
// all, the proposed origin is only rounded. The result is always rounded to whole points.
NSPoint place(NSWindow& window, NSPoint proposed) {
  NSPoint mouse = appkit::NSEvent::mouseLocation();
  appkit::ScreenRef target;
  for (const auto& screen : appkit::NSScreen::screens())
    if (screen->frame().contains(mouse)) {
      target = screen;
      break;
    }
  if (!target) target = window.screen();
  auto round = [](double v) { return std::round(v); };
  if (!target) return NSPoint{round(proposed.x), round(proposed.y)};
  NSRect rect{proposed, window.frame().size};
  NSPoint origin = proposed;
  if (!holdsPlacement()) {
    NSRect constrained = window.constrainFrameRect(rect, target);
    // The origin is taken from the constrained rect's top edge, so the constrained top is kept.
    // For example, a maxY of 875 and a height of 600 give an origin.y of 275.
    origin = NSPoint{constrained.minX(), constrained.maxY() - rect.height()};
  } else {
    bool screenAbove = false;
    for (const auto& other : appkit::NSScreen::screens()) {
      if (other == target) continue;
      NSRect f = other->frame();
      // A screen counts as above when its bottom is within one point of the target's top and it
      // overlaps the window horizontally. In that case the top is not clamped, so the window can
      // cross onto that screen.
      if (f.minY() >= target->frame().maxY() - 1 && f.minX() < rect.maxX() && f.maxX() > rect.minX()) screenAbove = true;
    }
    // For example, a visible maxY of 875 and a window height of 600 clamp origin.y to at most 275.
    if (!screenAbove) origin.y = std::min(origin.y, target->visibleFrame().maxY() - rect.height());
  }
  return NSPoint{round(origin.x), round(origin.y)};
}

bool follow(const WindowRef& window, const EventRef& press, const VeltoConsentStamp& stamp,
            std::optional<NSPoint> anchoredAt, bool countsTakeover) {
  auto& s = state();
  // Only one move runs at a time. A call made during a move returns false, so the caller can fall
  // back.
  if (s.following || !window || !isSinglePress(press)) return false;
  if (!isMovable(*window) || isFullScreen(*window) || !window->isVisible()) return false;
  if (countsTakeover) sendAppEvent("windowDragTakeover", stamp);
  s.following = true;
  s.moving = window;
  VeltoHost::beginPressLoop("windowMove");
  if (holdsPlacement())
    s.placements[window.get()] = {window, Placements{{}, std::numeric_limits<double>::infinity()}};
  NSPoint start = screenPoint(press);
  NSPoint anchor = anchoredAt.value_or(window->frame().origin);
  auto& app = appkit::NSApplication::shared();
  bool wasActive = app.isActive();
  bool announced = false;
  std::weak_ptr<NSWindow> weak = window;
  Pacer pacer(window, [&, weak](NSPoint p) {
    WindowRef window = weak.lock();
    if (!window) return;
    // The new origin is the anchor moved by the pointer's travel since the press. For example, a
    // pointer that moves by (+40, −30) places the window at anchor + (40, −30).
    NSPoint origin = place(*window, NSPoint{anchor.x + (p.x - start.x), anchor.y + (p.y - start.y)});
    NSPoint current = window->frame().origin;
    // A change under half a point in both axes is ignored. Such a move sends no kWillDrag and no
    // windowDragLoop, and the frame is not recorded.
    if (std::fabs(origin.x - current.x) < 0.5 && std::fabs(origin.y - current.y) < 0.5) return;
    if (!announced) {
      announced = true;
      foundation::NotificationCenter::defaultCenter().post(kWillDrag, window.get());
      sendAppEvent("windowDragLoop", stamp);
    }
    window->setFrameOrigin(origin);
    record(window);
  });
  const uint64_t mask = appkit::eventMask(NSEventType::leftMouseDown) | appkit::eventMask(NSEventType::leftMouseUp) |
                        appkit::eventMask(NSEventType::leftMouseDragged);
  // Events from other windows, or older than the press, are not part of this move.
  auto current = [&](const EventRef& e) { return ofWindow(e, *window) && e->timestamp() >= press->timestamp(); };
  // The loop ends when the window is hidden, the app loses activation, a release arrives, or any
  // other event arrives; that other event is put back at the front of the queue.
  while (window->isVisible()) {
    bool activeNow = app.isActive();
    if (wasActive && !activeNow) break;
    wasActive = activeNow;
    EventRef event = app.nextEventMatchingMask(mask);
    if (!event) {
      // With no queued event and the button held, the run loop turns once in event-tracking mode,
      // and the move ends if nothing has arrived by then. With the button up, a point left pending
      // by stalled frames is applied before the move ends.
      bool held = appkit::NSEvent::pressedMouseButtons() & 1;
      if (held) {
        // The stand-in's user acts only between runs: let timers and display frames run once,
        // and end the move when nothing more has come (as a release would).
        foundation::RunLoop::main().runOnce(foundation::RunLoopMode::eventTracking);
        if ((event = app.nextEventMatchingMask(mask)) == nullptr) break;
      } else {
        if (now() - pacer.lastFrame() >= 0.05) pacer.applyPending();
        break;
      }
    }
    EventRef newestDrag;
    while (event && event->type() == NSEventType::leftMouseDragged && current(event)) {
      newestDrag = event;
      double age = now() - event->timestamp();
      // Drag events older than 12 ms are skipped in favour of later ones, so a backlog collapses
      // to its newest position.
      if (age > 0.012) {
        EventRef next = app.nextEventMatchingMask(mask);
        if (!next) break;
        event = next;
        continue;
      }
      break;
    }
    // The release sets the final position directly. It is then re-posted at the front of the queue
    // below, so the view under the pointer still receives it.
    if (event->type() == NSEventType::leftMouseUp && current(event)) {
      pacer.finish(screenPoint(event));
    } else if (newestDrag) {
      pacer.pending_ = screenPoint(newestDrag);
      if (now() - pacer.lastFrame() >= 0.05) pacer.applyPending();
    }
    if (event->type() == NSEventType::leftMouseDragged && current(event)) continue;
    app.postEvent(event, true);
    break;
  }
  pacer.stop();
  pacer.applyPending();
  VeltoHost::endPressLoop();
  s.following = false;
  s.moving.reset();
  // Echo matching continues for 0.5 s after the move, which covers AppKit's late frame updates.
  if (Placements* p = placementsOf(*window)) p->drainsUntil = now() + 0.5;
  return true;
}

// A frame matches a recorded one when all four values agree within half a point, and only inside
// the drain window. After the move, the first frame that does not match erases the record, so
// later frames are no longer checked.
bool echoesPlacement(const WindowRef& window, NSRect rect) {
  if (!window) return false;
  Placements* p = placementsOf(*window);
  if (!p) return false;
  if (now() <= p->drainsUntil) {
    for (const NSRect& f : p->frames)
      if (std::fabs(f.minX() - rect.minX()) < 0.5 && std::fabs(f.minY() - rect.minY()) < 0.5 &&
          std::fabs(f.width() - rect.width()) < 0.5 && std::fabs(f.height() - rect.height()) < 0.5)
        return true;
  }
  if (!isMoving(*window)) state().placements.erase(window.get());
  return false;
}

namespace testing {
void reset() {
  auto& s = state();
  s = State();
}
bool isFollowing() { return state().following; }
}  // namespace testing

}  // namespace WindowMove

// installed is set even when the system is older than 27.2, so a later call does not retry. The
// completion implementation is captured only when its encoding matches exactly; otherwise
// asksWindowServer always declines.
void installWindowMoveFallback() {
  auto& s = WindowMove::state();
  if (s.installed) return;
  s.installed = true;
  if (!WindowMove::replacesNativeDrag()) return;
  s.active = true;
  runtime::Class& window = appkit::NSWindow::runtimeClass();
  runtime::Method* completion = window.instanceMethod(appkit::sel::performWindowDragWithCompletion.name);
  if (completion && completion->typeEncoding() == "v32@0:8@16@?24")
    s.dragWithCompletion = velto_runtime::CurrentImplementation(window, appkit::sel::performWindowDragWithCompletion);
  if (!WindowMove::methodsReplaced()) {
    WindowMove::methodsReplaced() = true;
    velto_runtime::ReplaceMethod(&window, appkit::sel::performWindowDragWithEvent,
                                 [](runtime::Implementation<WindowMove::DragSig> previous) {
                                   return runtime::Implementation<WindowMove::DragSig>(
                                       [previous](runtime::Object& self, const appkit::EventRef& event) {
                                         WindowMove::replacement(previous, self, event);
                                       });
                                 });
    if (WindowMove::holdsPlacement()) WindowMove::holdAppKitPlacement();
  }
  // The monitor stamps every left press, including presses that never reach the replaced method,
  // so a completion belonging to an older press returns without acting. The event itself is passed
  // on unchanged.
  appkit::NSApplication::shared().addLocalMonitorForEventsMatchingMask(
      appkit::eventMask(appkit::NSEventType::leftMouseDown), [](const appkit::EventRef& event) -> appkit::EventRef {
        auto& s = WindowMove::state();
        if (event) s.latestPressAt = std::max(s.latestPressAt.value_or(event->timestamp()), event->timestamp());
        return event;
      });
}
