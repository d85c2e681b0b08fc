// One scroll event through the application with the page views' input monitors installed (the
// tab-switch prewarm's checks, the trackpad test and the ⌘ test every scroll passes) against the
// same event delivered to the same window by an application without monitors; and one ⌘-wheel
// step turned into a zoom step for another engine's page against the least that needs: the hit
// test at the point and the zoom call.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/bench_pairs.h"
#include "host/page_view/input_monitors.h"
#include "host/page_view/velto_web_view.h"
#include "platform/appkit/application.h"
#include "platform/appkit/window.h"
#include "platform/foundation/dispatch.h"

namespace {

using appkit::NSEvent;

class ZoomingView : public appkit::NSView {
 public:
  static runtime::Class& cls() {
    static runtime::Class& c = []() -> runtime::Class& {
      runtime::Class& k = runtime::Class::define("BenchZoomingView", &appkit::NSView::runtimeClass());
      k.method(velto_input_sel::zoomByCommandScroll, [](runtime::Object&, long step) { benchmark::DoNotOptimize(step); });
      return k;
    }();
    return c;
  }
  ZoomingView() : appkit::NSView(cls()) {}
};

appkit::WindowRef makeWindow() {
  dispatch::adoptMainThread();
  auto window = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 800, 600), 15);
  auto page = std::make_shared<ZoomingView>();
  page->setFrame(appkit::NSRect::make(200, 0, 600, 600));
  window->contentView()->addSubview(appkit::NSView::make(appkit::NSRect::make(0, 0, 200, 600)));
  window->contentView()->addSubview(page);
  window->makeKeyAndOrderFront(nullptr);
  return window;
}

void deliver(benchmark::State& state, bool monitors, uint64_t flags) {
  auto window = makeWindow();
  if (monitors) {
    VeltoWebView::installSwitchPrewarm();
    VeltoWebView::installScrollZoom();
  }
  auto event = NSEvent::scrollEvent({500, 300}, flags, 1, window->windowNumber(), {0, 1, false});
  auto& app = appkit::NSApplication::shared();
  for (auto _ : state) app.sendEvent(event);
  velto_input_monitors::testing::reset();
  window->close();
}

void BM_ScrollThroughMonitors(benchmark::State& state) { deliver(state, true, 0); }
void BM_CommandWheelZoomStep(benchmark::State& state) {
  deliver(state, true, appkit::NSEventModifierFlags::command);
}
void BM_ScrollBare(benchmark::State& state) { deliver(state, false, 0); }
void BM_ZoomStepBare(benchmark::State& state) {
  auto window = makeWindow();
  auto content = window->contentView();
  for (auto _ : state) {
    appkit::ViewRef hit = content->hitTest({500, 300});
    hit->send(velto_input_sel::zoomByCommandScroll, 1L);
  }
  window->close();
}
BENCHMARK(BM_ScrollThroughMonitors);
BENCHMARK(BM_CommandWheelZoomStep);
BENCHMARK(BM_ScrollBare);
BENCHMARK(BM_ZoomStepBare);

VELTO_BENCH_PAIR("one scroll through the input monitors", "BM_ScrollThroughMonitors", "BM_ScrollBare");
VELTO_BENCH_PAIR("one command-wheel zoom step", "BM_CommandWheelZoomStep", "BM_ZoomStepBare");

}  // namespace
