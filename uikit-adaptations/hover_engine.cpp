/*
 * Delivers onMouseEnter and onMouseLeave to RCTView. It checks AppKit's tracking-area events
 * against the pointer and each view's visible rect. Layout changes, scrolls, drags and wakes mark
 * the state dirty, and that coalesces into one async check. While a clip view scrolls and the
 * pointer stays still, hover is held rather than flipped. An enter whose point is clipped waits,
 * retried on each mouse move. Epoch and counts under the lock are shared with the JavaScript
 * thread, which sets the epoch and collects counts of clipped enters and long holds.
 */
#include "uikit-adaptations/hover_engine.h"
#include "uikit-adaptations/hover_engine_testing.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/appkit/application.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/event.h"
#include "platform/appkit/notification_names.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/window.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/modules/react_view.h"
#include "platform/runtime/replace_method.h"
#include "uikit-adaptations/associated_state.h"
#include "uikit-adaptations/weak_set.h"

namespace uikit::hover {
namespace {

using appkit::NSPoint;
using appkit::NSRect;
using appkit::ViewRef;
using appkit::WindowRef;
using modules::ReactView;

// A clip view counts as moving for 0.06 s after its last recorded scroll.
constexpr double kMovingWindow = 0.06;
// Only holds longer than 0.3 s are counted.
constexpr double kHoldWorthCounting = 0.3;
// A wake fires 5 ms past its target so the moving window has closed when the check runs. A pending
// wake is replaced only by one more than 1 ms earlier.
constexpr double kWakeMargin = 0.005;
constexpr double kWakeReplaceBy = 0.001;
using appkit::eventMask;
using Type = appkit::NSEventType;
// Releases and drags of every button: a drag checks hover again, a release does while a pressed
// button holds an enter off.
constexpr uint64_t kButtonMask = eventMask(Type::leftMouseUp) | eventMask(Type::rightMouseUp) |
                                 eventMask(Type::otherMouseUp) | eventMask(Type::leftMouseDragged) |
                                 eventMask(Type::rightMouseDragged) | eventMask(Type::otherMouseDragged);
// Mouse moves are watched only while some enter waits.
constexpr uint64_t kMoveMask = eventMask(Type::mouseMoved);

// The engine's fields of one view.
struct ViewHover {
  // The window the view was in when it got hover. A hovered view seen in a different window is
  // made to leave.
  std::weak_ptr<appkit::NSWindow> hoverWindow;
  bool enterWaiting = false;
  // Makes a waiting enter count as clipped only once per wait.
  bool clipCounted = false;
  // The epoch at the last tracking-area enter, used as the bucket for the clipped count.
  std::string enterEpoch;
  std::weak_ptr<appkit::NSView> observedClip;
  foundation::NotificationCenter::ObserverToken clipObserver = 0;
  // A view that goes stops watching its clip view with it.
  ~ViewHover() {
    if (clipObserver) foundation::NotificationCenter::defaultCenter().removeObserver(clipObserver);
  }
};
// Only the address matters, as the key of the view's associated state.
const char kHoverKey = 0;

ViewHover& fields(ReactView& view) { return associatedState<ViewHover>(view, &kHoverKey); }

struct ClipRecord {
  std::weak_ptr<appkit::NSView> clip;
  NSPoint origin;
  double movedAt = -1;  // -1: no real scroll recorded
};

// Process-wide state; main thread unless marked.
struct Engine {
  // hoverViews holds views with enter or leave handlers, as kept by updateTrackingAreas. waiting
  // holds views whose enter waits on a move.
  WeakSet<ReactView> hoverViews, waiting;
  std::map<const appkit::NSView*, ClipRecord> clips;  // scroll origins and times per clip view
  std::weak_ptr<appkit::NSView> scrolledLast;
  // Far in the past, so now() minus it is at least 0.06 until the first scroll.
  double lastScroll = -1e9;
  // The pointer at which hover was last decided. A view is held only while the pointer stays
  // within 1 point of it.
  NSPoint decided{0, 0};
  NSPoint pointerSample{0, 0};
  // Whether a hovered view in a scrolling clip still holds the pointer. Each scroll pass on a clip
  // view re-decides it.
  bool ridesScroll = false;
  bool dirty = false;
  bool clipDirty = false;
  std::weak_ptr<appkit::NSApplication> monitoredApp;  // the button monitor's application
  // The last check found the pointer inside a view while a button was pressed, so releases trigger
  // a recheck.
  bool held = false;
  // 0 means no wake pending.
  double wakeAt = 0;
  // Token of the move monitor; 0 means none.
  uint64_t moveWatch = 0;
  std::weak_ptr<appkit::NSApplication> moveWatchApp;
  // Keeps stopWaiting from removing the move monitor during retryWaitingEnters, which removes it
  // after its loop.
  bool retrying = false;
  // Set by setClippingPass; null means no clipping pass runs.
  void (*clippingPass)(bool) = nullptr;
  bool (*anyClipping)() = nullptr;

