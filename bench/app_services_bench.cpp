// The two hot paths of the app services against their bare limits, printed as ratios:
// - a staged document write (what the UI calls on every change) against a bare insertion of the
//   same text into a map under a mutex;
// - a bounded, checked read of a 64 KiB configuration file against a bare open, read and close.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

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

template <typename F>
double nanosPer(int rounds, F f) {
  auto begun = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) f();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begun).count() / rounds;
}

void BM_StagedDocumentWrite(benchmark::State& state) {
  scratch();
  std::string text(4096, 'x');
  std::mutex lock;
  std::map<std::string, std::string> bare;
  double bareNs = nanosPer(200000, [&] {
    std::lock_guard guard(lock);
    bare["session.json"] = text;
  });
  auto started = std::chrono::steady_clock::now();
  for (auto _ : state) services::DocumentStore::write("session.json", text);
  double storeNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count() /
                   static_cast<double>(state.iterations());
  services::DocumentStore::flush();
  state.counters["store_ns"] = storeNs;
  state.counters["bare_ns"] = bareNs;
  state.counters["ratio"] = bareNs > 0 ? storeNs / bareNs : 0;
}
BENCHMARK(BM_StagedDocumentWrite);

void BM_ConfigRead(benchmark::State& state) {
  std::string path = scratch() + "/config.json";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::string text(65536, 'a');
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  char buffer[65536];
  double bareNs = nanosPer(5000, [&] {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
  });
  auto started = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(services::ConfigFolder::readRegularFile(path, true));
  double readNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count() /
                  static_cast<double>(state.iterations());
  state.counters["read_ns"] = readNs;
  state.counters["bare_ns"] = bareNs;
  state.counters["ratio"] = bareNs > 0 ? readNs / bareNs : 0;
}
BENCHMARK(BM_ConfigRead);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(scratch());
  return 0;
}
