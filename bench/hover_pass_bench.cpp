// The hover engine's pass (`velto_checkHover`) over a window of 200 hovered rows, the pointer
// still over one of them, beside the bare limit: the same 200 rows' frames converted to the
// window and tested against the pointer, with nothing decided or sent.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/bench_pairs.h"
#include "platform/appkit/event.h"
#include "platform/appkit/window.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/modules/react_view.h"
#include "uikit-adaptations/adaptations.h"
#include "uikit-adaptations/hover_engine.h"

namespace {

struct Rows {
  appkit::WindowRef window;
  std::vector<std::shared_ptr<modules::ReactView>> views;
};

Rows& rows() {
  static Rows* r = [] {
    dispatch::adoptMainThread();
    uikit::InstallAdaptations();
    auto* out = new Rows();
    out->window = appkit::NSWindow::make({{0, 0}, {400, 4000}}, appkit::NSWindowStyleMask::titled);
    auto column = std::make_shared<modules::ReactView>();
    column->setFrame({{0, 0}, {400, 4000}});
    out->window->contentView()->addSubview(column);
    for (int i = 0; i < 200; ++i) {
      auto row = std::make_shared<modules::ReactView>();
      row->setFrame({{0, i * 20.0}, {400, 20}});
      column->addSubview(row);
      row->setMouseHandlers(true, true);
      out->views.push_back(row);
    }
    out->window->makeKeyAndOrderFront(nullptr);
    appkit::NSEvent::setMouseLocationForTesting(out->window->convertPointToScreen({200, 1010}));
    return out;
  }();
  return *r;
}

void BM_HoverPass(benchmark::State& state) {
  Rows& r = rows();
  runtime::Object& cls = modules::ReactView::runtimeClass().classObject();
  cls.send(uikit::hover::kCheckHover);  // the row under the pointer is entered once
  for (auto _ : state) cls.send(uikit::hover::kCheckHover);
  benchmark::DoNotOptimize(r.views.size());
}
BENCHMARK(BM_HoverPass);

void BM_BarePointerTests(benchmark::State& state) {
  Rows& r = rows();
  for (auto _ : state) {
    appkit::NSPoint p = r.window->convertPointFromScreen(appkit::NSEvent::mouseLocation());
    int inside = 0;
    for (const auto& v : r.views) inside += v->convertRectToView(v->bounds(), nullptr).contains(p);
    benchmark::DoNotOptimize(inside);
  }
}
BENCHMARK(BM_BarePointerTests);

VELTO_BENCH_PAIR("hover pass over 200 rows", "BM_HoverPass", "BM_BarePointerTests");

}  // namespace
