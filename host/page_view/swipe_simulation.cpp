// Swipe simulation: plays a script of synthetic scroll and swipe events into a window, one step
// per main-queue tick, through the application's event dispatch or straight into the tracker,
// and reports every step with the whole diagnostic trace. Nothing in the product calls it.
#include <cmath>
#include <memory>

#include "host/page_view/renderer_scroll.h"
#include "host/page_view/swipe.h"
#include "platform/appkit/application.h"
#include "platform/appkit/window.h"
#include "platform/engine/page_view.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"

namespace {

using appkit::NSEventPhase;
using appkit::NSPoint;
using velto::Value;

// Seconds since the clock's epoch, the same base as Run::start, so scripted and current timestamps
// compare.
double nowSeconds() { return std::chrono::duration<double>(foundation::Clock::now().time_since_epoch()).count(); }

// Elapsed time in milliseconds at nanosecond resolution, e.g. 2,500,000 ns gives 2.5.
double millisSince(foundation::Clock::TimePoint start) {
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(foundation::Clock::now() - start).count();
  return static_cast<double>(nanos) / 1e6;
}

// A missing, non-number or non-finite value yields the fallback, so a NaN dx becomes 0.
double number(const Value& step, std::string_view key, double fallback = 0) {
  const Value& v = step[key];
  return v.isNumber() && std::isfinite(v.asDouble()) ? v.asDouble() : fallback;
}

// One simulation; each scheduled block holds a shared pointer to it, so it lives until the last
// step has run. next is the index of the step to run.
struct Run : std::enable_shared_from_this<Run> {
  appkit::WindowRef window;
  NSPoint point{};  // in window coordinates
  Value::Array steps;
  bool ignorePreference = false;
  std::function<void(Value)> completion;
  double start = 0;  // seconds on the event clock
  foundation::Clock::TimePoint startPoint;
  Value::Object where;
  Value::Array events;
  size_t next = 0;

  // Callers run a step only while next is below steps.size().
  void runStep() {
    const Value& step = steps[next];
    std::string phase = step["phase"].isString() ? step["phase"].asString() : "";
    double ranAt = millisSince(startPoint);
    // The hit-routing switches hold for this step only and are cleared after it, so every step
    // starts with both off unless it sets them.
    velto_swipe::gWrongRendererHit = step["wrongRendererHit"].isBool() && step["wrongRendererHit"].asBool();
    velto_swipe::gLegacyHitRouting = step["legacyHitRouting"].isBool() && step["legacyHitRouting"].asBool();
    if (phase == "swipe") {
      bool swallowed = velto_swipe::HandleDiscreteSwipe(window, point, number(step, "dx"));
      events.push_back(Value(Value::Object{{"phase", "swipe"}, {"swallowed", swallowed}}));
    } else {
      runScroll(step, phase, ranAt);
    }
    velto_swipe::gWrongRendererHit = false;
    velto_swipe::gLegacyHitRouting = false;
    scheduleNext(step);
  }

  void runScroll(const Value& step, const std::string& phase, double ranAt) {
    NSEventPhase own = NSEventPhase::none, momentum = NSEventPhase::none;
    // Any phase starting with "momentum" sets only the momentum phase: "momentumBegan" is began,
    // "momentumEnded" is ended, any other is changed. "wheel" leaves both phases none, and an
    // unknown name gives none.
    if (phase.rfind("momentum", 0) == 0) {
      momentum = phase == "momentumBegan" ? NSEventPhase::began
                 : phase == "momentumEnded" ? NSEventPhase::ended
                                            : NSEventPhase::changed;
    } else if (phase != "wheel") {
      own = phase == "began"      ? NSEventPhase::began
            : phase == "changed"  ? NSEventPhase::changed
            : phase == "ended"    ? NSEventPhase::ended
            : phase == "cancelled" ? NSEventPhase::cancelled
            : phase == "mayBegin" ? NSEventPhase::mayBegin
                                  : NSEventPhase::none;
    }
    // Raw numeric phases override the ones derived from the name.
    if (step["rawPhase"].isNumber()) own = static_cast<NSEventPhase>(step["rawPhase"].asInt());
    if (step["rawMomentumPhase"].isNumber()) momentum = static_cast<NSEventPhase>(step["rawMomentumPhase"].asInt());
    // timestampMs counts from the run's start: start 1000 s and timestampMs 250 give 1000.25.
    // Without it, the event carries the current time.
    double time = step["timestampMs"].isNumber() ? start + number(step, "timestampMs") / 1000 : nowSeconds();
    uint64_t flags = step["shift"].isBool() && step["shift"].asBool() ? appkit::NSEventModifierFlags::shift : 0;
    auto event = appkit::NSEvent::scrollEvent(point, flags, time, window->windowNumber(),
                                              {number(step, "dx"), number(step, "dy"), phase != "wheel", own, momentum});
    Value::Object record{{"phase", phase}};
    bool app = step["dispatch"].isString() && step["dispatch"].asString() == "app";
    if (app) record.set("dispatch", "app");
    record.set("time", time);
    record.set("atMs", ranAt);
    // How far behind its scripted atMs the step ran; 0 when the step has no atMs.
    record.set("lateMs", step["atMs"].isNumber() ? ranAt - number(step, "atMs") : 0.0);
    record.set("nsPhase", static_cast<int64_t>(own));
    record.set("nsMomentumPhase", static_cast<int64_t>(momentum));
    record.set("scrollingDeltaX", event->scrollingDeltaX());
    record.set("scrollingDeltaY", event->scrollingDeltaY());
    // The event goes through the application's dispatch, and the monitor's outcome is read back
    // from the trace records added during that call. swallowed stays null when no monitorExit
    // record appears.
    if (app) {
      size_t before = velto_swipe::TraceSize();
      appkit::NSApplication::shared().sendEvent(event);
      bool entered = false;
      Value swallowed;
      Value::Array added = velto_swipe::TraceSince(before);
      for (const auto& r : added) {
        if (r["diag"] == Value("monitorEntry")) entered = true;
        if (r["diag"] == Value("monitorExit")) swallowed = r["swallowed"];
      }
      record.set("monitorEntered", entered);
      record.set("monitorSwallowed", swallowed);
    }
    // On the application path, this is the gesture as the monitor left it. The direct path
    // overwrites these values after calling the tracker.
    const auto& g = velto_swipe::CurrentGesture();
    record.set("seq", g.seq);
    record.set("state", g.state);
    if (!app) {
      // The tracker is called directly. A null result means the event became swipe input;
      // otherwise the returned event is delivered to the window.
      auto result = velto_swipe::HandleScroll(event, window, point, ignorePreference);
      record.set("seq", velto_swipe::CurrentGesture().seq);
      record.set("state", velto_swipe::CurrentGesture().state);
      record.set("swallowed", result == nullptr);
      auto renderer = velto_swipe::CurrentGesture().rendererScroll.lock();
      // -1 marks a gesture without a renderer scroll.
      record.set("renderer", renderer ? renderer->scroll : -1);
      if (result) window->sendEvent(result);
    }
    auto target = velto_swipe::CurrentGesture().target.lock();
    // -1 when there is no target or the target is outside any window.
    record.set("targetWindow", target && target->window() ? target->window()->windowNumber() : -1L);
    events.push_back(Value(std::move(record)));
  }

