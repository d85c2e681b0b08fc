// One page-script message read and checked (kind table, frame rule, JSON body, each field typed
// and cut) against its limit: the same JSON text parsed bare into a value, the least any reader
// of the message costs. A notification is the richest common message.
#include <benchmark/benchmark.h>

#include <string>

#include "base/json.h"
#include "bench/bench_pairs.h"
#include "host/page_view/page_message_reader.h"

namespace {

const std::string kNotification =
    R"({"id":"n-42","title":"A new message from a colleague","body":"Lunch at noon? The usual place.",)"
    R"("icon":"https://a.test/icons/chat.png","tag":"chat","silent":0,"requireInteraction":1})";

void BM_PageMessageRead(benchmark::State& state) {
  std::optional<std::string> json = kNotification, frame = std::string("frame-7"), origin = std::string("https://a.test");
  for (auto _ : state) benchmark::DoNotOptimize(ReadPageMessage("notification", json, frame, false, origin));
}
BENCHMARK(BM_PageMessageRead);

void BM_PageMessageParseBare(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(velto::parseJSON(kNotification));
}
BENCHMARK(BM_PageMessageParseBare);

VELTO_BENCH_PAIR("one notification message read", "BM_PageMessageRead", "BM_PageMessageParseBare");

}  // namespace
