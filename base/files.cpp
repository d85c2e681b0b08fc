/*
 * Wraps POSIX calls into helpers for writing files durably, reading bounded regular files and
 * walking below a folder descriptor. Writers hand back an errno or a Result, and readers a
 * ReadResult status, rather than throwing. readBounded and readBoundedAt both open the file and
 * pass the descriptor to readOpened, which owns it from then on and closes it on every path.
 * openBelow is the component-by-component walk that readBoundedAt and callers with their own flags
 * use. removeContentsBelow recurses through removeContentsAt, with the caller's descriptor never
 * closed.
 */
#include "base/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace velto::files {
namespace {

// Builds messages such as "couldn't write <path>: <strerror text>".
std::string describe(const char* what, const std::string& path, int error) {
  return std::string(what) + " " + path + ": " + strerror(error);
}

// 0 once every byte is written, else the errno (ENOSPC for a write that took nothing).
int writeEverything(int fd, std::string_view contents) {
  while (!contents.empty()) {
    ssize_t n = write(fd, contents.data(), contents.size());
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write is taken as a full disk so the loop can't spin forever.
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    contents.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Closes without disturbing errno, for error paths.
void closeQuietly(int fd) {
  // close may set errno itself, which would hide the error the caller is about to report.
  int saved = errno;
  close(fd);
  errno = saved;
}

// Reads an opened descriptor that must be a regular file of at most `limit` bytes. Takes
// ownership of `fd`.
ReadResult readOpened(int fd, size_t limit) {
  ReadResult result;
  struct stat st;
  // On this path errno is kept in the result before the descriptor is closed.
  if (fstat(fd, &st) != 0) {
    result.status = ReadStatus::unreadable;
    result.error = errno;
    closeQuietly(fd);
    return result;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    result.status = ReadStatus::notFile;
    return result;
  }
  // The size check happens before any read, so an oversized file costs no allocation; the read
  // loop checks the limit again for growth.
  if (static_cast<uint64_t>(st.st_size) > limit) {
    close(fd);
    result.status = ReadStatus::tooBig;
    return result;
  }
  // Opened non-blocking so a FIFO could not hang the open; reads of a regular file don't care.
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

  // The size may change under us: read until the end, but never more than the limit.
  std::string contents;
  contents.resize(static_cast<size_t>(st.st_size));
  size_t have = 0;
  char probe[4096];
  // The buffer is filled up to the size stat gave. After that, reads go to `probe` only to find
  // the end or extra bytes. A file that shrank ends early and is cut to `have`; a file that grew
  // is appended chunk by chunk until it passes `limit`.
  for (;;) {
    char* into;
    size_t room;
    if (have < contents.size()) {
      into = contents.data() + have;
      room = contents.size() - have;
    } else {
      into = probe;
      room = sizeof probe;
    }
    ssize_t n = read(fd, into, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.status = ReadStatus::unreadable;
      result.error = errno;
      closeQuietly(fd);
      return result;
    }
    // End of file; a shrunken file leaves `have` below the reserved size, which the resize after
    // the loop corrects.
    if (n == 0) break;
    if (into == probe) {
      // Example: with a limit of 5 and a file that grew from 5 to 9 bytes, the first probe read
      // brings 4 more bytes, 5 + 4 > 5, so the result is tooBig.
      if (have + static_cast<size_t>(n) > limit) {
        close(fd);
        result.status = ReadStatus::tooBig;
        return result;
      }
      contents.append(probe, static_cast<size_t>(n));
    }
    have += static_cast<size_t>(n);
  }
  close(fd);
  contents.resize(have);
  result.status = ReadStatus::ok;
  result.contents = std::move(contents);
  return result;
}

// Only unreadable carries an errno, so callers can't read a stale code on other statuses.
ReadResult failed(ReadStatus status, int error = 0) {
  ReadResult result;
  result.status = status;
  result.error = status == ReadStatus::unreadable ? error : 0;
  return result;
}

}  // namespace

int writeAndFlush(int fd, std::string_view contents) {
  // The flush runs only once every byte is written; the first failing step's errno is the answer.
  if (int error = writeEverything(fd, contents)) return error;
  return fsync(fd) != 0 ? errno : 0;
}

int writeNewFile(const std::string& path, std::string_view contents, unsigned mode) {
  // O_EXCL with O_CREAT refuses any existing name, a link there included, so nothing is written
  // through a link.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  int error = writeAndFlush(fd, contents);
  // A close error counts only when no earlier step failed, so the first cause is reported.
  if (close(fd) != 0 && !error) error = errno;
  // On any failure the partly written file is removed, so a failed call leaves nothing at `path`.
  if (error) unlink(path.c_str());
  return error;
}

Result<bool> atomicReplace(const std::string& path, std::string_view contents, unsigned mode) {
  const std::string tmp = path + ".tmp";
  // O_NOFOLLOW makes the open fail on a link planted at the ".tmp" name instead of writing to its
  // target; O_TRUNC clears a stale ".tmp" left by an earlier run.
  int fd = open(tmp.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return Error{describe("couldn't create", tmp, errno)};

  // errno is captured first because close and unlink may overwrite it before the message is built.
  auto fail = [&](const char* what) -> Result<bool> {
    int error = errno;
    close(fd);
    unlink(tmp.c_str());
    return Error{describe(what, tmp, error)};
  };
  // The umask, or a stale ".tmp" of another mode, must not decide the new file's permissions.
  if (fchmod(fd, mode) != 0) return fail("couldn't set the mode of");
  if (int error = writeEverything(fd, contents)) {
    // writeEverything answers its error rather than leaving it in errno, so it is put back there
    // for `fail`.
    errno = error;
    return fail("couldn't write");
  }
  if (fsync(fd) != 0) return fail("couldn't flush");
  // The descriptor is already closed here whatever close answers, so `fail`, which closes again,
  // isn't used.
  if (close(fd) != 0) {
    int error = errno;
    unlink(tmp.c_str());
    return Error{describe("couldn't close", tmp, error)};
  }
  // rename replaces the target in one step, so readers see either the old or the new contents;
  // when it fails, for example because the target is a folder, the temporary goes and the target
  // stays as it was.
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    int error = errno;
    unlink(tmp.c_str());
    return Error{describe("couldn't move into place", path, error)};
  }
  return true;
}

const char* statusName(ReadStatus status) {
  switch (status) {
    case ReadStatus::ok: return "ok";
    case ReadStatus::missing: return "missing";
    case ReadStatus::unreadable: return "unreadable";
    case ReadStatus::tooBig: return "tooBig";
    case ReadStatus::notFile: return "notFile";
  }
  // Reached only for a value outside the enumeration.
  return "unreadable";
}

ReadResult readBounded(const std::string& path, size_t limit, bool followLinks) {
  // O_NONBLOCK keeps the open from waiting for a FIFO's writer; readOpened clears it before
  // reading.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW);
  int fd = open(path.c_str(), flags);
  if (fd < 0) {
    int error = errno;
    // ENOTDIR means a part of the path on the way is a file, as in "file/below", which counts as
    // missing.
    if (error == ENOENT || error == ENOTDIR) return failed(ReadStatus::missing);
    if (error == ELOOP && !followLinks) return failed(ReadStatus::notFile);
    if (error == ENXIO) return failed(ReadStatus::notFile);  // a socket or a FIFO without writer
    return failed(ReadStatus::unreadable, error);
  }
  return readOpened(fd, limit);
}

ReadResult readBoundedAt(int folderFD, std::string_view relativePath, size_t limit) {
  // openBelow answers -errno, so the error is negated below.
  int fd = openBelow(folderFD, relativePath, O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    int error = -fd;
    if (error == ENOENT) return failed(ReadStatus::missing);
    // A link, or something other than a folder on the way.
    if (error == ELOOP || error == ENOTDIR || error == ENXIO) return failed(ReadStatus::notFile);
    // This includes the EINVAL openBelow gives for "..", absolute or empty paths, so such a path
    // reads as unreadable.
    return failed(ReadStatus::unreadable, error);
  }
  return readOpened(fd, limit);
}

int openBelow(int folderFD, std::string_view relativePath, int flags, unsigned mode) {
  // An empty or absolute path is refused before any system call.
  if (relativePath.empty() || relativePath.front() == '/') return -EINVAL;
  std::vector<std::string> components;
  size_t start = 0;
  for (;;) {
    size_t slash = relativePath.find('/', start);
    std::string_view part = relativePath.substr(start, slash == std::string_view::npos ? slash : slash - start);
    // A NUL would end the name early, so "..\0x" would reach the kernel as "..".
    if (part.empty() || part == ".." || part.find('\0') != std::string_view::npos) return -EINVAL;
    // "." names the folder already reached.
    if (part != ".") components.emplace_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // A path made only of "." parts, such as "." or "./.", opens the starting folder itself.
  if (components.empty()) components.emplace_back(".");

  int current = folderFD;
  // Every component but the last is a folder to pass through; each is opened relative to the one
  // before, and the one before is closed once the next is open or has failed.
  for (size_t i = 0; i + 1 < components.size(); ++i) {
    // O_PATH is enough to walk through, and works for folders we may only search.
    int next = openat(current, components[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // errno is saved before close can change it.
    int error = errno;
    // The caller's descriptor is never closed, only the ones this walk opened.
    if (current != folderFD) close(current);
    if (next < 0) return -error;
    current = next;
  }
  // O_NOFOLLOW is added whatever the caller passed, so a link as the last component fails with
  // ELOOP.
  int fd = openat(current, components.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  int error = errno;
  if (current != folderFD) close(current);
  return fd < 0 ? -error : fd;
}

bool makeFolders(const std::string& path, unsigned mode) {
  // An empty path is refused rather than passed to mkdir.
  if (path.empty()) return false;
  if (isFolder(path)) return true;
  // Each parent in turn; failures on the way (one that exists, one we may not write) don't
  // matter, only whether the folder is there in the end.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), mode);
  mkdir(path.c_str(), mode);
  return isFolder(path);
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool isFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string expandTilde(std::string_view path, std::string_view home) {
  // Only "~" alone or "~/" at the front expands; "~other/x" and a "~" later in the path are left
  // as they are.
  if (path == "~") return std::string(home);
  if (path.starts_with("~/")) return joinPath(home, path.substr(2));
  return std::string(path);
}

// Joins with exactly one slash between the parts: "/a/" with "/b" drops one slash, "/a" with "b"
// adds one. An empty side returns the other unchanged.
std::string joinPath(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  if (name.empty()) return std::string(folder);
  std::string out(folder);
  bool folderSlash = out.back() == '/';
  bool nameSlash = name.front() == '/';
  if (folderSlash && nameSlash)
    name.remove_prefix(1);
  else if (!folderSlash && !nameSlash)
    out += '/';
  out += name;
  return out;
}

namespace {

// Returns true only when every entry went; it keeps going after a failure so as much as possible
// is removed. `depth` counts the levels below the starting folder.
bool removeContentsAt(int folder, int depth) {
  if (depth > 64) return false;
  // fdopendir takes over the descriptor and closedir closes it, so a duplicate is listed and
  // `folder` stays open for the unlinkat calls and the caller.
  int listed = ::dup(folder);
  if (listed < 0) return false;
  DIR* dir = ::fdopendir(listed);
  if (!dir) {
    ::close(listed);
    return false;
  }
  // All names are read before any removal so unlinking doesn't disturb the listing being read.
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string entryName = entry->d_name;
    if (entryName != "." && entryName != "..") names.push_back(entryName);
  }
  ::closedir(dir);
  bool ok = true;
  for (const std::string& entryName : names) {
    struct stat st;
    // AT_SYMLINK_NOFOLLOW makes a link report as a link, so links to folders are unlinked below
    // and never entered.
    if (::fstatat(folder, entryName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry already gone counts as removed.
      if (errno != ENOENT) ok = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW refuses the open if the entry was swapped for a link after the fstatat.
      int sub = ::openat(folder, entryName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        ok = false;
        continue;
      }
      bool emptied = removeContentsAt(sub, depth + 1);
      ::close(sub);
      // A sub-folder is removed only after it was fully emptied; its failure fails the whole call.
      if (!emptied || ::unlinkat(folder, entryName.c_str(), AT_REMOVEDIR) != 0) ok = false;
    } else if (::unlinkat(folder, entryName.c_str(), 0) != 0 && errno != ENOENT) {
      ok = false;
    }
  }
  return ok;
}

}  // namespace

// The walk starts at depth 0, so with the limit of 64 the nesting of sub-folders below `folderFD`
// may go 65 levels deep before the walk refuses.
bool removeContentsBelow(int folderFD) { return removeContentsAt(folderFD, 0); }

}  // namespace velto::files
