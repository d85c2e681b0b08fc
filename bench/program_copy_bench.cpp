// Copying a plug-in's folder of 100 MiB (100 files of 1 MiB in ten folders) into the program
// store: the store's copy (names sorted and checked, each file's identity compared once open,
// a clone where the file system shares extents, else the kernel's copy, modes masked) beside
// the bare limit, the same files made with open and copied with copy_file_range.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/bench_pairs.h"
#include "plugins/programs/program_store.h"

namespace {

namespace fs = std::filesystem;

struct Fixture {
  std::string scratch, source;
  Fixture() {
    char pattern[] = "/tmp/velto-program-copy-bench-XXXXXX";
    scratch = ::mkdtemp(pattern) ? pattern : "/tmp";
    source = scratch + "/plugin";
    std::mt19937 rng(1);
    std::string data(1048576, '\0');
    for (int f = 0; f < 100; f++) {
      for (auto& c : data) c = static_cast<char>('a' + rng() % 26);
      std::string folder = source + "/lib/d" + std::to_string(f % 10);
      fs::create_directories(folder);
      std::ofstream(folder + "/f" + std::to_string(f) + ".js", std::ios::binary) << data;
    }
  }
  ~Fixture() { fs::remove_all(scratch); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

std::string freshFolder() {
  std::string out = fixture().scratch + "/out";
  fs::remove_all(out);
  fs::create_directories(out);
  return out;
}

void BM_ProgramCopy(benchmark::State& state) {
  int from = ::open(fixture().source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (auto _ : state) {
    state.PauseTiming();
    std::string out = freshFolder();
    int to = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    state.ResumeTiming();
    if (auto refused = plugins::PluginPrograms::copyTree(from, to)) state.SkipWithError(refused->c_str());
    state.PauseTiming();
    ::close(to);
    state.ResumeTiming();
  }
  ::close(from);
}
BENCHMARK(BM_ProgramCopy)->Unit(benchmark::kMillisecond);

void BM_BareCopyFileRange(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string out = freshFolder();
    state.ResumeTiming();
    for (int d = 0; d < 10; d++) fs::create_directories(out + "/lib/d" + std::to_string(d));
    for (int f = 0; f < 100; f++) {
      std::string rel = "/lib/d" + std::to_string(f % 10) + "/f" + std::to_string(f) + ".js";
      int in = ::open((fixture().source + rel).c_str(), O_RDONLY | O_CLOEXEC);
      int outFd = ::open((out + rel).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      while (::copy_file_range(in, nullptr, outFd, nullptr, 1 << 30, 0) > 0) {
      }
      ::close(in);
      ::close(outFd);
    }
  }
}
BENCHMARK(BM_BareCopyFileRange)->Unit(benchmark::kMillisecond);

}  // namespace

VELTO_BENCH_PAIR("program copy, 100 MiB", "BM_ProgramCopy", "BM_BareCopyFileRange");
