// One rebuild of a browser window's drag region while a region spans its title-bar band with 40
// buttons in front of it and 200 views below the band (the classification, its hit tests and the
// window's region), against the same window's rebuild with no region registered, where every UI
// view answers AppKit's own questions unclassified.
#include <benchmark/benchmark.h>

#include "bench/bench_pairs.h"
#include "platform/appkit/drag_region.h"
#include "platform/appkit/window.h"
#include "platform/engine/window.h"
#include "platform/foundation/dispatch.h"
#include "platform/modules/react_view.h"
#include "shell/focus/server_window_drag.h"

namespace {

using appkit::NSRect;

struct Chrome {
  engine::EngineWindowRef engineWindow;
  appkit::WindowRef window;
  std::shared_ptr<modules::ReactView> root;
  std::shared_ptr<modules::ReactView> region;

  Chrome() {
    dispatch::adoptMainThread();
    engineWindow = engine::ZozuvIzirWindow::make(NSRect::make(0, 0, 1200, 800));
    window = engineWindow->nsWindow();
    window->setStyleMask(appkit::NSWindowStyleMask::titled | appkit::NSWindowStyleMask::fullSizeContentView);
    window->titlebarAppearsTransparent = true;
    root = std::make_shared<modules::ReactView>();
    root->setFrame(engineWindow->hostView()->bounds());
    engineWindow->hostView()->addSubview(root);
    double top = window->frame().height() - ServerWindowDrag::bandHeight(*window);
    region = std::make_shared<modules::ReactView>();
    region->setFrame(NSRect::make(0, top, 1200, 28));
    root->addSubview(region);
    for (int i = 0; i < 40; ++i) root->addSubview(appkit::NSView::make(NSRect::make(i * 30, top + 4, 24, 20)));
    for (int i = 0; i < 200; ++i) root->addSubview(appkit::NSView::make(NSRect::make((i % 40) * 30, (i / 40) * 100, 24, 20)));
  }
  ~Chrome() { window->close(); }
};

void rebuilds(benchmark::State& state, bool withRegion) {
  Chrome chrome;
  if (withRegion) ServerWindowDrag::track(chrome.region, nullptr);
  for (auto _ : state) ServerWindowDrag::refresh(chrome.window);
  if (!ServerWindowDrag::capable()) state.SkipWithError("the platform offers no drag-region methods");
  ServerWindowDrag::testing::reset();
}

void BM_DragRegionRebuild(benchmark::State& state) { rebuilds(state, true); }
void BM_DragRegionRebuildBare(benchmark::State& state) { rebuilds(state, false); }
BENCHMARK(BM_DragRegionRebuild);
BENCHMARK(BM_DragRegionRebuildBare);

VELTO_BENCH_PAIR("one drag region rebuild of a window with 40 buttons over its band", "BM_DragRegionRebuild",
                 "BM_DragRegionRebuildBare");

}  // namespace
