// A send on the shell event bus (window, menu and app events all take it) against its limit: the
// module's own event emission that the bus ends in. Prints both and the ratio bus / bare.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "platform/modules/module.h"
#include "platform/modules/ui_runtime.h"
#include "shell/module_lifetime.h"
#include "shell/shell_events.h"

namespace {

class Holder : public modules::Module {
 public:
  std::shared_ptr<ModuleLifetime> lifetime = ModuleLifetime::make();
  modules::ModuleDefinition definition() override {
    modules::ModuleDefinition d;
    d.name("VeltoBenchHolder").events({"onWindowEvent"});
    d.onCreate([this] {
      lifetime->begin(*this, nullptr);
      ShellEvents::attach(ShellEvents::Channel::window, shared_from_this(), lifetime);
    });
    return d;
  }
};

void BM_ShellEventsSend(benchmark::State& state) {
  dispatch::adoptMainThread();
  modules::UIRuntime runtime({modules::ModuleClass::of<Holder>("Holder")});
  size_t delivered = 0;
  runtime.setEventSink([&](const std::string&, const std::string&, const velto::Value&) { ++delivered; });
  runtime.start();
  runtime.addListener("VeltoBenchHolder", "onWindowEvent");
  foundation::RunLoop::main().runUntilIdle();
  auto module = runtime.module("VeltoBenchHolder");
  velto::Value::Object payload;
  payload.set("type", velto::Value("moved"));
  payload.set("windowId", velto::Value("w1"));

  // The limit: the same emission without the bus, timed over as many rounds as the benchmark runs.
  constexpr int kBareRounds = 200000;
  velto::Value body(payload);
  auto begun = std::chrono::steady_clock::now();
  for (int i = 0; i < kBareRounds; ++i) module->sendEvent("onWindowEvent", body);
  double bareNs =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begun).count() / kBareRounds;

  auto started = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(ShellEvents::send(ShellEvents::Channel::window, payload));
  double busNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count() /
                 static_cast<double>(state.iterations());
  state.counters["bus_ns"] = busNs;
  state.counters["bare_ns"] = bareNs;
  state.counters["ratio"] = bareNs > 0 ? busNs / bareNs : 0;
  state.SetLabel("delivered " + std::to_string(delivered));
  runtime.stop();
  foundation::RunLoop::main().runUntilIdle();
}
BENCHMARK(BM_ShellEventsSend);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
