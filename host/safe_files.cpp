/*
 * Checks and moves file paths received from outside the process. WellFormed rejects bad text,
 * SafeName and FitBytes make single names that fit, and ChosenPath and DownloadTarget resolve
 * upload sources and download targets. StageUpload, MakeStagingFolder and PlanStaging prepare
 * private copies and folders. PlaceFile moves a finished file into place through an opened folder
 * descriptor with no-replace renames, and re-checks device and inode so a swapped file is
 * detected. Every refusal is a short reason word, returned directly or through Failure, and Step
 * marks the points between checking and acting so tests can interfere there.
 */
#include "host/safe_files.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/crypto.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "host/safe_files_testing.h"

namespace velto_files {

using velto::Value;

namespace {

// PlaceFile calls this with "checked" and "staged". Without an installed hook it does nothing.
void Step(std::string_view name) {
  if (auto& hook = testing::stepHook()) hook(name);
}

// ---- UTF-8 ----

// A code point that joins the character before it: combining marks, variation selectors, emoji
// skin-tone modifiers, tags and the zero-width joiner.
bool Extends(char32_t c) {
  // Inclusive ranges plus the zero-width joiner. A code point outside all of them starts a new
  // composed sequence.
  return (c >= 0x300 && c <= 0x36F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F) ||
         (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F) || (c >= 0xE0100 && c <= 0xE01EF) ||
         c == 0x200D;
}

// Where the last composed character sequence of the text begins.
size_t LastSequenceStart(std::string_view text) {
  // Starts at the last code point and walks back while the current one extends its predecessor, or
  // the predecessor is a joiner gluing it on. For "e" followed by U+0301, the mark extends, so the
  // answer is the offset of the "e".
  size_t pos = velto::utf8::codePointStart(text, text.size());
  char32_t current = velto::utf8::codePointAt(text, pos).value;
  while (pos > 0) {
    size_t previousStart = velto::utf8::codePointStart(text, pos);
    char32_t previous = velto::utf8::codePointAt(text, previousStart).value;
    // A base character with no joiner before it ends the walk; in "ab" the answer stays at "b".
    if (!Extends(current) && previous != 0x200D) break;
    pos = previousStart;
    current = previous;
  }
  return pos;
}

// Any non-string reads as empty text, so callers treat it like a blank name.
std::string_view Text(const Value& value) { return value.isString() ? std::string_view(value.asString()) : ""; }

// Recognises four one-byte control breaks and three multi-byte break sequences. length receives
// the byte count so the caller can skip the whole break. compare clamps its count at the end of
// the text, so a break that would run past the end simply does not match.
bool IsNewline(std::string_view text, size_t at, size_t& length) {
  char c = text[at];
  if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
    length = 1;
    return true;
  }
  if (text.compare(at, 2, "\xC2\x85") == 0) {
    length = 2;
    return true;
  }
  if (text.compare(at, 3, "\xE2\x80\xA8") == 0 || text.compare(at, 3, "\xE2\x80\xA9") == 0) {
    length = 3;
    return true;
  }
  return false;
}

// Tests every byte offset, so a break anywhere in the text is found.
bool HasNewline(std::string_view text) {
  size_t length = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsNewline(text, i, length)) return true;
  }
  return false;
}

