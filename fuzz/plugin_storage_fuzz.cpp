// A plug-in's storage file: any text is either refused by a write, leaving the file as it was, or
// stored and read back exactly; any bytes found in the file read as their text or a reason.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/utf8.h"
#include "fuzz/fuzz_check.h"
#include "plugins/runtime/plugin_storage.h"

namespace {

int folder() {
  static int fd = [] {
    char pattern[] = "/tmp/velto-storage-fuzz-XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    return dir ? ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  }();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int dir = folder();
  if (dir < 0) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  auto before = plugins::PluginStorage::read(dir);
  auto refused = plugins::PluginStorage::write(dir, text);
  auto after = plugins::PluginStorage::read(dir);
  if (refused) {
    FUZZ_CHECK(after.kind == before.kind && after.value == before.value);
  } else {
    FUZZ_CHECK(after.kind == plugins::PluginStorageRead::Kind::text && after.value == text);
  }
  // The same bytes put there by something else.
  int fd = ::openat(dir, "storage.json", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    FUZZ_CHECK(::write(fd, data, size) == static_cast<ssize_t>(size));
    ::close(fd);
    auto raw = plugins::PluginStorage::read(dir);
    if (raw.kind == plugins::PluginStorageRead::Kind::text) FUZZ_CHECK(raw.value == text && velto::utf8::isValid(text));
    else FUZZ_CHECK(raw.kind == plugins::PluginStorageRead::Kind::error && !velto::utf8::isValid(text));
  }
  return 0;
}
