// A UI view's border redrawn as a window resizes it: displayLayer: of a 200 × 40 point view with
// a dashed border (an image of the view's whole size) at 2x, and of one with sides of other
// widths (a small stretchable image), beside the bare limit: a bitmap of the dashed image's
// pixels allocated and filled with one value, with nothing drawn into it.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/bench_pairs.h"
#include "platform/appkit/image.h"
#include "platform/appkit/window.h"
#include "platform/foundation/dispatch.h"
#include "platform/modules/react_view.h"
#include "uikit-adaptations/adaptations.h"

namespace {

struct Views {
  appkit::WindowRef window;
  std::shared_ptr<modules::ReactView> dashed, sides;
};

Views& views() {
  static Views* v = [] {
    dispatch::adoptMainThread();
    uikit::InstallAdaptations();
    auto* out = new Views();
    out->window = appkit::NSWindow::make({{0, 0}, {400, 200}}, appkit::NSWindowStyleMask::titled);
    auto make = [&](double top) {
      auto view = std::make_shared<modules::ReactView>();
      view->setFrame({{0, top}, {200, 40}});
      out->window->contentView()->addSubview(view);
      return view;
    };
    out->dashed = make(0);
    out->dashed->setBorderProp("borderWidth", 2);
    out->dashed->setBorderProp("borderStyle", "dashed");
    out->sides = make(50);
    out->sides->setBorderProp("borderWidth", 1);
    out->sides->setBorderProp("borderBottomWidth", 3);
    out->sides->setBorderProp("borderRadius", 6);
    return out;
  }();
  return *v;
}

void BM_DashedBorderRedraw(benchmark::State& state) {
  Views& v = views();
  for (auto _ : state) {
    v.dashed->layer()->display();
    benchmark::DoNotOptimize(v.dashed->layer()->contents);
  }
}
BENCHMARK(BM_DashedBorderRedraw);

void BM_StretchableBorderRedraw(benchmark::State& state) {
  Views& v = views();
  for (auto _ : state) {
    v.sides->layer()->display();
    benchmark::DoNotOptimize(v.sides->layer()->contents);
  }
}
BENCHMARK(BM_StretchableBorderRedraw);

void BM_BareBitmapOfTheView(benchmark::State& state) {
  double scale = views().window->backingScaleFactor();
  for (auto _ : state) {
    auto wide = uint32_t(200 * scale), high = uint32_t(40 * scale);
    std::vector<uint8_t> pixels(size_t(wide) * high * 4, 0xff);
    auto image = std::make_shared<appkit::CGImage>(wide, high, std::move(pixels));
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(BM_BareBitmapOfTheView);

VELTO_BENCH_PAIR("dashed border redraw at 2x", "BM_DashedBorderRedraw", "BM_BareBitmapOfTheView");
VELTO_BENCH_PAIR("stretchable border redraw at 2x", "BM_StretchableBorderRedraw", "BM_BareBitmapOfTheView");

}  // namespace
