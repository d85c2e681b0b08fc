// The peek's work on every display frame of a genie entrance: the motion's frame (37 row periods
// and progresses, the 185-point genie grid and the rest grid) against its limit, the same grid
// computed bare (one exponential per row, one interpolation per point) into a reused buffer.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "base/json.h"
#include "bench/bench_pairs.h"
#include "shell/peek/peek_geometry.h"
#include "shell/peek/peek_motion.h"

namespace {

using velto::Value;

Value rect(double x, double y, double w, double h) {
  return Value::object({{"x", x}, {"y", y}, {"width", w}, {"height", h}});
}

peek::PeekGeometry geometry() {
  return *peek::PeekGeometry::from(Value::object({{"width", 1000.0}, {"height", 800.0},
                                                  {"page", rect(0, 0, 1000, 800)}, {"rest", rect(200, 150, 600, 480)},
                                                  {"card", rect(190, 100, 620, 540)}, {"source", rect(300, 40, 100, 20)}}));
}

void BM_PeekGenieFrame(benchmark::State& state) {
  peek::PeekMotion motion;
  motion.setGeometry(geometry(), 0);
  motion.begin(1, 0, true);
  motion.startEntrance(0);
  double t = 0;
  for (auto _ : state) {
    t = t > 0.3 ? 0 : t + 1.0 / 120;
    benchmark::DoNotOptimize(motion.frame(t));
  }
}
BENCHMARK(BM_PeekGenieFrame);

void BM_BareGenieGrid(benchmark::State& state) {
  std::vector<double> out(2 * 185 * 2);
  double t = 0;
  for (auto _ : state) {
    t = t > 0.3 ? 0 : t + 1.0 / 120;
    size_t k = 0;
    for (int i = 0; i < 37; ++i) {
      double e = 2 * std::numbers::pi * t / (0.2 * (0.5 + i / 36.0));
      double away = (1 + e) * std::exp(-e);
      for (int j = 0; j < 5; ++j) {
        double x = 190 + 620 * j / 4.0, y = 100 + 540 * i / 36.0;
        out[k++] = x;
        out[k++] = y;
        out[k++] = x + (350 - x) * away;
        out[k++] = y + (40 - y) * away;
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_BareGenieGrid);

}  // namespace

VELTO_BENCH_PAIR("one genie frame of a peek", "BM_PeekGenieFrame", "BM_BareGenieGrid");
