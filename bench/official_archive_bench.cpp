// Unpacking a 100 MiB official archive beside its bare limits, two pairs:
// - the guarded gunzip (caps checked every 4096 bytes, checkpoints kept) and unpacking through
//   folder descriptors against zlib inflating the same member into a file, then writing the same
//   files with plain open and write;
// - the guarded tar walk (headers checked, names split, folded and compared) against a bare walk
//   that reads each header's size and skips the data.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "bench/bench_pairs.h"
#include "plugins/official/archive_testing.h"
#include "plugins/official/official_archive.h"

namespace {

namespace A = plugins::OfficialArchive;
namespace fs = std::filesystem;

// 100 files of 1 MiB of text-like bytes (so it compresses the way code does, not to nothing).
struct Fixture {
  // tar is the uncompressed archive, gz is its gzip at level 6, and scratch is the folder where
  // unpacked files are written.
  std::string tar, gz;
  std::string scratch;
  Fixture() {
    // A fixed seed keeps the archive bytes, and therefore its compressed size, the same on every
    // run.
    std::mt19937 rng(1);
    // The picks below use sizeof words - 1, so the terminating NUL is never chosen; only these
    // characters and the newline appear.
    const char words[] = "function return const let value name plugin folder the and of { } ( ) ; \n";
    // The archive is foo/plugin.json followed by 100 files of exactly 1048576 bytes. File f goes
    // under foo/lib/d(f % 10); for example, f = 23 becomes foo/lib/d3/f23.js.
    tar = plugins::testing::tarEntry("foo/plugin.json", "{}");
    for (int f = 0; f < 100; f++) {
      std::string data;
      data.reserve(1048576);
      while (data.size() < 1048576) data.push_back(words[rng() % (sizeof words - 1)]);
      tar += plugins::testing::tarEntry("foo/lib/d" + std::to_string(f % 10) + "/f" + std::to_string(f) + ".js", data);
    }
    tar += plugins::testing::tarEnd();
    gz = plugins::testing::gzip(tar, 6);
    char pattern[] = "/tmp/velto-archive-bench-XXXXXX";
    // mkdtemp rewrites pattern in place, so on success pattern holds the created folder's name.
    scratch = ::mkdtemp(pattern) ? pattern : "/tmp";
  }
  ~Fixture() { fs::remove_all(scratch); }
};

// Function-local static: building and compressing the 100 MiB happens on the first call, which
// each benchmark makes before its timed loop.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Copies the bytes into an anonymous memory file, so reads never touch the disk. The loop handles
// partial writes. The descriptor is returned with its offset at the end of the data.
int memoryFile(const std::string& bytes) {
  int fd = ::memfd_create("bench", MFD_CLOEXEC);
  size_t done = 0;
  while (done < bytes.size()) done += static_cast<size_t>(::write(fd, bytes.data() + done, bytes.size() - done));
  return fd;
}

// Empties scratch/out and recreates it, so every unpack writes into an empty folder.
std::string freshFolder() {
  std::string out = fixture().scratch + "/out";
  fs::remove_all(out);
  fs::create_directories(out);
  return out;
}

// Folder setup, descriptor opening and closing all run with timing paused, so only gunzip and
// extract are measured. The same inflation record passes from gunzip into extract. A returned
// string means failure: extract runs only when gunzip returned none, and any message ends the
// benchmark with that text.
void BM_OfficialUnpack(benchmark::State& state) {
  int archive = memoryFile(fixture().gz);
  for (auto _ : state) {
    state.PauseTiming();
    std::string out = freshFolder();
    int into = ::open(out.c_str(), O_RDONLY | O_DIRECTORY);
    int tar = ::memfd_create("tar", MFD_CLOEXEC);
    state.ResumeTiming();
    A::Inflation inflation;
    auto r = A::gunzip(archive, tar, A::Limits::standard, inflation);
    if (!r) r = A::extract(tar, "foo", into, A::Limits::standard, inflation);
    if (r) state.SkipWithError(r->c_str());
    state.PauseTiming();
    ::close(tar);
    ::close(into);
    state.ResumeTiming();
  }
  ::close(archive);
}
BENCHMARK(BM_OfficialUnpack)->Unit(benchmark::kMillisecond);

void BM_BareInflateAndWrite(benchmark::State& state) {
  const std::string& gz = fixture().gz;
  std::vector<unsigned char> buffer(1048576);
  for (auto _ : state) {
    state.PauseTiming();
    std::string out = freshFolder();
    int tar = ::memfd_create("tar", MFD_CLOEXEC);
    state.ResumeTiming();
    z_stream z{};
    // A windowBits of 31 (15 + 16) makes zlib expect a gzip header and trailer.
    inflateInit2(&z, 31);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    z.avail_in = static_cast<uInt>(gz.size());
    int ret;
    // Inflates in 1 MiB chunks and appends each chunk to the memory file. The loop stops on any
    // result other than Z_OK, such as Z_STREAM_END at the end of the member.
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      ret = inflate(&z, Z_NO_FLUSH);
      (void)!::write(tar, buffer.data(), buffer.size() - z.avail_out);
    } while (ret == Z_OK);
    inflateEnd(&z);
    // The same files written bare from the inflated stream.
    const std::string& t = fixture().tar;
    size_t at = 0;
    // The folders are made up front because the loop below only opens files: out/lib and
    // out/lib/d0 through d9.
    fs::create_directories(out + "/lib");
    for (int d = 0; d < 10; d++) fs::create_directories(out + "/lib/d" + std::to_string(d));
    // Stops at a header whose first byte is NUL (the end blocks) or when fewer than 512 bytes
    // remain.
    while (at + 512 <= t.size() && t[at] != '\0') {
      // Reads the ustar size field, which is octal at offset 124 of the header.
      size_t size = std::strtoull(t.data() + at + 124, nullptr, 8);
      std::string name(t.data() + at + 4);  // past "foo/"
      int fd = ::open((out + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      (void)!::write(fd, t.data() + at + 512, size);
      ::close(fd);
      // Skips the header plus the data rounded up to 512 bytes. For example, the 2-byte
      // plugin.json advances 1024 bytes and a 1048576-byte file advances 1049088.
      at += 512 + (size + 511) / 512 * 512;
    }
    state.PauseTiming();
    ::close(tar);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BareInflateAndWrite)->Unit(benchmark::kMillisecond);

// Walks the uncompressed tar without a gunzip first. The inflation record is given one entry
// pairing the tar's size with the gz size.
void BM_OfficialWalk(benchmark::State& state) {
  int tar = memoryFile(fixture().tar);
  A::Inflation inflation;
  inflation.unpacked.push_back(static_cast<int64_t>(fixture().tar.size()));
  inflation.consumed.push_back(static_cast<int64_t>(fixture().gz.size()));
  A::Callbacks cb;
  // Every callback returns no refusal. The bytes callback touches the data pointer so the reads
  // are kept, which leaves the walk's own checks as the measured work.
  cb.folder = [](const std::string&) -> A::Refusal { return std::nullopt; };
  cb.file = [](const std::string&, int64_t) -> A::Refusal { return std::nullopt; };
  cb.bytes = [](const std::string&, std::string_view d) -> A::Refusal {
    benchmark::DoNotOptimize(d.data());
    return std::nullopt;
  };
  cb.done = [](const std::string&, bool) -> A::Refusal { return std::nullopt; };
  for (auto _ : state)
    if (auto r = A::walk(tar, "foo", A::Limits::standard, inflation, cb)) state.SkipWithError(r->c_str());
  ::close(tar);
}
BENCHMARK(BM_OfficialWalk)->Unit(benchmark::kMillisecond);

void BM_BareTarWalk(benchmark::State& state) {
  int tar = memoryFile(fixture().tar);
  std::vector<char> piece(1048576);
  char block[512];
  for (auto _ : state) {
    ::lseek(tar, 0, SEEK_SET);
    while (::read(tar, block, 512) == 512 && block[0] != '\0') {
      // Rounds the size up to a multiple of 512. The data is then read and thrown away in pieces
      // of up to 1 MiB; a read of zero or less stops early.
      size_t left = (std::strtoull(block + 124, nullptr, 8) + 511) / 512 * 512;
      while (left > 0) {
        ssize_t n = ::read(tar, piece.data(), std::min(left, piece.size()));
        if (n <= 0) break;
        left -= static_cast<size_t>(n);
      }
    }
  }
  ::close(tar);
}
BENCHMARK(BM_BareTarWalk)->Unit(benchmark::kMillisecond);

}  // namespace

// Each pair prints the guarded figure beside its bare limit.
VELTO_BENCH_PAIR("official archive unpack, 100 MiB", "BM_OfficialUnpack", "BM_BareInflateAndWrite");
VELTO_BENCH_PAIR("official tar walk, 100 MiB", "BM_OfficialWalk", "BM_BareTarWalk");
