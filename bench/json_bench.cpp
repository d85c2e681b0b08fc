// The strict JSON reader on a 20 MB document (objects, lists, text with escapes, integers and
// doubles) building velto::Value, beside nlohmann-json's own parser building its own document.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "base/json.h"
#include "bench/bench_pairs.h"

namespace {

// Records are appended until the text reaches 20,000,000 bytes, so the document ends slightly over
// that size.
const std::string& document() {
  static const std::string text = [] {
    std::string out = "[";
    for (int i = 0; out.size() < 20'000'000; ++i) {
      if (i) out += ',';
      out += R"({"id":)" + std::to_string(i * 7919) + R"(,"title":"Bookmark \"number\" )" + std::to_string(i) +
             R"( \u00e9t\u00e9 — caf\u00e9","url":"https://example.com/path/)" + std::to_string(i) +
             R"(?q=1&r=2","score":)" + std::to_string(i * 0.25) +
             R"(,"tags":["a","bb","ccc"],"visited":true,"parent":null,"nested":{"depth":[1,[2,[3]]]}})";
    }
    return out + "]";
  }();
  return text;
}

void BM_VeltoParseJSON(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto value = velto::parseJSON(text);
    // A failed parse marks the run as an error, so it cannot pass for a fast result.
    if (!value) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(value);
  }
  // The byte count lets the library report throughput in bytes per second.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

}  // namespace

// MinTime(2.0) adds "/min_time:2.000" to the run names, which is why the pair below uses those
// names.
BENCHMARK(BM_VeltoParseJSON)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond)->MinTime(2.0);

VELTO_BENCH_PAIR("strict JSON reader, 20 MB", "BM_VeltoParseJSON/min_time:2.000", "BM_NlohmannParse/min_time:2.000");
