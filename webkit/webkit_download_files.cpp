// The file side of downloads: staging folders, placing without overwriting, marks, and removing a
// staging folder the UI names. Folders are opened without following links; a move never
// replaces a file it wasn't told to.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "host/consent_stamp.h"
#include "host/velto_events.h"
#include "host/velto_host.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/clock.h"
#include "webkit/webkit_downloads.h"

namespace {

// Staging folders are named with this prefix plus a UUID; removeStaging accepts only names of
// exactly that form.
constexpr const char* kStagingPrefix = ".velto-download-";

// "file" gives ".", "/file" gives "/", and "/a/b" gives "/a".
std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// O_NOFOLLOW makes the open fail when the last component is a symbolic link, and O_DIRECTORY makes
// it fail on anything but a folder.
int openFolder(const std::string& folder) {
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// renameat2 through a raw syscall: flags 0 may replace the destination, while RENAME_NOREPLACE
// fails with EEXIST if it exists.
int renameNoReplace(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
  return static_cast<int>(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
}

// Exactly 36 characters, with dashes at positions 8, 13, 18 and 23 and hex digits of either case
// everywhere else.
bool validUUID(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(text[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// mkdirat fails if the name already exists, so an existing folder is never reused. Mode 0700 keeps
// other users out. The "/" case avoids a double slash.
std::optional<std::string> WebKitDownloads::makeStaging(const std::string& folder, const std::string& uuid) {
  int fd = openFolder(folder);
  if (fd < 0) return std::nullopt;
  std::string name = kStagingPrefix + uuid;
  int made = ::mkdirat(fd, name.c_str(), 0700);
  ::close(fd);
  if (made != 0) return std::nullopt;
  return (folder == "/" ? "" : folder) + "/" + name;
}

std::optional<std::string> WebKitDownloads::place(const std::string& source, const std::string& destination,
                                                  const std::optional<FileIdentity>& replacing) {
  std::string folder = folderOf(destination);
  std::string name = lastComponent(destination);
  int fd = openFolder(folder);
  if (fd < 0) return std::nullopt;
  auto done = [&](std::optional<std::string> answer) {
    ::close(fd);
    return answer;
  };
  // Overwrites only when the current destination is a regular file, checked without following
  // links, whose device and inode match the expected file. Otherwise it falls through to a free
  // numbered name.
  if (replacing) {
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        static_cast<int32_t>(st.st_dev) == replacing->device && st.st_ino == replacing->inode &&
        renameNoReplace(AT_FDCWD, source.c_str(), fd, name.c_str(), 0) == 0) {
      return done(destination);
    }
  }
  std::string base = name, ext;
  // The extension splits off only when the dot is neither first nor last: "report.pdf" becomes
  // "report (1).pdf", ".bashrc" becomes ".bashrc (1)" and "x.tar.gz" becomes "x.tar (1).gz".
  if (size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0 && dot + 1 < name.size()) {
    base = name.substr(0, dot);
    ext = name.substr(dot + 1);
  }
  // Tries the plain name and then up to 9999 numbered names. Only EEXIST moves on to the next
  // name; any other failure gives none.
  for (int i = 0; i < 10000; ++i) {
    std::string candidate = i == 0 ? name : base + " (" + std::to_string(i) + ")" + (ext.empty() ? "" : "." + ext);
    if (renameNoReplace(AT_FDCWD, source.c_str(), fd, candidate.c_str(), RENAME_NOREPLACE) == 0) {
      return done((folder == "/" ? "" : folder) + "/" + candidate);
    }
    if (errno != EEXIST) return done(std::nullopt);
  }
  return done(std::nullopt);
}

// Only http, https and ftp URLs with an authority and a non-empty host are recorded, with any
// credentials removed.
std::optional<std::string> WebKitDownloads::quarantineURL(const std::optional<std::string>& url) {
  if (!url) return std::nullopt;
  auto parts = velto::url::parse(*url);
  if (!parts || !parts->hasAuthority || parts->host.empty()) return std::nullopt;
  if (parts->scheme != "http" && parts->scheme != "https" && parts->scheme != "ftp") return std::nullopt;
  return velto::url::withoutCredentials(*url);
}

void WebKitDownloads::markDownloaded(const std::string& file, const std::optional<std::string>& source,
                                     const std::optional<std::string>& referrer, const std::string& profile) {
  std::vector<std::string> whereFroms;
  // A private profile records no URLs, but the file still gets its quarantine mark.
  if (!VeltoHost::isPrivateProfile(profile)) {
    if (auto url = quarantineURL(source)) whereFroms.push_back(*url);
    if (auto url = quarantineURL(referrer)) whereFroms.push_back(*url);
  }
  foundation::Bundle& bundle = foundation::Bundle::main();
  const velto::Value& name = bundle.objectForInfoDictionaryKey("CFBundleName");
  velto::Value::Object properties{
      {"LSQuarantineAgentName", name.isString() ? name : velto::Value(std::string(program_invocation_short_name))},
      {"LSQuarantineType", "LSQuarantineTypeWebDownload"},
      {"LSQuarantineTimeStamp", static_cast<double>(foundation::Clock::wallMillis()) / 1000.0},
  };
  if (!bundle.bundleIdentifier().empty()) properties.set("LSQuarantineAgentBundleIdentifier", bundle.bundleIdentifier());
  // whereFroms holds whichever of source and referrer passed, in that order. If only the referrer
  // passed, it becomes the data URL and the xdg origin URL.
  if (whereFroms.size() > 0) properties.set("LSQuarantineDataURL", whereFroms[0]);
  if (whereFroms.size() > 1) properties.set("LSQuarantineOriginURL", whereFroms[1]);
  std::string quarantine = velto::JSONText(velto::Value(std::move(properties)));
  // lsetxattr sets the attribute on a link itself rather than its target. A failure is logged and
  // counted but does not stop the xdg attributes.
  if (::lsetxattr(file.c_str(), "user.velto.quarantine", quarantine.data(), quarantine.size(), 0) != 0) {
    velto::log::line("[webkit] ", std::string("quarantine not set on a download: ") + std::strerror(errno));
    VeltoEvents::emit("webKit.counted",
                      velto::Value(VeltoConsentStamp::begin().onto(velto::Value(velto::Value::Object{{"name", "quarantineFailure"}}))));
  }
  // Where a file came from, as the desktop's file managers read it.
  const char* const attributes[] = {"user.xdg.origin.url", "user.xdg.referrer.url"};
  // Stops at the first attribute that fails, leaving the remaining ones unset.
  for (size_t i = 0; i < whereFroms.size(); ++i) {
    if (::lsetxattr(file.c_str(), attributes[i], whereFroms[i].data(), whereFroms[i].size(), 0) != 0) {
      velto::log::line("[webkit] ", "Where From not set on a download (errno " + std::to_string(errno) + ")");
      break;
    }
  }
}

// Splits on "/" and rejects any empty, "." or ".." piece. So "/a/b" passes, but "/", "/a/",
// "/a//b" and "/a/../b" fail.
bool WebKitDownloads::plainAbsolute(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    pieces.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (pieces.size() < 2) return false;
  for (size_t i = 1; i < pieces.size(); ++i) {
    if (pieces[i].empty() || pieces[i] == "." || pieces[i] == "..") return false;
  }
  return true;
}

bool WebKitDownloads::removeStaging(const std::string& path) {
  if (!plainAbsolute(path)) return false;
  std::string parent = folderOf(path);
  std::string name = lastComponent(path);
  // The parent must itself be plain, so a staging folder directly under "/" is never removed.
  if (parent != "/" && !plainAbsolute(parent)) return false;
  if (parent == "/") return false;  // "/" alone is not a plain absolute path
  if (name.rfind(kStagingPrefix, 0) != 0 || !validUUID(name.substr(std::strlen(kStagingPrefix)))) return false;
  struct stat parentSeen;
  // lstat refuses a parent that is a link; its device and inode are kept to compare with what is
  // opened next.
  if (::lstat(parent.c_str(), &parentSeen) != 0 || !S_ISDIR(parentSeen.st_mode)) return false;
  // From here on everything goes through the parent's descriptor: a link swapped in for the
  // parent or the folder after the checks above is refused, never followed.
  int parentFolder = openFolder(parent);
  if (parentFolder < 0) return false;
  struct stat parentOpened;
  // A parent that changed between lstat and open has a different device or inode and is refused.
  bool sameParent = ::fstat(parentFolder, &parentOpened) == 0 && parentOpened.st_dev == parentSeen.st_dev &&
                    parentOpened.st_ino == parentSeen.st_ino;
  if (!sameParent) {
    ::close(parentFolder);
    return false;
  }
  struct stat seen;
  // A name that is already missing counts as removed; any other stat failure does not.
  if (::fstatat(parentFolder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
    bool gone = errno == ENOENT;
    ::close(parentFolder);
    return gone;
  }
  bool removed = false;
  // Anything but a folder under that name is left in place and reported as not removed.
  if (S_ISDIR(seen.st_mode)) {
    int folder = ::openat(parentFolder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened;
    if (folder >= 0 && ::fstat(folder, &opened) == 0 && opened.st_dev == seen.st_dev && opened.st_ino == seen.st_ino) {
      // The contents are emptied through the checked descriptor first, because AT_REMOVEDIR
      // removes only an empty folder.
      removed = velto::files::removeContentsBelow(folder) && ::unlinkat(parentFolder, name.c_str(), AT_REMOVEDIR) == 0;
    }
    if (folder >= 0) ::close(folder);
  }
  ::close(parentFolder);
  return removed;
}