// A path without a slash, or with only the leading one ("/a"), has "/" as its parent.
std::string Parent(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// "/a/b" gives "b". WellFormed strips trailing slashes, so its paths never give "".
std::string LastComponent(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Avoids a double slash: Join("/", "x") is "/x", not "//x".
std::string Join(const std::string& folder, std::string_view name) {
  if (!folder.empty() && folder.back() == '/') return folder + std::string(name);
  return folder + "/" + std::string(name);
}

// Rewinds the source first, so copying always starts at byte 0. Data moves in 1 MiB chunks, EINTR
// is retried, and a short write resumes at the byte where it stopped. A write of 0 counts as
// failure so the loop can't spin forever. End of file returns true.
bool CopyData(int from, int to) {
  if (lseek(from, 0, SEEK_SET) != 0) return false;
  std::vector<char> buffer(1 << 20);
  while (true) {
    ssize_t got = read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(to, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += put;
    }
  }
}

// Extended attributes, permission bits and times; attributes the target refuses are skipped
// (a file system without user attributes still takes the data).
void CopyMetadata(int from, int to, const struct stat& info) {
  // The attribute list is NUL-separated names. If the list or a value needs more than 64 KiB, the
  // call fails and that part is skipped. Errors from fsetxattr are ignored.
  std::vector<char> names(64 * 1024);
  ssize_t length = flistxattr(from, names.data(), names.size());
  for (ssize_t i = 0; length > 0 && i < length;) {
    const char* name = names.data() + i;
    std::vector<char> value(64 * 1024);
    ssize_t size = fgetxattr(from, name, value.data(), value.size());
    if (size >= 0) fsetxattr(to, name, value.data(), static_cast<size_t>(size), 0);
    i += static_cast<ssize_t>(strlen(name)) + 1;
  }
  // Keeps the permission bits but clears set-user-ID and set-group-ID, so the copy never gains
  // them.
  fchmod(to, info.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID));
  // Access and modification times. Errors are ignored, so metadata never fails a move.
  struct timespec times[2] = {info.st_atim, info.st_mtim};
  futimens(to, times);
}

Value::Object Placed(const std::string& path, int64_t bytes) {
  return Value::Object{{"ok", true}, {"path", path}, {"bytes", bytes}};
}

}  // namespace

// Two 32-bit random values, each printed as 8 zero-padded hex digits, give 16 digits after the
// prefix.
std::string TemporaryName(std::string_view prefix) {
  auto hex8 = [](uint32_t value) {
    char buffer[9];
    snprintf(buffer, sizeof buffer, "%08x", value);
    return std::string(buffer);
  };
  auto random32 = [] {
    uint32_t value = 0;
    velto::crypto::randomBytes(reinterpret_cast<uint8_t*>(&value), sizeof value);
    return value;
  };
  return std::string(prefix) + hex8(random32()) + hex8(random32());
}

// errno is left set on failure; PlaceFile reads it to tell EEXIST from EXDEV.
bool RenameNoReplace(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
  return renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0;
}

std::optional<std::string> DescriptorPath(int fd) {
  char buffer[PATH_MAX + 1];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  // readlink writes no terminator, so the string is built from the returned length.
  ssize_t length = readlink(link.c_str(), buffer, PATH_MAX);
  if (length <= 0) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(length));
}

ScopedFd& ScopedFd::operator=(ScopedFd&& other) noexcept {
  // The self-move check keeps the descriptor from being closed and then taken back.
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.release();
  }
  return *this;
}

ScopedFd::~ScopedFd() {
  if (fd_ >= 0) close(fd_);
}

// Gives up ownership without closing; the caller now owns the descriptor.
int ScopedFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Value::Object Failure(std::string_view reason) {
  return Value::Object{{"ok", false}, {"reason", std::string(reason)}};
}

// Drops whole trailing sequences until the text fits. For "ab" plus "e" with a combining acute (5
// bytes) and a limit of 3, the "e" and its mark go together, leaving "ab".
std::string FitBytes(std::string_view text, size_t limit) {
  std::string out(text);
  while (!out.empty() && out.size() > limit) out.resize(LastSequenceStart(out));
  return out;
}

// First pass: "/" and ":" become "_", and NUL bytes are dropped.
std::string SafeName(const Value& value) {
  std::string_view given = Text(value);
  std::string replaced;
  for (char c : given) {
    if (c == '/' || c == ':') {
      replaced += '_';
    } else if (c != '\0') {
      replaced += c;
    }
  }
  std::string joined;
  size_t length = 0;
  // Second pass: each break becomes one blank, so "\r\n" (two breaks) becomes two blanks before
  // trimming.
  for (size_t i = 0; i < replaced.size();) {
    if (IsNewline(replaced, i, length)) {
      joined += ' ';
      i += length;
    } else {
      joined += replaced[i++];
    }
  }
  std::string name = velto::strings::trim(joined, velto::strings::kWhitespace);
  // Dots are removed after trimming, so " .hidden" becomes "hidden" and ".." becomes empty and
  // then "download".
  size_t dots = 0;
  while (dots < name.size() && name[dots] == '.') ++dots;
  name.erase(0, dots);
  if (name.empty()) name = "download";
  return FitBytes(name, 255);
}

std::string SafeFileName(const Value& name) { return SafeName(name); }

