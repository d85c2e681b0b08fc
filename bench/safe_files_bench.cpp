// Placing a finished download against its limit: the bare rename the placement ends in. The
// placement adds the checks that keep it from following a link or replacing a file (an open, an
// fstat, the folder re-identified by its descriptor, two renames). Prints both and the ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/safe_files.h"

namespace {

namespace fs = std::filesystem;

void BM_PlaceFile(benchmark::State& state) {
  fs::path root = fs::temp_directory_path() / ("safe-files-bench-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "out");
  root = fs::canonical(root);
  const std::string a = (root / "a.bin").string(), b = (root / "b.bin").string();
  std::ofstream(a) << "data";
  constexpr int kBareRounds = 2000;
  auto begun = std::chrono::steady_clock::now();
  for (int i = 0; i < kBareRounds; ++i) {
    renameat2(AT_FDCWD, (i % 2 ? b : a).c_str(), AT_FDCWD, (i % 2 ? a : b).c_str(), RENAME_NOREPLACE);
  }
  double bareNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begun).count() / kBareRounds;
  if (fs::exists(b)) fs::rename(b, a);

  const std::string placed = (root / "out/a.bin").string();
  auto started = std::chrono::steady_clock::now();
  bool there = false;
  for (auto _ : state) {
    auto answer = velto_files::PlaceFile(velto::Value(there ? placed : a), velto::Value(there ? a : placed));
    benchmark::DoNotOptimize(answer);
    there = !there;
  }
  double placeNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count() /
                   static_cast<double>(state.iterations());
  state.counters["place_ns"] = placeNs;
  state.counters["bare_rename_ns"] = bareNs;
  state.counters["ratio"] = bareNs > 0 ? placeNs / bareNs : 0;
  fs::remove_all(root);
}
BENCHMARK(BM_PlaceFile);

}  // namespace

BENCHMARK_MAIN();
