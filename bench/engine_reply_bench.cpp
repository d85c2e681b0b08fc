// Every page engine module call that reaches the engine classifies its reply; a success passes
// through as text, so only its opening bytes should be read. The scan of a large success reply
// stands beside parsing that reply once (what answering would cost if every reply were parsed);
// reading a call's arguments stands beside the bare JSON parse of the same text.
#include <benchmark/benchmark.h>

#include <string>

#include "base/json.h"
#include "bench/bench_pairs.h"
#include "pages/call_args.h"
#include "pages/engine_call.h"

namespace {

const std::string& largeReply() {
  static const std::string reply = [] {
    std::string out = "{\"entries\":[";
    for (int i = 0; i < 20000; ++i) {
      if (i) out += ",";
      out += "{\"url\":\"https://site" + std::to_string(i) + ".test/\",\"title\":\"Page " + std::to_string(i) +
             "\",\"visits\":" + std::to_string(i % 97) + "}";
    }
    return out + "],\"error\":null}";
  }();
  return reply;
}

constexpr const char* kCallArguments =
    R"({"url":"https://a.test/path?q=1","types":["history","cache","siteData"],"since":1700000000000,)"
    R"("options":{"remember":true,"kind":"camera"},"count":12})";

void BM_ClassifySuccessReply(benchmark::State& state) {
  const std::string& reply = largeReply();
  for (auto _ : state) {
    auto message = pages::EngineReplyError::message(reply);
    if (message) state.SkipWithError("a success was taken for a failure");
    benchmark::DoNotOptimize(message);
  }
  state.counters["reply_bytes"] = static_cast<double>(reply.size());
}
BENCHMARK(BM_ClassifySuccessReply);

void BM_ParseSuccessReply(benchmark::State& state) {
  const std::string& reply = largeReply();
  for (auto _ : state) benchmark::DoNotOptimize(velto::parseJSON(reply));
}
BENCHMARK(BM_ParseSuccessReply)->Unit(benchmark::kMillisecond);

void BM_CallArgumentParse(benchmark::State& state) {
  const std::string json = kCallArguments;
  for (auto _ : state) {
    pages::CallArgs args("", json);
    benchmark::DoNotOptimize(args.required<std::string>("url"));
    benchmark::DoNotOptimize(args.optional<int64_t>("count"));
  }
}
BENCHMARK(BM_CallArgumentParse);

void BM_BareArgumentParse(benchmark::State& state) {
  const std::string json = kCallArguments;
  for (auto _ : state) benchmark::DoNotOptimize(velto::parseJSON(json));
}
BENCHMARK(BM_BareArgumentParse);

}  // namespace

VELTO_BENCH_PAIR("engine reply classification, 1.3 MB success", "BM_ClassifySuccessReply", "BM_ParseSuccessReply");
VELTO_BENCH_PAIR("page module call arguments read", "BM_CallArgumentParse", "BM_BareArgumentParse");