// XDG_DATA_HOME counts only when absolute. Without HOME, the base is "/.local/share".
std::string AppDataRoot(std::string_view overrideFolder, std::string_view appFolderName) {
  if (!overrideFolder.empty()) return std::string(overrideFolder);
  std::string base;
  if (const char* xdg = getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = getenv("HOME");
    base = std::string(home && *home ? home : "/") + "/.local/share";
  }
  return Join(base, appFolderName.empty() ? "Velto" : appFolderName);
}

// The order of checks decides the reason. A NUL or a break is "badCharacters" even in a path that
// is also relative.
std::optional<std::string> WellFormed(const Value& value, std::string& reason) {
  if (!value.isString() || value.asString().empty()) {
    reason = "notAbsolute";
    return std::nullopt;
  }
  std::string path = value.asString();
  if (path.find('\0') != std::string::npos || HasNewline(path)) {
    reason = "badCharacters";
    return std::nullopt;
  }
  if (path.front() != '/') {
    reason = "notAbsolute";
    return std::nullopt;
  }
  if (path.size() > 1024) {
    reason = "tooLong";
    return std::nullopt;
  }
  // start runs up to size inclusive, so the last component is checked too. "/a/../b" fails as
  // traversal, while the empty components of "//" pass.
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string_view part(path.data() + start, end - start);
    if (part == "." || part == "..") {
      reason = "traversal";
      return std::nullopt;
    }
    start = end + 1;
  }
  while (path.size() >= 2 && path.back() == '/') path.pop_back();
  return path;
}

