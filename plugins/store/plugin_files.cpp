/*
 * Gives a plug-in's folder as an open descriptor with a "<device>:<inode>" identity, and reaches
 * files under it through openBeneath, one component at a time with O_NOFOLLOW, so no link anywhere
 * on the path is followed. Opens of files that could be a FIFO or device use O_NONBLOCK, then
 * fstat checks for a regular file before any read. Reads are bounded: plugin.json by
 * kManifestLimit, script entries by kScriptEntryLimit, other text by the caller's limit, and text
 * must be valid UTF-8. FDCloser closes each descriptor on every early return; only a successful
 * result hands one to the caller, who must close it.
 */
#include "plugins/store/plugin_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace plugins {

namespace {

// Bytes per read call in readManifest and readAll; each keeps a buffer of this size on the stack.
constexpr size_t kReadPiece = 65536;

// causeName indexes this by the FailureCause value and causeFromName scans its ten entries, so the
// order must follow the enum's.
const std::string_view kCauseNames[] = {"permission", "disk",    "folder",  "mismatch", "unpack",
                                        "server",     "network", "timeout", "io",       "other"};

// Closes a descriptor on every path out of a scope unless it was released.
struct FDCloser {
  // A value of -1 means there is nothing to close; release sets it.
  int fd;
  ~FDCloser() {
    if (fd >= 0) ::close(fd);
  }
  // Hands the descriptor on, and with it the duty to close it.
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// Examples: 65536 gives "64 KB", 1048576 gives "1 MB", 512 gives "512 bytes"; the division
// truncates, so 1572864 also reads "1 MB".
std::string sizeText(size_t limit) {
  // The unit that fits the limit, so a small limit never reads as "0 MB".
  if (limit >= 1048576) return std::to_string(limit / 1048576) + " MB";
  if (limit >= 1024) return std::to_string(limit / 1024) + " KB";
  return std::to_string(limit) + " bytes";
}

}  // namespace

std::string_view causeName(FailureCause cause) { return kCauseNames[static_cast<int>(cause)]; }

// Exact, case-sensitive match over the ten names; anything else, such as "Permission", gives
// nothing.
std::optional<FailureCause> causeFromName(std::string_view name) {
  for (int i = 0; i < 10; i++)
    if (kCauseNames[i] == name) return static_cast<FailureCause>(i);
  return std::nullopt;
}

// Failures to create, replace or walk folders (EEXIST, EXDEV, ENOTDIR, ELOOP, ENOTEMPTY) count as
// folder trouble; any errno not listed falls to io.
FailureCause causeFromErrno(int error) {
  switch (error) {
    case EPERM:
    case EACCES:
      return FailureCause::permission;
    case ENOSPC:
    case EROFS:
    case EDQUOT:
      return FailureCause::disk;
    case EEXIST:
    case EXDEV:
    case ENOTDIR:
    case ELOOP:
    case ENOTEMPTY:
      return FailureCause::folder;
    default:
      return FailureCause::io;
  }
}

// The text status reads "ok"; the return after the switch covers a value outside the enum.
std::string_view manifestStatusName(ManifestRead::Status status) {
  switch (status) {
    case ManifestRead::Status::text: return "ok";
    case ManifestRead::Status::missing: return "missing";
    case ManifestRead::Status::link: return "link";
    case ManifestRead::Status::notFile: return "notFile";
    case ManifestRead::Status::tooBig: return "tooBig";
    case ManifestRead::Status::unreadable: return "unreadable";
  }
  return "missing";
}

namespace PluginFiles {

// Reads the /proc/self/fd link, which holds the kernel's current path for the descriptor; an empty
// answer, or one that fills the whole buffer and so may be cut short, gives nothing.
std::optional<std::string> descriptorPath(int fd) {
  char buffer[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

// st_dev is printed as a signed 32-bit number and st_ino unsigned, for example "2049:131074", so
// the identity follows the open folder itself rather than the path that named it.
std::optional<std::string> identity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return std::to_string(static_cast<int32_t>(st.st_dev)) + ":" + std::to_string(static_cast<uint64_t>(st.st_ino));
}

std::optional<OpenedFolder> openFolder(const std::string& path) {
  // No O_NOFOLLOW here: a link to a folder is followed, and the path and id are the target's.
  FDCloser fd{::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (fd.fd < 0) return std::nullopt;
  auto id = identity(fd.fd);
  auto real = descriptorPath(fd.fd);
  if (!id || !real) return std::nullopt;
  return OpenedFolder{fd.release(), *real, *id};
}

// O_NOFOLLOW makes a link answer ELOOP, reported as link; O_NONBLOCK keeps the open of a FIFO from
// waiting for a writer, and fstat then reports it as notFile. The size check refuses a big file
// before reading it; exactly kManifestLimit bytes is still accepted.
ManifestRead readManifest(const OpenedFolder& folder) {
  using S = ManifestRead::Status;
  FDCloser fd{::openat(folder.fd, "plugin.json", O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)};
  if (fd.fd < 0) {
    if (errno == ELOOP) return {S::link, {}};
    if (errno == ENOENT || errno == ENOTDIR) return {S::missing, {}};
    return {S::unreadable, {}};
  }
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return {S::unreadable, {}};
  if (!S_ISREG(st.st_mode)) return {S::notFile, {}};
  if (st.st_size > static_cast<off_t>(kManifestLimit)) return {S::tooBig, {}};
  std::string text;
  char piece[kReadPiece];
  for (;;) {
    ssize_t n = ::read(fd.fd, piece, sizeof piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {S::unreadable, {}};
    }
    if (n == 0) break;
    text.append(piece, static_cast<size_t>(n));
    // The file may have grown since it was examined.
    if (text.size() > kManifestLimit) return {S::tooBig, {}};
  }
  // Bytes that aren't valid UTF-8 count as unreadable rather than getting their own status.
  if (!velto::utf8::isValid(text)) return {S::unreadable, {}};
  return {S::text, std::move(text)};
}

// The NUL keeps the split point in the hash, so text "ab" with id "c" and text "a" with id "bc"
// hash differently.
std::string approvalHash(std::string_view text, std::string_view folderId) {
  std::string whole;
  whole.reserve(text.size() + 1 + folderId.size());
  whole.append(text);
  whole.push_back('\0');
  whole.append(folderId);
  return velto::encoding::hexEncode(velto::crypto::sha256(velto::crypto::view(whole)));
}

// Splits on '/' and refuses the whole path if any piece is empty, ".", ".." or holds a NUL; an
// empty piece covers "", a leading or trailing slash and "//". Example: "a/b.c/d" gives
// {"a","b.c","d"}, while "..." is an ordinary name.
std::optional<std::vector<std::string>> pathParts(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    std::string_view piece = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (piece.empty() || piece == "." || piece == ".." || piece.find('\0') != std::string_view::npos)
      return std::nullopt;
    parts.emplace_back(piece);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Each directory step opens the next piece with O_DIRECTORY and O_NOFOLLOW relative to the
// previous one, so a link or non-folder along the way stops the walk; a path pathParts refuses
// sets EINVAL.
int openBeneath(int dirfd, std::string_view path, int flags) {
  auto parts = pathParts(path);
  if (!parts) {
    errno = EINVAL;
    return -1;
  }
  int current = dirfd;
  for (size_t i = 0; i + 1 < parts->size(); i++) {
    int next = ::openat(current, (*parts)[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // errno is saved before close can overwrite it, because callers read it to tell a link (ELOOP)
    // from a missing file.
    int saved = errno;
    // The caller's dirfd stays open; only descriptors opened here are closed.
    if (current != dirfd) ::close(current);
    if (next < 0) {
      errno = saved;
      return -1;
    }
    current = next;
  }
  // The last piece gets the caller's flags plus O_NOFOLLOW, so a final link also fails with ELOOP.
  int fd = ::openat(current, parts->back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  int saved = errno;
  if (current != dirfd) ::close(current);
  errno = saved;
  return fd;
}

// Reads to end of file; up to limit bytes inclusive succeeds, and passing limit or a read error
// other than EINTR gives nothing. The caller keeps the descriptor.
std::optional<std::string> readAll(int fd, size_t limit) {
  std::string out;
  char piece[kReadPiece];
  for (;;) {
    ssize_t n = ::read(fd, piece, sizeof piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return out;
    out.append(piece, static_cast<size_t>(n));
    if (out.size() > limit) return std::nullopt;
  }
}

// Returns the path rejoined from its parts, equal to the input once pathParts accepts it, when it
// names a regular file of at most kScriptEntryLimit bytes; the descriptor only serves the check
// and closes on return.
std::optional<std::string> scriptEntry(std::string_view path, const OpenedFolder& folder) {
  auto parts = pathParts(path);
  if (!parts) return std::nullopt;
  FDCloser fd{openBeneath(folder.fd, path, O_RDONLY | O_NONBLOCK)};
  if (fd.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kScriptEntryLimit))
    return std::nullopt;
  return velto::strings::join(*parts, "/");
}

// Needs a regular file with at least one execute bit (0111); the answer is relative to the
// plug-in's folder, so "bin/tool" gives "./bin/tool". A path pathParts refuses fails inside
// openBeneath.
std::optional<std::string> localProgram(std::string_view path, const OpenedFolder& folder) {
  FDCloser fd{openBeneath(folder.fd, path, O_RDONLY | O_NONBLOCK)};
  if (fd.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return std::nullopt;
  return "./" + std::string(path);
}

// Each refusal carries a sentence: a bad path, a link (ELOOP), any other open failure as not
// found, a non-file, a size over limit, or bytes that aren't UTF-8.
std::variant<std::string, FolderRefusal> readText(std::string_view path, const OpenedFolder& folder, size_t limit) {
  if (!pathParts(path)) return FolderRefusal{"the path isn't a plain path inside the plugin's folder"};
  FDCloser fd{openBeneath(folder.fd, path, O_RDONLY | O_NONBLOCK)};
  if (fd.fd < 0) return FolderRefusal{errno == ELOOP ? "the path goes through a link" : "the file wasn't found"};
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return FolderRefusal{"the path isn't a file"};
  std::optional<std::string> text;
  // The stat size screens out big files before reading; readAll's limit still catches a file that
  // grew after fstat.
  if (st.st_size <= static_cast<off_t>(limit)) text = readAll(fd.fd, limit);
  if (!text) return FolderRefusal{"the file is over " + sizeText(limit)};
  if (!velto::utf8::isValid(*text)) return FolderRefusal{"the file isn't UTF-8 text"};
  return std::move(*text);
}

// Unlike openFolder, O_NOFOLLOW refuses a data folder that is itself a link, and the folder must
// belong to the effective user.
std::optional<OpenedFolder> openDataFolder(const std::string& path) {
  FDCloser fd{::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (fd.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
  auto real = descriptorPath(fd.fd);
  auto id = identity(fd.fd);
  if (!real || !id) return std::nullopt;
  // home and tmp are made 0700 when absent; an existing link or file by either name fails the
  // call, so neither can point elsewhere.
  for (const char* name : {"home", "tmp"}) {
    if (::mkdirat(fd.fd, name, 0700) != 0 && errno != EEXIST) return std::nullopt;
    struct stat sub {};
    if (::fstatat(fd.fd, name, &sub, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(sub.st_mode)) return std::nullopt;
  }
  return OpenedFolder{fd.release(), *real, *id};
}

// Rotation happens only when plugin.log is a regular file larger than kLogRotateSize: 1048577
// bytes rotates, 1048576 doesn't. The rename replaces any earlier plugin.log.1, so one old log is
// kept.
int openLog(const OpenedFolder& folder) {
  struct stat st {};
  if (::fstatat(folder.fd, "plugin.log", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
      st.st_size > kLogRotateSize)
    ::renameat(folder.fd, "plugin.log", folder.fd, "plugin.log.1");
  // O_NONBLOCK lets a FIFO at this name open without waiting so the check below can refuse it;
  // O_NOFOLLOW gives ELOOP for a link; a new file starts at 0600, subject to the umask.
  int fd = ::openat(folder.fd, "plugin.log", O_WRONLY | O_NONBLOCK | O_APPEND | O_NOFOLLOW | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    // Linux has no "inappropriate file type" number; a FIFO or device answers as an invalid target.
    errno = EINVAL;
    return -1;
  }
  int fl = ::fcntl(fd, F_GETFL);
  // Clearing O_NONBLOCK makes later writes to the regular file behave as ordinary blocking writes.
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

}  // namespace PluginFiles

}  // namespace plugins
