// Two-finger swipes over a picture-in-picture window: the routing of the trackpad's scroll
// events to the window under them, the window following the fingers, the end of the swipe with
// its short wait for momentum, and the release (placed, thrown into a corner, pulled into one,
// tucked at an edge or taken out of a tuck) reported to the UI. The stand-in has no natural
// scrolling switch (deltas are never inverted), no reduced-motion setting and no cursor warping
// or hiding; a swipe records where the pointer would have been warped.
#include <algorithm>
#include <cmath>

#include "base/value.h"
#include "host/launch_config.h"
#include "host/pip/gesture_log.h"
#include "host/pip/pip_controller.h"
#include "host/pip/pip_windows.h"
#include "platform/appkit/application.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/layer.h"
#include "platform/foundation/dispatch.h"

using appkit::NSEventPhase;
using appkit::NSPoint;
using appkit::NSRect;
using velto::Value;

namespace {

// Scales one event's delta into a release velocity, in the units kFlickSpeed uses; for example, a
// momentum delta of (4,3) gives (360,270), whose length of 450 is above 350, so swipeCoasted
// treats it as a flick.
constexpr double kVelocityPerDelta = 90;
constexpr double kFlickSpeed = 350;
// After the fingers lift without a usable last delta, swipeEnded waits this long for a
// momentum-began event; if none arrives, swipeDidNotCoast releases the window where it stands.
constexpr auto kCoastWait = std::chrono::milliseconds(80);
// A release whose how is "placed" is reported only after this delay. Until then, swipeCoasted's
// latePlacement case can still turn it into a flick. reportPlacement sends it early when a new
// touch or endMomentumWait comes first.
constexpr auto kPlacementDelay = std::chrono::milliseconds(300);

// One swipe at a time for the whole program.
std::weak_ptr<appkit::NSWindow> gSwipeWindow, gCoastingWindow;
// Counts the changed events of the current swipe, for the end-of-swipe log line; gTravel sums the
// raw scrolling deltas, without the x inversion that movementOf applies.
long gSteps = 0;
NSPoint gTravel;

// A phase is a set of bits, so an event can carry several at once; each bit is tested on its own
// rather than compared for equality.
bool has(NSEventPhase phase, NSEventPhase bit) { return (static_cast<uint32_t>(phase) & static_cast<uint32_t>(bit)) != 0; }

// The window follows the fingers (no natural-scrolling inversion here).
NSPoint movementOf(const appkit::EventRef& e) { return {-e->scrollingDeltaX(), e->scrollingDeltaY()}; }

double length(NSPoint p) { return std::hypot(p.x, p.y); }

bool background() { return VeltoLaunchConfig::shared().background(); }

}  // namespace

