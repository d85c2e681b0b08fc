// A send on the shell event bus (window, menu and app events all take it) beside its limit: the
// module's own event emission that the bus ends in, with the same payload to the same listener.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/bench_pairs.h"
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

// One running UI with the holder module listened to, shared by both sides and kept for the
// program's life (the benchmarks run it several times, interleaved).
struct Bus {
  modules::UIRuntime runtime{std::vector<modules::ModuleClass>{modules::ModuleClass::of<Holder>("Holder")}};
  std::shared_ptr<modules::Module> module;
  size_t delivered = 0;
  velto::Value::Object payload;

  Bus() {
    dispatch::adoptMainThread();
    runtime.setEventSink([this](const std::string&, const std::string&, const velto::Value&) { ++delivered; });
    runtime.start();
    runtime.addListener("VeltoBenchHolder", "onWindowEvent");
    foundation::RunLoop::main().runUntilIdle();
    module = runtime.module("VeltoBenchHolder");
    payload.set("type", velto::Value("moved"));
    payload.set("windowId", velto::Value("w1"));
  }
};

Bus& bus() {
  static Bus* shared = new Bus;
  return *shared;
}

void BM_ModuleSendEvent(benchmark::State& state) {
  Bus& b = bus();
  velto::Value body(b.payload);
  for (auto _ : state) b.module->sendEvent("onWindowEvent", body);
  foundation::RunLoop::main().runUntilIdle();
}
BENCHMARK(BM_ModuleSendEvent);

void BM_ShellEventsSend(benchmark::State& state) {
  Bus& b = bus();
  size_t before = b.delivered;
  for (auto _ : state) benchmark::DoNotOptimize(ShellEvents::send(ShellEvents::Channel::window, b.payload));
  foundation::RunLoop::main().runUntilIdle();
  if (b.delivered == before) state.SkipWithError("no event reached the UI");
}
BENCHMARK(BM_ShellEventsSend);

}  // namespace

VELTO_BENCH_PAIR("shell event bus send", "BM_ShellEventsSend", "BM_ModuleSendEvent");
