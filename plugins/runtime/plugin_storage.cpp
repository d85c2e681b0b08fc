/*
 * Reads and replaces one JSON document, "storage.json", inside an already open data folder, at
 * most kLimit bytes. read never follows a link, accepts only a regular file and checks size and
 * UTF-8. It reports missing, text or a reason. write checks size, JSON and what already sits at
 * that name, then writes a private temporary file and renames it over the old one. A reader
 * therefore sees either the old document or the new one. reply turns a read result into the object
 * handed back to the UI.
 */
#include "plugins/runtime/plugin_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/json.h"
#include "base/utf8.h"
#include "base/uuid.h"

namespace plugins {

namespace {

constexpr const char* kFile = "storage.json";

// Write refusals carry FailureCause::other; only the reason text tells them apart.
FolderRefusal refusal(std::string reason) { return FolderRefusal{std::move(reason), FailureCause::other}; }

PluginStorageRead failure(std::string reason) { return {PluginStorageRead::Kind::error, std::move(reason)}; }

}  // namespace

// Missing falls out of the switch, so it also covers any value outside the three listed kinds.
velto::Value::Object PluginStorageRead::reply() const {
  switch (kind) {
    case Kind::text:
      return {{"status", "ok"}, {"text", value}};
    case Kind::error:
      return {{"status", "error"}, {"reason", value}};
    case Kind::missing:
      break;
  }
  return {{"status", "missing"}};
}

namespace PluginStorage {

// Fragment parsing accepts a bare scalar at the top, so "null", "3.5" and a string are valid
// documents.
bool isJSON(std::string_view text) { return velto::parseJSON(text, velto::JSONTop::Fragment).ok(); }

PluginStorageRead read(int folder) {
  // O_NOFOLLOW makes a link fail with ELOOP, and O_NONBLOCK keeps a FIFO from blocking the open;
  // both then get their own reasons.
  int fd = ::openat(folder, kFile, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    // A missing file is not an error: the default result is Kind::missing.
    if (error == ENOENT) return {};
    if (error == ELOOP) return failure("its storage is a link");
    return failure(std::string("its storage couldn't be opened (") + std::strerror(error) + ")");
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return failure("its storage isn't a file");
  }
  // 2097152 bytes is 2 × 1024 × 1024, the 2 MB named in the messages.
  if (static_cast<uint64_t>(st.st_size) > kLimit) {
    ::close(fd);
    return failure("its storage is over 2 MB");
  }
  std::string data;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // Counts bytes while reading too, so a file that grows after fstat still can't exceed the
    // limit. EINTR retries the read.
    if (n < 0 || data.size() + static_cast<size_t>(n) > kLimit) {
      ::close(fd);
      return failure("its storage couldn't be read");
    }
    if (n == 0) break;
    data.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  // An empty file passes and reads as text "", even though write would refuse "" as not JSON.
  if (!velto::utf8::isValid(data)) return failure("its storage isn't UTF-8");
  return {PluginStorageRead::Kind::text, std::move(data)};
}

std::optional<FolderRefusal> write(int folder, std::string_view text) {
  if (text.size() > kLimit) return refusal("its storage would be over 2 MB");
  if (!isJSON(text)) return refusal("its storage has to be JSON");
  struct stat st;
  // A missing file is fine. A link or any other non-regular entry is refused, and the entry is
  // left in place.
  if (::fstatat(folder, kFile, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
    return refusal(S_ISLNK(st.st_mode) ? "its storage is a link" : "its storage isn't a file");
  auto id = velto::uuid::random();
  if (!id) return refusal("its storage couldn't be written (no random name)");
  // A random, hidden name plus O_EXCL means the temporary file is always new, never an existing
  // entry or a link.
  std::string temporary = std::string(".") + kFile + "." + *id;
  int fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return refusal(std::string("its storage couldn't be written (") + std::strerror(errno) + ")");
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  // fchmod sets 0600 whatever the umask did. fsync puts the bytes on disk before the rename makes
  // them visible.
  bool ok = written == text.size() && ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
  ::close(fd);
  // rename replaces the old document in one step. On any failure the temporary file is removed, so
  // no ".storage.json.*" is left behind.
  if (!ok || ::renameat(folder, temporary.c_str(), folder, kFile) != 0) {
    ::unlinkat(folder, temporary.c_str(), 0);
    return refusal("its storage couldn't be saved");
  }
  return std::nullopt;
}

}  // namespace PluginStorage

}  // namespace plugins