// Every scroll event passes through here, and returning true drops it from the app. Momentum
// events belong only to the window whose swipe just ended (gCoastingWindow). Finger events start,
// continue or end the swipe on gSwipeWindow. Only one swipe is tracked at a time.
bool VeltoPiPController::handleSwipe(const appkit::EventRef& e) {
  if (!e || e->type() != appkit::NSEventType::scrollWheel) return false;
  NSEventPhase phase = e->phase(), momentum = e->momentumPhase();
  if (momentum != NSEventPhase::none) {
    auto coasting = gCoastingWindow.lock();
    // The coasting window was locked before this reset, so an event that carries both began and
    // ended is still forwarded.
    if (has(momentum, NSEventPhase::ended) || has(momentum, NSEventPhase::cancelled)) gCoastingWindow.reset();
    if (coasting && has(momentum, NSEventPhase::began)) {
      velto_pip::NoteGesture("swipe momentum window=%ld", coasting->windowNumber());
      if (auto c = forWindow(coasting)) c->swipeCoasted(e);
    }
    // While the coasting window lives, every momentum event is consumed, although only the began
    // one reaches the controller.
    return coasting != nullptr;
  }
  if (phase == NSEventPhase::none) return false;
  // A new touch clears whatever is left from before: a window still waiting for momentum is
  // interrupted, and an unfinished swipe is abandoned. A mayBegin event does only this cleanup and
  // is passed on.
  if (has(phase, NSEventPhase::began) || has(phase, NSEventPhase::mayBegin)) {
    if (auto coasting = gCoastingWindow.lock()) {
      if (auto c = forWindow(coasting)) c->swipeInterrupted();
      gCoastingWindow.reset();
    }
    abandonSwipeOn(gSwipeWindow.lock());
    if (!has(phase, NSEventPhase::began)) return false;
    auto target = swipeTargetFor(e);
    if (!target || !target->window()) return false;
    // The swipe is taken only when throwing is on, the deltas are precise and bit 1<<20 is clear
    // (logged as "command held"). Otherwise the event is passed on and no swipe state is recorded.
    std::string reason = !velto_pip::ThrowEnabled()               ? "passed: throw off"
                         : !e->hasPreciseScrollingDeltas()         ? "passed: not precise"
                         : (e->modifierFlags() & (1ull << 20)) != 0 ? "passed: command held"
                                                                   : "began";
    velto_pip::NoteGesture("swipe %s window=%ld appActive=%d", reason.c_str(), target->window()->windowNumber(),
                           appkit::NSApplication::shared().isActive());
    if (reason != "began") return false;
    // This is recorded before swipeBegan, so the changed events that follow find the window.
    gSwipeWindow = target->window();
    gSteps = 0;
    gTravel = {};
    velto_pip::ActivateWithOnlyPictureInPicture(target, true);
    target->swipeBegan(e);
    return true;
  }
  auto w = gSwipeWindow.lock();
  auto c = forWindow(w);
  // Changed or ended events with no live swipe window, for example from a passed-on or abandoned
  // swipe, are not consumed.
  if (!c) return false;
  bool cancelled = has(phase, NSEventPhase::cancelled);
  if (cancelled || has(phase, NSEventPhase::ended)) {
    gSwipeWindow.reset();
    // At the end, the window moves from gSwipeWindow to gCoastingWindow, so that a momentum-began
    // event arriving later reaches it; a cancelled swipe takes the same path.
    gCoastingWindow = w;
    velto_pip::NoteGesture("swipe %s window=%ld steps=%ld travel=%.0f,%.0f", cancelled ? "cancelled" : "ended",
                           w->windowNumber(), gSteps, gTravel.x, gTravel.y);
    c->swipeEnded(e, cancelled);
    return true;
  }
  ++gSteps;
  gTravel.x += e->scrollingDeltaX();
  gTravel.y += e->scrollingDeltaY();
  c->swipeMoved(e);
  return true;
}

// The event's own window is tried first; when it has none, the frontmost visible window whose
// frame contains the pointer is used, in orderedWindows order. The result is null unless the
// window is visible and has a controller.
std::shared_ptr<VeltoPiPController> VeltoPiPController::swipeTargetFor(const appkit::EventRef& e) {
  appkit::WindowRef w = appkit::NSWindow::withNumber(e->windowNumber());
  if (!w) {
    NSPoint p = velto_pip::PointerOf(e);
    for (const auto& candidate : appkit::NSApplication::shared().orderedWindows())
      if (candidate->isVisible() && candidate->frame().contains(p)) {
        w = candidate;
        break;
      }
  }
  return w && w->isVisible() ? forWindow(w) : nullptr;
}

void VeltoPiPController::abandonSwipeOn(const appkit::WindowRef& w) {
  if (!w) return;
  // The global is cleared only when it names this window, so abandoning another window leaves a
  // live swipe untouched.
  if (gSwipeWindow.lock() == w) gSwipeWindow.reset();
  if (auto c = forWindow(w)) c->abandonSwipe();
}

// Any motion or settle in progress is stopped, the start frame and home screen are kept for the
// report and for moveBy, and the point where the fingers hold the window is recorded. The began
// event's own delta is then applied through swipeMoved.
void VeltoPiPController::swipeBegan(const appkit::EventRef& e) {
  auto w = window();
  if (!w) return;
  stopMotion();
  cancelSettle();
  swiping_ = true;
  swipeStamp_ = VeltoConsentStamp::begin();
  // Records the tuck edge the swipe started from, alongside pullStart_ and pulledFromScreen_.
  pulledFrom_ = stashedEdge_;
  pullStart_ = swipeStart_ = w->frame();
  pulledFromScreen_ = swipeHome_ = gestureHome();
  NSPoint p = velto_pip::PointerOf(e);
  NSRect f = w->frame();
  // The grab point is clamped into the frame, so a pointer outside the window still maps to a
  // point on it. For example, a pointer at (150,80) over a 320x180 frame at (100,50) gives a grab
  // of (50,30).
  swipeGrab_ = {std::clamp(p.x - f.minX(), 0.0, f.width()), std::clamp(p.y - f.minY(), 0.0, f.height())};
  // swipeSettledAt compares the pointer with this position to decide whether the pointer stayed
  // still during the swipe.
  swipePointer_ = appkit::NSEvent::mouseLocation();
  swipeBeganAt_ = appkit::CACurrentMediaTime();
  swipeLastDelta_ = {};
  swipeMoved(e);
}

