// The update's signature check on what arrives from outside: the input is the public key's line,
// the signature's line (both base64, as the bundle and the feed give them) and then the downloaded
// archive's bytes. An archive the check accepts is refused once any one of its bytes changes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/updates/updater.h"

namespace {

// The archive as a file of its own in memory, named through /proc like any other path.
struct MemoryFile {
  int fd = ::memfd_create("archive", MFD_CLOEXEC);
  ~MemoryFile() {
    if (fd >= 0) ::close(fd);
  }
  bool write(std::string_view bytes) const {
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return false;
    for (size_t done = 0; done < bytes.size();) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd); }
};

std::string_view line(std::string_view& rest) {
  size_t end = rest.find('\n');
  std::string_view out = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string key(line(rest)), signature(line(rest));
  MemoryFile archive;
  if (!archive.write(rest)) return 0;
  if (!updates::verifyFileSignature(archive.path(), signature, key)) return 0;
  std::string altered(rest);
  for (size_t at : {size_t{0}, altered.size() / 2, altered.size() - 1}) {
    if (altered.empty()) break;
    altered[at] = static_cast<char>(altered[at] ^ 0x01);
    FUZZ_CHECK(archive.write(altered));
    FUZZ_CHECK(!updates::verifyFileSignature(archive.path(), signature, key));
    altered[at] = static_cast<char>(altered[at] ^ 0x01);
  }
  return 0;
}
