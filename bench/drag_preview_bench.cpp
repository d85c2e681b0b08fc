// One pointer move of a drag with the preview's pill showing (root point to screen, rounding,
// the picture's layout, the panel's frame without display), against setting the panel's frame
// alone.
#include <benchmark/benchmark.h>

#include "bench/bench_pairs.h"
#include "platform/appkit/window.h"
#include "platform/foundation/dispatch.h"
#include "shell/views/drag_preview.h"
#include "shell/windows/window_manager_testing.h"

namespace {

// The fixture's setup order matters: the main thread is adopted first, then a borderless 1200x800
// layer-backed window is shown and registered as "source" before the preview begins from it, and
// one update puts the pill up so that no timed step pays for its first showing. Teardown cancels
// the preview before resetting the registry and closing the window.
struct Source {
  appkit::WindowRef window;
  Source() {
    dispatch::adoptMainThread();
    window = appkit::NSWindow::make(appkit::NSRect::make(100, 100, 1200, 800), appkit::NSWindowStyleMask::borderless);
    auto content = appkit::NSView::make(appkit::NSRect::make(0, 0, 1200, 800));
    content->setWantsLayer(true);
    window->setContentView(content);
    window->orderFront(nullptr);
    window_management::testing::registerWindow("source", window);
    DragPreview::shared().begin("source", {20, 8, 180, 30}, {100, 20});
    DragPreview::shared().update("pill", {100, 20});
  }
  ~Source() {
    DragPreview::shared().cancel();
    window_management::testing::reset();
    window->close();
  }
};

void BM_DragPreviewMove(benchmark::State& state) {
  Source source;
  double x = 0;
  for (auto _ : state) {
    // x steps by 1.5 and wraps to 0 once past 500; 334 steps reach 501, so positions stay within 0
    // to 501.
    x = x > 500 ? 0 : x + 1.5;
    // Each move goes diagonally, with y advancing at half the rate of x.
    DragPreview::shared().update("pill", {100 + x, 20 + x / 2});
  }
}

void BM_PanelFrameBare(benchmark::State& state) {
  Source source;
  // The baseline moves the preview's own panel, at the 180x30 size given to begin, with
  // whole-point coordinates from std::round.
  const appkit::WindowRef& panel = DragPreview::shared().panel();
  double x = 0;
  for (auto _ : state) {
    x = x > 500 ? 0 : x + 1.5;
    panel->setFrame(appkit::NSRect::make(std::round(114 + x), std::round(900 - x / 2), 180, 30), false);
  }
}
BENCHMARK(BM_DragPreviewMove);
BENCHMARK(BM_PanelFrameBare);

VELTO_BENCH_PAIR("one drag move of the preview's pill", "BM_DragPreviewMove", "BM_PanelFrameBare");

}  // namespace
