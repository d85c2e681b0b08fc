// The page cursor watch's mouse-moved handler, which runs for every pointer move, against the
// bare limit: reading the current cursor and comparing it with the arrow. The common case (the
// arrow showing) must stay near that limit; a hidden cursor over a page pays for the hit test.
// Prints each figure beside the limit as a pair.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_pairs.h"
#include "host/diagnostics/page_cursor.h"
#include "host/windows/window_controller.h"
#include "platform/appkit/application.h"
#include "platform/engine/page_view.h"
#include "platform/foundation/dispatch.h"

namespace {

appkit::WindowRef& Window() {
  static appkit::WindowRef window = [] {
    dispatch::adoptMainThread();
    auto w = appkit::NSWindow::make({{0, 0}, {400, 300}}, appkit::NSWindowStyleMask::titled);
    VeltoWindowController::attach(w, std::make_shared<VeltoWindowController>(nullptr));
    auto page = std::make_shared<appkit::NSView>(engine::ZozuvIzirPageView::renderViewClass());
    page->setFrame({{0, 0}, {200, 300}});
    w->contentView()->addSubview(page);
    w->orderFront(nullptr);
    return w;
  }();
  return window;
}

appkit::EventRef MoveTo(double x) {
  return appkit::NSEvent::mouseEvent(appkit::NSEventType::mouseMoved, {x, 150}, 0, 1.0, Window()->windowNumber(), 0);
}

void BareCursorRead(benchmark::State& state) {
  auto arrow = appkit::NSCursor::arrowCursor();
  for (auto _ : state) benchmark::DoNotOptimize(appkit::NSCursor::currentCursor() == arrow);
}
BENCHMARK(BareCursorRead);

void ArrowShowing(benchmark::State& state) {
  auto event = MoveTo(300);
  appkit::NSCursor::arrowCursor()->set();
  for (auto _ : state) velto_host::page_cursor::OnMouseMoved(event);
}
BENCHMARK(ArrowShowing);

void HiddenCursorOverPage(benchmark::State& state) {
  auto event = MoveTo(100);
  velto_host::PageCursorDev(Window(), "hide");
  for (auto _ : state) velto_host::page_cursor::OnMouseMoved(event);
}
BENCHMARK(HiddenCursorOverPage);

}  // namespace

VELTO_BENCH_PAIR("page cursor mouse move, arrow showing", "ArrowShowing", "BareCursorRead");
VELTO_BENCH_PAIR("page cursor mouse move, hidden over a page", "HiddenCursorOverPage", "BareCursorRead");
