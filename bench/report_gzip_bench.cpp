// The streaming gzip writer of report files beside bare zlib: a 4 MiB log (half text, half noise)
// gzipped from a report draft into another file of it, against the same bytes deflated with
// zlib's gzip wrapper at the same level from memory into a file, with no reader, buffers or path
// checks of ours.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/bench_pairs.h"
#include "shell/reports/report_files.h"
#include "shell/services/services_host.h"

namespace {

constexpr size_t kBytes = 4 << 20;

std::string logText() {
  std::mt19937 random(3);
  std::string out(kBytes, '\0');
  for (size_t i = 0; i < out.size(); ++i) out[i] = (i / 8192) % 2 ? static_cast<char>(random()) : "log line "[i % 9];
  return out;
}

struct Scratch {
  std::string data, draft, source;
  Scratch() {
    char pattern[] = "/tmp/velto-report-bench-XXXXXX";
    data = ::mkdtemp(pattern) ? pattern : "/tmp";
    services::ServicesHost host;
    host.dataDirectory = [folder = data] { return std::optional<std::string>(folder); };
    services::ServicesHost::install(host);
    draft = ReportFiles::draftDirectory();
    source = draft + "/app.log";
    std::ofstream(source, std::ios::binary) << logText();
  }
};

Scratch& scratch() {
  static Scratch* s = new Scratch();
  return *s;
}

void BM_ReportGzipFile(benchmark::State& state) {
  Scratch& s = scratch();
  for (auto _ : state) benchmark::DoNotOptimize(ReportFiles::gzipFile(s.source, s.draft + "/app.log.gz"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_ReportGzipFile)->Unit(benchmark::kMillisecond);

void BM_BareZlibGzip(benchmark::State& state) {
  Scratch& s = scratch();
  std::string input = logText();
  std::string output(compressBound(kBytes) + 64, '\0');
  std::string path = s.draft + "/bare.gz";
  for (auto _ : state) {
    z_stream stream{};
    deflateInit2(&stream, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    stream.next_in = reinterpret_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    deflate(&stream, Z_FINISH);
    size_t produced = output.size() - stream.avail_out;
    deflateEnd(&stream);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    benchmark::DoNotOptimize(::write(fd, output.data(), produced));
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_BareZlibGzip)->Unit(benchmark::kMillisecond);

}  // namespace

VELTO_BENCH_PAIR("report gzip of a 4 MiB log", "BM_ReportGzipFile", "BM_BareZlibGzip");
