// The official archive reader on bytes from the network: the input is read both as a gzip
// archive and as a bare tar stream. Whatever it reports stays below the top folder, names each
// folder before what it holds, and an accepted archive has its plugin.json.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz/fuzz_check.h"
#include "plugins/official/official_archive.h"
#include "plugins/store/plugin_files.h"

namespace A = plugins::OfficialArchive;

namespace {

int memoryFile(const uint8_t* data, size_t size) {
  int fd = ::memfd_create("fuzz", MFD_CLOEXEC);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return fd;
}

void walkChecked(int tar, const A::Limits& limits, const A::Inflation& inflation) {
  std::set<std::string> folders{""}, files;
  A::Callbacks cb;
  auto parentKnown = [&](const std::string& path) {
    size_t slash = path.rfind('/');
    return folders.count(slash == std::string::npos ? "" : path.substr(0, slash)) != 0;
  };
  cb.folder = [&](const std::string& path) -> A::Refusal {
    FUZZ_CHECK(plugins::PluginFiles::pathParts(path).has_value());
    FUZZ_CHECK(parentKnown(path));
    folders.insert(path);
    return std::nullopt;
  };
  cb.file = [&](const std::string& path, int64_t size) -> A::Refusal {
    FUZZ_CHECK(plugins::PluginFiles::pathParts(path).has_value());
    FUZZ_CHECK(parentKnown(path));
    FUZZ_CHECK(size >= 0);
    files.insert(path);
    return std::nullopt;
  };
  cb.bytes = [](const std::string&, std::string_view data) -> A::Refusal {
    FUZZ_CHECK(data.size() <= 1048576);
    return std::nullopt;
  };
  cb.done = [](const std::string&, bool) -> A::Refusal { return std::nullopt; };
  if (!A::walk(tar, "foo", limits, inflation, cb)) FUZZ_CHECK(files.count("plugin.json"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  A::Limits limits;
  limits.expanded = 8 * 1048576;  // small caps keep each run quick
  limits.ratioFloor = 1048576;
  limits.entryCount = 200;
  int input = memoryFile(data, size);
  int out = ::memfd_create("fuzz-out", MFD_CLOEXEC);
  if (input < 0 || out < 0) return 0;
  A::Inflation inflation;
  if (!A::gunzip(input, out, limits, inflation)) {
    off_t end = ::lseek(out, 0, SEEK_END);
    FUZZ_CHECK(end <= limits.expanded);
    walkChecked(out, limits, inflation);
  }
  // The same bytes as a bare tar stream.
  A::Inflation flat;
  flat.unpacked.push_back(static_cast<int64_t>(size));
  flat.consumed.push_back(static_cast<int64_t>(size));
  walkChecked(input, limits, flat);
  ::close(input);
  ::close(out);
  return 0;
}
