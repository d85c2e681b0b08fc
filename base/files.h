// File helpers: atomic replace through a ".tmp" sibling, the durable write of a new file, opening
// below a folder descriptor without following links, and bounded reads whose failures are statuses, not exceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velto::files {

// Writes `contents` to "<path>.tmp", flushes it to disk, then renames it over `path`.
// `mode` is the new file's permission bits. The ".tmp" file is removed on failure.
Result<bool> atomicReplace(const std::string& path, std::string_view contents, unsigned mode = 0644);

// Writes all of `contents` to the descriptor, retrying interrupted writes, then flushes it to
// disk. Answers 0, or the errno of the step that failed (ENOSPC for a write that took nothing).
int writeAndFlush(int fd, std::string_view contents);
// Creates `path`, which must not exist yet (a link there is refused), with `mode` as the umask
// leaves it, and writes and flushes `contents` as writeAndFlush does. Answers 0, or the errno of
// the step that failed, the file removed again. Moving it into place is the caller's part.
int writeNewFile(const std::string& path, std::string_view contents, unsigned mode = 0644);

enum class ReadStatus { ok, missing, unreadable, tooBig, notFile };
// "ok", "missing", "unreadable", "tooBig", "notFile"
const char* statusName(ReadStatus status);

struct ReadResult {
  ReadStatus status = ReadStatus::missing;
  std::string contents;  // only when status is ok
  int error = 0;         // errno behind unreadable
};

// Reads a regular file of at most `limit` bytes. With `followLinks` false a link is "notFile".
ReadResult readBounded(const std::string& path, size_t limit, bool followLinks = true);
// The same, relative to a folder descriptor, never following links on the way.
ReadResult readBoundedAt(int folderFD, std::string_view relativePath, size_t limit);

// Opens `relativePath` below `folderFD` one component at a time with O_NOFOLLOW, refusing "..",
// absolute paths and empty components. `flags` apply to the last component (O_NOFOLLOW added);
// the folders on the way are opened O_DIRECTORY. Answers the descriptor or -errno.
int openBelow(int folderFD, std::string_view relativePath, int flags, unsigned mode = 0600);

// Empties the folder open as `folderFD` without following links: links and files are unlinked,
// sub-folders are opened below their parent's descriptor and emptied first; deeper than 64
// levels is refused. True when everything went (an entry that vanished meanwhile counts as gone).
// The descriptor stays open.
bool removeContentsBelow(int folderFD);

// Creates a folder and its missing parents with `mode`; true when it exists as a folder after.
bool makeFolders(const std::string& path, unsigned mode = 0755);

bool exists(const std::string& path);
bool isFolder(const std::string& path);

// A leading "~" or "~/" replaced with the home folder.
std::string expandTilde(std::string_view path, std::string_view home);

std::string joinPath(std::string_view folder, std::string_view name);

}  // namespace velto::files