  void scheduleNext(const Value& step) {
    ++next;
    // After the last step, the report is built at once without waiting for a delay.
    if (next >= steps.size()) return finish();
    // The wait defaults to this step's delayMs or 16 ms. The next step's atMs overrides it,
    // measured from the run's start and clamped at 0: atMs 100 with 90 ms elapsed waits 10 ms.
    double delayMs = number(step, "delayMs", 16);
    if (steps[next]["atMs"].isNumber()) delayMs = std::max(0.0, number(steps[next], "atMs") - millisSince(startPoint));
    auto self = shared_from_this();
    dispatch::Queue::main().after(std::chrono::nanoseconds(static_cast<int64_t>(std::llround(delayMs * 1e6))),
                                  [self] { self->runStep(); });
  }

  // The responder record is filled only when a page view lies under the point. StopTrace ends
  // tracing, and the completion is moved out so it runs at most once.
  void finish() {
    Value::Object responder;
    auto hit = velto_swipe::HitView(window, point);
    if (auto page = velto_swipe::PageViewOf(hit)) {
      responder.set("takesSwipes", engine::ZozuvIzirPageView::takesSwipes(page));
      responder.set("valid", Value::Object{});  // the stand-in's page view validates no menu actions
    }
    Value::Object report{{"where", where},
                         {"startNs", static_cast<int64_t>(std::llround(start * 1e9))},
                         {"events", Value(std::move(events))},
                         {"acks", Value(velto_swipe::StopTrace())},
                         {"responder", Value(std::move(responder))}};
    auto done = std::move(completion);
    if (done) done(Value(std::move(report)));
  }
};

}  // namespace

void VeltoSwipe::simulateInWindow(const appkit::WindowRef& window, appkit::NSPoint point, const velto::Value& steps,
                                  bool ignoreSystemPreference, std::function<void(velto::Value)> completion) {
  auto run = std::make_shared<Run>();
  // Tracing starts before any hit resolution, so the initial lookups and every step land in the
  // trace.
  velto_swipe::StartTrace();
  run->window = window;
  run->startPoint = foundation::Clock::now();
  run->start = std::chrono::duration<double>(run->startPoint.time_since_epoch()).count();
  run->steps = steps.isArray() ? steps.asArray() : Value::Array{};
  run->ignorePreference = ignoreSystemPreference;
  run->completion = std::move(completion);
  // From the content's top-left coordinates to the window's.
  appkit::ViewRef root = window ? window->contentView() : nullptr;
  if (root) {
    appkit::NSRect b = root->bounds();
    // The point is mapped into the content view's own coordinates, then converted to the window's.
    // Bounds at origin 0 with height 600, unflipped, turn (10, 20) into (10, 580).
    NSPoint local{point.x + b.minX(), root->isFlipped() ? point.y + b.minY() : b.minY() + b.height() - point.y};
    run->point = root->convertPointToView(local, nullptr);
  } else {
    run->point = point;
  }
  // The hit view and target are resolved once at the start for the report's "where".
  auto hit = velto_swipe::HitView(window, run->point);
  run->where = Value::Object{{"hit", hit ? hit->className() : ""},
                             {"target", velto_swipe::TargetAt(window, hit, nullptr, run->point) != nullptr},
                             {"window", window ? window->windowNumber() : -1L},
                             {"systemSwipeEnabled", appkit::NSEvent::isSwipeTrackingFromScrollEventsEnabled()}};
  // An empty or non-array script reports at once.
  if (run->steps.empty()) return run->finish();
  run->runStep();
}
