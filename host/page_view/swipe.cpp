/*
 * Turns trackpad scroll events into horizontal swipe navigation for registered target views. A
 * local application event monitor, installed with the first target, routes each event by kind.
 * Unphased wheel scrolls go to pagers through handleWheel. Discrete swipe events go to
 * HandleDiscreteSwipe. Phased precise scrolls run through HandleScroll's gesture state machine.
 * That machine resolves a target, applies the start test in shouldTrack, and then emits began,
 * changed and ended or cancelled phases. A native pager receives them through pagerInput; any
 * other target receives them through swipeEvent. All state is held in file globals: the current
 * gesture, a prepared native pager, momentum claimed after a tracked gesture, weak target
 * references and an optional trace buffer. The monitor swallows an event by returning nullptr.
 */
#include "host/page_view/swipe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "host/page_view/renderer_scroll.h"
#include "platform/appkit/application.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/window.h"
#include "platform/engine/page_view.h"

namespace velto_swipe {

// Both switches are read only while tracing is on. One replaces the hit view with the first page
// view under the content view; the other turns off the misrouted-renderer fallback in ResolveHit.
bool gWrongRendererHit = false;
bool gLegacyHitRouting = false;
// Where played haptics are written while a test listens.
std::vector<std::string>* gHapticRecord = nullptr;

namespace {

using appkit::NSEventPhase;
using appkit::NSPoint;
using appkit::ViewRef;
using appkit::WindowRef;
using velto::Value;

// Masks tested against the event's phase and momentum-phase bits. Since kEnded lies within
// kEndedOrCancelled, ended and cancelled are told apart by kEnded alone.
constexpr uint32_t kBegan = 0x01;
constexpr uint32_t kEndedOrCancelled = 0x18;
constexpr uint32_t kEnded = 0x08;
constexpr uint32_t kMayBegin = 0x20;

// Momentum that follows a tracked gesture ending away from a page view is swallowed. Only the
// first momentum-began event may claim it, and only in the same window within 0.1 s of endTime.
// After that, swallowing stays on until a momentum end or cancel arrives.
struct OwnedMomentum {
  std::weak_ptr<appkit::NSWindow> window;
  double endTime = 0;
  bool active = false;
  bool swallowing = false;
};

// As the code uses it, state 0 is idle or finished, 1 is begun but not yet tracking, 2 is tracking
// and 3 is rejected. In states 0 and 3, HandleScroll passes events through.
Gesture gGesture;
int32_t gGestureSeq = 0;
// A native pager told to "prepare" on a may-begin event. It is sent "abandon" later unless the
// gesture starts tracking on that same view.
std::weak_ptr<appkit::NSView> gPrepared;
OwnedMomentum gMomentum;
// The application the monitor is installed in (tests make a new one; the monitor goes with it).
std::weak_ptr<appkit::NSApplication> gMonitorApp;
bool gMonitorInstalled = false;
// Tracing is on exactly while this is non-null; StartTrace creates the buffer and StopTrace drops
// it.
std::shared_ptr<Value::Array> gTrace;
// Weak, so a destroyed view drops out of the list instead of being kept alive.
std::vector<std::weak_ptr<appkit::NSView>> gTargets;

uint32_t bits(NSEventPhase phase) { return static_cast<uint32_t>(phase); }

// The view's pointer as text, used only in trace records; a null view gives an empty string.
std::string address(const ViewRef& view) {
  if (!view) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%p", static_cast<const void*>(view.get()));
  return text;
}

// Prunes expired entries first, so the list does not grow with views that are gone.
std::vector<ViewRef> liveTargets() {
  std::vector<ViewRef> views;
  gTargets.erase(std::remove_if(gTargets.begin(), gTargets.end(), [](const auto& w) { return w.expired(); }),
                 gTargets.end());
  for (const auto& w : gTargets)
    if (auto v = w.lock()) views.push_back(v);
  return views;
}

bool insideOrEqual(const ViewRef& view, const ViewRef& container) {
  return view && container && (view == container || view->isDescendantOf(*container));
}

bool isPageView(const ViewRef& view) { return std::dynamic_pointer_cast<engine::ZozuvIzirPageView>(view) != nullptr; }

// Passing nullptr converts from window coordinates, so windowPoint must be in the window's
// coordinate space.
bool containsInBounds(const ViewRef& view, NSPoint windowPoint) {
  return view->bounds().contains(view->convertPointFromView(windowPoint, nullptr));
}

// gPrepared is cleared before "abandon" is sent, so a call made during pagerInput finds nothing
// left to release.
void releasePrepared(double time) {
  ViewRef prepared = gPrepared.lock();
  gPrepared.reset();
  if (!prepared) return;
  if (Tracing()) Trace(Value::Object{{"diag", "pagerAbandon"}, {"target", address(prepared)}});
  if (auto* t = AsTarget(prepared)) t->pagerInput("abandon", 0, 0, time);
}

bool hasNativePager(VeltoSwipeTarget* t) { return t && t->isPager() && t->hasNativePager(); }

// Setting state 3 makes HandleScroll pass the rest of this gesture's events through. Any extra
// keys are merged into the trace record.
void reject(const std::string& reason, Value::Object extra = {}) {
  if (Tracing()) {
    Value::Object r{{"diag", "reject"}, {"seq", gGesture.seq}, {"reason", reason}, {"dx", gGesture.dx}, {"dy", gGesture.dy}};
    for (const auto& [k, v] : extra) r.set(k, v);
    Trace(std::move(r));
  }
  gGesture.state = 3;
  releasePrepared(gGesture.lastTimestamp);
}

void wait(const std::string& reason) {
  if (Tracing())
    Trace(Value::Object{{"diag", "wait"}, {"seq", gGesture.seq}, {"reason", reason}, {"dx", gGesture.dx}, {"dy", gGesture.dy}});
}

// Target points per window point.
double scaleOf(const ViewRef& target) {
  NSPoint a = target->convertPointFromView({0, 0}, nullptr);
  NSPoint b = target->convertPointFromView({100, 0}, nullptr);
  double width = b.x - a.x;
  return width == 0 ? 1 : std::fabs(width) / 100;
}

// Distance and velocity are scaled into target points and multiplied by direction, so they are
// positive toward the chosen side. For example, dx −30 with direction −1 and scale 1 gives
// distance 30 "forward". The emit counter advances only while tracing.
void emitPhase(const std::string& phase, double velocity) {
  ViewRef target = gGesture.target.lock();
  VeltoSwipeTarget* t = AsTarget(target);
  if (!t) return;
  double scale = scaleOf(target);
  double distance = scale * gGesture.dx * gGesture.direction;
  double dy = scale * gGesture.dy;
  double v = velocity * scale * gGesture.direction;
  const char* direction = gGesture.direction > 0 ? "back" : "forward";
  if (Tracing()) {
    gGesture.emitted += 1;
    Trace(Value::Object{{"diag", "emit"}, {"seq", gGesture.seq}, {"n", gGesture.emitted}, {"phase", phase},
                        {"direction", direction}, {"distance", distance}, {"dx", gGesture.dx}, {"dy", gGesture.dy},
                        {"perWindowPoint", scale}, {"velocity", v}, {"available", gGesture.available},
                        {"width", target->bounds().width()}, {"target", address(target)}});
  }
  if (hasNativePager(t)) {
    t->pagerInput(phase, distance, gGesture.direction, gGesture.lastTimestamp);
  } else {
    t->swipeEvent(Value::Object{{"phase", phase}, {"direction", direction}, {"distance", distance}, {"dy", dy},
                                {"velocity", v}, {"available", gGesture.available},
                                {"width", target->bounds().width()}});
  }
}

// A native pager still tracking from an earlier gesture is abandoned first, because the new
// gesture replaces it without an end. The target is accepted when system swipe tracking is on,
// when the preference is ignored, or when the target is a pager. Otherwise the gesture is rejected
// at once.
void beginGesture(const WindowRef& window, NSPoint point, double time, bool ignorePreference) {
  if (gGesture.state == 2) {
    ViewRef old = gGesture.target.lock();
    if (auto* t = AsTarget(old); hasNativePager(t)) t->pagerInput("abandon", 0, 0, time);
  }
  gGesture = Gesture{};
  gGesture.ignorePreference = ignorePreference;
  gGesture.seq = ++gGestureSeq;
  ViewRef target;
  bool misrouted = false;
  ViewRef hit = ResolveHit(window, point, target, misrouted);
  VeltoSwipeTarget* t = AsTarget(target);
  bool systemSwipe = appkit::NSEvent::isSwipeTrackingFromScrollEventsEnabled();
  if (Tracing()) {
    Trace(Value::Object{{"diag", "hitRouting"}, {"seq", gGesture.seq}, {"fallback", misrouted},
                        {"wrongRendererHit", gWrongRendererHit}, {"legacyHitRouting", gLegacyHitRouting}});
    Trace(Value::Object{{"diag", "begin"}, {"seq", gGesture.seq}, {"window", window ? window->windowNumber() : -1L},
                        {"location", Value::array({Value(point.x), Value(point.y)})}, {"target", address(target)},
                        {"canSwipeBack", t && t->canSwipeBack()}, {"canSwipeForward", t && t->canSwipeForward()},
                        {"systemSwipe", systemSwipe}, {"ignorePreference", ignorePreference}});
  }
  if (t && (systemSwipe || ignorePreference || t->isPager())) {
    // A prepared pager is kept only when it is this gesture's target; any other prepared view is
    // abandoned.
    if (gPrepared.lock() != target) releasePrepared(time);
    gGesture.state = 1;
    gGesture.target = target;
    gGesture.hitView = hit;
    auto record = RendererScrollFor(hit);
    // The renderer's scroll record is reset, so shouldTrack judges only what the renderer did
    // during this gesture.
    if (record) record->reset();
    gGesture.rendererScroll = record;
    // Remembered so that the end of the gesture claims momentum only when it did not start over a
    // page view.
    gGesture.overPage = PageViewOf(hit) != nullptr;
    return;
  }
  if (Tracing())
    Trace(Value::Object{{"diag", "reject"}, {"seq", gGesture.seq},
                        {"reason", t ? "systemPreferenceOff" : hit ? "noTarget" : "noHit"}});
  gGesture.state = 3;
  releasePrepared(time);
}

// The start test on the sums so far.
bool shouldTrack() {
  ViewRef target = gGesture.target.lock();
  VeltoSwipeTarget* t = AsTarget(target);
  double adx = std::fabs(gGesture.dx), ady = std::fabs(gGesture.dy);
  bool pager = t->isPager();
  if (ady >= (pager ? 12 : 4) && 2 * adx < ady) {
    reject("verticalIntent");
    return false;
  }
  bool below = hasNativePager(t) ? gGesture.dx == 0 : adx < 4;
  if (below || 1.5 * adx < ady) {
    wait("belowStart");
    return false;
  }
  // Positive dx means back; zero or negative dx means forward.
  int32_t direction = gGesture.dx > 0 ? 1 : -1;
  if (auto record = gGesture.rendererScroll.lock()) {
    // Only scroll value 3 can go on, and only once the renderer has overscrolled with overscroll
    // allowed. Value 4 rejects, and any other value waits for a later event.
    if (record->scroll == 3) {
      if (!record->overscrolled) {
        wait("rendererNoOverscroll");
        return false;
      }
      if (!record->overscrollAllowed) {
        reject("overscrollBehavior");
        return false;
      }
    } else if (record->scroll == 4) {
      reject("rendererConsumed");
      return false;
    } else {
      wait("renderer" + std::to_string(record->scroll));
      return false;
    }
  } else if (NativeContentScrolls(gGesture.hitView.lock(), target->superview(), direction)) {
    reject("nativeContentScrolls", Value::Object{{"direction", direction}});
    return false;
  }
  bool available = direction > 0 ? t->canSwipeBack() : t->canSwipeForward();
  // An unavailable direction is still tracked when the target asks for it; the available flag then
  // travels with each emitted phase.
  if (!available && !t->tracksUnavailableDirections()) {
    reject("unavailable", Value::Object{{"direction", direction}});
    return false;
  }
  gGesture.direction = direction;
  gGesture.available = available;
  if (Tracing())
    Trace(Value::Object{{"diag", "track"}, {"seq", gGesture.seq}, {"direction", direction}, {"available", available},
                        {"dx", gGesture.dx}, {"dy", gGesture.dy}});
  return true;
}

// Reached only by momentum-only events. Without claimed momentum, every event passes through. A
// non-matching first event gives up the claim, so later momentum reaches the page.
appkit::EventRef handleMomentum(const appkit::EventRef& event, const WindowRef& window) {
  if (!gMomentum.active) return event;
  uint32_t momentum = bits(event->momentumPhase());
  if (gMomentum.swallowing) {
    if (window != gMomentum.window.lock()) return event;
  } else {
    if (window != gMomentum.window.lock() || !(momentum & kBegan) || event->timestamp() > gMomentum.endTime + 0.1) {
      gMomentum = {};
      return event;
    }
    gMomentum.swallowing = true;
  }
  if (momentum & kEndedOrCancelled) gMomentum = {};
  if (Tracing()) Trace(Value::Object{{"diag", "ownMomentum"}, {"seq", gGesture.seq}, {"momentum", static_cast<int64_t>(momentum)}});
  return nullptr;
}

// Handles unphased wheel events, which only pagers get. Mostly vertical motion, and ties, pass
// through. A native scroll view that can still move that way keeps the event. Otherwise one
// "wheel" phase with the horizontal distance in target points is sent, and the event is swallowed.
appkit::EventRef handleWheel(const appkit::EventRef& event, const WindowRef& window, NSPoint point) {
  double dx = event->scrollingDeltaX(), dy = event->scrollingDeltaY();
  if (std::fabs(dx) <= std::fabs(dy)) return event;
  ViewRef target;
  bool misrouted = false;
  ViewRef hit = ResolveHit(window, point, target, misrouted);
  VeltoSwipeTarget* t = AsTarget(target);
  if (!t || !t->isPager()) {
    if (Tracing()) Trace(Value::Object{{"diag", "reject"}, {"wheel", t ? "notPager" : "noTarget"}});
    return event;
  }
  int32_t direction = dx > 0 ? 1 : -1;
  if (NativeContentScrolls(hit, target->superview(), direction)) {
    if (Tracing()) Trace(Value::Object{{"diag", "reject"}, {"wheel", "nativeContentScrolls"}});
    return event;
  }
  t->swipeEvent(Value::Object{{"phase", "wheel"}, {"direction", direction > 0 ? "back" : "forward"},
                              {"distance", std::fabs(dx) * scaleOf(target)}, {"dy", 0.0}, {"velocity", 0.0},
                              {"available", direction > 0 ? t->canSwipeBack() : t->canSwipeForward()},
                              {"width", target->bounds().width()}});
  return nullptr;
}

// The monitor is installed once per shared application; a new application object, as tests create,
// gets a fresh monitor.
void installMonitor() {
  auto app = appkit::NSApplication::sharedRef();
  if (gMonitorInstalled && gMonitorApp.lock() == app) return;
  gMonitorInstalled = true;
  gMonitorApp = app;
  uint64_t mask = appkit::eventMask(appkit::NSEventType::scrollWheel) | appkit::eventMask(appkit::NSEventType::swipe);
  app->addLocalMonitorForEventsMatchingMask(mask, [](const appkit::EventRef& event) {
    WindowRef window = appkit::NSWindow::withNumber(event->windowNumber());
    bool scroll = event->type() == appkit::NSEventType::scrollWheel;
    if (Tracing())
      Trace(Value::Object{{"diag", "monitorEntry"}, {"type", static_cast<int64_t>(event->type())},
                          {"window", event->windowNumber()},
                          {"phase", scroll ? static_cast<int64_t>(bits(event->phase())) : -1},
                          {"momentum", scroll ? static_cast<int64_t>(bits(event->momentumPhase())) : -1},
                          {"timestamp", event->timestamp()}});
    appkit::EventRef result;
    if (event->type() == appkit::NSEventType::swipe) {
      result = HandleDiscreteSwipe(window, event->locationInWindow(), event->deltaX()) ? nullptr : event;
    } else {
      result = HandleScroll(event, window, event->locationInWindow(), false);
    }
    if (Tracing())
      Trace(Value::Object{{"diag", "monitorExit"}, {"resultWindow", result ? result->windowNumber() : -1L},
                          {"swallowed", result == nullptr}});
    return result;
  });
}

}  // namespace

const Gesture& CurrentGesture() { return gGesture; }

// Uses up to the 6 newest samples from the ring, skipping any older than 0.1 s. Velocity is their
// summed dx over the time since the earliest kept sample. For example, dx 10 at now−0.02 and dx 10
// at now gives 20/0.02 = 1000 points per second. Spans of 0.004 s or less give 0.
double ReleaseVelocity(const Gesture& g, double now) {
  int32_t count = std::min(g.samples, 6);
  double sum = 0, earliest = now;
  for (int32_t i = 0; i < count; ++i) {
    if (now - g.sampleTimes[i] > 0.1) continue;
    sum += g.sampleDx[i];
    earliest = std::min(earliest, g.sampleTimes[i]);
  }
  double span = now - earliest;
  return span > 0.004 ? sum / span : 0;
}

// Routing order: unphased events go to handleWheel, imprecise ones pass through, and momentum-only
// events go to handleMomentum. Any phased event ends claimed momentum, since a new touch has
// begun. A may-begin event only prepares a native pager.
appkit::EventRef HandleScroll(const appkit::EventRef& event, const WindowRef& window, NSPoint point, bool ignorePreference) {
  uint32_t phase = bits(event->phase());
  uint32_t momentum = bits(event->momentumPhase());
  if (phase == 0 && momentum == 0) return handleWheel(event, window, point);
  if (!event->hasPreciseScrollingDeltas()) {
    if (Tracing()) Trace(Value::Object{{"diag", "pass"}, {"reason", "notPrecise"}});
    return event;
  }
  if (phase == 0) return handleMomentum(event, window);
  gMomentum = {};
  double time = event->timestamp();
  if (phase & kMayBegin) {
    releasePrepared(time);
    ViewRef target;
    bool misrouted = false;
    ResolveHit(window, point, target, misrouted);
    if (auto* t = AsTarget(target); hasNativePager(t)) {
      if (Tracing()) Trace(Value::Object{{"diag", "pagerPrepare"}, {"target", address(target)}});
      gPrepared = target;
      t->pagerInput("prepare", 0, 0, time);
    }
    return event;
  }
  if (phase & kBegan) beginGesture(window, point, time, ignorePreference);
  bool endOrCancel = phase & kEndedOrCancelled;
  if (gGesture.state == 0 || gGesture.state == 3) {
    if (endOrCancel) releasePrepared(time);
    return event;
  }
  if (gGesture.target.expired()) {
    reject("targetGone");
    return event;
  }
  // Deltas are summed in window points. The sample ring is indexed by samples % 6, so the seventh
  // sample overwrites the first.
  gGesture.dx += event->scrollingDeltaX();
  gGesture.dy += event->scrollingDeltaY();
  gGesture.lastTimestamp = time;
  gGesture.sampleTimes[gGesture.samples % 6] = time;
  gGesture.sampleDx[gGesture.samples % 6] = event->scrollingDeltaX();
  gGesture.samples += 1;
  if (endOrCancel) {
    // Only a tracked gesture emits an end, with its release velocity; a gesture that never tracked
    // just releases the prepared pager.
    if (gGesture.state == 2) {
      double velocity = ReleaseVelocity(gGesture, time);
      emitPhase(phase & kEnded ? "ended" : "cancelled", velocity);
      gGesture.state = 0;
      if (!gGesture.overPage) gMomentum = {window, time, true, false};
    } else {
      if (Tracing()) Trace(Value::Object{{"diag", "endUntracked"}, {"seq", gGesture.seq}, {"dx", gGesture.dx}, {"dy", gGesture.dy}});
      gGesture.state = 0;
      releasePrepared(time);
    }
    return event;
  }
  if (gGesture.state == 1) {
    if (!shouldTrack()) return event;
    gGesture.state = 2;
    // The prepared pager is now tracking, so it is no longer tracked as prepared and is not
    // abandoned later.
    if (gPrepared.lock() == gGesture.target.lock()) gPrepared.reset();
    emitPhase("began", 0);
    // From here on, events are swallowed so the content under the target does not scroll as well.
    return nullptr;
  }
  VeltoSwipeTarget* t = AsTarget(gGesture.target.lock());
  // A non-pager that does not allow vertical motion is cancelled once vertical motion exceeds
  // twice the horizontal. The rest of the gesture then passes through.
  if (!t->isPager() && !t->allowsVerticalMotion() && 2 * std::fabs(gGesture.dx) < std::fabs(gGesture.dy)) {
    emitPhase("cancelled", 0);
    gGesture.state = 3;
    return event;
  }
  emitPhase("changed", ReleaseVelocity(gGesture, time));
  return nullptr;
}

// Deltas under 0.5 are ignored. A positive delta goes back and anything else goes forward, each
// only if the target can move that way. It uses plain hit testing, without the misrouted-renderer
// fallback.
bool HandleDiscreteSwipe(const WindowRef& window, NSPoint point, double deltaX) {
  if (std::fabs(deltaX) < 0.5) return false;
  ViewRef hit = HitView(window, point);
  ViewRef target = TargetAt(window, hit, nullptr, point);
  VeltoSwipeTarget* t = AsTarget(target);
  if (!t) return false;
  const char* direction = nullptr;
  if (deltaX > 0 && t->canSwipeBack()) direction = "back";
  if (deltaX <= 0 && t->canSwipeForward()) direction = "forward";
  if (!direction) return false;
  t->swipeEvent(Value::Object{{"phase", "swipe"}, {"direction", direction}, {"distance", 0.0}, {"dy", 0.0},
                              {"velocity", 0.0}, {"available", true}, {"width", target->bounds().width()}});
  return true;
}

VeltoSwipeTarget* AsTarget(const ViewRef& view) { return dynamic_cast<VeltoSwipeTarget*>(view.get()); }

// Hit testing starts at the frame view when the window has one, so views outside the content view
// can be hit too.
ViewRef HitView(const WindowRef& window, NSPoint point) {
  if (!window) return nullptr;
  ViewRef start = window->frameView() ? window->frameView() : window->contentView();
  return start ? start->hitTest(point) : nullptr;
}

// Keeps the live targets that are in this window, visible, and whose container holds the hit view
// and whose bounds hold the point. When candidates is given, every live target is listed there
// with its miss reason, which is empty for a match.
ViewRef TargetAt(const WindowRef& window, const ViewRef& hitView, Value::Array* candidates, NSPoint point) {
  if (!hitView) return nullptr;
  ViewRef best;
  for (const ViewRef& target : liveTargets()) {
    ViewRef container = target->superview();
    std::string miss;
    if (target->window() != window) {
      miss = "otherWindow";
    } else if (!container) {
      miss = "noSuperview";
    } else if (target->isHiddenOrHasHiddenAncestor()) {
      miss = "hidden";
    } else if (!insideOrEqual(hitView, container)) {
      miss = "hitOutsideContainer";
    } else if (!containsInBounds(target, point)) {
      miss = "pointOutside";
    }
    if (candidates) {
      VeltoSwipeTarget* t = AsTarget(target);
      candidates->push_back(Value(Value::Object{{"target", address(target)},
                                                {"window", target->window() ? target->window()->windowNumber() : -1L},
                                                {"pager", t && t->isPager()},
                                                {"miss", miss}}));
    }
    if (!miss.empty()) continue;
    // A later match replaces the best one when its container lies inside or equals the best's
    // container. The innermost container wins, and for equal containers the last registered target
    // wins.
    if (!best || insideOrEqual(container, best->superview())) best = target;
  }
  return best;
}

// Depth-first, in subview order, so the first page view met is the one returned.
ViewRef FirstRenderer(const ViewRef& view) {
  if (!view) return nullptr;
  if (isPageView(view)) return view;
  for (const auto& sub : view->subviews())
    if (auto found = FirstRenderer(sub)) return found;
  return nullptr;
}

// Climbs to the ancestor directly below the window's content view. For a view outside the content
// view, it returns the topmost ancestor.
ViewRef ReactRoot(const ViewRef& view, const WindowRef& window) {
  ViewRef content = window ? window->contentView() : nullptr;
  ViewRef v = view;
  while (v && v->superview() && v->superview() != content) v = v->superview();
  return v;
}

// Applies only when the hit view is a page view whose bounds do not hold the point. It picks the
// innermost visible pager target in the same window that holds the point and shares the hit view's
// root.
ViewRef MisroutedRendererTarget(const WindowRef& window, const ViewRef& hitView, NSPoint point) {
  if (!hitView || !isPageView(hitView) || containsInBounds(hitView, point)) return nullptr;
  ViewRef root = ReactRoot(hitView, window);
  ViewRef best;
  for (const ViewRef& target : liveTargets()) {
    VeltoSwipeTarget* t = AsTarget(target);
    ViewRef container = target->superview();
    if (target->window() != window || !container || target->isHiddenOrHasHiddenAncestor() || !t || !t->isPager() ||
        !containsInBounds(target, point) || ReactRoot(target, window) != root)
      continue;
    if (!best || insideOrEqual(container, best->superview())) best = target;
  }
  return best;
}

// Fallback for a misrouted hit. The pager's container is hit-tested again. The result is accepted
// only if it is not a page view and is inside that container, holds the point, and TargetAt picks
// the same pager from it. Only then are target and misrouted set and the new hit view returned.
ViewRef ResolveHit(const WindowRef& window, NSPoint point, ViewRef& target, bool& misrouted) {
  ViewRef hit = HitView(window, point);
  if (Tracing() && gWrongRendererHit && window)
    if (auto renderer = FirstRenderer(window->contentView())) hit = renderer;
  target = TargetAt(window, hit, nullptr, point);
  misrouted = false;
  if (target || (Tracing() && gLegacyHitRouting)) return hit;
  ViewRef m = MisroutedRendererTarget(window, hit, point);
  if (!m) return hit;
  ViewRef container = m->superview();
  ViewRef outer = container->superview();
  // hitTest takes a point in its receiver's superview coordinates, so the window point is
  // converted into the container's superview first.
  NSPoint inOuter = outer ? outer->convertPointFromView(point, nullptr) : point;
  ViewRef p = container->hitTest(inOuter);
  if (p && !isPageView(p) && p->window() == window && insideOrEqual(p, container) && containsInBounds(p, point) &&
      TargetAt(window, p, nullptr, point) == m) {
    target = m;
    misrouted = true;
    return p;
  }
  return hit;
}

namespace {

// The scroll views from the view up to (not including) `stop`, innermost first.
std::vector<std::shared_ptr<appkit::NSScrollView>> ScrollViewsAbove(const ViewRef& view, const ViewRef& stop) {
  std::vector<std::shared_ptr<appkit::NSScrollView>> found;
  for (ViewRef v = view; v && v != stop; v = v->superview())
    if (auto scroll = std::dynamic_pointer_cast<appkit::NSScrollView>(v)) found.push_back(scroll);
  return found;
}

struct HorizontalScroll {
  appkit::NSRect clip, document;
  // Half-point tolerances absorb rounding. Back is blocked while the clip sits right of the
  // document's origin, and forward is blocked while it has not reached the document's right edge.
  bool fits() const { return document.width() <= clip.width() + 0.5; }
  bool blocksBack() const { return !fits() && clip.origin.x > 0.5; }
  bool blocksForward() const { return !fits() && clip.origin.x + clip.width() < document.width() - 0.5; }
};

HorizontalScroll ScrollOf(const appkit::NSScrollView& scroll) {
  auto clip = scroll.contentView();
  auto document = scroll.documentView();
  return {clip ? clip->bounds() : appkit::NSRect::make(0, 0, 0, 0),
          document ? document->frame() : appkit::NSRect::make(0, 0, 0, 0)};
}

Value Rect(const appkit::NSRect& r) {
  return Value::array({Value(r.origin.x), Value(r.origin.y), Value(r.width()), Value(r.height())});
}

}  // namespace

// Direction 1 is back. For example, a clip 500 wide at x 40 over a 1000-wide document blocks back,
// because it can still scroll left.
bool NativeContentScrolls(const ViewRef& view, const ViewRef& stop, int32_t direction) {
  for (const auto& scroll : ScrollViewsAbove(view, stop)) {
    HorizontalScroll h = ScrollOf(*scroll);
    if (direction == 1 ? h.blocksBack() : h.blocksForward()) return true;
  }
  return false;
}

// Diagnostic twin of NativeContentScrolls. It lists every scroll view checked, with its geometry
// and the same fits and blocks verdicts.
Value::Array NativeScrollReport(const ViewRef& view, const ViewRef& stop) {
  Value::Array report;
  for (const auto& scroll : ScrollViewsAbove(view, stop)) {
    HorizontalScroll h = ScrollOf(*scroll);
    auto clip = scroll->contentView();
    auto document = scroll->documentView();
    ViewRef wrapper = scroll->superview();
    Value::Object entry;
    entry.set("class", scroll->className());
    entry.set("frame", Rect(scroll->frame()));
    entry.set("inWindow", Rect(scroll->convertRectToView(scroll->bounds(), nullptr)));
    entry.set("clipBounds", Rect(h.clip));
    entry.set("clipFrame", Rect(clip ? clip->frame() : appkit::NSRect::make(0, 0, 0, 0)));
    entry.set("document", Rect(h.document));
    entry.set("documentClass", document ? document->className() : std::string());
    entry.set("wrapper", wrapper ? wrapper->className() : std::string());
    entry.set("wrapperFrame", Rect(wrapper ? wrapper->frame() : appkit::NSRect::make(0, 0, 0, 0)));
    entry.set("wrapperHorizontal", wrapper ? h.document.width() > wrapper->frame().width() : false);
    entry.set("hasHorizontalScroller", scroll->hasHorizontalScroller);
    entry.set("hasVerticalScroller", scroll->hasVerticalScroller);
    entry.set("scrollerStyle", static_cast<int64_t>(scroll->scrollerStyle));
    entry.set("horizontalElasticity", static_cast<int64_t>(scroll->horizontalScrollElasticity));
    entry.set("verticalElasticity", static_cast<int64_t>(scroll->verticalScrollElasticity));
    entry.set("fits", h.fits());
    entry.set("blocksBack", h.blocksBack());
    entry.set("blocksForward", h.blocksForward());
    report.push_back(Value(std::move(entry)));
  }
  return report;
}

void StartTrace() { gTrace = std::make_shared<Value::Array>(); }

// Moves the records out and ends tracing; when tracing was off, it returns an empty array.
Value::Array StopTrace() {
  Value::Array trace = gTrace ? std::move(*gTrace) : Value::Array{};
  gTrace.reset();
  return trace;
}

bool Tracing() { return gTrace != nullptr; }

void Trace(Value::Object record) {
  if (gTrace) gTrace->push_back(Value(std::move(record)));
}

size_t TraceSize() { return gTrace ? gTrace->size() : 0; }

// An index at or past the end, or tracing off, gives an empty array.
Value::Array TraceSince(size_t from) {
  if (!gTrace || from >= gTrace->size()) return {};
  return Value::Array(gTrace->begin() + static_cast<long>(from), gTrace->end());
}

// Any unknown text maps to the generic pattern.
Haptic HapticFor(const std::string& text) {
  if (text == "levelChange") return {"levelChange", "default"};
  if (text == "alignment") return {"alignment", "now"};
  return {"generic", "now"};
}

namespace testing {
// Clears all gesture, target and trace state. The monitor flags are left alone; installMonitor
// installs again once the shared application changes.
void reset() {
  gGesture = Gesture{};
  gGestureSeq = 0;
  gPrepared.reset();
  gMomentum = {};
  gTargets.clear();
  gTrace.reset();
  gWrongRendererHit = false;
  gLegacyHitRouting = false;
}
}  // namespace testing

}  // namespace velto_swipe

// Views that are not swipe targets, and views already registered, are ignored. The monitor is
// installed with the first target.
void VeltoSwipe::addTarget(const appkit::ViewRef& view) {
  if (!velto_swipe::AsTarget(view)) return;
  for (const auto& w : velto_swipe::gTargets)
    if (w.lock() == view) return;
  velto_swipe::gTargets.push_back(view);
  velto_swipe::installMonitor();
}

void VeltoSwipe::removeTarget(const appkit::ViewRef& view) {
  auto& targets = velto_swipe::gTargets;
  targets.erase(std::remove_if(targets.begin(), targets.end(), [&](const auto& w) { return w.lock() == view; }),
                targets.end());
}

// Only records the pattern, and only while a test has set gHapticRecord.
void VeltoSwipe::performHaptic(const std::string& text) {
  velto_swipe::Haptic haptic = velto_swipe::HapticFor(text);
  if (velto_swipe::gHapticRecord) velto_swipe::gHapticRecord->push_back(haptic.pattern);
}