// The latest delta and its time are kept, because swipeEnded derives the release velocity from
// them.
void VeltoPiPController::swipeMoved(const appkit::EventRef& e) {
  swipeLastDelta_ = movementOf(e);
  swipeLastAt_ = velto_pip::Uptime();
  moveBy(swipeLastDelta_);
}

// The Mover is built from the current throw screens and the home screen's index, and it returns
// the new origin. The origin is written only when it differs, and a zero delta does nothing.
void VeltoPiPController::moveBy(NSPoint delta) {
  auto w = window();
  if (!w || (delta.x == 0 && delta.y == 0)) return;
  NSRect frame = w->frame();
  auto screens = velto_pip::ThrowScreens();
  velto_pip_throw::Mover mover(velto_pip::GeometryRect(frame), screens.data(), static_cast<int>(screens.size()),
                               velto_pip::ScreenIndex(swipeHome_.lock()));
  auto moved = mover.move(velto_pip::GeometryRect(frame), {delta.x, delta.y});
  if (moved.x != frame.minX() || moved.y != frame.minY()) w->setFrameOrigin({moved.x, moved.y});
}

void VeltoPiPController::abandonSwipe() { swiping_ = false; }

// Checks run in order: cancelled, pulled out of a tuck, past an edge (tuck), a fresh last delta,
// and finally a wait for momentum. The final event's own delta is applied first, so every branch
// sees the final frame.
void VeltoPiPController::swipeEnded(const appkit::EventRef& e, bool cancelled) {
  auto w = window();
  if (!w) return;
  moveBy(movementOf(e));
  swiping_ = false;
  // The last changed event counts as fresh only within 0.1 s of the end, so a delta left over from
  // before a pause is not used as a speed.
  bool fresh = velto_pip::Uptime() - swipeLastAt_ <= 0.1;
  NSPoint last{swipeLastDelta_.x * kVelocityPerDelta, swipeLastDelta_.y * kVelocityPerDelta};
  if (cancelled) {
    if (stashedEdge_ != 0 && edgeBeyond() == 0) setStashedEdge(0);
    return swipeSettledAt(w->frame(), false, "cancelled", 0, {});
  }
  // A stale delta is passed as zero velocity; a non-empty rect means the window has left its tuck.
  NSRect out = leaveTuckIfPulledOut(fresh ? last : NSPoint{});
  if (!out.isEmpty()) return swipeSettledAt(out, true, "cameOut", 0, {});
  if (int edge = edgeBeyond()) {
    stashAt(edge);
    return swipeSettledAt(frameStashedAt(edge), false, "tucked", edge, {});
  }
  if (stashedEdge_ != 0) setStashedEdge(0);
  // For example, a fresh last delta of (8,6) has length 10, so it is released with velocity
  // (720,540).
  if (fresh && length(swipeLastDelta_) >= 10) return swipeReleased(last, "lastEvent");
  awaitingMomentum_ = true;
  coastTimer_.invalidate();
  std::weak_ptr<VeltoPiPController> weak = std::static_pointer_cast<VeltoPiPController>(shared_from_this());
  // The timer holds a weak pointer, so a controller destroyed during the wait is not kept alive,
  // and the timer then does nothing.
  coastTimer_ = foundation::RunLoop::main().addTimer(kCoastWait, [weak] {
    if (auto c = weak.lock()) c->swipeDidNotCoast();
  });
}

// The frame is recorded so that a late momentum event can confirm nothing has moved the window
// since. The zero-velocity release may still settle into a corner.
void VeltoPiPController::swipeDidNotCoast() {
  if (!awaitingMomentum_) return;
  awaitingMomentum_ = false;
  if (auto w = window()) swipePlaced_ = w->frame();
  swipeReleased({}, "placed");
}

void VeltoPiPController::forgetMomentum() {
  if (!awaitingMomentum_) return;
  awaitingMomentum_ = false;
  coastTimer_.invalidate();
}