  // Locked: shared with the UI's JavaScript thread.
  std::recursive_mutex lock;
  std::string epoch;
  // 0 means no hold is open.
  double heldSince = 0;
  std::string heldEpoch;
  // Epoch to kind to count. countOrder records each epoch's first count, which decides eviction.
  std::map<std::string, std::map<std::string, int64_t>> counts;
  std::deque<std::string> countOrder;  // epochs, oldest first
};
Engine& engine() {
  static Engine* e = new Engine();
  return *e;
}

// Media time in seconds, the clock of every time here.
double now() { return appkit::CACurrentMediaTime(); }

std::shared_ptr<ReactView> refOf(ReactView& v) { return std::static_pointer_cast<ReactView>(v.shared_from_this()); }

runtime::Object& viewClassObject() { return ReactView::runtimeClass().classObject(); }
// Goes through the class message so the installed implementation runs.
void markDirty() { viewClassObject().send(kMarkHoverDirty); }

// --- counts ------------------------------------------------------------------------------------

void countHover(const std::string& kind, const std::string& epoch) {
  // An event with no epoch from the UI is not counted.
  if (epoch.empty()) return;
  Engine& e = engine();
  std::lock_guard guard(e.lock);
  if (!e.counts.count(epoch)) {
    // Epochs the UI never collects are dropped oldest first.
    while (e.countOrder.size() >= kKeptEpochs) {
      e.counts.erase(e.countOrder.front());
      e.countOrder.pop_front();
    }
    e.countOrder.push_back(epoch);
  }
  e.counts[epoch][kind] += 1;
}

std::string currentEpoch() {
  std::lock_guard guard(engine().lock);
  return engine().epoch;
}

void noteHoverHeld() {
  Engine& e = engine();
  std::lock_guard guard(e.lock);
  // Only the first hold sets the start; later ones keep it.
  if (e.heldSince == 0) {
    e.heldSince = now();
    e.heldEpoch = e.epoch;
  }
}

void endHoverHold() {
  Engine& e = engine();
  double since;
  std::string epoch;
  {
    std::lock_guard guard(e.lock);
    if (e.heldSince == 0) return;
    since = e.heldSince;
    epoch = e.heldEpoch;
    e.heldSince = 0;
    e.heldEpoch.clear();
  }
  // Counted after the lock is released, under the epoch current when the hold began. A hold begun
  // 0.5 s ago counts.
  if (now() - since > kHoldWorthCounting) countHover("holds", epoch);
}

// --- geometry ----------------------------------------------------------------------------------

// The part of the view its ancestors don't cut off, in its own coordinates.
NSRect visibleRect(const appkit::NSView& view) {
  // Each ancestor's bounds, converted into this view's coordinates, are intersected with it. A
  // view 100 tall whose clip shows only its top 40 gives a rect 40 tall.
  NSRect visible = view.bounds();
  for (ViewRef a = view.superview(); a; a = a->superview())
    visible = visible.intersection(a->convertRectToView(a->bounds(), &view));
  return visible;
}

// A screen point goes to window and then view coordinates. A view without a window, or hidden
// through an ancestor, is never under the pointer.
bool pointerInside(ReactView& view, NSPoint screen) {
  WindowRef window = view.window();
  if (!window || view.isHiddenOrHasHiddenAncestor()) return false;
  NSPoint local = view.convertPointFromView(window->convertPointFromScreen(screen), nullptr);
  // Most views are nowhere near the pointer: their bounds say so before the ancestors are asked.
  if (!view.bounds().contains(local)) return false;
  return visibleRect(view).contains(local);
}

NSPoint pointer() { return appkit::NSEvent::mouseLocation(); }
bool buttonsPressed() { return appkit::NSEvent::pressedMouseButtons() != 0; }

// Window number 0 means no window at the point.
WindowRef windowUnderPointer(NSPoint p) {
  long number = appkit::NSWindow::windowNumberAtPoint(p, 0);
  return number ? appkit::NSWindow::withNumber(number) : nullptr;
}

size_t depthOf(const appkit::NSView& v) {
  size_t d = 0;
  for (ViewRef s = v.superview(); s; s = s->superview()) ++d;
  return d;
}

// The sort is stable, so equal depths keep their set order. Leaves go deepest first and enters
// shallowest first: a child leaves before its parent, and a parent enters before its child.
void byDepth(std::vector<std::shared_ptr<ReactView>>& views, bool deepestFirst) {
  std::stable_sort(views.begin(), views.end(), [deepestFirst](const auto& a, const auto& b) {
    return deepestFirst ? depthOf(*a) > depthOf(*b) : depthOf(*a) < depthOf(*b);
  });
}

// --- sending -----------------------------------------------------------------------------------

void send(ReactView& view, bool enter, NSPoint screen) {
  WindowRef window = view.window();
  NSPoint inWindow = window ? window->convertPointFromScreen(screen) : screen;
  // The location info is computed from the window point, as for a drag, and carries the modifiers
  // held now.
  view.send(modules::sel::sendMouseEvent, std::string(enter ? "onMouseEnter" : "onMouseLeave"),
            view.send(modules::sel::locationInfoFromDraggingLocation, inWindow), appkit::NSEvent::modifierFlagsNow(),
            velto::Value());
}

uint64_t trackingOptions(const ReactView& view) {
  using namespace appkit::NSTrackingAreaOptions;
  // With hover on, AssumeInside makes a re-armed area's first event an exit rather than a fresh
  // enter.
  return mouseEnteredAndExited | activeAlways | (view.hasMouseOver ? assumeInside : 0);
}

// A new tracking area over the view's bounds in place of its old one (if any).
void armTrackingArea(ReactView& view) {
  if (view.trackingArea) view.removeTrackingArea(view.trackingArea);
  view.trackingArea =
      std::make_shared<appkit::NSTrackingArea>(view.bounds(), trackingOptions(view), view.shared_from_this());
  view.addTrackingArea(view.trackingArea);
}

void rearmTrackingArea(ReactView& view) {
  // Views whose area was removed stay without one.
  if (view.trackingArea) armTrackingArea(view);
}

// --- scroll holds ------------------------------------------------------------------------------

bool holdsHoverInScrolled(bool flag) {
  // Holds only when flagged, within 0.06 s of the last scroll, and with the pointer less than 1
  // point from decided. An offset of (0.6, 0.6) gives 0.72 and holds; an offset of (1, 0) gives 1
  // and does not.
  Engine& e = engine();
  if (!flag || now() - e.lastScroll >= kMovingWindow) return false;
  NSPoint p = pointer();
  double dx = p.x - e.decided.x, dy = p.y - e.decided.y;
  return dx * dx + dy * dy < 1;
}

double movingUntil(const appkit::NSView& view) {
  Engine& e = engine();
  if (e.clips.empty()) return 0;
  double t = now(), until = 0;
  for (ViewRef a = view.superview(); a; a = a->superview()) {
    auto it = e.clips.find(a.get());
    if (it == e.clips.end() || it->second.movedAt < 0) continue;
    double end = it->second.movedAt + kMovingWindow;
    if (t < end) until = std::max(until, end);
  }
  return until;
}

bool insideMovingList(const appkit::NSView& view) { return movingUntil(view) > 0; }

// A hold also opens the hold timer and schedules a check to settle it.
bool holdHoverForScroll(ReactView& view) {
  bool hold = holdsHoverInScrolled(insideMovingList(view));
  if (hold) {
    noteHoverHeld();
    markDirty();
  }
  return hold;
}

void rideScrollIfInside(ReactView& view) {
  if (insideMovingList(view)) engine().ridesScroll = true;
}

// --- waiting enters ----------------------------------------------------------------------------

void endMoveWatchIfIdle() {
  Engine& e = engine();
  // The monitor goes only when no view waits.
  if (!e.waiting.empty() || !e.moveWatch) return;
  if (auto app = e.moveWatchApp.lock()) app->removeMonitor(e.moveWatch);
  e.moveWatch = 0;
}

void stopWaiting(ReactView& view) {
  ViewHover& f = fields(view);
  f.enterWaiting = false;
  f.clipCounted = false;
  Engine& e = engine();
  e.waiting.remove(view);
  // The hold ends once the last waiting view stops.
  if (e.waiting.empty()) endHoverHold();
  if (!e.retrying) endMoveWatchIfIdle();
}

void retryWaitingEnters();

void waitForEnter(ReactView& view) {
  ViewHover& f = fields(view);
  if (f.enterWaiting) return;
  f.enterWaiting = true;
  Engine& e = engine();
  e.waiting.add(refOf(view));
  auto app = appkit::NSApplication::sharedRef();
  // One move monitor per application; it is added again only if the shared application changed.
  // The monitor passes each event on unchanged.
  if (e.moveWatch && e.moveWatchApp.lock() == app) return;
  e.moveWatchApp = app;
  e.moveWatch = app->addLocalMonitorForEventsMatchingMask(kMoveMask, [](const appkit::EventRef& event) {
    retryWaitingEnters();
    return event;
  });
}

void enterAt(ReactView& view, NSPoint p) {
  ViewHover& f = fields(view);
  // A pointer that is truly inside ends the wait and enters, unless the view already hovers in
  // this window. Otherwise the clipped enter is counted once and the view waits.
  if (pointerInside(view, p)) {
    stopWaiting(view);
    engine().pointerSample = p;
    if (view.hasMouseOver && f.hoverWindow.lock() == view.window()) return;
    view.hasMouseOver = true;
    f.hoverWindow = view.window();
    rideScrollIfInside(view);
    send(view, true, p);
    return;
  }
  if (!f.clipCounted) {
    f.clipCounted = true;
    countHover("clipped", f.enterEpoch);
  }
  waitForEnter(view);
}

void retryWaitingEnters() {
  Engine& e = engine();
  NSPoint p = pointer();
  // With a button pressed there is no window, so nothing enters during a drag. Views in another
  // window wait on.
  WindowRef w = buttonsPressed() ? nullptr : windowUnderPointer(p);
  e.retrying = true;
  for (const auto& view : e.waiting.allObjects()) {
    if (!fields(*view).enterWaiting || !w || w != view->window()) continue;
    // A view in a moving clip with a still pointer keeps waiting.
    if (holdHoverForScroll(*view)) continue;
    enterAt(*view, p);
  }
  e.retrying = false;
  endMoveWatchIfIdle();
}

// --- the pass ----------------------------------------------------------------------------------

void setMouseOver(ReactView& view, bool over, NSPoint p) {
  ViewHover& f = fields(view);
  view.hasMouseOver = over;
  if (over) {
    f.hoverWindow = view.window();
    stopWaiting(view);
    rideScrollIfInside(view);
  } else {
    f.hoverWindow.reset();
    stopWaiting(view);
  }
  // Re-arming lets AssumeInside follow the new state.
  rearmTrackingArea(view);
  send(view, over, p);
}

void scheduleWake(double at) {
  Engine& e = engine();
  // Example: with a wake pending at 10.060, a request at 10.0595 is ignored and one at 10.050
  // replaces it. The old block still fires and marks dirty, but it won't clear the newer wakeAt.
  if (e.wakeAt != 0 && at >= e.wakeAt - kWakeReplaceBy) return;
  e.wakeAt = at;
  double delay = std::max(at - now(), 0.0) + kWakeMargin;
  dispatch::Queue::main().after(std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(delay)),
                                [at] {
                                  if (engine().wakeAt == at) engine().wakeAt = 0;
                                  markDirty();
                                });
}

void checkHover() {
  Engine& e = engine();
  // still is true when a scroll is recent and the pointer hasn't moved. decided moves only when
  // this is false.
  bool still = holdsHoverInScrolled(true);
  NSPoint p = pointer();
  bool pressed = buttonsPressed();
  e.pointerSample = p;
  if (!still) e.decided = p;
  WindowRef w = windowUnderPointer(p);
  std::vector<std::shared_ptr<ReactView>> enters, leaves;
  bool heldNow = false;
  double deferredUntil = 0;
  for (const auto& view : e.hoverViews.allObjects()) {
    WindowRef vw = view->window();
    if (!vw) continue;
    // Views in a moving clip are skipped while still, and the earliest end among them becomes the
    // wake time.
    if (still) {
      double until = movingUntil(*view);
      if (until > 0) {
        deferredUntil = deferredUntil == 0 ? until : std::min(deferredUntil, until);
        continue;
      }
    }
    if (vw != w) {
      if (view->hasMouseOver) leaves.push_back(view);
      continue;
    }
    bool inside = pointerInside(*view, p);
    if (inside == view->hasMouseOver) continue;
    // An enter under a pressed button is held off and flagged, so the release rechecks.
    if (inside && pressed) {
      heldNow = true;
      continue;
    }
    (inside ? enters : leaves).push_back(view);
  }
  e.held = heldNow;
  byDepth(leaves, true);
  for (const auto& v : leaves) setMouseOver(*v, false, p);
  byDepth(enters, false);
  for (const auto& v : enters) setMouseOver(*v, true, p);
  // Only when nothing was deferred does the hold end.
  if (deferredUntil > 0) scheduleWake(deferredUntil);
  else endHoverHold();
}

void installButtonMonitor() {
  Engine& e = engine();
  auto app = appkit::NSApplication::sharedRef();
  // One button monitor per application; its token is not kept.
  if (e.monitoredApp.lock() == app) return;
  e.monitoredApp = app;
  app->addLocalMonitorForEventsMatchingMask(kButtonMask, [](const appkit::EventRef& event) {
    Type t = event->type();
    bool dragged = t == Type::leftMouseDragged || t == Type::rightMouseDragged || t == Type::otherMouseDragged;
    // Drags always recheck; releases recheck only while an enter is held off.
    if (dragged || engine().held) markDirty();
    return event;
  });
}

void markHoverDirty() {
  Engine& e = engine();
  // Coalesces to one pending check. Nothing is scheduled without hover views unless clipping work
  // is pending.
  if (e.dirty || (e.hoverViews.empty() && !e.clipDirty)) return;
  e.dirty = true;
  installButtonMonitor();
  dispatch::Queue::main().async([] {
    Engine& e = engine();
    e.dirty = false;
    // The clipping pass runs before the hover check so the check sees the new clipping.
    if (e.clipDirty) {
      e.clipDirty = false;
      if (e.clippingPass) e.clippingPass(false);
    }
    viewClassObject().send(kCheckHover);
  });
}

void scrolled(const std::shared_ptr<appkit::NSView>& clip) {
  Engine& e = engine();
  if (clip) {
    ClipRecord& record = e.clips[clip.get()];
    // A repeated notice with the same origin, such as a resize without a scroll, changes nothing.
    if (record.clip.lock() == clip && record.origin == clip->bounds().origin) return;
    record.clip = clip;
    record.origin = clip->bounds().origin;
    // Records of clip views that have gone are dropped as scrolls arrive.
    for (auto it = e.clips.begin(); it != e.clips.end();)
      it = it->second.clip.expired() ? e.clips.erase(it) : std::next(it);
  }
  if (e.clippingPass) e.clippingPass(true);
  double t = now();
  // A burst is the first scroll after a 0.06 s gap, and it re-bases decided on the last pointer
  // sample.
  bool burst = t - e.lastScroll >= kMovingWindow;
  if (burst) e.decided = e.pointerSample;
  if (clip) e.clips[clip.get()].movedAt = t;
  if (burst || e.scrolledLast.lock() != clip) e.ridesScroll = true;
  e.lastScroll = t;
  e.scrolledLast = clip;
  // Hovered descendants of the clip that no longer hold the pointer leave at once, deepest first.
  // ridesScroll stays true only if some descendant still holds it.
  if (clip && e.ridesScroll) {
    NSPoint p = pointer();
    bool rides = false;
    std::vector<std::shared_ptr<ReactView>> leaves;
    for (const auto& view : e.hoverViews.allObjects()) {
      if (!view->hasMouseOver || !view->isDescendantOf(*clip)) continue;
      if (pointerInside(*view, p)) rides = true;
      else leaves.push_back(view);
    }
    e.ridesScroll = rides;
    byDepth(leaves, true);
    for (const auto& v : leaves) setMouseOver(*v, false, p);
  }
  markDirty();
}

// --- the view's own methods --------------------------------------------------------------------

void updateTrackingAreas(ReactView& view) {
  Engine& e = engine();
  // Without handlers the area goes and hover is cleared without a leave. The view also drops out
  // of hoverViews.
  if (!view.onMouseEnter() && !view.onMouseLeave()) {
    if (view.trackingArea) {
      view.removeTrackingArea(view.trackingArea);
      view.trackingArea.reset();
      view.hasMouseOver = false;  // no leave: the UI took its handlers away
      fields(view).hoverWindow.reset();
      stopWaiting(view);
    }
    e.hoverViews.remove(view);
  } else {
    // Re-armed only when the bounds changed. A hovered view also gets a check, since its new area
    // assumes inside.
    if (!view.trackingArea || !(view.trackingArea->rect() == view.bounds())) {
      armTrackingArea(view);
      if (view.hasMouseOver) markDirty();
    }
    e.hoverViews.add(refOf(view));
  }
}

NSPoint screenPointOf(ReactView& view, const appkit::EventRef& event) {
  WindowRef window = view.window();
  // A view without a window falls back to the current pointer.
  return window ? window->convertPointToScreen(event->locationInWindow()) : pointer();
}

void mouseEntered(ReactView& view, const appkit::EventRef& event) {
  ViewHover& f = fields(view);
  // The epoch is taken at every enter, so a later clipped count goes to it.
  f.enterEpoch = currentEpoch();
  if (view.hasMouseOver && f.hoverWindow.lock() == view.window()) {
    stopWaiting(view);
    return;
  }
  // During a scroll hold, the enter waits for a move instead of firing.
  if (holdHoverForScroll(view)) {
    waitForEnter(view);
    return;
  }
  enterAt(view, screenPointOf(view, event));
}

void mouseExited(ReactView& view, const appkit::EventRef& event) {
  ViewHover& f = fields(view);
  if (f.enterWaiting) stopWaiting(view);
  // No leave is sent while a scroll hold applies.
  if (!view.hasMouseOver || holdHoverForScroll(view)) return;
  engine().pointerSample = pointer();
  view.hasMouseOver = false;
  f.hoverWindow.reset();
  view.send(modules::sel::sendMouseEvent, std::string("onMouseLeave"),
            view.send(modules::sel::locationInfoFromEvent, event), event->modifierFlags(), velto::Value());
}

void windowChanged(ReactView& view) {
  ViewHover& f = fields(view);
  WindowRef window = view.window();
  // On removal, the decision waits a main-queue turn. A view re-added to its hover window in the
  // same turn keeps hover; one put elsewhere, or left out, leaves.
  if (!window) {
    if (!view.hasMouseOver && !f.enterWaiting) return;
    std::weak_ptr<ReactView> weak = refOf(view);
    dispatch::Queue::main().async([weak] {
      auto v = weak.lock();
      // A freed view can only have left the waiting set, so only the monitor is checked.
      if (!v) return endMoveWatchIfIdle();
      WindowRef now = v->window();
      if (now) {
        if (v->hasMouseOver && fields(*v).hoverWindow.lock() != now) setMouseOver(*v, false, pointer());
        return;
      }
      stopWaiting(*v);
      if (v->hasMouseOver) setMouseOver(*v, false, pointer());
    });
    return;
  }
  if (view.hasMouseOver && f.hoverWindow.lock() != window) setMouseOver(view, false, pointer());
}

// Views inside a plain scroll view watch its clip view for scrolls themselves.
void watchEnclosingClipView(ReactView& view) {
  ViewHover& f = fields(view);
  std::shared_ptr<appkit::NSClipView> clip;
  if (view.window()) {
    for (ViewRef s = view.superview(); s; s = s->superview())
      if (auto scroll = std::dynamic_pointer_cast<appkit::NSScrollView>(s)) {
        ViewRef outer = scroll->superview();
        // Only the nearest enclosing scroll view counts. It is skipped when its superview is
        // RCTScrollView.
        if (!(outer && outer->className() == "RCTScrollView")) clip = scroll->contentView();
        break;
      }
  }
  // There is nothing to do when the clip is unchanged and watched, or when there is no clip and no
  // observer. A clip that has gone away leaves its observer removed.
  if (f.observedClip.lock() == clip && (clip || !f.clipObserver)) return;
  if (f.clipObserver) foundation::NotificationCenter::defaultCenter().removeObserver(f.clipObserver);
  f.clipObserver = 0;
  f.observedClip = clip;
  if (!clip) return;
  std::weak_ptr<appkit::NSView> weakClip = clip;
  // The observer is filtered to this clip and holds it weakly, so it never keeps a clip view
  // alive.
  f.clipObserver = foundation::NotificationCenter::defaultCenter().addObserver(
      appkit::NSViewBoundsDidChangeNotification, static_cast<const runtime::Object*>(clip.get()),
      [weakClip](const foundation::Notification&) {
        if (auto c = weakClip.lock()) viewClassObject().send(kScrolled, runtime::Id(c));
      });
}

ReactView& self(runtime::Object& o) { return static_cast<ReactView&>(o); }

}  // namespace

