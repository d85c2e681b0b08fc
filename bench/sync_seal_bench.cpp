// Sealing and opening sync records the way the VeltoSync module does (SyncKeys over the native
// core: scope tag, file id, padding to 1 KiB, a fresh nonce, AES-256-GCM), beside a bare
// AES-256-GCM seal and open of the same bytes under a fixed key and nonce, the limit.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "base/crypto.h"
#include "bench/bench_pairs.h"
#include "sync/sync_keys.h"

namespace {

// Built on the first call from 32 fixed entropy bytes and shared by both module benchmarks.
const std::shared_ptr<sync_app::SyncKeys>& keys() {
  static auto k = [] {
    std::vector<uint8_t> entropy(32, 0x42);
    return sync_app::SyncKeys::make(entropy);
  }();
  return k;
}

std::vector<uint8_t> payload(size_t size) { return std::vector<uint8_t>(size, 'r'); }

// The scope tag and file id are made once before the loop, so only the seal itself is timed.
void BM_ModuleSeal(benchmark::State& state) {
  size_t size = size_t(state.range(0));
  auto plain = payload(size);
  std::string scope = keys()->scopeTag("bookmarks"), id = sync_app::SyncKeys::newFileId();
  for (auto _ : state) benchmark::DoNotOptimize(keys()->seal(plain, scope, id));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void BM_ModuleOpen(benchmark::State& state) {
  size_t size = size_t(state.range(0));
  std::string scope = keys()->scopeTag("bookmarks"), id = sync_app::SyncKeys::newFileId();
  // One record is sealed up front, and each iteration opens the same bytes; an empty result is
  // counted as a failed open.
  auto sealed = keys()->seal(payload(size), scope, id);
  for (auto _ : state) {
    auto opened = keys()->open(sealed.span(), scope, id);
    if (opened.empty()) state.SkipWithError("the record did not open");
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void BM_BareSeal(benchmark::State& state) {
  // The bare side uses a fixed key and nonce, no associated data and no padding or framing, so it
  // times AES-256-GCM alone on the payload bytes.
  std::vector<uint8_t> key(32, 7), nonce(12, 9), plain = payload(size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(velto::crypto::aes256GCMSeal(key, nonce, plain, {}));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_BareOpen(benchmark::State& state) {
  std::vector<uint8_t> key(32, 7), nonce(12, 9), plain = payload(size_t(state.range(0)));
  // Sealed once before the loop; each iteration opens the same ciphertext.
  auto sealed = *velto::crypto::aes256GCMSeal(key, nonce, plain, {});
  for (auto _ : state) benchmark::DoNotOptimize(velto::crypto::aes256GCMOpen(key, nonce, sealed, {}));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

}  // namespace

// Each runs at 1 KiB and 16 KiB; the /1024 and /16384 suffixes in the pair names come from these
// arguments.
BENCHMARK(BM_ModuleSeal)->Arg(1024)->Arg(16384);
BENCHMARK(BM_ModuleOpen)->Arg(1024)->Arg(16384);
BENCHMARK(BM_BareSeal)->Arg(1024)->Arg(16384);
BENCHMARK(BM_BareOpen)->Arg(1024)->Arg(16384);

VELTO_BENCH_PAIR("SyncKeys seal 1 KiB record", "BM_ModuleSeal/1024", "BM_BareSeal/1024");
VELTO_BENCH_PAIR("SyncKeys seal 16 KiB record", "BM_ModuleSeal/16384", "BM_BareSeal/16384");
VELTO_BENCH_PAIR("SyncKeys open 1 KiB record", "BM_ModuleOpen/1024", "BM_BareOpen/1024");
VELTO_BENCH_PAIR("SyncKeys open 16 KiB record", "BM_ModuleOpen/16384", "BM_BareOpen/16384");
