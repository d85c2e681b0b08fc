// Download names are made for every download and every saved page. The limit beside it: ICU's
// bare classification of the same scalars (what any safe name must at least do).
#include <benchmark/benchmark.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <string>

#include "webkit/webkit_download_names.h"

namespace {

const std::string& sample() {
  static const std::string name = [] {
    std::string s;
    for (int i = 0; i < 8; ++i) s += "Quarterly report \xE6\x97\xA5\xE6\x9C\xAC v2/final:";
    return s + ".pdf";
  }();
  return name;
}

void BM_SafeName(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(WebKitDownloadNames::safe(sample()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample().size()));
}
BENCHMARK(BM_SafeName);

void BM_BareClassification(benchmark::State& state) {
  const std::string& s = sample();
  for (auto _ : state) {
    int count = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    int32_t length = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < length;) {
      UChar32 c;
      U8_NEXT(bytes, i, length, c);
      count += u_charType(c) == U_CONTROL_CHAR;
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_BareClassification);

}  // namespace

// Prints safe() beside the bare classification as a ratio.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  struct Reporter : benchmark::ConsoleReporter {
    double safe = 0, bare = 0;
    void ReportRuns(const std::vector<Run>& runs) override {
      ConsoleReporter::ReportRuns(runs);
      for (const Run& run : runs) {
        if (run.benchmark_name().find("BM_SafeName") == 0) safe = run.GetAdjustedRealTime();
        if (run.benchmark_name().find("BM_BareClassification") == 0) bare = run.GetAdjustedRealTime();
      }
    }
  } reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.bare > 0) {
    std::printf("safe name: %.0f ns, bare ICU classification: %.0f ns, ratio %.1fx\n", reporter.safe, reporter.bare,
                reporter.safe / reporter.bare);
  }
  benchmark::Shutdown();
  return 0;
}
