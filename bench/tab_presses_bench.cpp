// A tab press as both threads see it: the native side numbers the press and the UI claims it by
// tab key and time stamp, with the switch note noted and taken, through the press functions and
// their one lock; beside it the same list work bare under a mutex (a deque of key and stamp).
#include <benchmark/benchmark.h>

#include <cmath>
#include <deque>
#include <mutex>
#include <string>

#include "bench/bench_pairs.h"
#include "host/page_view/tab_presses.h"

namespace {

void BM_TabPressAndSwitch(benchmark::State& state) {
  double stamp = 0;
  for (auto _ : state) {
    stamp += 10;
    uint64_t press = VeltoTabPressBegan("tab-key-0123456789", stamp);
    benchmark::DoNotOptimize(VeltoTabPressClaim("tab-key-0123456789", stamp));
    VeltoTabSwitchNote("tab-key-0123456789", press);
    benchmark::DoNotOptimize(VeltoTabSwitchTake("tab-key-0123456789"));
  }
}
BENCHMARK(BM_TabPressAndSwitch);

struct Bare {
  std::mutex lock;
  std::deque<std::pair<std::string, double>> unheard;
  std::deque<std::pair<std::string, uint64_t>> notes;
  uint64_t last = 0;
};

void BM_BarePressAndSwitch(benchmark::State& state) {
  Bare bare;
  double stamp = 0;
  const std::string key = "tab-key-0123456789";
  for (auto _ : state) {
    stamp += 10;
    uint64_t press;
    {
      std::lock_guard<std::mutex> hold(bare.lock);
      press = ++bare.last;
      bare.unheard.emplace_back(key, stamp);
    }
    {
      std::lock_guard<std::mutex> hold(bare.lock);
      for (auto it = bare.unheard.begin(); it != bare.unheard.end(); ++it)
        if (it->first == key && std::fabs(it->second - stamp) <= 0.5) {
          bare.unheard.erase(it);
          break;
        }
    }
    {
      std::lock_guard<std::mutex> hold(bare.lock);
      bare.notes.emplace_back(key, press);
    }
    {
      std::lock_guard<std::mutex> hold(bare.lock);
      benchmark::DoNotOptimize(bare.notes.back().second);
      bare.notes.clear();
    }
  }
}
BENCHMARK(BM_BarePressAndSwitch);

VELTO_BENCH_PAIR("tab press claimed and switch noted", "BM_TabPressAndSwitch", "BM_BarePressAndSwitch");

}  // namespace
