// The browser program's start, as a background test instance on a scratch data folder, to the UI
// bundle's first line on standard output, beside a program that only starts a JavaScriptCore
// context and prints a line.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "bench/bench_pairs.h"
#include "bench/process_support.h"

namespace {

using velto_bench::Child;

const std::string& scratch() {
  static const std::string folder = [] {
    std::string path = velto_bench::scratchFolder();
    std::ofstream(path + "/bundle.js") << "console.log('first line');\n";
    return path;
  }();
  return folder;
}

void startToFirstLine(benchmark::State& state, const std::vector<std::string>& argv,
                      const std::vector<std::string>& env) {
  for (auto _ : state) {
    Child child = velto_bench::start(argv, env, scratch(), false);
    bool ok = false;
    std::string line = velto_bench::readLine(child, child.out, ok);
    state.PauseTiming();
    velto_bench::stop(child);
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("no first line");
      break;
    }
  }
}

void BM_BrowserStart(benchmark::State& state) {
  startToFirstLine(state, {VELTO_PROGRAM_PATH},
                   {"VELTO_BACKGROUND=1", "VELTO_DATA_DIR=" + scratch() + "/data", "UI_BUNDLE=" + scratch() + "/bundle.js",
                    "VELTO_SYSTEM_LOG=" + scratch() + "/system.log"});
}

void BM_BareJSPrintStart(benchmark::State& state) { startToFirstLine(state, {VELTO_BARE_JS_START}, {}); }

}  // namespace

BENCHMARK(BM_BrowserStart)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_BareJSPrintStart)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

VELTO_BENCH_PAIR("browser start to the UI bundle's first line", "BM_BrowserStart/min_time:2.000/real_time",
                 "BM_BareJSPrintStart/min_time:2.000/real_time");