namespace testing {

// Clears scroll, hold, epoch and count state. Views, monitors and the dirty flags are left as they
// are.
void reset() {
  Engine& e = engine();
  e.clips.clear();
  e.scrolledLast.reset();
  e.lastScroll = -1e9;
  e.decided = e.pointerSample = {0, 0};
  e.ridesScroll = e.held = false;
  e.wakeAt = 0;
  std::lock_guard guard(e.lock);
  e.heldSince = 0;
  e.heldEpoch.clear();
  e.epoch.clear();
  e.counts.clear();
  e.countOrder.clear();
}

}  // namespace testing

// Both are null until set. The clip-dirty flag then stays false and no clipping pass runs.
void setClippingPass(void (*hideFromScroll)(bool), bool (*anyClippingView)()) {
  engine().clippingPass = hideFromScroll;
  engine().anyClipping = anyClippingView;
}

void install() {
  static bool installed = [] {
    runtime::Class& cls = ReactView::runtimeClass();
    cls.classMethod(kMarkHoverDirty, [](runtime::Object&) { markHoverDirty(); });
    cls.classMethod(kLayoutChanged, [](runtime::Object&) {
      // A layout change needs a clipping pass only when some clipping view exists.
      engine().clipDirty = engine().anyClipping && engine().anyClipping();
      markHoverDirty();
    });
    cls.classMethod(kCheckHover, [](runtime::Object&) { checkHover(); });
    cls.classMethod(kScrolled, [](runtime::Object&, const runtime::Id& clip) {
      scrolled(std::dynamic_pointer_cast<appkit::NSView>(clip));
    });
    cls.classMethod(kSetConsentEpoch, [](runtime::Object&, const std::string& epoch) {
      std::lock_guard guard(engine().lock);
      engine().epoch = epoch;
    });
    cls.classMethod(kConsentEpoch, [](runtime::Object&) { return currentEpoch(); });
    // Hands over every count and clears them, so each count is collected once.
    cls.classMethod(kTakeHoverCounts, [](runtime::Object&) {
      Engine& e = engine();
      std::lock_guard guard(e.lock);
      velto::Value out = velto::Value::object();
      for (const auto& [epoch, kinds] : e.counts) {
        velto::Value k = velto::Value::object();
        for (const auto& [kind, n] : kinds) k[kind] = n;
        out[epoch] = std::move(k);
      }
      e.counts.clear();
      e.countOrder.clear();
      return out;
    });
    // NSView's own updateTrackingAreas runs after the engine's.
    auto super = velto_runtime::CurrentImplementation(appkit::NSView::runtimeClass(), appkit::sel::updateTrackingAreas);
    velto_runtime::ReplaceMethodWith(&cls, appkit::sel::updateTrackingAreas, [super](runtime::Object& o) {
      updateTrackingAreas(self(o));
      if (super) super(o);
    });
    velto_runtime::ReplaceMethodWith(&cls, appkit::sel::mouseEntered,
                                     [](runtime::Object& o, const appkit::EventRef& e) { mouseEntered(self(o), e); });
    velto_runtime::ReplaceMethodWith(&cls, appkit::sel::mouseExited,
                                     [](runtime::Object& o, const appkit::EventRef& e) { mouseExited(self(o), e); });
    velto_runtime::ReplaceMethod(&cls, appkit::sel::viewDidMoveToWindow, [](auto previous) {
      return runtime::Implementation<void()>([previous](runtime::Object& o) {
        // Hover is settled and the clip watch updated before the previous implementation runs.
        windowChanged(self(o));
        watchEnclosingClipView(self(o));
        previous(o);
      });
    });
    velto_runtime::ReplaceMethod(&cls, modules::sel::reactSetFrame, [](auto previous) {
      return runtime::Implementation<void(NSRect)>([previous](runtime::Object& o, NSRect frame) {
        NSRect before = self(o).frame();
        previous(o, frame);
        // Only a real frame change counts as a layout change.
        if (!(before == frame)) viewClassObject().send(kLayoutChanged);
      });
    });
    velto_runtime::ReplaceMethod(&cls, modules::sel::didUpdateReactSubviews, [](auto previous) {
      return runtime::Implementation<void()>([previous](runtime::Object& o) {
        // Sent before the previous implementation; the check itself runs later on the main queue.
        viewClassObject().send(kLayoutChanged);
        previous(o);
      });
    });
    return true;
  }();
  (void)installed;
}

}  // namespace uikit::hover
