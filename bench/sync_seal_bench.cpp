// Sealing and opening sync records the way the VeltoSync module does (SyncKeys over the native
// core: scope tag, file id, padding to 1 KiB, AES-256-GCM), beside a bare AES-256-GCM seal and
// open of the same bytes, the limit. Each case reports its time per record; the "vs bare"
// counter is the ratio to the bare loop of the same size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <vector>

#include "base/crypto.h"
#include "sync/sync_keys.h"

namespace {

const std::shared_ptr<sync_app::SyncKeys>& keys() {
  static auto k = [] {
    std::vector<uint8_t> entropy(32, 0x42);
    return sync_app::SyncKeys::make(entropy);
  }();
  return k;
}

std::vector<uint8_t> payload(size_t size) { return std::vector<uint8_t>(size, 'r'); }

// Nanoseconds per iteration of the bare loop, by size and direction, measured once.
double bareNanos(size_t size, bool open) {
  static std::map<std::pair<size_t, bool>, double> cache;
  auto found = cache.find({size, open});
  if (found != cache.end()) return found->second;
  std::vector<uint8_t> key(32, 7), nonce(12, 9), plain = payload(size);
  auto sealed = *velto::crypto::aes256GCMSeal(key, nonce, plain, {});
  const int rounds = 20000;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    if (open) benchmark::DoNotOptimize(velto::crypto::aes256GCMOpen(key, nonce, sealed, {}));
    else benchmark::DoNotOptimize(velto::crypto::aes256GCMSeal(key, nonce, plain, {}));
  }
  double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / rounds;
  cache[{size, open}] = ns;
  return ns;
}

void report(benchmark::State& state, size_t size, bool open, std::chrono::steady_clock::duration spent) {
  double ns = std::chrono::duration<double, std::nano>(spent).count() / double(state.iterations());
  state.counters["vs bare"] = ns / bareNanos(size, open);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void BM_ModuleSeal(benchmark::State& state) {
  size_t size = size_t(state.range(0));
  auto plain = payload(size);
  std::string scope = keys()->scopeTag("bookmarks"), id = sync_app::SyncKeys::newFileId();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(keys()->seal(plain, scope, id));
  report(state, size, false, std::chrono::steady_clock::now() - start);
}

void BM_ModuleOpen(benchmark::State& state) {
  size_t size = size_t(state.range(0));
  std::string scope = keys()->scopeTag("bookmarks"), id = sync_app::SyncKeys::newFileId();
  auto sealed = keys()->seal(payload(size), scope, id);
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(keys()->open(sealed.span(), scope, id));
  report(state, size, true, std::chrono::steady_clock::now() - start);
}

void BM_BareSeal(benchmark::State& state) {
  std::vector<uint8_t> key(32, 7), nonce(12, 9), plain = payload(size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(velto::crypto::aes256GCMSeal(key, nonce, plain, {}));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_BareOpen(benchmark::State& state) {
  std::vector<uint8_t> key(32, 7), nonce(12, 9), plain = payload(size_t(state.range(0)));
  auto sealed = *velto::crypto::aes256GCMSeal(key, nonce, plain, {});
  for (auto _ : state) benchmark::DoNotOptimize(velto::crypto::aes256GCMOpen(key, nonce, sealed, {}));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_ModuleSeal)->Arg(1024)->Arg(16384);
BENCHMARK(BM_ModuleOpen)->Arg(1024)->Arg(16384);
BENCHMARK(BM_BareSeal)->Arg(1024)->Arg(16384);
BENCHMARK(BM_BareOpen)->Arg(1024)->Arg(16384);
BENCHMARK_MAIN();
