// Stateless file operations for paths that come from an automation client or a file panel:
// checking and canonicalising paths, safe single names, free names in a folder, private upload
// copies and staging folders, and moving a finished file into place through folder descriptors,
// never following a link and never replacing anything. Every refusal is one short reason word
// ("symlink", "exists", ...) that callers pass on unchanged. Safe to call from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/value.h"

namespace velto_files {

// Owns one descriptor (-1 for none) and closes it when dropped.
class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : fd_(fd) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ScopedFd(ScopedFd&& other) noexcept : fd_(other.release()) {}
  ScopedFd& operator=(ScopedFd&& other) noexcept;
  ~ScopedFd();
  int get() const { return fd_; }
  int release();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// {"ok": false, "reason": word}.
velto::Value::Object Failure(std::string_view reason);

// A safe single file name, never empty: "/" and ":" become "_", NULs go, line breaks become one
// blank, white space is trimmed and leading dots dropped; "download" when nothing is left; at most
// 255 UTF-8 bytes, cut at whole characters. A value that isn't text counts as empty.
std::string SafeName(const velto::Value& name);
std::string SafeFileName(const velto::Value& name);
// The text cut at whole characters (a letter with its marks, an emoji with its modifiers) so that
// it fits in `limit` bytes.
std::string FitBytes(std::string_view text, size_t limit);

// The application-data root: the override when not empty, else the user's data folder
// ($XDG_DATA_HOME, or ~/.local/share) joined with the application folder name ("Velto" when empty).
std::string AppDataRoot(std::string_view overrideFolder, std::string_view appFolderName);

// The path without trailing slashes, or none with "notAbsolute", "badCharacters", "tooLong" or
// "traversal".
std::optional<std::string> WellFormed(const velto::Value& path, std::string& reason);
// The real path with every link resolved, or none.
std::optional<std::string> Resolved(const std::string& path);
// The canonical path of a readable regular file chosen for upload; a link as the last component
// is "symlink", a folder "folderUpload".
std::optional<std::string> ChosenPath(const velto::Value& path, std::string& reason);
// The resolved folder (isFolder set) or the path of a new file in an existing folder.
std::optional<std::string> DownloadTarget(const velto::Value& path, bool& isFolder, std::string& reason);

bool ValidName(std::string_view name);
// True only when nothing at all is there (a dangling link is not missing).
bool Missing(const std::string& path);
// A free path in the folder: the safe name, then "name (1).ext" up to "(99)"; else "noFreeName".
std::optional<std::string> FreePathIn(const std::string& folder, const std::optional<std::string>& name,
                                      std::string& reason);
// The destination's folder still resolves to itself and nothing is at the destination.
bool StillFree(const std::string& destination, std::string& reason);

// A private copy (mode 0600, in a 0700 folder owned by us) of a regular file, cloned when the
// file system can, else copied.
std::optional<std::string> StageUpload(const std::string& source, const std::string& stagingFolder,
                                       std::string& reason);
// A new ".velto-arm-<id>-XXXXXX" folder (mode 0700) in the parent.
std::optional<std::string> MakeStagingFolder(const std::string& parent, std::string_view armId, std::string& reason);
// A new staging folder for a download of `wantedName` into `folder`: ".velto-arm-<id>-XXXXXX" or
// ".velto-XXXXXX" there, else "<id>-XXXXXX" below `privateRoot`; the first that leaves the name
// room. `stagedName` receives the name fitted to the room.
std::optional<std::string> PlanStaging(const std::string& folder, std::string_view armId,
                                       const velto::Value& wantedName, const std::optional<std::string>& privateRoot,
                                       std::string& stagedName, std::string& reason);

// A name no file is likely to have: the prefix and 16 random hexadecimal digits.
std::string TemporaryName(std::string_view prefix);
// renameat2 without replacing an existing name: false when the target exists or on any error.
bool RenameNoReplace(int fromFolder, const std::string& from, int toFolder, const std::string& to);
// The path the kernel has for an open file or folder.
std::optional<std::string> DescriptorPath(int fd);

// Removes the path only when it is still the file of that device and inode: it is first renamed
// aside, checked, then unlinked or renamed back (`onMismatch` runs before that). When it can't be
// put back, `leftAt` receives where it now is.
bool RemoveIfSame(const std::string& path, dev_t device, ino_t inode, std::string* leftAt,
                  const std::function<void()>& onMismatch = {});

// Moves the file at `source` to the new name `destination`: {"ok": true, "path", "bytes"} or a
// refusal with its reason, possibly with "recoveryPath" (where a file was left) or "sourceLeft".
// Within a volume it is a rename; across volumes a copy checked against the size the source had
// when opened, then the source is removed only if it is still the same file.
velto::Value::Object PlaceFile(const velto::Value& source, const velto::Value& destination);

}  // namespace velto_files