std::optional<std::string> Resolved(const std::string& path) {
  char buffer[PATH_MAX];
  // realpath requires the path to exist and follows every link. On failure its errno is left for
  // callers such as ChosenPath.
  if (!realpath(path.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

bool ValidName(std::string_view name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool Missing(const std::string& path) {
  struct stat info;
  // lstat is used, so a dangling link is not missing, and neither is any path that fails with an
  // error other than ENOENT (for example, EACCES).
  return lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

// The last component is tested as given, so a link named by the caller is refused, while links in
// the parent folders are resolved and allowed.
std::optional<std::string> ChosenPath(const Value& value, std::string& reason) {
  auto path = WellFormed(value, reason);
  if (!path) return std::nullopt;
  auto fail = [&](const char* word) -> std::optional<std::string> {
    reason = word;
    return std::nullopt;
  };
  auto missingOr = [](int error) { return error == ENOENT || error == ENOTDIR ? "missing" : "unreadable"; };
  struct stat info;
  if (lstat(path->c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return fail("symlink");
  auto parent = Resolved(Parent(*path));
  if (!parent) return fail(missingOr(errno));
  std::string candidate = Join(*parent, LastComponent(*path));
  // Checked again after resolving, because the resolved parent may hold a different entry under
  // that name.
  if (lstat(candidate.c_str(), &info) != 0) return fail(missingOr(errno));
  if (S_ISLNK(info.st_mode)) return fail("symlink");
  if (lstat(candidate.c_str(), &info) != 0) return fail("missing");
  if (S_ISDIR(info.st_mode)) return fail("folderUpload");
  if (!S_ISREG(info.st_mode)) return fail("notAFile");
  // access checks with the real user and group IDs.
  if (access(candidate.c_str(), R_OK) != 0) return fail("unreadable");
  return candidate;
}

// Three outcomes: an existing writable folder comes back resolved with isFolder set, a missing
// name in an existing writable folder comes back as a new file path, and anything else is refused.
std::optional<std::string> DownloadTarget(const Value& value, bool& isFolder, std::string& reason) {
  isFolder = false;
  auto path = WellFormed(value, reason);
  if (!path) return std::nullopt;
  auto fail = [&](const char* word) -> std::optional<std::string> {
    reason = word;
    return std::nullopt;
  };
  std::string name = LastComponent(*path);
  if (!ValidName(name)) return fail("badName");
  struct stat info;
  if (lstat(path->c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      auto folder = Resolved(*path);
      if (!folder || access(folder->c_str(), W_OK | X_OK) != 0) return fail("folderNotWritable");
      isFolder = true;
      return folder;
    }
    // An existing non-folder is refused, so a download never overwrites a file.
    return fail(S_ISLNK(info.st_mode) ? "symlink" : "exists");
  }
  // ENOTDIR means a component on the way is a file, as in "/etc/passwd/x".
  if (errno == ENOTDIR) return fail("notAFolder");
  if (errno != ENOENT) return fail("unreadable");
  auto parent = Resolved(Parent(*path));
  if (!parent) return fail("folderMissing");
  if (stat(parent->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return fail("notAFolder");
  if (access(parent->c_str(), W_OK | X_OK) != 0) return fail("folderNotWritable");
  std::string target = Join(*parent, name);
  // Checked after resolving, because the real folder may already hold the name.
  if (!Missing(target)) return fail("exists");
  return target;
}

// When "report.pdf" is taken, the next tries are "report (1).pdf", then "report (2).pdf", and so
// on. A name whose only dot is last, such as "a.", has no extension and becomes "a. (1)".
std::optional<std::string> FreePathIn(const std::string& folder, const std::optional<std::string>& name,
                                      std::string& reason) {
  std::string base = SafeName(Value(name.value_or("")));
  std::string candidate = Join(folder, base);
  for (int i = 1; i <= 99 && !Missing(candidate); ++i) {
    std::string stem = base, extension;
    if (auto dot = base.rfind('.'); dot != std::string::npos && dot > 0 && dot + 1 < base.size()) {
      stem = base.substr(0, dot);
      extension = base.substr(dot + 1);
    }
    std::string suffix = " (" + std::to_string(i) + ")";
    if (!extension.empty()) suffix += "." + extension;
    // An extension so long that the suffix reaches 255 bytes is dropped.
    if (suffix.size() >= 255) suffix = " (" + std::to_string(i) + ")";
    // The stem is cut at whole characters so that stem and suffix stay within 255 bytes.
    if (stem.size() + suffix.size() >= 256) stem = FitBytes(stem, 255 - suffix.size());
    candidate = Join(folder, stem + suffix);
  }
  // The final candidate is tested once more. The name is only free at the moment of the check;
  // nothing reserves it.
  if (Missing(candidate)) return candidate;
  reason = "noFreeName";
  return std::nullopt;
}

bool StillFree(const std::string& destination, std::string& reason) {
  std::string parent = Parent(destination);
  auto resolved = Resolved(parent);
  // The parent must already be canonical, so a link in the folder path, or a folder moved since
  // the caller resolved it, gives "folderChanged".
  if (!resolved || *resolved != parent) {
    reason = "folderChanged";
    return false;
  }
  if (!Missing(destination)) {
    reason = "exists";
    return false;
  }
  return true;
}

std::optional<std::string> StageUpload(const std::string& source, const std::string& stagingFolder,
                                       std::string& reason) {
  auto fail = [&](const char* word) -> std::optional<std::string> {
    reason = word;
    return std::nullopt;
  };
  // An existing folder is reused only if, opened without following links, it is owned by the
  // effective user and has no group or other bits.
  if (mkdir(stagingFolder.c_str(), 0700) != 0 && errno != EEXIST) return fail("stagingFailed");
  ScopedFd folder(open(stagingFolder.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
  struct stat info;
  if (!folder || fstat(folder.get(), &info) != 0 || info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
    return fail("stagingFailed");
  }
  // O_NOFOLLOW turns a link into ELOOP, reported as "symlink". O_NONBLOCK keeps a FIFO from
  // blocking the open before the regular-file check.
  ScopedFd file(open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return fail(errno == ELOOP ? "symlink" : "unreadable");
  if (fstat(file.get(), &info) != 0) return fail("unreadable");
  if (!S_ISREG(info.st_mode)) return fail("notAFile");
  std::string name = LastComponent(source);
  if (!ValidName(name)) return fail("badName");
  // O_EXCL makes an existing name in the staging folder fail instead of being overwritten.
  ScopedFd copy(openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!copy) return fail("stagingFailed");
  // A clone shares the blocks (no data copied) where the file system can; else copy the bytes.
  if (ioctl(copy.get(), FICLONE, file.get()) != 0 && !CopyData(file.get(), copy.get())) {
    // Removes the partial copy, so a failed staging leaves no file behind.
    unlinkat(folder.get(), name.c_str(), 0);
    return fail("stagingFailed");
  }
  return Join(stagingFolder, name);
}

std::optional<std::string> MakeStagingFolder(const std::string& parent, std::string_view armId, std::string& reason) {
  // mkdtemp replaces the X's and creates the folder with mode 0700.
  std::string pattern = Join(parent, ".velto-arm-" + std::string(armId) + "-XXXXXX");
  // The same 1024-byte limit that WellFormed applies.
  if (pattern.size() > 1024) {
    reason = "tooLong";
    return std::nullopt;
  }
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) {
    reason = "folderNotWritable";
    return std::nullopt;
  }
  return std::string(buffer.data());
}

std::optional<std::string> PlanStaging(const std::string& folder, std::string_view armId, const Value& wantedName,
                                       const std::optional<std::string>& privateRoot, std::string& stagedName,
                                       std::string& reason) {
  // Tried in this order: the arm folder, the generic folder, then the private root when there is
  // one.
  std::vector<std::string> templates = {Join(folder, ".velto-arm-" + std::string(armId) + "-XXXXXX"),
                                        Join(folder, ".velto-XXXXXX")};
  if (privateRoot) templates.push_back(Join(*privateRoot, std::string(armId) + "-XXXXXX"));
  std::string name = SafeName(wantedName);
  const std::string* chosen = nullptr;
  size_t room = 0;
  for (const auto& t : templates) {
    if (t.size() > 1021) continue;
    // The folder path, a slash and the name must fit in 1023 bytes. A 1000-byte template leaves 22
    // bytes of room, so a 30-byte name moves on to the next template.
    size_t fits = std::min<size_t>(1022 - t.size(), 255);
    if (fits >= name.size()) {
      chosen = &t;
      room = fits;
      break;
    }
  }
  // No template leaves room for the whole name, so the first one with at least 16 bytes is used
  // and the name is cut.
  if (!chosen) {
    for (const auto& t : templates) {
      if (t.size() <= 1021 && 1022 - t.size() >= 16) {
        chosen = &t;
        room = std::min<size_t>(1022 - t.size(), 255);
        break;
      }
    }
  }
  if (!chosen) {
    reason = "tooLong";
    return std::nullopt;
  }
  std::string fitted = name;
  // The extension is kept where room allows. "holiday-photos.jpeg" with 10 bytes of room keeps
  // "jpeg", cuts the stem to 10-4-1 = 5 bytes and gives "holid.jpeg". Otherwise the whole name is
  // cut.
  if (fitted.size() > room) {
    auto dot = name.rfind('.');
    bool split = dot != std::string::npos && dot > 0 && dot + 1 < name.size();
    std::string extension = split ? name.substr(dot + 1) : "";
    if (split && room >= extension.size() + 2) {
      fitted = FitBytes(name.substr(0, dot), room - extension.size() - 1) + "." + extension;
    } else {
      fitted = FitBytes(name, room);
    }
  }
  std::vector<char> buffer(chosen->begin(), chosen->end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) {
    reason = "folderNotWritable";
    return std::nullopt;
  }
  // stagedName is written only on success.
  stagedName = fitted;
  return std::string(buffer.data());
}

bool RemoveIfSame(const std::string& path, dev_t device, ino_t inode, std::string* leftAt,
                  const std::function<void()>& onMismatch) {
  // The file is renamed aside first, so the lstat and the unlink act on the same entry. If the
  // first rename fails (the path is gone or the name is taken), nothing else happens.
  std::string moved = Join(Parent(path), TemporaryName(".velto-removing-"));
  if (!RenameNoReplace(AT_FDCWD, path, AT_FDCWD, moved)) return false;
  struct stat info;
  if (lstat(moved.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode) {
    if (unlink(moved.c_str()) == 0) return true;
  }
  // On a mismatch the hook runs, and then the entry is put back; leftAt receives its aside name
  // only when that rename back fails.
  if (onMismatch) onMismatch();
  if (!RenameNoReplace(AT_FDCWD, moved, AT_FDCWD, path) && leftAt) *leftAt = moved;
  return false;
}

// Validates both paths, opens the source without following links, then confirms the destination is
// still free and its folder is the one opened. The file is renamed into a temporary name in that
// folder, checked, then renamed to its final name. A cross-volume move copies instead.
Value::Object PlaceFile(const Value& sourceValue, const Value& destinationValue) {
  if (!destinationValue.isString()) return Failure("badPath");
  std::string reason;
  auto source = WellFormed(sourceValue, reason);
  // The reason may be empty, in which case "badPath" is reported.
  if (!source) return Failure(reason.empty() ? "badPath" : reason);
  auto destination = WellFormed(destinationValue, reason);
  if (!destination) return Failure(reason.empty() ? "badPath" : reason);

  ScopedFd file(open(source->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return Failure(errno == ELOOP ? "symlink" : "sourceMissing");
  struct stat opened;
  if (fstat(file.get(), &opened) != 0) return Failure("sourceMissing");
  if (!S_ISREG(opened.st_mode)) return Failure("notAFile");
  const int64_t size = opened.st_size;
  // The same path answers success without touching anything.
  if (*source == *destination) return Placed(*destination, size);

  std::string folderPath = Parent(*destination);
  std::string name = LastComponent(*destination);
  if (!ValidName(name)) return Failure("badName");
  if (!StillFree(*destination, reason)) return Failure(reason);
  Step("checked");

  ScopedFd folder(open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return Failure("folderChanged");
  auto seen = DescriptorPath(folder.get());
  // The opened folder must be exactly the path StillFree checked; a folder swapped in between
  // gives "folderChanged".
  if (!seen || *seen != folderPath) return Failure("folderChanged");

  std::string temporary = TemporaryName(".velto-placing-");
  std::string recovery = Join(folderPath, temporary);
  // Moving into the destination folder first keeps the final rename inside one folder. The move
  // fails with EXDEV when the folders are on different volumes.
  if (RenameNoReplace(AT_FDCWD, *source, folder.get(), temporary)) {
    struct stat moved;
    // The moved entry must be the very file opened. Otherwise it is moved back, and if that fails,
    // recoveryPath says where it sits.
    if (fstatat(folder.get(), temporary.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0 || moved.st_dev != opened.st_dev ||
        moved.st_ino != opened.st_ino) {
      if (!RenameNoReplace(folder.get(), temporary, AT_FDCWD, *source)) {
        auto answer = Failure("sourceChanged");
        answer.set("recoveryPath", recovery);
        return answer;
      }
      return Failure("sourceChanged");
    }
    Step("staged");
    // EEXIST means something appeared at the destination meanwhile. The file goes back to the
    // source path, or recoveryPath is reported.
    if (!RenameNoReplace(folder.get(), temporary, folder.get(), name)) {
      int error = errno;
      auto answer = Failure(error == EEXIST ? "exists" : "moveFailed");
      if (!RenameNoReplace(folder.get(), temporary, AT_FDCWD, *source)) answer.set("recoveryPath", recovery);
      return answer;
    }
    return Placed(*destination, size);
  }
  // Nothing was moved, so any error other than EXDEV fails at once.
  if (errno != EXDEV) return Failure("moveFailed");

  // Another volume: copy into a private temporary, check it holds every byte the source had when
  // it was opened, then give it its name without replacing anything.
  ScopedFd copy(openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!copy) return Failure("moveFailed");
  struct stat written;
  // Copies from the descriptor opened earlier and syncs. Comparing against the size at opening
  // catches a source that grew or shrank, and the partial copy is then deleted.
  if (!CopyData(file.get(), copy.get()) || fsync(copy.get()) != 0 || fstat(copy.get(), &written) != 0 ||
      written.st_size != size) {
    unlinkat(folder.get(), temporary.c_str(), 0);
    return Failure("moveFailed");
  }
  CopyMetadata(file.get(), copy.get(), opened);
  // Closes the copy before it is renamed to its final name.
  copy = ScopedFd();
  Step("staged");
  if (!RenameNoReplace(folder.get(), temporary, folder.get(), name)) {
    int error = errno;
    // The temporary copy is removed and the source stays untouched.
    unlinkat(folder.get(), temporary.c_str(), 0);
    return Failure(error == EEXIST ? "exists" : "moveFailed");
  }
  auto answer = Placed(*destination, size);
  std::string leftAt;
  // The source is removed only if it is still the same device and inode. Otherwise the answer
  // stays a success with sourceLeft, plus recoveryPath when the file was stranded under its aside
  // name.
  if (!RemoveIfSame(*source, opened.st_dev, opened.st_ino, &leftAt)) {
    answer.set("sourceLeft", true);
    if (!leftAt.empty()) answer.set("recoveryPath", leftAt);
  }
  return answer;
}

}  // namespace velto_files
