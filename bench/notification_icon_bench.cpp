// The notification icon's read on the main queue: a 512 KiB base64 data URL (bounded, percent-
// and base64-decoded, subtype mapped) against the bare limit, the base64 decode of the same text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/encoding.h"
#include "bench/bench_pairs.h"
#include "shell/services/notification_hub.h"

namespace {

const std::string& payload() {
  static const std::string text = [] {
    std::vector<uint8_t> image(512 * 1024);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 131);
    return velto::encoding::base64Encode(image);
  }();
  return text;
}

void BM_IconDataURLRead(benchmark::State& state) {
  std::string url = "data:image/png;base64," + payload();
  for (auto _ : state) benchmark::DoNotOptimize(services::readIconDataURL(url));
}
BENCHMARK(BM_IconDataURLRead);

void BM_BareBase64Decode(benchmark::State& state) {
  const std::string& text = payload();
  for (auto _ : state) benchmark::DoNotOptimize(velto::encoding::base64Decode(text));
}
BENCHMARK(BM_BareBase64Decode);

}  // namespace

VELTO_BENCH_PAIR("notification icon data URL read, 512 KiB", "BM_IconDataURLRead", "BM_BareBase64Decode");
