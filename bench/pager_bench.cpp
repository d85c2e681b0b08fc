// The pager's work on every frame against its limit. A settle frame: one display-link tick on
// the run loop (virtual time), the spring's closed form, the snapshot published under its lock
// and the position event; beside it the same closed form with the snapshot dictionary built and
// stored under a mutex bare. A drag step: one "changed" input (gain, rubber band, sample history,
// detent, snapshot, position); beside it the same arithmetic and dictionary bare.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>

#include "bench/bench_pairs.h"
#include "host/page_view/pager.h"
#include "platform/appkit/window.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"

namespace {

using velto::Value;

class Area : public PagerArea {
 public:
  // Set by the settle benchmark; the drag benchmark leaves it null.
  appkit::WindowRef window;
  appkit::WindowRef pagerWindow() const override { return window; }
  double pagerBoundsWidth() const override { return 500; }
  double pagerWidth() const override { return 0; }
  void sendPagerPosition(const Value& e) override { benchmark::DoNotOptimize(e); }
  void sendPagerState(const Value& e) override { benchmark::DoNotOptimize(e); }
};

// One 60 Hz frame: 16,666,666 ns, about 1/60 s.
constexpr std::chrono::nanoseconds kFrame{16666666};

void BM_PagerSettleFrame(benchmark::State& state) {
  dispatch::adoptMainThread();
  // With virtual time, each advance runs a frame's display-link tick at once instead of waiting in
  // real time.
  foundation::Clock::useVirtualTime();
  auto area = std::make_shared<Area>();
  area->window = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 800, 600), 15);
  auto pager = std::make_shared<Pager>("bench");
  pager->addArea(area);
  pager->configure(0, 2, 0, std::nullopt);
  int64_t target = 1;
  for (auto _ : state) {
    // Once the pager is idle, a switch to the other page starts with timing paused, so target
    // alternates 1, 0, 1. The timed part is only the advance of one frame.
    if (pager->phase() == Pager::Phase::idle) {
      state.PauseTiming();
      pager->switchTo(target, std::nullopt);
      target = 1 - target;
      state.ResumeTiming();
    }
    foundation::RunLoop::main().advance(kFrame);
  }
  pager.reset();
  // Runs one more second of virtual time after the pager is dropped, then goes back to real time
  // for later benchmarks.
  foundation::RunLoop::main().advance(std::chrono::seconds(1));
  foundation::Clock::useRealTime();
}
BENCHMARK(BM_PagerSettleFrame);

void BM_SettleFrameBare(benchmark::State& state) {
  std::mutex lock;
  std::map<std::string, Value> snapshots;
  double tau = 0;
  // Critically damped spring with omega = 8π ≈ 25.13. It starts at offset a = −1 with velocity b =
  // 0.
  const double omega = 8 * std::numbers::pi;
  for (auto _ : state) {
    tau += 1.0 / 60;
    // tau restarts after 0.4 s, about 24 frames. At tau = 0.4, e^(−10.05) ≈ 4.3e-5 gives x ≈
    // −4.8e-4, so the position is about 0.9995.
    if (tau > 0.4) tau = 0;
    double a = -1, b = 0, e = std::exp(-omega * tau);
    // x and u are the offset and velocity from the closed form e^(−ωt)(a + t(b + ωa)) and its
    // derivative.
    double x = e * (a + tau * (b + omega * a)), u = e * (b - omega * tau * (b + omega * a));
    Value snap(Value::Object{{"sequence", int64_t{1}}, {"selectionSequence", int64_t{1}}, {"position", 1 + x},
                             {"selected", int64_t{1}}, {"phase", "settling"}, {"velocity", u}, {"count", int64_t{2}}});
    {
      std::lock_guard<std::mutex> guard(lock);
      snapshots["bench"] = std::move(snap);
    }
    Value position(Value::Object{{"position", 1 + x}});
    benchmark::DoNotOptimize(position);
  }
}
BENCHMARK(BM_SettleFrameBare);

void BM_PagerDragStep(benchmark::State& state) {
  dispatch::adoptMainThread();
  auto area = std::make_shared<Area>();
  auto pager = std::make_shared<Pager>("bench-drag");
  pager->addArea(area);
  // Tracks from "began" at time 1.0. Each step is 8 ms later and 3 points further, returning to 0
  // once the distance passes 400.
  pager->configure(1, 3, 0, std::nullopt);
  pager->input(area, "began", 0, -1, 1.0);
  double t = 1.0, d = 0;
  for (auto _ : state) {
    t += 0.008;
    d = d > 400 ? 0 : d + 3;
    pager->input(area, "changed", d, -1, t);
  }
}
BENCHMARK(BM_PagerDragStep);

void BM_DragStepBare(benchmark::State& state) {
  std::mutex lock;
  std::map<std::string, Value> snapshots;
  std::vector<std::pair<double, double>> history;
  double t = 1.0, d = 0;
  for (auto _ : state) {
    t += 0.008;
    d = d > 400 ? 0 : d + 3;
    // Applies a gain of one half per 500-point page. For example, d = 300 gives p = 1.3.
    double p = 1 + d * 0.5 / 500;
    // Past 2, the excess is compressed so that p approaches but never reaches 2 + 255/500 = 2.51.
    if (p > 2) p = 2 + (1 - 1 / (500 * (p - 2) * 0.15 / 255 + 1)) * 255 / 500;
    history.emplace_back(t, p);
    while (!history.empty() && t - history.front().first > 0.1) history.erase(history.begin());
    Value snap(Value::Object{{"sequence", int64_t{1}}, {"selectionSequence", int64_t{1}}, {"position", p},
                             {"selected", int64_t{1}}, {"phase", "tracking"}, {"velocity", 0.0}, {"count", int64_t{3}}});
    {
      std::lock_guard<std::mutex> guard(lock);
      snapshots["bench"] = std::move(snap);
    }
    Value position(Value::Object{{"position", p}});
    benchmark::DoNotOptimize(position);
  }
}
BENCHMARK(BM_DragStepBare);

// One pair per frame kind, each printed beside its bare limit.
VELTO_BENCH_PAIR("one settle frame of the pager", "BM_PagerSettleFrame", "BM_SettleFrameBare");
VELTO_BENCH_PAIR("one drag step of the pager", "BM_PagerDragStep", "BM_DragStepBare");

}  // namespace
