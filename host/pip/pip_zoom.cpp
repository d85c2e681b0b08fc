/*
 * Routes pinch and Command-scroll input to picture-in-picture windows and resizes them about the
 * pointer. handle splits events: magnify events go to routePinch, which binds one window per
 * gesture in gPinchLock and drives that window's zoom object through pinchStep; scroll events go
 * to route, which keeps a phased gesture on its window in gZoomGesture. Each window's zoom object,
 * stored on the window by forWindow, keeps its own continuous width and aspect, applies steps
 * through velto_pip_zoom::Zoom, and eases coarse wheel steps with a frame timer. The g-prefixed
 * globals are shared by all windows and read back by the developer probes.
 */
#include "host/pip/pip_zoom.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/pip/gesture_log.h"
#include "host/pip/pip_controller.h"
#include "host/pip/pip_windows.h"
#include "platform/appkit/application.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/screen.h"
#include "platform/foundation/user_defaults.h"

using appkit::NSPoint;
using appkit::NSRect;
using velto::Value;

namespace {

// Only the address of this constant is used, as the key under which each window stores its zoom
// object.
const char kZoomKey = 0;
// One easing tick: a 120th of a second, about 8.33 ms.
constexpr auto kFrame = std::chrono::nanoseconds(1'000'000'000 / 120);

// The pinch lock: one gesture binds one window from its first to its last event.
struct PinchLock {
  // Number of the window the current gesture zooms; 0 when none was under the pointer at the
  // start, or the window was yielded or stopped zooming.
  long window = 0;
  // held: a gesture is bound, possibly to no window, which still swallows its events; declined:
  // the gesture began over no zoomable window, so its events pass through; stalled: the stall
  // timer ended the window's pinch and the next change must start a new one.
  bool held = false, declined = false, stalled = false;
  // The window's pinch session recorded at the start, so steps are dropped once that window began
  // another session.
  long session = 0;
};
PinchLock gPinchLock;
// Fires one second after the last event of a gesture locked to a window; see watchForStall.
foundation::Timer gPinchStall;
// Window a phased scroll gesture is bound to, released when that gesture ends or a new one begins.
std::weak_ptr<appkit::NSWindow> gZoomGesture;
// Timestamp of the last magnify event handled, used to drop a repeat of the same event.
double gLastPinchAt = 0;
// Snapshot of the last routed pinch for devLastPinch; a change in gSeenPinches also tells handle
// that routePinch recorded something.
long gSeenEventWindow = 0, gSeenRoutedTo = 0, gSeenPinches = 0;
bool gSeenFromOtherApp = false, gSeenConsumed = false;
bool gLoggedPinchOpen = false;
long gLoggedPinchSteps = 0, gLoggedPinchRoutedTo = 0;
double gLoggedPinchMagnification = 0;

// Rejects non-finite pointers and any beyond a million points on either axis before they reach
// hit-testing or geometry.
bool finitePointer(NSPoint p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::fabs(p.x) <= 1e6 && std::fabs(p.y) <= 1e6;
}

uint32_t phaseBits(const appkit::EventRef& e) { return static_cast<uint32_t>(e->phase()); }

enum class PhaseClass { none, begin, change, end };
// Bits 0x1 or 0x20 count as a start and 0x8 or 0x10 as an end, the start test first; any other
// nonzero phase is a change, zero is none.
PhaseClass classOf(uint32_t phase) {
  if (phase & (0x1 | 0x20)) return PhaseClass::begin;
  if (phase & (0x8 | 0x10)) return PhaseClass::end;
  return phase ? PhaseClass::change : PhaseClass::none;
}

// Window number 0 stands for no window, so it is never looked up.
appkit::WindowRef windowNumbered(long number) { return number ? appkit::NSWindow::withNumber(number) : nullptr; }

// Applies one pinch step to a window: optional start, a zoom by the magnification, optional end. A
// non-start step carrying a session is dropped once the window's session has moved on.
// Magnification m becomes 1 + m clamped to [0.05, 4], so 0.1 zooms by 1.1 and -2 by 0.05; a
// non-finite m leaves the size unchanged.
void pinchStep(long windowNumber, bool begin, bool pinch, bool end, long session, double magnification, NSPoint at) {
  auto window = windowNumbered(windowNumber);
  if (!window) return;
  auto zoom = VeltoPiPZoom::forWindow(window);
  if (!begin && session && session != zoom->pinchSession()) return;
  if (begin) {
    zoom->pinchBegan();
    // Records the session just opened so later steps of this gesture match it.
    if (gPinchLock.held && gPinchLock.window == windowNumber) gPinchLock.session = zoom->pinchSession();
  }
  if (pinch) {
    double factor = std::isfinite(magnification) ? std::clamp(1 + magnification, 0.05, 4.0) : 1;
    zoom->pinchBy(factor, at);
  }
  if (end) zoom->pinchEnded();
}

// Restarts the one-second stall timer after each event of a gesture locked to a window; if no
// further event arrives in time, the window's pinch is ended and the lock marked stalled, so a
// late event restarts it with a new start. Any other lock state cancels the timer.
void watchForStall() {
  if (gPinchLock.held && gPinchLock.window && !gPinchLock.stalled) {
    gPinchStall.invalidate();
    gPinchStall = foundation::RunLoop::main().addTimer(std::chrono::seconds(1), [] {
      gPinchStall = {};
      if (gPinchLock.held && gPinchLock.window && !gPinchLock.stalled) {
        gPinchLock.stalled = true;
        pinchStep(gPinchLock.window, false, false, true, gPinchLock.session, 0, {});
      }
    });
  } else {
    gPinchStall.invalidate();
    gPinchStall = {};
  }
}

// Where a pinch went, for the log: a window number, swallowed by the lock, or passed on with zoom
// on or off.
std::string outcomeText(long routedTo, bool consumed) {
  if (routedTo) return "window " + std::to_string(routedTo);
  if (consumed) return "held";
  return VeltoPiPZoom::enabled() ? "passed" : "zoom off";
}

// Writes one log line at a gesture's start and one at its end, counting steps and summing
// magnification in between. A start while a pinch is still open logs the old one as unfinished; a
// change without a seen start opens the log late with magnification 0; an end with nothing open is
// logged alone.
void logPinch(const appkit::EventRef& e, bool consumed, long routedTo, bool fromOtherApp) {
  bool active = appkit::NSApplication::shared().isActive();
  uint32_t phase = phaseBits(e);
  PhaseClass cls = classOf(phase);
  if (cls == PhaseClass::begin) {
    if (gLoggedPinchOpen)
      velto_pip::NoteGesture("pinch unfinished steps=%ld magnification=%+.3f", gLoggedPinchSteps, gLoggedPinchMagnification);
    gLoggedPinchOpen = true;
    gLoggedPinchSteps = 0;
    gLoggedPinchMagnification = e->magnification();
    gLoggedPinchRoutedTo = routedTo;
    velto_pip::NoteGesture("pinch began fromOtherApp=%d appActive=%d eventWindow=%ld monitor=%d -> %s", fromOtherApp,
                           active, e->windowNumber(), velto_pip::FollowsPinchesFromOtherApps(),
                           outcomeText(routedTo, consumed).c_str());
    return;
  }
  // Phase bit 0x10 names the end as cancelled, any other end as ended.
  const char* word = (phase & 0x10) ? "cancelled" : "ended";
  if (!gLoggedPinchOpen) {
    if (cls == PhaseClass::end) {
      velto_pip::NoteGesture("pinch %s without a start fromOtherApp=%d appActive=%d window=%ld", word, fromOtherApp, active,
                             routedTo);
      return;
    }
    gLoggedPinchOpen = true;
    gLoggedPinchSteps = 0;
    gLoggedPinchMagnification = 0;
    gLoggedPinchRoutedTo = routedTo;
    velto_pip::NoteGesture("pinch seen without its start phase=%u fromOtherApp=%d appActive=%d eventWindow=%ld monitor=%d -> %s",
                           phase, fromOtherApp, active, e->windowNumber(), velto_pip::FollowsPinchesFromOtherApps(),
                           outcomeText(routedTo, consumed).c_str());
  }
  ++gLoggedPinchSteps;
  gLoggedPinchMagnification += e->magnification();
  // Keeps the last nonzero window so the end line names where the gesture went even if its final
  // event routed nowhere.
  if (routedTo) gLoggedPinchRoutedTo = routedTo;
  if (cls == PhaseClass::end) {
    gLoggedPinchOpen = false;
    velto_pip::NoteGesture("pinch %s fromOtherApp=%d window=%ld steps=%ld magnification=%+.3f", word, fromOtherApp,
                           gLoggedPinchRoutedTo, gLoggedPinchSteps, gLoggedPinchMagnification);
  }
}

}  // namespace

VeltoPiPZoom::~VeltoPiPZoom() { ease_.invalidate(); }

// Creates the zoom object on first use and stores it on the window, so every later call for that
// window gets the same width, aspect and session.
std::shared_ptr<VeltoPiPZoom> VeltoPiPZoom::forWindow(const appkit::WindowRef& window) {
  auto zoom = window->associatedOr<std::shared_ptr<VeltoPiPZoom>>(&kZoomKey, nullptr);
  if (!zoom) {
    zoom = std::make_shared<VeltoPiPZoom>(window);
    window->setAssociated(&kZoomKey, zoom);
  }
  return zoom;
}

// Only visible, resizable windows zoom. A window with a controller zooms only while its
// stashedEdge is 0; one without must be both a document picture-in-picture window and a floating
// one.
bool VeltoPiPZoom::zooms(const appkit::WindowRef& window) {
  if (!window || !window->isVisible() || !(window->styleMask() & appkit::NSWindowStyleMask::resizable)) return false;
  if (auto controller = VeltoPiPController::forWindow(window)) return controller->stashedEdge() == 0;
  return velto_pip::IsChromeDocumentPictureInPicture(window) && velto_pip::IsChromeFloatingWindow(window);
}

// Zoom is on unless the VCPictureInPictureZoom default is stored and false; an absent key counts
// as on.
bool VeltoPiPZoom::enabled() {
  auto& defaults = foundation::UserDefaults::standard();
  Value stored = defaults.objectForKey("VCPictureInPictureZoom");
  return stored.isNull() ? true : defaults.boolForKey("VCPictureInPictureZoom");
}

velto_pip_zoom::Size VeltoPiPZoom::minSize() const {
  auto w = window_.lock();
  if (!w) return {};
  auto s = w->contentMinSize();
  return {s.width, s.height};
}

// A maximum of 0 or less on an axis means no limit, given as the largest double.
velto_pip_zoom::Size VeltoPiPZoom::maxSize() const {
  auto w = window_.lock();
  double big = std::numeric_limits<double>::max();
  if (!w) return {big, big};
  auto s = w->maxSize;
  return {s.width > 0 ? s.width : big, s.height > 0 ? s.height : big};
}

// The visible frame of the screen holding most of the window, which zoom steps must stay within.
velto_pip_zoom::Rect VeltoPiPZoom::visible() const {
  auto w = window_.lock();
  if (!w) return {};
  return velto_pip::GeometryRect(velto_pip::ScreenFor(w->frame())->visibleFrame());
}

// Zooms about the pointer, at once or eased; any controller motion is stopped first. If the frame
// differs from the one this object last set, or no width is known yet, width is re-seeded from the
// frame and easing dropped; the aspect is kept while it still fits the frame within one point,
// e.g. aspect 16/9 with a 400 × 225 frame, else recomputed from the frame.
void VeltoPiPZoom::zoomBy(double factor, NSPoint pointer, bool ease) {
  auto w = window_.lock();
  if (!w) return;
  if (auto controller = VeltoPiPController::forWindow(w)) controller->stopMotion();
  NSRect f = w->frame();
  if (f != last_ || width_ <= 0) {
    if (!(aspect_ > 0 && std::fabs(f.width() / aspect_ - f.height()) <= 1)) aspect_ = f.width() / std::max(f.height(), 1.0);
    width_ = f.width();
    target_ = 0;
    ease_.invalidate();
    ease_ = {};
  }
  pointer_ = pointer;
  // Immediate path: easing is cancelled so its pending target cannot keep resizing the window,
  // then the factor is applied in one step.
  if (!ease) {
    ease_.invalidate();
    ease_ = {};
    target_ = 0;
    step(factor);
    return;
  }
  double lower, upper;
  velto_pip_zoom::WidthBounds(aspect_, visible(), minSize(), maxSize(), lower, upper);
  // Consecutive eased steps compound on the pending target, not the current width, clamped to
  // widths that fit the screen and size limits: two 1.1 steps from 400 aim at 484, not 440.
  target_ = std::clamp(factor * (target_ > 0 ? target_ : width_), lower, upper);
  // A running timer picks up the new target on its next tick.
  if (ease_.isValid()) return;
  last_ = f;
  std::weak_ptr<VeltoPiPZoom> weak = forWindow(w);
  // Each tick moves a quarter of the remaining way, e.g. 400 toward 433 gives about 408.3, and
  // snaps to the target once under 0.25 point away. It stops if the zoom object or window is gone,
  // the window is hidden, or its frame changed since the last step.
  ease_ = foundation::RunLoop::main().addTimer(kFrame, [weak] {
    auto zoom = weak.lock();
    if (!zoom) return;
    auto win = zoom->window_.lock();
    if (!win || !win->isVisible() || win->frame() != zoom->last_) {
      zoom->ease_.invalidate();
      zoom->target_ = 0;
      return;
    }
    double d = std::fabs(zoom->target_ - zoom->width_);
    double next = d < 0.25 ? zoom->target_ : zoom->width_ + (zoom->target_ - zoom->width_) * 0.25;
    zoom->step(next / zoom->width_);
    if (d < 0.25) {
      zoom->ease_.invalidate();
      zoom->target_ = 0;
    }
  }, true, kFrame);
}

void VeltoPiPZoom::step(double factor) {
  auto w = window_.lock();
  if (!w) return;
  // Size limits, screen fit and pointer anchoring are left to velto_pip_zoom::Zoom, which is given
  // the continuous width rather than the frame's.
  auto result = velto_pip_zoom::Zoom(velto_pip::GeometryRect(w->frame()), width_, aspect_, factor,
                                     {pointer_.x, pointer_.y}, visible(), minSize(), maxSize());
  width_ = result.width;
  NSRect next = velto_pip::FromGeometry(result.rect);
  if (next != w->frame()) {
    w->setFrame(next, true);
    // Only frames that actually change are set and timed; the timing list stops growing at 4096
    // entries.
    if (appliedAt_.size() < 4096) appliedAt_.push_back(appkit::CACurrentMediaTime());
  }
  // Remembered so the next zoomBy can tell its own frames from outside changes.
  last_ = w->frame();
}

// Each pinch gets a fresh session number, so steps still tagged with the old one are ignored; any
// eased wheel zoom is dropped.
void VeltoPiPZoom::pinchBegan() {
  ++pinchSession_;
  ease_.invalidate();
  ease_ = {};
  target_ = 0;
}

// Pinch steps always apply at once, without easing.
void VeltoPiPZoom::pinchBy(double factor, NSPoint pointer) { zoomBy(factor, pointer, false); }

void VeltoPiPZoom::pinchEnded() {}

bool VeltoPiPZoom::anyZoomable() {
  for (const auto& w : appkit::NSApplication::shared().windows())
    if (zooms(w)) return true;
  return false;
}

// Returns a zoomable window under the pointer only if it is also the topmost window there, so a
// covered window is never picked. anyZoomable is checked first to skip the window-server query
// when nothing can zoom.
appkit::WindowRef VeltoPiPZoom::windowUnder(NSPoint pointer) {
  if (!finitePointer(pointer) || !anyZoomable()) return nullptr;
  long topmost = appkit::NSWindow::windowNumberAtPoint(pointer, 0);
  if (!topmost) return nullptr;
  for (const auto& w : appkit::NSApplication::shared().orderedWindows()) {
    if (!w->isVisible() || !zooms(w)) continue;
    if (w->frame().contains(pointer) && topmost == w->windowNumber()) return w;
  }
  return nullptr;
}

// Magnify events go to pinch routing and scroll events to scroll routing; others are left alone.
// The result says whether the event was swallowed.
bool VeltoPiPZoom::handle(const appkit::EventRef& event, bool fromOtherApp) {
  if (event->type() == appkit::NSEventType::magnify) {
    // A magnify with the same positive timestamp as the previous one is swallowed without being
    // routed or logged again.
    if (event->timestamp() > 0 && event->timestamp() == gLastPinchAt) return true;
    gLastPinchAt = event->timestamp();
    long seen = gSeenPinches;
    bool consumed = routePinch(event, fromOtherApp);
    // The routed window reaches the log only if this call recorded a new pinch, so a stale one is
    // not reused.
    logPinch(event, consumed, gSeenPinches != seen ? gSeenRoutedTo : 0, fromOtherApp);
    return consumed;
  }
  if (event->type() != appkit::NSEventType::scrollWheel) return false;
  return route(event);
}

// Command-scroll zoom. A phased gesture stays on the window it started over, even once Command is
// released, until a new start, an unphased event or a momentum end.
bool VeltoPiPZoom::route(const appkit::EventRef& e) {
  uint32_t phase = static_cast<uint32_t>(e->phase()), momentum = static_cast<uint32_t>(e->momentumPhase());
  bool phased = phase || momentum;
  if ((phase & (0x1 | 0x20)) || !phased) gZoomGesture.reset();
  NSPoint p = velto_pip::PointerOf(e);
  // With no usable pointer the event is swallowed only while a gesture is bound.
  if (!finitePointer(p)) return !gZoomGesture.expired();
  auto window = gZoomGesture.lock();
  if (!window && (e->modifierFlags() & appkit::NSEventModifierFlags::command)) window = windowUnder(p);
  if (!window || !zooms(window) || !enabled()) return false;
  if (phased) {
    gZoomGesture = window;
    if (momentum & (0x8 | 0x10)) gZoomGesture.reset();
  }
  double dy = e->scrollingDeltaY();
  if (std::isfinite(dy) && dy != 0) {
    // Precise deltas scale by 0.004 and coarse ones by 0.08 before exponentiation: a precise dy of
    // 10 gives e^0.04 ≈ 1.041 at once, a wheel step of 1 gives e^0.08 ≈ 1.083 eased. The constant
    // equals e^-2, so the factor stays between e^-2 and e^2.
    double f = dy * (e->hasPreciseScrollingDeltas() ? 0.004 : 0.08);
    double factor = f < -2 ? 0.1353352832366127 : std::exp(std::min(f, 2.0));
    forWindow(window)->zoomBy(factor, p, !e->hasPreciseScrollingDeltas());
  }
  return true;
}

// Binds each pinch gesture to one window at its start and routes the rest of the gesture by that
// binding.
bool VeltoPiPZoom::routePinch(const appkit::EventRef& e, bool fromOtherApp) {
  if (!enabled()) return false;
  NSPoint p = velto_pip::PointerOf(e);
  if (!finitePointer(p)) return gPinchLock.held;
  PhaseClass cls = classOf(static_cast<uint32_t>(e->phase()));
  auto note = [&](long routedTo, bool consumed) {
    gSeenEventWindow = e->windowNumber();
    gSeenRoutedTo = routedTo;
    gSeenConsumed = consumed;
    gSeenFromOtherApp = fromOtherApp;
    ++gSeenPinches;
  };
  if (cls == PhaseClass::begin) {
    auto under = windowUnder(p);
    long target = under ? under->windowNumber() : 0;
    // A new start while the previous gesture still held a live, unstalled window ends that
    // window's pinch, unless its session moved on.
    if (gPinchLock.held && gPinchLock.window && !gPinchLock.stalled)
      if (auto old = windowNumbered(gPinchLock.window)) {
        auto zoom = forWindow(old);
        if (!gPinchLock.session || gPinchLock.session == zoom->pinchSession()) zoom->pinchEnded();
      }
    // The lock holds when a window was found, or declines so the whole gesture passes through.
    gPinchLock = PinchLock{target, target != 0, target == 0, false, 0};
    if (target) pinchStep(target, true, true, false, 0, e->magnification(), p);
    watchForStall();
    note(target, target != 0);
    return target != 0;
  }
  long window = 0;
  bool consumed = false, begin = false, pinch = false, end = cls == PhaseClass::end;
  long session = gPinchLock.session;
  // With neither lock nor decline, as when the start was not seen, the window under the pointer
  // takes the step without a start.
  if (!gPinchLock.held && !gPinchLock.declined) {
    if (auto under = windowUnder(p)) window = under->windowNumber();
  }
  // The locked window closed or stopped zooming: the rest of the gesture is swallowed but reaches
  // no window, and no end is sent.
  if (gPinchLock.held && gPinchLock.window && (!windowNumbered(gPinchLock.window) || !zooms(windowNumbered(gPinchLock.window)))) {
    gPinchLock.window = 0;
    consumed = true;
    end = false;
  } else if (gPinchLock.held && !gPinchLock.window) {
    consumed = true;
    end = false;
  } else if (gPinchLock.held && gPinchLock.stalled) {
    gPinchLock.stalled = false;
    consumed = true;
    if (!end) {
      window = gPinchLock.window;
      begin = pinch = true;
    } else {
      end = false;
    }
  } else if (gPinchLock.held) {
    window = gPinchLock.window;
    pinch = true;
    consumed = true;
  } else if (window) {
    pinch = true;
    consumed = true;
  } else {
    // No lock and no window under the pointer: the event passes through.
    end = false;
  }
  // An end releases the lock; its session was read above, before this reset.
  if (cls == PhaseClass::end) gPinchLock = PinchLock{};
  // A restarted pinch passes session 0 so the session check in pinchStep cannot reject it.
  if (window) pinchStep(window, begin, pinch, end, begin ? 0 : session, e->magnification(), p);
  watchForStall();
  note(window, consumed);
  return consumed;
}

// Detaches the lock from a window, or from any window when null, while the gesture stays held, so
// its remaining events are swallowed without zooming.
void VeltoPiPZoom::yieldPinchOn(const appkit::WindowRef& window) {
  if (gPinchLock.window && (!window || window->windowNumber() == gPinchLock.window)) {
    gPinchLock.window = 0;
    gPinchLock.stalled = false;
    gPinchLock.session = 0;
  }
  watchForStall();
}

void VeltoPiPZoom::dropStandInOn(const appkit::WindowRef& window) { yieldPinchOn(window); }

Value VeltoPiPZoom::devLastPinch() {
  return Value::object({{"eventWindow", gSeenEventWindow},
                        {"routedTo", gSeenRoutedTo},
                        {"fromOtherApp", gSeenFromOtherApp},
                        {"consumed", gSeenConsumed},
                        {"events", gSeenPinches},
                        {"locked", gPinchLock.window},
                        {"session", gPinchLock.session},
                        {"stalled", gPinchLock.stalled},
                        {"stallTimer", gPinchStall.isValid()}});
}

// Zooms by total over the given number of steps, one per timer tick at rate per second, about the
// frame's centre taken at the start: total 2 in 4 steps gives 2^(1/4) ≈ 1.189 each. Steps below 1
// become 1 and rates below 1 become 1. The timing list is cleared so devPinchStats measures only
// this run.
void VeltoPiPZoom::devPinch(const appkit::WindowRef& window, const Value::Array& args) {
  if (args.size() != 3 || !zooms(window)) return;
  auto num = [](const Value& v) {
    if (v.isNumber()) return v.asDouble();
    // Strings are read as numbers; anything unparsable gives 0.
    if (v.isString()) return std::atof(v.asString().c_str());
    return 0.0;
  };
  double total = num(args[0]);
  long steps = static_cast<long>(num(args[1]));
  if (steps <= 0) steps = 1;
  double rate = num(args[2]);
  if (rate < 1) rate = 1;
  auto zoom = forWindow(window);
  zoom->appliedAt_.clear();
  zoom->pinchBegan();
  double factor = std::pow(total, 1.0 / static_cast<double>(steps));
  NSRect f = window->frame();
  NSPoint centre{f.midX(), f.midY()};
  std::weak_ptr<appkit::NSWindow> weak = window;
  auto done = std::make_shared<long>(0);
  auto timer = std::make_shared<foundation::Timer>();
  auto interval = std::chrono::nanoseconds(static_cast<int64_t>(1e9 / rate));
  *timer = foundation::RunLoop::main().addTimer(interval, [weak, zoom, factor, centre, steps, done, timer] {
    auto w = weak.lock();
    if (!w || !w->isVisible()) {
      timer->invalidate();
      return;
    }
    if (*done < steps) {
      ++*done;
      zoom->pinchBy(factor, centre);
      return;
    }
    zoom->pinchEnded();
    timer->invalidate();
  }, true, interval);
}

// Gaps in milliseconds between applied frames, sorted; percentile p picks index floor((n - 1) ×
// p), so with 11 gaps the 0.9 value is the tenth, rounded to 0.01 ms. No gaps give 0.
Value VeltoPiPZoom::devPinchStats(const appkit::WindowRef& window) {
  if (!window) return Value::object({});
  auto zoom = forWindow(window);
  std::vector<double> gaps;
  if (zoom)
    for (size_t i = 1; i < zoom->appliedAt_.size(); ++i) gaps.push_back((zoom->appliedAt_[i] - zoom->appliedAt_[i - 1]) * 1000);
  std::sort(gaps.begin(), gaps.end());
  auto at = [&](double p) {
    if (gaps.empty()) return 0.0;
    size_t n = gaps.size();
    double v = gaps[std::min(n - 1, static_cast<size_t>(std::floor(static_cast<double>(n - 1) * p)))];
    return std::round(v * 100) / 100;
  };
  auto screen = window->screen();
  return Value::object({{"fps", static_cast<int64_t>(screen ? screen->maximumFramesPerSecond() : 60)},
                        {"applied", static_cast<int64_t>(zoom ? zoom->appliedAt_.size() : 0)},
                        {"gapMsMedian", at(0.5)},
                        {"gapMsP90", at(0.9)},
                        {"gapMsMax", at(1)},
                        {"standIn", false},
                        {"alpha", window->alphaValue()},
                        {"restingAlpha", window->alphaValue()},
                        {"frame", velto_pip::RectText(window->frame())},
                        {"shown", velto_pip::RectText(window->frame())}});
}

std::string VeltoPiPZoom::devStandInWindow(const appkit::WindowRef&) { return "?"; }
