// What one scroll step of a long list costs the adaptations: a plain scroll view's clip view
// moves 150 points (past the clipping pass's 100-point skip) over a list of 1,000 hovered rows
// that hides its clipped subviews, so the hover engine's scroll hook runs and the list's pass
// hides and shows rows; beside the bare limit: the same 1,000 row frames tested against the band
// each step keeps (300 points around the visible part), with nothing moved, hidden, shown or told.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/bench_pairs.h"
#include "platform/appkit/event.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/window.h"
#include "platform/foundation/dispatch.h"
#include "platform/modules/react_view.h"
#include "uikit-adaptations/adaptations.h"
#include "uikit-adaptations/clipped_subviews.h"

namespace {

constexpr int kRows = 1000;
constexpr double kRowHeight = 20;
constexpr double kStep = 150;

struct List {
  appkit::WindowRef window;
  std::shared_ptr<appkit::NSScrollView> scroll;
  std::shared_ptr<modules::ReactView> list;
  std::vector<std::shared_ptr<modules::ReactView>> rows;
};

List& list() {
  static List* l = [] {
    dispatch::adoptMainThread();
    uikit::InstallAdaptations();
    auto* out = new List();
    out->window = appkit::NSWindow::make({{0, 0}, {400, 600}}, appkit::NSWindowStyleMask::titled);
    auto frame = std::make_shared<modules::ReactView>();
    frame->setFrame({{0, 0}, {400, 600}});
    out->window->contentView()->addSubview(frame);
    out->scroll = appkit::NSScrollView::make({{0, 0}, {400, 600}});
    frame->addSubview(out->scroll);
    out->list = std::make_shared<modules::ReactView>();
    out->list->setFrame({{0, 0}, {400, kRows * kRowHeight}});
    out->scroll->setDocumentView(out->list);
    out->list->send(modules::sel::setRemoveClippedSubviews, true);
    for (int i = 0; i < kRows; ++i) {
      auto row = std::make_shared<modules::ReactView>();
      row->setFrame({{0, i * kRowHeight}, {400, kRowHeight}});
      out->list->addSubview(row);
      row->setMouseHandlers(true, true);
      out->rows.push_back(row);
    }
    out->window->makeKeyAndOrderFront(nullptr);
    appkit::NSEvent::setMouseLocationForTesting(out->window->convertPointToScreen({200, 300}));
    return out;
  }();
  return *l;
}

// The clip view one step down, then back up.
void step(appkit::NSClipView& clip, bool down) {
  appkit::NSRect b = clip.bounds();
  b.origin.y = down ? 1000 + kStep : 1000;
  clip.setBounds(b);
}

void BM_ScrollStep(benchmark::State& state) {
  List& l = list();
  auto clip = l.scroll->contentView();
  bool down = true;
  for (auto _ : state) {
    step(*clip, down);
    down = !down;
  }
  int shown = 0;
  for (const auto& r : l.rows) shown += !r->isHidden();
  benchmark::DoNotOptimize(shown);
}
BENCHMARK(BM_ScrollStep);

void BM_BareBandTests(benchmark::State& state) {
  List& l = list();
  auto clip = l.scroll->contentView();
  bool down = true;
  for (auto _ : state) {
    // The band of the clip view's step, without moving it (a move tells the adaptations).
    appkit::NSRect visible = clip->bounds();
    visible.origin.y = down ? 1000 + kStep : 1000;
    down = !down;
    double margin = uikit::clipped_subviews::kKeptMargin;
    appkit::NSRect kept = clip->convertRectToView(
        {{visible.origin.x - margin, visible.origin.y - margin},
         {visible.size.width + 2 * margin, visible.size.height + 2 * margin}},
        l.list.get());
    int far = 0;
    for (const auto& r : l.rows) {
      appkit::NSRect f = r->frame();
      far += f.maxY() < kept.minY() || f.minY() > kept.maxY() || f.maxX() < kept.minX() || f.minX() > kept.maxX();
    }
    benchmark::DoNotOptimize(far);
  }
}
BENCHMARK(BM_BareBandTests);

VELTO_BENCH_PAIR("scroll step over 1000 clipped, hovered rows", "BM_ScrollStep", "BM_BareBandTests");

}  // namespace
