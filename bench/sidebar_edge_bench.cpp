// One pointer move delivered through the application while the sidebar edge watch follows two
// windows (the band, the strip beyond the edge, the crossing memory, the window under the
// pointer), against the same event delivered by an application without the watch's monitor.
#include <benchmark/benchmark.h>

#include "bench/bench_pairs.h"
#include "platform/appkit/application.h"
#include "platform/appkit/window.h"
#include "platform/foundation/dispatch.h"
#include "shell/windows/sidebar_edge_watcher.h"
#include "shell/windows/window_manager_testing.h"

namespace {

using appkit::NSEvent;

struct Windows {
  appkit::WindowRef left, right;
  Windows() {
    dispatch::adoptMainThread();
    left = appkit::NSWindow::make(appkit::NSRect::make(0, 100, 700, 600), appkit::NSWindowStyleMask::titled);
    right = appkit::NSWindow::make(appkit::NSRect::make(740, 100, 700, 600), appkit::NSWindowStyleMask::titled);
    left->makeKeyAndOrderFront(nullptr);
    right->orderFront(nullptr);
  }
  ~Windows() {
    left->close();
    right->close();
  }
};

void moves(benchmark::State& state, bool watched) {
  Windows windows;
  if (watched) {
    window_management::testing::registerWindow("left", windows.left);
    window_management::testing::registerWindow("right", windows.right);
    SidebarEdgeWatcher::shared().watch("left", true, 12, false, true);
    SidebarEdgeWatcher::shared().watch("right", true, 12, true, false);
  }
  // In the left window's band and out of it, in turn.
  auto in = NSEvent::mouseEvent(appkit::NSEventType::mouseMoved, {6, 300}, 0, 1, 0, 0);
  auto out = NSEvent::mouseEvent(appkit::NSEventType::mouseMoved, {400, 300}, 0, 1, 0, 0);
  auto& app = appkit::NSApplication::shared();
  bool inside = false;
  for (auto _ : state) {
    app.sendEvent((inside = !inside) ? in : out);
  }
  SidebarEdgeWatcher::shared().reset();
  window_management::testing::reset();
}

void BM_PointerMoveWatched(benchmark::State& state) { moves(state, true); }
void BM_PointerMoveBare(benchmark::State& state) { moves(state, false); }
BENCHMARK(BM_PointerMoveWatched);
BENCHMARK(BM_PointerMoveBare);

VELTO_BENCH_PAIR("one pointer move through the sidebar edge watch", "BM_PointerMoveWatched", "BM_PointerMoveBare");

}  // namespace
