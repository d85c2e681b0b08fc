// Download names are made for every download and every saved page. The limit beside it: ICU's
// bare classification of the same scalars (what any safe name must at least do).
#include <benchmark/benchmark.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <string>

#include "bench/bench_pairs.h"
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

VELTO_BENCH_PAIR("safe download name of a 268-byte suggestion", "BM_SafeName", "BM_BareClassification");
