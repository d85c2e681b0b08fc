// Placing a finished download against its limit: the bare rename the placement ends in. The
// placement adds the checks that keep it from following a link or replacing a file (an open, an
// fstat, the folder re-identified by its descriptor, two renames). One pair.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_pairs.h"
#include "host/safe_files.h"

namespace {

namespace fs = std::filesystem;

fs::path& root() {
  static fs::path made = [] {
    fs::path r = fs::temp_directory_path() / ("safe-files-bench-" + std::to_string(getpid()));
    fs::remove_all(r);
    fs::create_directories(r / "out");
    r = fs::canonical(r);
    std::ofstream(r / "a.bin") << "data";
    return r;
  }();
  return made;
}

// Removes the scratch folder when the program ends.
struct RootCleanup {
  ~RootCleanup() {
    std::error_code ignored;
    fs::remove_all(root(), ignored);
  }
} cleanup;

void BM_PlaceFile(benchmark::State& state) {
  const std::string a = (root() / "a.bin").string(), placed = (root() / "out/a.bin").string();
  bool there = false;
  for (auto _ : state) {
    auto answer = velto_files::PlaceFile(velto::Value(there ? placed : a), velto::Value(there ? a : placed));
    benchmark::DoNotOptimize(answer);
    there = !there;
  }
  if (there) fs::rename(placed, a);
}
BENCHMARK(BM_PlaceFile);

void BM_BareRename(benchmark::State& state) {
  const std::string a = (root() / "a.bin").string(), b = (root() / "b.bin").string();
  bool there = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        renameat2(AT_FDCWD, (there ? b : a).c_str(), AT_FDCWD, (there ? a : b).c_str(), RENAME_NOREPLACE));
    there = !there;
  }
  if (there) fs::rename(b, a);
}
BENCHMARK(BM_BareRename);

}  // namespace

VELTO_BENCH_PAIR("placing a finished download", "BM_PlaceFile", "BM_BareRename");
