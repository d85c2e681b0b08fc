// The picture-in-picture window's work on every pointer event of a drag: the move limiter built
// for the screens and asked for the move, once for a free move inside the screen and once for a
// window pushed on past the right edge (cut back to the last point that keeps it reachable),
// against its limit, the same origin clamped bare to the visible frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench/bench_pairs.h"
#include "host/pip/throw_geometry.h"

namespace {

using velto_pip_throw::Mover;
using velto_pip_throw::Rect;
using velto_pip_throw::Screen;

// A 1440×900 screen with a menu bar and a second one beside it, as the drag asks of the system.
const std::vector<Screen> kScreens{{{0, 0, 1440, 900}, {0, 0, 1440, 875}}, {{1440, 0, 1920, 1080}, {1440, 0, 1920, 1080}}};

void moveBy(benchmark::State& state, Rect frame, double dx, double dy) {
  for (auto _ : state) {
    Mover mover(frame, kScreens.data(), static_cast<int>(kScreens.size()), 0);
    benchmark::DoNotOptimize(mover.move(frame, {dx, dy}));
  }
}

// A step of 12 points inside the main screen: the whole move is allowed.
void BM_PiPDragFreeStep(benchmark::State& state) { moveBy(state, {600, 300, 320, 180}, 12, 5); }
BENCHMARK(BM_PiPDragFreeStep);

// A step of 24 points pushing a window whose last 60 points are on the right screen's far edge:
// the move is cut back point by point.
void BM_PiPDragBlockedStep(benchmark::State& state) { moveBy(state, {3300, 300, 320, 180}, 24, 5); }
BENCHMARK(BM_PiPDragBlockedStep);

void BM_BareOriginClamp(benchmark::State& state) {
  Rect frame{3300, 300, 320, 180};
  const Rect& v = kScreens[1].visible;
  for (auto _ : state) {
    benchmark::DoNotOptimize(frame);
    Rect next{std::clamp(frame.x + 24, v.x + 60 - frame.width, v.right() - 60),
              std::clamp(frame.y + 5, v.y, v.top() - frame.height), frame.width, frame.height};
    benchmark::DoNotOptimize(next);
  }
}
BENCHMARK(BM_BareOriginClamp);

}  // namespace

VELTO_BENCH_PAIR("a free drag step of a picture-in-picture window", "BM_PiPDragFreeStep", "BM_BareOriginClamp");
VELTO_BENCH_PAIR("a drag step past the edge, cut back", "BM_PiPDragBlockedStep", "BM_BareOriginClamp");
