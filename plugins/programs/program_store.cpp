/*
 * Copies a plugin's folder tree into a program store, checks that such a copy still matches what
 * was approved, and keeps per-version bookkeeping beside it. copyTree writes the copy and
 * checkTree and checkCopy later confirm its shape, manifest hash and executables. Version folders
 * are named from the version text and the approval hash. Leases and the after-update claim are
 * small files tied to a process id, and they count as live only while that process started no
 * later than the file's modification time. Callers take the per-plugin or bin flock before
 * changing the store and close the returned descriptor to release it.
 */
#include "plugins/programs/program_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#include "base/files.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "plugins/official/official_archive.h"
#include "plugins/programs/bin_folder.h"
#include "plugins/runtime/plugin_process_tree.h"
#include "plugins/store/folder_safety.h"
#include "plugins/store/plugin_files.h"
#include "plugins/store/plugin_folders.h"
#include "plugins/store/program_registry.h"

namespace plugins::PluginPrograms {

namespace {

bool hasControlCharacter(std::string_view name) {
  // In UTF-8 the scalars below U+0020 and U+007F are exactly these bytes.
  return std::any_of(name.begin(), name.end(), [](char c) {
    // The cast keeps bytes of 0x80 and above, which are multibyte UTF-8, from reading as negative
    // when char is signed and wrongly counting as control characters.
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

std::string copyError(const std::string& path, int error) {
  return path + " couldn't be copied (" + std::strerror(error) + ")";
}

// The file's bytes into `to`: a clone where the file system shares extents, else the kernel's
// copy, else plain reads and writes.
bool copyData(int from, int to) {
  // Each copy_file_range call moves at most 1 GiB and advances both file offsets, and a return of
  // 0 means the source is exhausted.
  if (::ioctl(to, FICLONE, from) == 0) return true;
  for (;;) {
    ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
    return false;
  }
  // A fallback can follow a partial kernel copy, so both offsets go back to zero and the
  // destination is emptied before the plain copy starts over.
  return ::lseek(from, 0, SEEK_SET) == 0 && ::ftruncate(to, 0) == 0 && ::lseek(to, 0, SEEK_SET) == 0 &&
         OfficialArchive::copyAll(from, to);
}

// Accepts an optional single leading '+' and a whole string of digits that fits in 32 bits: "+12"
// gives 12, while "12x", "+" and "++1" give nullopt. "-5" parses to -5, so callers also reject
// values below 1.
std::optional<long> parsePid(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int32_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// Modification times before the epoch are clamped to 0.
long long modifiedSeconds(const struct stat& st) { return std::max<long long>(st.st_mtim.tv_sec, 0); }

// A claim is live only if it is a regular file, not a link, whose trimmed text is a positive pid
// of a process that started no later than the file was last modified.
bool claimIsLive(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto read = velto::files::readBounded(path, 4096, false);
  if (read.status != velto::files::ReadStatus::ok) return false;
  auto pid = parsePid(velto::strings::trim(read.contents, " \t\r\n"));
  if (!pid || *pid < 1) return false;
  return recordIsLive(*pid, modifiedSeconds(st));
}

int createExclusive(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Blocks until it holds an exclusive flock, retrying when a signal interrupts the wait. The caller
// owns the returned descriptor, and the lock lasts until that descriptor is closed.
int lockFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  int got;
  do got = ::flock(fd, LOCK_EX);
  while (got != 0 && errno == EINTR);
  if (got != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// A negative fd means nothing is held, so only real descriptors are closed.
Descriptor::~Descriptor() {
  if (fd >= 0) ::close(fd);
}

std::optional<std::vector<std::string>> namesIn(int folder) {
  // fdopendir takes ownership of the descriptor it is given, so a duplicate is used and the
  // caller's folder stays open after closedir.
  int copy = ::dup(folder);
  if (copy < 0) return std::nullopt;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return std::nullopt;
  }
  ::rewinddir(dir);
  std::vector<std::string> names;
  // errno is reset before each readdir so that a null return can be told apart as either the end
  // of the listing or a failure.
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
    errno = 0;
  }
  bool failed = errno != 0;
  ::closedir(dir);
  if (failed) return std::nullopt;
  return names;
}

// These are the entries that lease, markAfterUpdate and claimAfterUpdate create in a version
// folder, so checkTree ignores them at its top level.
bool isRuntimeName(std::string_view name) {
  return name == ".leases" || name == ".after-update" || name == ".after-update-claim";
}

// Recursively copies from one open folder into another and returns the first refusal as a message,
// or nullopt on success. relative is nullopt only at the top.
std::optional<std::string> copyTree(int from, int to, const std::optional<std::string>& relative) {
  std::string here = relative ? *relative : "its folder";
  auto names = namesIn(from);
  if (!names) return here + " couldn't be read";
  // Sorting makes the copy order, and so which refusal is reported, the same on every run.
  std::sort(names->begin(), names->end());
  for (const std::string& name : *names) {
    std::string shown = velto::utf8::lenient(name);
    std::string path = relative ? *relative + "/" + shown : shown;
    if (hasControlCharacter(name)) return "a name in " + here + " has control characters";
    // Reserved names are checked only at the top level.
    if (!relative && OfficialArchive::reservedForVelto(shown)) return shown + " is reserved for Velto";
    struct stat st {};
    if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return path + " couldn't be read";
    if (S_ISDIR(st.st_mode)) {
      if (name == "__pycache__") continue;
      Descriptor source{::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC)};
      if (source.fd < 0) return path + " couldn't be read";
      if (::mkdirat(to, name.c_str(), 0755) != 0) return copyError(path, errno);
      Descriptor made{::openat(to, name.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC)};
      if (made.fd < 0) return copyError(path, errno);
      if (auto refused = copyTree(source.fd, made.fd, path)) return refused;
    } else if (S_ISREG(st.st_mode)) {
      testing::race("copy.examined", from, name);
      // O_NONBLOCK keeps the open from hanging if a FIFO replaced the file after fstatat. The
      // fstat below then refuses it.
      Descriptor source{::openat(from, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)};
      if (source.fd < 0) return path + " couldn't be read";
      struct stat opened {};
      // Matching device and inode against the earlier fstatat refuses an entry that was swapped
      // between the look and the open.
      if (::fstat(source.fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != st.st_dev ||
          opened.st_ino != st.st_ino)
        return path + " changed while it was copied";
      if (opened.st_nlink != 1) return path + " is a hard link; a plugin's programs may not contain links";
      // Only the owner's rwx and the group and other r-x bits survive. For example, 0777 becomes
      // 0755, 0666 becomes 0644, and 04755 becomes 0755.
      mode_t mode = opened.st_mode & 0755;
      Descriptor made{::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)};
      if (made.fd < 0) return copyError(path, errno);
      if (!copyData(source.fd, made.fd)) return copyError(path, errno);
      // openat's mode is reduced by the umask, so fchmod sets the exact bits afterward.
      if (::fchmod(made.fd, mode) != 0) return copyError(path, errno);
    } else if (S_ISLNK(st.st_mode)) {
      return path + " is a link; a plugin's programs may not contain links";
    } else {
      return path + " isn't a file or a folder";
    }
  }
  return std::nullopt;
}

// Checks that a finished copy holds only folders and regular files.
std::optional<std::string> checkTree(int folder, const std::optional<std::string>& relative) {
  std::string here = relative ? *relative : "its copy";
  auto names = namesIn(folder);
  if (!names) return here + " couldn't be read";
  for (const std::string& name : *names) {
    if (!relative && isRuntimeName(name)) continue;
    std::string shown = velto::utf8::lenient(name);
    std::string path = relative ? *relative + "/" + shown : shown;
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return path + " couldn't be read";
    if (S_ISDIR(st.st_mode)) {
      Descriptor sub{::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC)};
      if (sub.fd < 0) return path + " couldn't be read";
      if (auto refused = checkTree(sub.fd, path)) return refused;
    } else if (!S_ISREG(st.st_mode)) {
      return path + " isn't a file or a folder";
    } else if (st.st_nlink != 1 || (st.st_mode & 07022)) {
      return path + " isn't as Velto copied it";
    }
  }
  return std::nullopt;
}

// Returns the first listed program that does not open beneath the folder as a regular file with at
// least one execute bit set.
std::optional<PluginProgram> missingProgram(int folder, const std::vector<PluginProgram>& programs) {
  for (const PluginProgram& program : programs) {
    Descriptor fd{PluginFiles::openBeneath(folder, program.path, O_RDONLY | O_NONBLOCK)};
    struct stat st {};
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return program;
  }
  return std::nullopt;
}

std::optional<std::string> checkCopy(const std::string& copy, const std::string& folderId, const std::string& approved,
                                     const std::vector<PluginProgram>& programs) {
  auto folder = PluginFiles::openFolder(copy);
  if (!folder) return std::string("its copy couldn't be opened");
  // Taking ownership of the opened folder's descriptor closes it on every return path.
  Descriptor closer{folder->fd};
  ManifestRead read = PluginFiles::readManifest(*folder);
  if (!read.hasText() || PluginFiles::approvalHash(read.text, folderId) != approved)
    return std::string("its plugin.json changed since you approved it");
  if (auto missing = missingProgram(folder->fd, programs))
    return "its program " + missing->path + " isn't an executable file in its folder";
  return std::nullopt;
}

// The lock file is named ".<plugin>.lock" in the store. The plugin name must pass isPluginName
// first, so it cannot reach outside the store. The result is -1 on refusal or failure.
int lock(const std::string& plugin, const ProgramPlaces& places) {
  if (!isPluginName(plugin) || !FolderSafety::realFolder(places.store, true)) return -1;
  return lockFile(places.store + "/." + plugin + ".lock");
}

int binLock(const ProgramPlaces& places) {
  if (!FolderSafety::realFolder(places.store, true)) return -1;
  return lockFile(places.store + "/.bin.lock");
}

std::string versionFolderName(const std::optional<std::string>& version, const std::string& approved) {
  std::string kept;
  for (char c : version.value_or("")) {
    // Only ASCII letters, digits, '.' and '-' are kept, up to 48 of them. Leading dots and dashes
    // are then stripped, so the name never starts with either. For example, "v1.2 beta" with an
    // approval hash beginning "abcdef012345" gives "v1.2beta-abcdef012345", and "..-" becomes
    // "0.0.0-" followed by the hash prefix.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (ok && kept.size() < 48) kept.push_back(c);
  }
  size_t start = kept.find_first_not_of(".-");
  kept = start == std::string::npos ? "" : kept.substr(start);
  if (kept.empty()) kept = "0.0.0";
  return kept + "-" + approved.substr(0, 12);
}

std::string versionFolder(const std::string& plugin, const std::string& version, const ProgramPlaces& places) {
  return places.store + "/" + plugin + "/" + version;
}

// Gives the process's start in whole seconds, or nullopt when the pid is outside pid_t's range,
// the process is not found, or the boot time is unknown.
std::optional<long long> processStartSeconds(long pid) {
  if (pid < 1 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
  std::optional<PluginProcessTree::Entry> process = PluginProcessTree::entry(static_cast<pid_t>(pid));
  if (!process || PluginProcessTree::bootMicroseconds() == 0) return std::nullopt;
  // The boot time is whole seconds and the start rounds down, so this is never later than the
  // true start.
  return static_cast<long long>(process->started / 1000000);
}

// A process that started after the record was written has reused the pid. With a modification time
// of 1000, a start at 990 is live and a start at 1005 is stale. A start in the same second also
// counts as live.
bool recordIsLive(long pid, long long modified) {
  auto started = processStartSeconds(pid);
  return started && *started <= modified;
}

// The leases folder must already exist, because only the file itself is created.
std::optional<std::string> lease(const std::string& plugin, const std::string& version, const ProgramPlaces& places) {
  std::string path = versionFolder(plugin, version, places) + "/.leases/" + std::to_string(::getpid());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  // A file left under the same process id keeps no old time: the lease counts from now.
  ::futimens(fd, nullptr);
  ::close(fd);
  return path;
}

bool isLeased(const std::string& folder) {
  std::string leases = folder + "/.leases";
  if (!FolderSafety::isRealFolder(leases)) return false;
  Descriptor fd{::open(leases.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (fd.fd < 0) return false;
  auto names = namesIn(fd.fd);
  if (!names) return false;
  bool live = false;
  // The loop keeps going after a live lease is found so that every stale lease file gets removed.
  for (const std::string& name : *names) {
    auto pid = parsePid(name);
    if (!pid || *pid < 1) continue;
    struct stat st {};
    if (::fstatat(fd.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (recordIsLive(*pid, modifiedSeconds(st))) live = true;
    else ::unlinkat(fd.fd, name.c_str(), 0);
  }
  return live;
}

bool claimAfterUpdate(const std::string& plugin, const std::string& version, const ProgramPlaces& places) {
  std::string path = versionFolder(plugin, version, places) + "/.after-update-claim";
  int fd = createExclusive(path);
  if (fd < 0) {
    // An existing claim is taken over only when it is stale. Then it is unlinked and creation is
    // retried once.
    if (errno != EEXIST || claimIsLive(path)) return false;
    ::unlink(path.c_str());
    fd = createExclusive(path);
    if (fd < 0) {
      // Another process won the retry. Its claim is removed only if it is already stale, and this
      // call still reports failure.
      if (errno == EEXIST && !claimIsLive(path)) ::unlink(path.c_str());
      return false;
    }
  }
  std::string text = std::to_string(::getpid()) + "\n";
  [[maybe_unused]] ssize_t wrote = ::write(fd, text.data(), text.size());
  ::close(fd);
  return true;
}

void releaseAfterUpdate(const std::string& plugin, const std::string& version, const ProgramPlaces& places) {
  ::unlink((versionFolder(plugin, version, places) + "/.after-update-claim").c_str());
}

// An existing marker is left as it is, because the exclusive create simply fails.
void markAfterUpdate(const std::string& plugin, const std::string& version, const ProgramPlaces& places) {
  int fd = createExclusive(versionFolder(plugin, version, places) + "/.after-update");
  if (fd >= 0) ::close(fd);
}

// Uses lstat, so any entry named .after-update, even a link, counts as present.
bool needsAfterUpdate(const std::string& plugin, const std::string& version, const ProgramPlaces& places) {
  std::string folder = versionFolder(plugin, version, places);
  struct stat st {};
  return FolderSafety::isRealFolder(folder) && ::lstat((folder + "/.after-update").c_str(), &st) != 0;
}

}  // namespace plugins::PluginPrograms
