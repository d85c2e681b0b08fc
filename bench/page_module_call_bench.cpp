// A page engine module call from JavaScript to the engine stand-in and back (VeltoHistory's
// "query": the call machine, the engine bridge, the vc_* function and the reply's way back to the
// script), beside the bare limit: a JavaScript call of an asynchronous native function on the
// main queue that resolves at once. Each iteration is one awaited round trip; the pair prints
// the ratio.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "bench/bench_pairs.h"
#include "host/host_globals.h"
#include "host/launch_sequence.h"
#include "pages/page_modules.h"
#include "platform/engine/engine_testing.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "platform/jshost/js_host.h"
#include "platform/modules/module.h"
#include "platform/modules/ui_runtime.h"

namespace {

using namespace std::chrono_literals;

class BareModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override {
    modules::ModuleDefinition d;
    d.name("VeltoBenchBare");
    d.asyncFunction("call", dispatch::Queue::main(),
                    [](std::string, std::string, std::string, modules::Promise p) { p.resolve(std::string("{}")); });
    return d;
  }
};

struct Stage {
  explicit Stage(std::vector<modules::ModuleClass> classes) : runtime(std::move(classes)) {
    dispatch::adoptMainThread();
    char pattern[] = "/tmp/velto-bench-pages-XXXXXX";
    folder = mkdtemp(pattern);
    engine = engine::testing::start({"Velto", "--user-data-dir=" + folder + "/Chromium"});
    VeltoLaunchSequence::shared().setEngineRunning(true);
    velto_host::gDataDirectory = folder + "/Chromium";
    host.setConsoleSink([](jshost::JSHost::ConsoleLevel, const std::string&) {});
    host.start();
    host.evaluate(R"JS(
      globalThis.__rounds = 0;
      globalThis.__round = (module, name, args) => {
        NativeModules[module].call(name, '', args).then(() => { globalThis.__rounds++; NativeModules.VeltoBenchDone.done(); });
      };
    )JS");
    foundation::RunLoop::main().runUntil([&] { return host.isIdle(); }, 10000ms);
  }
  ~Stage() {
    host.stop();
    runtime.stop();
    engine::testing::reset();
    std::filesystem::remove_all(folder);
  }

  // One awaited round trip through `module`.
  void round(const char* module, const char* name, const char* args) {
    size_t before = done.load();
    host.evaluate(std::string("__round('") + module + "', '" + name + "', '" + args + "')");
    foundation::RunLoop::main().runUntil([&] { return done.load() > before; }, 10000ms);
  }

  static std::atomic<size_t> done;
  std::string folder;
  std::shared_ptr<engine::ZozuvIzirEngine> engine;
  modules::UIRuntime runtime;
  jshost::JSHost host{runtime};
};
std::atomic<size_t> Stage::done{0};

class DoneModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override {
    modules::ModuleDefinition d;
    d.name("VeltoBenchDone");
    d.function("done", [] { ++Stage::done; });
    return d;
  }
};

Stage& stage() {
  static Stage* s = [] {
    return new Stage({
        {"HistoryModule", pages::moduleMaker("history")},
        modules::ModuleClass::of<BareModule>("BareModule"),
        modules::ModuleClass::of<DoneModule>("DoneModule"),
    });
  }();
  return *s;
}

void BM_BareAsyncNativeCall(benchmark::State& state) {
  Stage& s = stage();
  for (auto _ : state) s.round("VeltoBenchBare", "echo", "{}");
}
BENCHMARK(BM_BareAsyncNativeCall)->Unit(benchmark::kMicrosecond);

void BM_PageModuleCallToTheEngine(benchmark::State& state) {
  Stage& s = stage();
  for (auto _ : state) s.round("VeltoHistory", "query", "{\"limit\":1}");
}
BENCHMARK(BM_PageModuleCallToTheEngine)->Unit(benchmark::kMicrosecond);

VELTO_BENCH_PAIR("page module call round trip", "BM_PageModuleCallToTheEngine", "BM_BareAsyncNativeCall");

}  // namespace
