// A call through the object runtime (method lookup by selector up the class chain, signature
// check, shared implementation) against the bare limit: calling the same std::function directly.
// Prints each figure beside that limit as a ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "platform/runtime/class.h"
#include "platform/runtime/object.h"

namespace {

constexpr runtime::Selector<long(long)> kStep{"step:"};

runtime::Class& baseClass() {
  static runtime::Class& cls = [] () -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("BenchDispatchBase", &runtime::Object::rootClass());
    c.method(kStep, [](runtime::Object&, long n) { return n + 1; });
    c.classMethod(kStep, [](runtime::Object&, long n) { return n + 2; });
    return c;
  }();
  return cls;
}

// Three levels down, so the lookup walks inherited methods as a view subclass's calls do.
runtime::Class& leafClass() {
  static runtime::Class& cls = runtime::Class::define(
      "BenchDispatchLeaf",
      &runtime::Class::define("BenchDispatchMiddle", &runtime::Class::define("BenchDispatchUpper", &baseClass())));
  return cls;
}

void BareFunction(benchmark::State& state) {
  runtime::Implementation<long(long)> f = [](runtime::Object&, long n) { return n + 1; };
  runtime::Object object(baseClass());
  long n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(n = f(object, n));
}
BENCHMARK(BareFunction);

void OwnMethod(benchmark::State& state) {
  runtime::Object object(baseClass());
  long n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(n = object.send(kStep, n));
}
BENCHMARK(OwnMethod);

void InheritedMethod(benchmark::State& state) {
  runtime::Object object(leafClass());
  long n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(n = object.send(kStep, n));
}
BENCHMARK(InheritedMethod);

void ClassMethod(benchmark::State& state) {
  runtime::Class& cls = leafClass();
  long n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(n = cls.sendClass(kStep, n));
}
BENCHMARK(ClassMethod);

// Keeps each run's time per iteration to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    double bare = times_["BareFunction"];
    if (bare <= 0) return;
    for (const auto& [name, time] : times_) {
      if (name != "BareFunction") std::printf("%-16s %8.2f ns  limit %6.2f ns  ratio %5.1fx\n", name.c_str(), time, bare, time / bare);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
