// One event of a tracked two-finger swipe through the tracker (state machine, sums, ring slot,
// scale and the target's swipe event) against its limit: the same sums and ring slot with the
// event dictionary built bare, as the least any emission costs.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/bench_pairs.h"
#include "host/page_view/swipe.h"
#include "platform/appkit/window.h"
#include "platform/foundation/dispatch.h"

namespace {

using velto::Value;

// Target is both a view and a swipe target. Its runtime class answers every hit test with an empty
// view ref, and each callback returns a fixed answer, so every iteration gets the same decisions
// from the tracker.
class Target : public appkit::NSView, public VeltoSwipeTarget {
 public:
  // The class is defined on the first call only, as a subclass of the NSView runtime class; the
  // function-local static keeps the define from running again when later Targets are built.
  static runtime::Class& cls() {
    static runtime::Class& c = []() -> runtime::Class& {
      runtime::Class& k = runtime::Class::define("BenchSwipeTarget", &appkit::NSView::runtimeClass());
      k.method(appkit::sel::hitTest, [](runtime::Object&, appkit::NSPoint) { return appkit::ViewRef(); });
      return k;
    }();
    return c;
  }
  Target() : appkit::NSView(cls()) {}
  void pagerInput(const std::string&, double, int32_t, double) override {}
  // The swipe event is only kept from being optimized away, so each side pays for building the
  // dictionary and nothing after it.
  void swipeEvent(const Value& e) override { benchmark::DoNotOptimize(e); }
  bool canSwipeBack() const override { return true; }
  bool canSwipeForward() const override { return true; }
  bool tracksUnavailableDirections() const override { return false; }
  bool allowsVerticalMotion() const override { return true; }
  bool isPager() const override { return false; }
  bool hasNativePager() const override { return false; }
};

void BM_SwipeTrackedEvent(benchmark::State& state) {
  dispatch::adoptMainThread();
  auto window = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 800, 600), 15);
  auto container = appkit::NSView::make(appkit::NSRect::make(0, 0, 800, 600));
  window->contentView()->addSubview(container);
  auto target = std::make_shared<Target>();
  target->setFrame(appkit::NSRect::make(0, 0, 800, 600));
  container->addSubview(target);
  VeltoSwipe::addTarget(target);
  auto at = [&](appkit::NSEventPhase phase, double dx, double t) {
    return appkit::NSEvent::scrollEvent({100, 100}, 0, t, window->windowNumber(), {dx, 0, true, phase});
  };
  // The began event and a changed event of 10 points start tracking before the loop. Each timed
  // call is therefore a changed event of an already tracked gesture, and its 0.001 barely moves
  // the distance.
  velto_swipe::HandleScroll(at(appkit::NSEventPhase::began, 0, 1), window, {100, 100}, true);
  velto_swipe::HandleScroll(at(appkit::NSEventPhase::changed, 10, 1.001), window, {100, 100}, true);
  auto event = at(appkit::NSEventPhase::changed, 0.001, 1.002);
  for (auto _ : state) benchmark::DoNotOptimize(velto_swipe::HandleScroll(event, window, {100, 100}, true));
  // Clears the tracker so later benchmarks start without a gesture or a registered target.
  velto_swipe::testing::reset();
}
BENCHMARK(BM_SwipeTrackedEvent);

// This repeats the same bookkeeping by hand: the running dx sum, a six-slot ring written at
// samples % 6 (the seventh event lands in slot 0 again), the sample count, and a dictionary with
// the same seven keys.
void BM_SwipeEventBare(benchmark::State& state) {
  velto_swipe::Gesture g;
  Target target;
  for (auto _ : state) {
    g.dx += 0.001;
    g.sampleTimes[g.samples % 6] = 1.002;
    g.sampleDx[g.samples % 6] = 0.001;
    g.samples += 1;
    target.swipeEvent(Value::Object{{"phase", "changed"}, {"direction", "back"}, {"distance", g.dx}, {"dy", 0.0},
                                    {"velocity", 0.0}, {"available", true}, {"width", 800.0}});
  }
}
BENCHMARK(BM_SwipeEventBare);

VELTO_BENCH_PAIR("one tracked swipe event", "BM_SwipeTrackedEvent", "BM_SwipeEventBare");

}  // namespace
