// A recorded frame's drawing beside the machine's bare limit: a 1440 x 900 point window of a
// backdrop and a dozen coloured views rendered through the layer renderer into a frame buffer,
// against filling the same buffer's pixels once with plain stores, which any frame must at least
// do.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench/bench_pairs.h"
#include "platform/appkit/layer_render.h"
#include "platform/appkit/view.h"

namespace {

constexpr uint32_t kWidth = 1440, kHeight = 900;

appkit::ViewRef window() {
  auto root = appkit::NSView::make({{0, 0}, {double(kWidth), double(kHeight)}});
  root->setWantsLayer(true);
  root->layer()->backgroundColor = {0.95, 0.95, 0.95, 1};
  for (int i = 0; i < 12; ++i) {
    auto view = appkit::NSView::make({{double(i * 110), double(i * 60)}, {300, 200}});
    view->setWantsLayer(true);
    view->layer()->backgroundColor = {0.1 * (i % 10), 0.5, 0.2, i % 2 ? 1 : 0.6};
    root->addSubview(view);
  }
  return root;
}

void BM_RecordedFrameRender(benchmark::State& state) {
  auto root = window();
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
  for (auto _ : state) {
    appkit::CGDrawContext context(pixels.data(), kWidth, kHeight, kWidth * 4);
    context.fillAll({0, 0, 0, 1});
    appkit::renderViewTree(*root, context);
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(BM_RecordedFrameRender)->Unit(benchmark::kMillisecond);

void BM_BareFrameFill(benchmark::State& state) {
  std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
  for (auto _ : state) {
    std::fill(pixels.begin(), pixels.end(), 0xff202020u);
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(BM_BareFrameFill)->Unit(benchmark::kMillisecond);

VELTO_BENCH_PAIR("recorded frame of a 1440x900 window", "BM_RecordedFrameRender", "BM_BareFrameFill");

}  // namespace
