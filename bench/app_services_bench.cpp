// The two hot paths of the app services beside their bare limits, one pair each:
// - a staged document write (what the UI calls on every change) against a bare insertion of the
//   same text into a map under a mutex;
// - a bounded, checked read of a 64 KiB configuration file against a bare open, read and close.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "bench/bench_pairs.h"
#include "shell/services/config_folder.h"
#include "shell/services/document_store.h"
#include "shell/services/services_host.h"

namespace {

std::string scratch() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/velto-services-bench-XXXXXX";
    std::string made = ::mkdtemp(pattern) ? pattern : "/tmp";
    services::ServicesHost host;
    host.dataDirectory = [made] { return std::optional<std::string>(made); };
    services::ServicesHost::install(host);
    return made;
  }();
  return folder;
}

void BM_StagedDocumentWrite(benchmark::State& state) {
  scratch();
  std::string text(4096, 'x');
  for (auto _ : state) services::DocumentStore::write("session.json", text);
  services::DocumentStore::flush();
}
BENCHMARK(BM_StagedDocumentWrite);

void BM_BareLockedInsert(benchmark::State& state) {
  std::string text(4096, 'x');
  std::mutex lock;
  std::map<std::string, std::string> bare;
  for (auto _ : state) {
    std::lock_guard guard(lock);
    bare["session.json"] = text;
    benchmark::DoNotOptimize(bare);
  }
}
BENCHMARK(BM_BareLockedInsert);

std::string configFile() {
  std::string path = scratch() + "/config.json";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::string text(65536, 'a');
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  return path;
}

void BM_ConfigRead(benchmark::State& state) {
  std::string path = configFile();
  for (auto _ : state) benchmark::DoNotOptimize(services::ConfigFolder::readRegularFile(path, true));
}
BENCHMARK(BM_ConfigRead);

void BM_BareFileRead(benchmark::State& state) {
  std::string path = configFile();
  static char buffer[65536];
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_BareFileRead);

// Removes the scratch data folder when the program ends.
struct ScratchCleanup {
  ~ScratchCleanup() { std::filesystem::remove_all(scratch()); }
} cleanup;

}  // namespace

VELTO_BENCH_PAIR("staged document write, 4 KiB", "BM_StagedDocumentWrite", "BM_BareLockedInsert");
VELTO_BENCH_PAIR("checked configuration read, 64 KiB", "BM_ConfigRead", "BM_BareFileRead");
