// A call through the object runtime (the class's call cache keyed by the selector's address and
// signature, then the cached implementation) against the bare limit: calling the same
// std::function directly.
#include <benchmark/benchmark.h>

#include "bench/bench_pairs.h"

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

}  // namespace

VELTO_BENCH_PAIR("runtime call of a class's own method", "OwnMethod", "BareFunction");
VELTO_BENCH_PAIR("runtime call of a method inherited three levels up", "InheritedMethod", "BareFunction");
VELTO_BENCH_PAIR("runtime call of a class method", "ClassMethod", "BareFunction");
