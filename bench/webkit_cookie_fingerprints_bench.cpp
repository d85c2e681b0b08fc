// Every settled cookie change of a watched profile fingerprints all of the store's cookies (off
// the main thread). The limit beside it: sorting the same cookies the same way and hashing the
// same parts with the standard library's string hash into one map.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "bench/bench_pairs.h"
#include "webkit/webkit_site_data.h"

namespace {

std::vector<webkit::NSHTTPCookie> cookies() {
  std::vector<webkit::NSHTTPCookie> all;
  for (int i = 0; i < 4000; ++i) {
    webkit::NSHTTPCookie c;
    c.name = "cookie" + std::to_string(i % 37);
    c.value = std::string(32, static_cast<char>('a' + i % 26));
    c.domain = (i % 3 ? "." : "") + std::string("site") + std::to_string(i % 400) + ".test";
    c.path = i % 5 ? "/" : "/deep/path";
    if (i % 2) c.expiresDate = 1.9e9 + i;
    all.push_back(c);
  }
  return all;
}

void BM_Fingerprints(benchmark::State& state) {
  auto all = cookies();
  for (auto _ : state) benchmark::DoNotOptimize(WebKitSiteData::fingerprints(all));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * all.size()));
}
BENCHMARK(BM_Fingerprints);

void BM_BareSortAndHash(benchmark::State& state) {
  auto all = cookies();
  std::hash<std::string> hash;
  for (auto _ : state) {
    auto sorted = all;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
      return std::tie(a.domain, a.name, a.path) < std::tie(b.domain, b.name, b.path);
    });
    std::map<std::string, size_t> out;
    for (const auto& c : sorted) {
      size_t& h = out[c.domain];
      h = h * 31 + hash(c.name) + hash(c.path) + hash(c.value) + static_cast<size_t>(c.expiresDate.value_or(-1) / 60);
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * all.size()));
}
BENCHMARK(BM_BareSortAndHash);

}  // namespace

VELTO_BENCH_PAIR("fingerprints of 4,000 cookies over 400 domains", "BM_Fingerprints", "BM_BareSortAndHash");
