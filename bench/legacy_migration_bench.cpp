// The migration from the former name: the check every launch makes once the migration is done
// (one small journal read), beside reading that file bare; and staging a former data folder
// (copy, rewrite, and the check of every file by size and SHA-256) beside copying its files bare.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/files.h"
#include "bench/bench_pairs.h"
#include "sync/migration/legacy_migration.h"

namespace {

namespace fs = std::filesystem;

// Builds one scratch tree under /tmp: a former data folder under legacy/.local/share holding 200
// files of 64 KiB, a small session JSON, and an empty data folder for the new install. The
// destructor removes the whole tree.
struct Scratch {
  fs::path root;
  Scratch() {
    char pattern[] = "/tmp/velto-legacy-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    fs::path old = root / "legacy/.local/share/com.quarrimel.browser";
    for (int i = 0; i < 200; ++i) {
      // File i goes into subfolder i % 10 and is filled with the letter 'a' + i % 26. For example,
      // file 37 lands in 7/37 as 65536 copies of 'l'.
      fs::create_directories(old / "Chromium/Default" / std::to_string(i % 10));
      std::ofstream(old / "Chromium/Default" / std::to_string(i % 10) / std::to_string(i), std::ios::binary)
          << std::string(64 << 10, char('a' + i % 26));
    }
    std::ofstream(old / "session.json") << R"({"tabs":[{"url":"quarrimel://kelo"}]})";
    fs::create_directories(root / "data");
  }
  ~Scratch() { fs::remove_all(root); }
  // Points the migration at root/data as the new data folder and root/legacy as the former home.
  // It dereferences the optional that testInstanceContext returns.
  LegacyMigrator::Context context() const {
    return *LegacyMigration::testInstanceContext((root / "data").string(), (root / "legacy").string(),
                                                 "com.velto.browser", std::nullopt);
  }
};

// Function-local static, so the 200 files are written once per process and shared by all four
// benchmarks.
const Scratch& scratch() {
  static Scratch s;
  return s;
}

// Writes a journal already at phase "done" before timing. Each run() then finds a finished
// migration, and only that launch check is measured.
void BM_LaunchCheckWhenDone(benchmark::State& state) {
  LegacyMigrator::Journal done;
  done.phase = "done";
  done.outcome = "migrated";
  done.defaultBrowser = "no";
  LegacyMigrator migrator(scratch().context());
  migrator.writeJournal(done);
  for (auto _ : state) benchmark::DoNotOptimize(migrator.run());
}

// Reads the journal file with a bound of 1 << 20 = 1 MiB. This is the least a launch check can
// cost.
void BM_BareJournalRead(benchmark::State& state) {
  std::string path = (scratch().root / "data/.legacy-migration.json").string();
  for (auto _ : state) benchmark::DoNotOptimize(velto::files::readBounded(path, 1 << 20));
}

// Each iteration stages the same former folder again. Bytes per iteration are 200 × 65536 =
// 13,107,200, the same figure BM_BareCopy reports, so the throughputs compare directly.
void BM_Stage(benchmark::State& state) {
  LegacyMigrator migrator(scratch().context());
  for (auto _ : state) benchmark::DoNotOptimize(migrator.stage());
  state.SetBytesProcessed(int64_t(state.iterations()) * 200 * (64 << 10));
}

void BM_BareCopy(benchmark::State& state) {
  fs::path from = scratch().root / "legacy/.local/share/com.quarrimel.browser", to = scratch().root / "bare";
  for (auto _ : state) {
    // Removes the copy first, because fs::copy without overwrite_existing refuses files that
    // already exist. The removal is timed along with the copy.
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 200 * (64 << 10));
}

}  // namespace

BENCHMARK(BM_LaunchCheckWhenDone);
BENCHMARK(BM_BareJournalRead);
BENCHMARK(BM_Stage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareCopy)->Unit(benchmark::kMillisecond);

VELTO_BENCH_PAIR("launch check of a finished migration", "BM_LaunchCheckWhenDone", "BM_BareJournalRead");
VELTO_BENCH_PAIR("staging and checking 200 files of 64 KiB", "BM_Stage", "BM_BareCopy");
