// The veil bookkeeping every navigation report of a page view runs: the URL emitted to the UI
// recorded in the tab's history (here on a tab whose current document already holds 256 URLs, so
// every new one archives the oldest), and the bar's report checked against the page while the tab
// is veiled. Beside it, the bare work it can't avoid: the same URLs put into and looked up in a
// plain hash set.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "bench/bench_pairs.h"
#include "host/early_window.h"
#include "host/early_window_veils.h"
#include "platform/engine/tab.h"
#include "platform/foundation/dispatch.h"

namespace {

std::vector<std::string> urls() {
  std::vector<std::string> all;
  for (int i = 0; i < 1024; ++i) all.push_back("https://example.com/articles/" + std::to_string(i) + "?ref=feed");
  return all;
}

void VeilBookkeepingPerReport(benchmark::State& state) {
  dispatch::adoptMainThread();
  auto all = urls();
  auto tab = engine::ZozuvIzirTab::make(nullptr, "https://example.com/");
  VeltoEarlyWindow::pageCommitted(tab, std::nullopt);
  for (size_t i = 0; i < velto_early_window::kEmitHistoryLimit; ++i) VeltoEarlyWindow::pageEmitted(tab, all[i]);
  // Veiled: the bar shows another site, so every report is checked in full.
  velto_early_window::CarryShield(tab, nullptr, "https://other.example/");
  size_t i = 0;
  for (auto _ : state) {
    const std::string& url = all[i++ % all.size()];
    VeltoEarlyWindow::pageEmitted(tab, url);
    VeltoEarlyWindow::pageShownURL(tab, std::optional<std::string>("https://other.example/"));
  }
  benchmark::DoNotOptimize(velto_early_window::VeilOf(tab));
}
BENCHMARK(VeilBookkeepingPerReport);

void HashSetInsertAndLookup(benchmark::State& state) {
  auto all = urls();
  std::unordered_set<std::string> seen;
  size_t i = 0;
  for (auto _ : state) {
    const std::string& url = all[i++ % all.size()];
    seen.insert(url);
    benchmark::DoNotOptimize(seen.count("https://other.example/"));
  }
}
BENCHMARK(HashSetInsertAndLookup);

}  // namespace

VELTO_BENCH_PAIR("page veil bookkeeping of one navigation report", "VeilBookkeepingPerReport",
                 "HashSetInsertAndLookup");
