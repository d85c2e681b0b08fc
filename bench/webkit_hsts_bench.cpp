// Every navigation asks whether its host must be upgraded to a secure connection. The limit
// beside it: a bare lookup of the same key in a map of the same size (what any answer needs).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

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

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  struct Reporter : benchmark::ConsoleReporter {
    double ours = 0, bare = 0;
    void ReportRuns(const std::vector<Run>& runs) override {
      ConsoleReporter::ReportRuns(runs);
      for (const Run& run : runs) {
        if (run.benchmark_name().find("BM_RequiresHTTPS") == 0) ours = run.GetAdjustedRealTime();
        if (run.benchmark_name().find("BM_BareLookup") == 0) bare = run.GetAdjustedRealTime();
      }
    }
  } reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.bare > 0) {
    std::printf("requiresHTTPS: %.0f ns, one bare map lookup: %.0f ns, ratio %.1fx\n", reporter.ours, reporter.bare,
                reporter.ours / reporter.bare);
  }
  benchmark::Shutdown();
  return 0;
}
