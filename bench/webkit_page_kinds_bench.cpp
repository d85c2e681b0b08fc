// A WebKit page's "nowPlaying" message (the richest the page script sends, after every media
// report) checked field by field against its limits, beside copying the same value bare: the
// least the tab does with any message it keeps.
#include <benchmark/benchmark.h>

#include <string>

#include "base/json.h"
#include "bench/bench_pairs.h"
#include "webkit/webkit_page_messages.h"

namespace {

const velto::Value kNowPlaying = *velto::parseJSON(
    R"({"title":"A long song title of an album","artist":"Some artist","album":"Some album",)"
    R"("artwork":"https://a.test/art/cover-512.png","playbackState":"playing","position":81.5,"duration":240,)"
    R"("playbackRate":1,"timestamp":1765000000000,"hasVideo":false,"actions":["play","pause","seekto","nexttrack"],)"
    R"("controllable":true,"loop":false})");

void BM_WebKitPageMessageCheck(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(WebKitPageMessages::check("nowPlaying", kNowPlaying, "k2j4h5", true));
}
BENCHMARK(BM_WebKitPageMessageCheck);

void BM_WebKitPageMessageCopyBare(benchmark::State& state) {
  for (auto _ : state) {
    velto::Value copy = kNowPlaying;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_WebKitPageMessageCopyBare);

VELTO_BENCH_PAIR("one WebKit nowPlaying message checked", "BM_WebKitPageMessageCheck", "BM_WebKitPageMessageCopyBare");

}  // namespace
