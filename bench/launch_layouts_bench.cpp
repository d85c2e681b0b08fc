// The fingerprints a layout record computes per window (window state text and content digest),
// beside SHA-256 alone over the same sorted compact text (the limit: the hashing it can't avoid),
// as a pair.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_pairs.h"
#include "base/crypto.h"
#include "base/json.h"
#include "host/launch_layouts.h"
#include "host/saved_session.h"

namespace {

// A session of one window with 200 tabs, the size a heavy user's window reaches.
std::shared_ptr<const VeltoSavedSession> bigSession() {
  velto::Value::Array tabs;
  for (int i = 0; i < 200; ++i)
    tabs.push_back(velto::Value::object({{"id", "t" + std::to_string(i)},
                                         {"windowId", "w"},
                                         {"title", "A page title number " + std::to_string(i)},
                                         {"url", "https://example.com/path/" + std::to_string(i)},
                                         {"favicon", "https://example.com/favicon.ico"},
                                         {"pin", i < 5}}));
  velto::Value doc = velto::Value::object({{"version", 11},
                                           {"windows", velto::Value::array({velto::Value::object({{"id", "w"}})})},
                                           {"tabs", velto::Value(std::move(tabs))},
                                           {"settings", velto::Value::object({{"sidebarSide", "left"}})}});
  return std::make_shared<const VeltoSavedSession>(doc.asObject());
}

void Sha256OfTheText(benchmark::State& state) {
  auto session = bigSession();
  velto::Value::Array tabs;
  for (const auto& t : session->tabs()) tabs.push_back(velto::Value(t));
  std::string text = velto::JSONText(velto::Value(std::move(tabs)), {.sortedKeys = true});
  for (auto _ : state) benchmark::DoNotOptimize(velto::crypto::sha256(velto::crypto::view(text)));
}
BENCHMARK(Sha256OfTheText);

void StateAndContentOfAWindow(benchmark::State& state) {
  auto session = bigSession();
  for (auto _ : state) {
    benchmark::DoNotOptimize(velto_early_window::StateOf(*session, "w"));
    benchmark::DoNotOptimize(velto_early_window::ContentOf(*session, "w"));
  }
}
BENCHMARK(StateAndContentOfAWindow);

}  // namespace

VELTO_BENCH_PAIR("layout record fingerprints of a 200-tab window", "StateAndContentOfAWindow", "Sha256OfTheText");