void VeltoPiPController::swipeCoasted(const appkit::EventRef& e) {
  auto w = window();
  if (!w) return;
  // Momentum is accepted while waiting, or after a "placed" release still pending report, provided
  // no swipe, drag or animation has run and the frame is unchanged.
  bool latePlacement = placementStamp_ && !swiping_ && !dragging_ && !animating_ && w->frame() == swipePlaced_;
  if (!awaitingMomentum_ && !latePlacement) return;
  placementTimer_.invalidate();
  // The pending placement is dropped unreported; the release below reports the outcome instead.
  placementStamp_.reset();
  forgetMomentum();
  NSPoint m = movementOf(e);
  NSPoint v{m.x * kVelocityPerDelta, m.y * kVelocityPerDelta};
  if (length(v) > kFlickSpeed) return swipeReleased(v, "flicked");
  swipeReleased({}, "coastedSlowly");
}

void VeltoPiPController::swipeInterrupted() {
  // The pending placement is reported at once; a window still waiting for momentum settles where
  // it is.
  reportPlacement();
  if (!awaitingMomentum_) return;
  forgetMomentum();
  if (auto w = window()) swipeSettledAt(w->frame(), false, "interrupted", 0, {});
}

// The wait ends with a "placed" report but without settling or moving the window.
void VeltoPiPController::endMomentumWait() {
  reportPlacement();
  if (!awaitingMomentum_) return;
  forgetMomentum();
  reportRelease("placed", swipeStamp_);
}

void VeltoPiPController::reportPlacement() {
  if (!placementStamp_) return;
  placementTimer_.invalidate();
  // The stamp is cleared before reporting, so a timer firing after an early report finds nothing
  // and sends no second report.
  auto stamp = std::exchange(placementStamp_, std::nullopt);
  reportRelease("placed", stamp);
}

// A zero velocity only tries a pull into a corner. A non-zero velocity first tries a tuck past an
// edge, then a throw from the grab point, for example origin (100,50) plus grab (50,30) gives
// (150,80). Otherwise the window stays with the given how.
void VeltoPiPController::swipeReleased(NSPoint v, const std::string& how) {
  auto w = window();
  if (!w) return;
  NSRect frame = w->frame();
  bool thrown = false;
  int stashed = 0;
  std::string kind = how;
  if (v.x == 0 && v.y == 0) {
    if (settleIntoCornerPulledInto({})) {
      kind = "settledInCorner";
      thrown = true;
      frame = throwTarget_;
    }
  } else if (int edge = edgeFlickedPast(v)) {
    stashAt(edge);
    frame = frameStashedAt(edge);
    kind = "flickedAway";
    stashed = edge;
  } else if (throwFrom({frame.minX() + swipeGrab_.x, frame.minY() + swipeGrab_.y}, v)) {
    thrown = true;
    frame = throwTarget_;
  }
  swipeSettledAt(frame, thrown, kind, stashed, v);
}

void VeltoPiPController::swipeSettledAt(const NSRect& frame, bool thrown, const std::string& how, int stashed, NSPoint v) {
  auto w = window();
  if (!w) return;
  // The warp is kept only if the pointer has not moved since the swipe began, the window was not
  // tucked, and, for a throw, the swipe lasted at least 0.15 s.
  bool warp = appkit::NSEvent::mouseLocation() == swipePointer_ && stashed == 0 &&
              (!thrown || appkit::CACurrentMediaTime() - swipeBeganAt_ >= 0.15);
  NSPoint warpTo{frame.minX() + swipeGrab_.x, frame.minY() + swipeGrab_.y};
  // The order of these tests matters: "cancelled", "interrupted", "lastEvent" and "coastedSlowly"
  // without a throw all become the outcome "placed".
  std::string outcome = how == "cameOut"           ? "pullOut"
                        : how == "settledInCorner" ? "cornerPull"
                        : how == "flickedAway"     ? "flickTuck"
                        : stashed != 0             ? "tuck"
                        : thrown                   ? "corner"
                                                   : "placed";
  velto_pip::NoteGesture("swipe settled window=%ld outcome=%s how=%s velocity=%.0f,%.0f", w->windowNumber(),
                         outcome.c_str(), how.c_str(), v.x, v.y);
  // Only a how of "placed" waits kPlacementDelay; every other how, even one whose outcome is
  // "placed", is reported at once.
  if (how == "placed") {
    placementStamp_ = swipeStamp_;
    placementTimer_.invalidate();
    std::weak_ptr<VeltoPiPController> weak = std::static_pointer_cast<VeltoPiPController>(shared_from_this());
    placementTimer_ = foundation::RunLoop::main().addTimer(kPlacementDelay, [weak] {
      if (auto c = weak.lock()) c->reportPlacement();
    });
  } else {
    reportRelease(outcome, swipeStamp_);
  }
  // Keeps a record of the last swipe; the warp point is left empty in the background.
  lastSwipe_ = Value::Object{{"outcome", Value(outcome)},
                             {"start", Value(velto_pip::RectText(swipeStart_))},
                             {"released", Value(velto_pip::RectText(frame))},
                             {"lastDelta", Value(velto_pip::PointText(swipeLastDelta_))},
                             {"velocity", Value(velto_pip::PointText(v))},
                             {"how", Value(how)},
                             {"flings", Value(v.x != 0 || v.y != 0)},
                             {"thrown", Value(thrown)},
                             {"stashed", Value(static_cast<int64_t>(stashed))},
                             {"warp", Value(warp && !background() ? velto_pip::PointText(warpTo) : std::string())}};
  rescueIfLost();
}

