// Translating a page of 200 short passages from English to Spanish: block translation (packed
// requests, markers, splitting back, shared work) with nothing remembered, beside the bare
// Apertium pipeline held open and sent the same 200 texts one request each.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_pairs.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "platform/translation/apertium_stream.h"
#include "platform/translation/translation_session.h"
#include "shell/translation/translation_sessions.h"

namespace {

std::vector<translation::Passage> page() {
  static const char* kSentences[] = {"The dog is big.", "I have a red car.", "The weather is nice today.",
                                     "We will go to the park.", "The house is near the river.",
                                     "My sister reads a book.", "The children play in the garden.",
                                     "This road goes to the city."};
  std::vector<translation::Passage> passages;
  for (int i = 0; i < 200; ++i) passages.push_back({std::string(kSentences[i % 8]) + " " + std::to_string(i)});
  return passages;
}

void BM_TranslateBlocks(benchmark::State& state) {
  dispatch::adoptMainThread();
  translation::TranslationSessions::open("bench");
  auto passages = page();
  for (auto _ : state) {
    // Forgetting before each iteration means nothing from the previous iteration is remembered, so
    // every pass translates all 200 passages.
    translation::TranslationSessions::testing::forgetPassages();
    bool done = false;
    size_t translated = 0;
    translation::TranslationSessions::translateBlocks(
        "en", "es", "bench", passages, [&](std::vector<std::optional<translation::Passage>> answers) {
          for (const auto& a : answers) translated += a.has_value();
          done = true;
        });
    // Runs the main loop until the callback sets done or 120 seconds pass; translated counts only
    // the answers that have a value.
    foundation::RunLoop::main().runUntil([&] { return done; }, std::chrono::seconds(120));
    if (translated != passages.size()) state.SkipWithError("a passage came back untranslated");
  }
}

void BM_BarePipeline(benchmark::State& state) {
  // One session is held open across all iterations.
  auto session = translation_service::TranslationSession::make("en", "es");
  auto passages = page();
  std::vector<std::string> streams;
  // Each stream is built once before the loop from the passage's first element, so the timed loop
  // only sends one request per passage.
  for (const auto& p : passages) streams.push_back(translation_service::toStream({{p[0], {}}}));
  for (auto _ : state) {
    for (const std::string& stream : streams) {
      auto answer = session->translateStream(stream);
      if (!answer.value) state.SkipWithError("the pipeline failed");
      benchmark::DoNotOptimize(answer);
    }
  }
}

}  // namespace

// Each side runs exactly 5 iterations, reported in milliseconds; the library adds the
// /iterations:5 suffix the pair names use.
BENCHMARK(BM_TranslateBlocks)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BarePipeline)->Unit(benchmark::kMillisecond)->Iterations(5);
VELTO_BENCH_PAIR("translating 200 passages en>es", "BM_TranslateBlocks/iterations:5", "BM_BarePipeline/iterations:5");
