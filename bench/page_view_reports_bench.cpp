// The engine page view's per-page reports against their limits: one navigation report of a page
// whose title changed (read from the tab, the debug-address and title checks, the commit fields,
// the comparison with the last one sent, the emission), beside building the same dictionary bare;
// and one page-metrics report counted (cleaning, generation check, six counters under the lock),
// beside six additions to a map under a mutex.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <unistd.h>

#include "base/json.h"
#include "bench/bench_pairs.h"
#include "host/page_view/page_metrics.h"
#include "host/page_view/velto_web_view.h"
#include "host/velto_events.h"
#include "platform/engine/engine_testing.h"
#include "platform/foundation/dispatch.h"

namespace {

using velto::Value;

// Delegate that keeps each emitted payload alive through DoNotOptimize and does nothing else.
// Emission is therefore paid in full without any UI work.
struct Sink : VeltoWebViewDelegate {
  void webViewEvent(VeltoWebView&, const std::string&, const Value& payload) override { benchmark::DoNotOptimize(&payload); }
};

// Starts a test engine in a per-process temp folder and commits one navigation titled "Title". It
// then attaches a view to the tab, with Sink as delegate.
void BM_NavigationReport(benchmark::State& state) {
  dispatch::adoptMainThread();
  auto dir = std::filesystem::temp_directory_path() / ("velto-nav-bench-" + std::to_string(::getpid()));
  auto engine = engine::testing::start({"Velto", "--user-data-dir=" + dir.string()});
  auto window = engine->newBrowserWindow(engine->defaultProfile(), "normal");
  engine::TabRef tab = window->openTab({}, engine->defaultProfile(), true);
  engine::testing::commitNavigation(tab, "https://www.example.com/articles/2026/a-long-path?id=42", {"Title"});
  auto view = VeltoWebView::make();
  auto sink = std::make_shared<Sink>();
  view->setDelegate(sink);
  view->attachTab(tab);
  // The title alternates between "Title A" and "Title B", so every emitNavigation report differs
  // from the one before.
  bool flip = false;
  for (auto _ : state) {
    tab->setTitle((flip = !flip) ? "Title A" : "Title B");
    view->emitNavigation();
  }
  // Drops the view, then resets the engine, then removes the folder.
  view.reset();
  engine::testing::reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_NavigationReport);

// Builds the same ten fields each iteration, with the title alternating in the same way.
void BM_NavigationReportBare(benchmark::State& state) {
  Sink sink;
  bool flip = false;
  Value last;
  for (auto _ : state) {
    Value report(Value::Object{{"url", "https://www.example.com/articles/2026/a-long-path?id=42"},
                               {"title", (flip = !flip) ? "Title A" : "Title B"},
                               {"canGoBack", false},
                               {"canGoForward", false},
                               {"isLoading", true},
                               {"themeColor", Value()},
                               {"themeColorSource", Value()},
                               {"initialDocumentAccessed", false},
                               {"committedInitial", false},
                               {"committedAt", 1.0}});
    // Because the title flips, every report differs from last, so the comparison and the copy both
    // run on each iteration. On the first pass last is still null.
    if (report != last) last = report;
    benchmark::DoNotOptimize(&last);
  }
}
BENCHMARK(BM_NavigationReportBare);

VELTO_BENCH_PAIR("one changed navigation report", "BM_NavigationReport", "BM_NavigationReportBare");

// The report carries CurrentGeneration(), so it holds the generation the counter is at. The counts
// are 1 error in the first slot, 3 dropped, 240 frames, 2 scrolls, 60 scroll frames and 480 ms.
void BM_PageMetricsReport(benchmark::State& state) {
  VeltoEvents::setConsentEpoch("bench");
  Value report = velto::parseJSON(R"({"generation":)" + std::to_string(velto_page_metrics::CurrentGeneration()) +
                                  R"(,"errors":[1,0,0,0,0],"dropped":3,"frames":240,"scrolls":2,"scrollFrames":60,"scrollMs":480})")
                     .value();
  for (auto _ : state) velto_page_metrics::Count(report, true, "_60hz");
  // Take() after the loop reads the accumulated counters, so the counting cannot be discarded.
  benchmark::DoNotOptimize(velto_page_metrics::Take());
}
BENCHMARK(BM_PageMetricsReport);

// Six additions per report under one lock hold. The amounts match the metrics report's figures: 1,
// 240, 3, 2, 60 and 480.
void BM_PageMetricsReportBare(benchmark::State& state) {
  std::mutex lock;
  std::map<std::string, double> counters;
  for (auto _ : state) {
    std::lock_guard<std::mutex> hold(lock);
    counters["media_errors_other"] += 1;
    counters["video_frames_60hz"] += 240;
    counters["video_frames_dropped_60hz"] += 3;
    counters["scroll_bursts"] += 2;
    counters["scroll_frames_60hz"] += 60;
    counters["scroll_ms_60hz"] += 480;
  }
  benchmark::DoNotOptimize(counters);
}
BENCHMARK(BM_PageMetricsReportBare);

VELTO_BENCH_PAIR("one page-metrics report", "BM_PageMetricsReport", "BM_PageMetricsReportBare");

}  // namespace
