// Every page engine module call that reaches the engine classifies its reply; a success passes
// through as text, so only its opening bytes should be read. The scan's figure on a large
// success reply is set beside the bare cost of parsing that reply once (what answering would
// cost if every reply were parsed), as a ratio; so is the argument parse of a call beside the
// JSON library's bare parse of the same text.
#include <benchmark/benchmark.h>

#include <string>

#include "base/json.h"
#include "pages/call_args.h"
#include "pages/engine_call.h"

namespace {

std::string largeReply() {
  std::string reply = "{\"entries\":[";
  for (int i = 0; i < 20000; ++i) {
    if (i) reply += ",";
    reply += "{\"url\":\"https://site" + std::to_string(i) + ".test/\",\"title\":\"Page " + std::to_string(i) +
             "\",\"visits\":" + std::to_string(i % 97) + "}";
  }
  return reply + "],\"error\":null}";
}

void BM_ClassifySuccessReply(benchmark::State& state) {
  const std::string reply = largeReply();
  double scan = 0, bare = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(pages::EngineReplyError::message(reply));
    scan += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  }
  for (int i = 0; i < 20; ++i) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(velto::parseJSON(reply));
    bare += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  }
  double perScan = scan / static_cast<double>(state.iterations());
  double perParse = bare / 20;
  state.counters["reply_bytes"] = static_cast<double>(reply.size());
  state.counters["ns_per_classification"] = perScan;
  state.counters["bare_parse_ns"] = perParse;
  state.counters["ratio_to_bare"] = perScan / perParse;
}
BENCHMARK(BM_ClassifySuccessReply);

void BM_CallArgumentParse(benchmark::State& state) {
  const std::string json =
      R"({"url":"https://a.test/path?q=1","types":["history","cache","siteData"],"since":1700000000000,)"
      R"("options":{"remember":true,"kind":"camera"},"count":12})";
  double ours = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    pages::CallArgs args("", json);
    benchmark::DoNotOptimize(args.required<std::string>("url"));
    benchmark::DoNotOptimize(args.optional<int64_t>("count"));
    ours += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  }
  double bare = 0;
  constexpr int kBare = 20000;
  for (int i = 0; i < kBare; ++i) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(velto::parseJSON(json));
    bare += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  }
  double perCall = ours / static_cast<double>(state.iterations());
  state.counters["ns_per_call"] = perCall;
  state.counters["bare_parse_ns"] = bare / kBare;
  state.counters["ratio_to_bare"] = perCall / (bare / kBare);
}
BENCHMARK(BM_CallArgumentParse);

}  // namespace

BENCHMARK_MAIN();
