// What a tab's history read and a history clear cost the main thread while the history queue is
// busy writing: the read and the clear go to the queue, the main thread only hands them over and
// later takes the answer. The limit beside each is the least the file work itself needs done
// bare on one thread: reading the record (and its markers) from disk, writing the clear's marker.
// Two pairs; the backlog is 16 pending saves of 256 KiB records queued before every measured call.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "bench/bench_pairs.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_tab_history.h"

namespace {

namespace fs = std::filesystem;

const std::string kURL = "https://a.test/page";

fs::path& root() {
  static fs::path made = [] {
    fs::path r = fs::temp_directory_path() / ("tab-history-bench-" + std::to_string(getpid()));
    fs::remove_all(r);
    fs::create_directories(r);
    dispatch::adoptMainThread();
    WebKitTabHistory::testingDataFolder() = r.string();
    return r;
  }();
  return made;
}

struct RootCleanup {
  ~RootCleanup() {
    std::error_code ignored;
    fs::remove_all(root(), ignored);
  }
} cleanup;

// Tabs whose pages are discarded: saving them writes their 256 KiB states on the queue.
std::vector<std::shared_ptr<WebKitTab>>& backlogTabs() {
  static std::vector<std::shared_ptr<WebKitTab>> tabs = [] {
    std::vector<std::shared_ptr<WebKitTab>> made;
    for (int i = 0; i < 16; ++i) {
      auto tab = std::make_shared<WebKitTab>();
      tab->setProfile("Bench");
      tab->setTransferKey("backlog-" + std::to_string(i));
      tab->life.discarded = WebKitDiscardedPage{std::string(256 << 10, 'x'), kURL, 0};
      made.push_back(tab);
    }
    return made;
  }();
  return tabs;
}

void queueBacklog() {
  for (auto& tab : backlogTabs()) {
    tab->life.discarded->generation = WebKitTabHistory::gate().generation("Bench");  // past the last clear
    WebKitTabHistory::saveNow(*tab);
  }
}

fs::path recordPath() {
  root();
  fs::path file = *WebKitTabHistory::file("Bench", "read-key");
  fs::create_directories(file.parent_path());
  std::ofstream(file) << WebKitTabHistory::record(kURL, std::string(64 * 1024, 's'), std::nullopt);
  return file;
}

void BM_TakeOnTheMainThread(benchmark::State& state) {
  recordPath();
  for (auto _ : state) {
    state.PauseTiming();
    queueBacklog();
    state.ResumeTiming();
    WebKitTabHistory::take("Bench", "read-key", kURL, [](std::optional<WebKitTabHistory::Saved> saved) {
      benchmark::DoNotOptimize(saved);
    });
    state.PauseTiming();
    WebKitTabHistory::drain();
    foundation::RunLoop::main().runUntilIdle();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TakeOnTheMainThread)->Iterations(10);

void BM_BareRecordRead(benchmark::State& state) {
  fs::path file = recordPath();
  for (auto _ : state) {
    auto bytes = velto::files::readBounded(file.string(), WebKitTabHistory::kLimit, false);
    benchmark::DoNotOptimize(WebKitTabHistory::read(bytes.contents, std::nullopt, false));
  }
}
BENCHMARK(BM_BareRecordRead)->Iterations(10);

void BM_ClearOnTheMainThread(benchmark::State& state) {
  root();
  for (auto _ : state) {
    state.PauseTiming();
    queueBacklog();
    state.ResumeTiming();
    WebKitTabHistory::clear("Bench");
    state.PauseTiming();
    WebKitTabHistory::drain();
    foundation::RunLoop::main().runUntilIdle();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ClearOnTheMainThread)->Iterations(10);

void BM_BareMarkerWrite(benchmark::State& state) {
  fs::path marker = root() / "marker";
  for (auto _ : state) benchmark::DoNotOptimize(velto::files::atomicReplace(marker.string(), "6A4F0C1E-2B7D-4E59-9C3A-5D8F1B2E7A40"));
}
BENCHMARK(BM_BareMarkerWrite)->Iterations(10);

}  // namespace

VELTO_BENCH_PAIR("tab history read, main thread, behind 16 queued saves", "BM_TakeOnTheMainThread/iterations:10",
                 "BM_BareRecordRead/iterations:10");
VELTO_BENCH_PAIR("history clear, main thread, behind 16 queued saves", "BM_ClearOnTheMainThread/iterations:10",
                 "BM_BareMarkerWrite/iterations:10");
