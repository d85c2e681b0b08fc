// The browser program's start, as a background test instance on a scratch data folder, to the UI
// bundle's first line on standard output, beside a program that only starts a JavaScriptCore
// context and prints a line. And the first WebKit page's extra cost: the same start to the first
// line of a bundle that first reads a WebKit profile's cookies (which loads WebKit and starts its
// data store), beside the plain start.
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
    std::ofstream(path + "/webkit_bundle.js")
        << "NativeModules.VeltoWebKit.call('readSiteData', '', JSON.stringify({domains: ['a.test'], origins: []}))\n"
           "    .then((read) => console.log('first line ' + read), (e) => console.log('failed ' + e.message));\n";
    return path;
  }();
  return folder;
}

// Times the start of `argv` to its first line, which must begin with `expected`.
void startToFirstLine(benchmark::State& state, const std::vector<std::string>& argv,
                      const std::vector<std::string>& env, const std::string& expected) {
  for (auto _ : state) {
    Child child = velto_bench::start(argv, env, scratch(), false);
    bool ok = false;
    std::string line = velto_bench::readLine(child, child.out, ok);
    state.PauseTiming();
    velto_bench::stop(child);
    state.ResumeTiming();
    if (!ok || line.rfind(expected, 0) != 0) {
      static std::string said;  // outlives the run, whatever the library keeps
      said = ok ? "the bundle said: " + line : "no first line";
      state.SkipWithError(said.c_str());
      break;
    }
  }
}

// A background test instance on its own scratch data folder, running `bundle`.
std::vector<std::string> instance(const std::string& data, const std::string& bundle) {
  return {"VELTO_BACKGROUND=1", "VELTO_DATA_DIR=" + scratch() + "/" + data, "UI_BUNDLE=" + scratch() + "/" + bundle,
          "VELTO_SYSTEM_LOG=" + scratch() + "/" + data + ".log"};
}

void BM_BrowserStart(benchmark::State& state) {
  startToFirstLine(state, {VELTO_PROGRAM_PATH}, instance("data", "bundle.js"), "first line");
}

void BM_BrowserStartToWebKitCookies(benchmark::State& state) {
  startToFirstLine(state, {VELTO_PROGRAM_PATH}, instance("webkit-data", "webkit_bundle.js"), "first line");
}

void BM_BareJSPrintStart(benchmark::State& state) { startToFirstLine(state, {VELTO_BARE_JS_START}, {}, "ready"); }

}  // namespace

BENCHMARK(BM_BrowserStart)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_BareJSPrintStart)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_BrowserStartToWebKitCookies)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

VELTO_BENCH_PAIR("browser start to the UI bundle's first line", "BM_BrowserStart/min_time:2.000/real_time",
                 "BM_BareJSPrintStart/min_time:2.000/real_time");
VELTO_BENCH_PAIR("the first WebKit page's extra cost: start to a WebKit cookie read's first line",
                 "BM_BrowserStartToWebKitCookies/min_time:2.000/real_time", "BM_BrowserStart/min_time:2.000/real_time");