// Posts a synthetic swipe built from dx, dy, steps (default 10, at least 1) and a mode: trackpad,
// wheel, command, pause or momentum. Events are spaced 1/120 s apart. For example, dx 300 with 10
// steps moves 30 per changed event, and the ended event comes at 11/120 s.
void VeltoPiPController::devSwipe(const std::vector<std::string>& a) {
  auto number = [&](size_t i) { return i < a.size() ? std::atof(a[i].c_str()) : 0.0; };
  double dx = number(0), dy = number(1);
  long steps = a.size() > 2 ? std::max(1L, static_cast<long>(number(2))) : 10;
  std::string mode = a.size() > 3 ? a[3] : "trackpad";
  bool wheel = mode == "wheel", command = mode == "command";
  std::weak_ptr<VeltoPiPController> weak = std::static_pointer_cast<VeltoPiPController>(shared_from_this());
  // Each event is built when it fires, at the centre of the window's frame at that moment; once
  // the controller or window is gone, nothing is posted.
  auto post = [weak, wheel, command](double at, NSEventPhase phase, NSEventPhase momentum, double mx, double my) {
    dispatch::Queue::main().after(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(at)),
                                  [weak, wheel, command, phase, momentum, mx, my] {
      auto c = weak.lock();
      auto w = c ? c->window() : nullptr;
      if (!w) return;
      NSRect f = w->frame();
      appkit::NSEvent::ScrollFields scroll;
      // Deltas that move the window by (mx, my): the opposite of the movement a delta makes.
      scroll.deltaX = wheel ? std::round(-mx / 10) : -mx;
      scroll.deltaY = wheel ? std::round(my / 10) : my;
      // Wheel events are posted without precise deltas, so handleSwipe passes them on as "not
      // precise"; command mode sets bit 1<<20 for the same result.
      scroll.hasPreciseScrollingDeltas = !wheel;
      scroll.phase = phase;
      scroll.momentumPhase = wheel ? NSEventPhase::none : momentum;
      appkit::NSApplication::shared().postEvent(appkit::NSEvent::scrollEvent(
          {f.midX(), f.midY()}, command ? (1ull << 20) : 0, velto_pip::Uptime(), 0, scroll));
    });
  };
  double n = static_cast<double>(steps);
  post(0, NSEventPhase::began, NSEventPhase::none, 0, 0);
  for (long i = 1; i <= steps; ++i) post(i / 120.0, NSEventPhase::changed, NSEventPhase::none, dx / n, dy / n);
  // In pause mode the 0.3 s gap makes the last delta stale in swipeEnded, so the window waits for
  // momentum.
  double end = (n + 1) / 120.0 + (mode == "pause" ? 0.3 : 0);
  post(end, NSEventPhase::ended, NSEventPhase::none, 0, 0);
  if (mode != "momentum") return;
  // In momentum mode, momentum-began carries a full step, then deltas shrink as dx/(n*k). With dx
  // 300 and n 10, the began delta of 30 gives velocity 2700, which is above kFlickSpeed.
  post(end + 1 / 120.0, NSEventPhase::none, NSEventPhase::began, dx / n, dy / n);
  for (int k = 2; k <= 6; ++k) post(end + k / 120.0, NSEventPhase::none, NSEventPhase::changed, dx / (n * k), dy / (n * k));
  post(end + 7 / 120.0, NSEventPhase::none, NSEventPhase::ended, 0, 0);
}
