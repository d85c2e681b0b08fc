// Every navigation asks whether its host must be upgraded to a secure connection. The limit
// beside it: a bare lookup of the same key in a map of the same size (what any answer needs).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_pairs.h"
#include "webkit/webkit_certificate_policy.h"

namespace {

constexpr double kNow = 1'800'000'000;

WebKitCertificatePolicy& policy() {
  static WebKitCertificatePolicy p = [] {
    WebKitCertificatePolicy made;
    for (int i = 0; i < 5000; ++i) {
      made.transportSecurity["host" + std::to_string(i) + ".example.test"] = {kNow + 1000, i % 2 == 0, kNow};
    }
    return made;
  }();
  return p;
}

void BM_RequiresHTTPS(benchmark::State& state) {
  WebKitCertificatePolicy& p = policy();
  for (auto _ : state) benchmark::DoNotOptimize(p.requiresHTTPS("a.b.host4242.example.test", kNow));
}
BENCHMARK(BM_RequiresHTTPS);

void BM_BareLookup(benchmark::State& state) {
  WebKitCertificatePolicy& p = policy();
  std::string key = "a.b.host4242.example.test";
  for (auto _ : state) benchmark::DoNotOptimize(p.transportSecurity.find(key));
}
BENCHMARK(BM_BareLookup);

}  // namespace

VELTO_BENCH_PAIR("HSTS answer for a host among 5,000", "BM_RequiresHTTPS", "BM_BareLookup");
