/*
 * Manages the store of official copies. Under root, each plug-in folder holds read-only copies
 * named by digest, a digest.tar.gz archive beside each, an "active" link naming one digest, and
 * scratch entries with dotted prefixes, while root/.name.lock serialises publish, activate and
 * remove. copy proves a copy by comparing the payload digest of its archive with that of its
 * folder, and remembers the result in process memory keyed by stat stamps so unchanged files
 * aren't hashed again. publish writes the archive and moves a staged folder into place under the
 * lock, then verifies afresh; sweepLocked prunes what isn't kept, and BundledCopyVerification
 * caches a bundled tree's digest the same way.
 */
#include "plugins/official/official_store.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "plugins/official/official_pin.h"
#include "plugins/store/folder_safety.h"
#include "plugins/store/program_registry.h"

namespace fs = std::filesystem;

namespace plugins {

namespace {

using Stamp = std::vector<long long>;
using TreeStamp = std::vector<Stamp>;

// lstat stamps the entry itself, not a link target. Device and inode catch a replaced file, while
// size and the nanosecond mtime and ctime catch rewrites; ctime also moves on chmod.
std::optional<Stamp> fileStamp(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return Stamp{static_cast<long long>(st.st_dev), static_cast<long long>(st.st_ino), st.st_size,
               st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

// The top's own stamp comes first, then one stamp per entry in sorted relative-path order, so
// listing order doesn't matter. A hash of the relative path is appended so renaming an entry
// changes the stamp. Any error while walking gives nothing, never a partial stamp.
std::optional<TreeStamp> treeStamp(const std::string& top) {
  auto first = fileStamp(top);
  if (!first) return std::nullopt;
  std::vector<std::string> rels;
  std::error_code ec;
  fs::recursive_directory_iterator it(top, fs::directory_options::none, ec);
  if (ec) return std::nullopt;
  for (auto end = fs::recursive_directory_iterator(); it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    rels.push_back(fs::relative(it->path(), top, ec).generic_string());
  }
  if (ec) return std::nullopt;
  std::sort(rels.begin(), rels.end());
  TreeStamp out{*first};
  for (const auto& rel : rels) {
    auto s = fileStamp(top + "/" + rel);
    if (!s) return std::nullopt;
    s->push_back(static_cast<long long>(std::hash<std::string>{}(rel)));
    out.push_back(std::move(*s));
  }
  return out;
}

// What was verified in this run, by archive and copy path; stamps never leave memory.
struct Verified {
  Stamp archive;
  TreeStamp copy;
  std::string digest;
};
// Guards gVerified, whose key joins archive and copy path with a NUL; no path contains one, so two
// pairs never share a key.
std::mutex gVerifiedLock;
std::map<std::string, Verified> gVerified;

std::string errorText(int e) { return std::strerror(e); }

struct BundledDigest {
  TreeStamp stamp;
  std::string digest;
};
// Guards gBundled, keyed by the bundled folder path.
std::mutex gBundledLock;
std::map<std::string, BundledDigest> gBundled;

}  // namespace

// renameat2 with RENAME_NOREPLACE fails with EEXIST instead of replacing an existing target; the
// result is 0 or the errno.
int OfficialStore::renameNoReplace(const std::string& from, const std::string& to) {
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  return errno;
}

std::string OfficialStore::archivePath(const std::string& name, const std::string& sha) const {
  return root + "/" + name + "/" + sha + ".tar.gz";
}

// readlink adds no terminator, and a result that fills the buffer may be cut off, so it counts as
// no link; the target must be a bare digest, never a path.
std::optional<std::string> OfficialStore::active(const std::string& name) const {
  char buffer[256];
  ssize_t n = ::readlink((root + "/" + name + "/active").c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return std::nullopt;
  std::string target(buffer, static_cast<size_t>(n));
  if (!OfficialPin::isSHA(target)) return std::nullopt;
  return target;
}

// Returns a copy only when the folder is real, sealed and has private ancestry, its archive is a
// regular file, and the archive's payload digest equals the folder's. Without fresh, a cached
// result is reused if both stamps still match; otherwise both are hashed again. Any failure erases
// the cache entry so the next call checks again.
std::optional<OfficialCopy> OfficialStore::copy(const std::string& name, const std::string& sha, bool fresh) const {
  if (!isPluginName(name) || !OfficialPin::isSHA(sha)) return std::nullopt;
  std::string folder = root + "/" + name, path = folder + "/" + sha, archive = archivePath(name, sha);
  if (!FolderSafety::isRealFolder(path) || !FolderSafety::hasPrivateAncestry(folder)) return std::nullopt;
  struct stat st {};
  if (::lstat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !FolderSafety::isSealed(path, false))
    return std::nullopt;
  std::string key = archive + std::string(1, '\0') + path;
  auto archiveStamp = fileStamp(archive);
  auto copyStamp = treeStamp(path);
  if (!archiveStamp || !copyStamp) {
    std::lock_guard<std::mutex> hold(gVerifiedLock);
    gVerified.erase(key);
    return std::nullopt;
  }
  if (!fresh) {
    std::lock_guard<std::mutex> hold(gVerifiedLock);
    auto it = gVerified.find(key);
    if (it != gVerified.end() && it->second.archive == *archiveStamp && it->second.copy == *copyStamp)
      return OfficialCopy{name, sha, path, it->second.digest};
  }
  std::optional<std::string> digest;
  // The archive must still hash to the sha in its own name before its payload is compared with the
  // copy.
  if (auto snap = OfficialArchive::snapshot(archive, folder, OfficialArchive::Limits::standard)) {
    if (snap->sha == sha) {
      auto fromArchive = OfficialArchive::payloadDigest(snap->descriptor, name, folder, OfficialArchive::Limits::standard);
      auto fromCopy = FolderSafety::payloadDigest(path, true, false);
      if (fromArchive && fromCopy && *fromArchive == *fromCopy) digest = fromArchive;
    }
    ::close(snap->descriptor);
  }
  // No lock is held while hashing; this one guards only the map update.
  std::lock_guard<std::mutex> hold(gVerifiedLock);
  if (!digest) {
    gVerified.erase(key);
    return std::nullopt;
  }
  gVerified[key] = {*archiveStamp, *copyStamp, *digest};
  return OfficialCopy{name, sha, path, *digest};
}

// mkdir fails on an existing path, so the scratch folder is always newly made, with mode 0700.
std::optional<std::string> OfficialStore::makeScratch(const std::string& name, const std::string& prefix) const {
  if (!isPluginName(name)) return std::nullopt;
  std::string folder = root + "/" + name;
  if (!FolderSafety::realFolder(folder, true) || !FolderSafety::hasPrivateAncestry(folder)) return std::nullopt;
  std::string path = folder + "/" + OfficialArchive::scratchName(prefix);
  if (::mkdir(path.c_str(), 0700) != 0) return std::nullopt;
  return path;
}

bool OfficialStore::stripQuarantine(const std::string& tree) {
  // Linux marks downloads with no quarantine attribute the system acts on; the one downloaders
  // set by convention is the origin address, which is dropped so the copy carries nothing of it.
  std::vector<std::string> paths{tree};
  // All paths are collected before any attribute is removed. lremovexattr acts on links
  // themselves, and ENODATA (no such attribute) and ENOTSUP (no user attributes on that
  // filesystem) count as success.
  std::error_code ec;
  fs::recursive_directory_iterator it(tree, fs::directory_options::none, ec);
  if (ec) return false;
  for (auto end = fs::recursive_directory_iterator(); it != end; it.increment(ec)) {
    if (ec) return false;
    paths.push_back(it->path().string());
  }
  for (const auto& p : paths)
    if (::lremovexattr(p.c_str(), "user.xdg.origin.url") != 0 && errno != ENODATA && errno != ENOTSUP) return false;
  return true;
}

// The lock file sits in root beside the plug-in folder, so discarding the folder leaves it; the
// exclusive flock lasts until the returned descriptor is closed. With wait false a held lock gives
// -1 at once, and EINTR retries.
int OfficialStore::lock(const std::string& name, bool wait) const {
  if (!isPluginName(name) || !FolderSafety::realFolder(root, true)) return -1;
  int fd = ::open((root + "/." + name + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  int r;
  do r = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Under the lock, an already verified copy is returned and the staged folder dropped, so a
// repeated publish changes nothing. Otherwise leftovers at the copy and archive paths are removed,
// and the archive is written to a temporary, made 0444 and renamed into place. The staged folder
// is then moved to the digest path, sealed and verified with fresh hashing. Each failure removes
// what it made and the staged folder.
std::variant<OfficialCopy, FolderRefusal> OfficialStore::publish(const std::string& name, const std::string& staged,
                                                                 const OfficialArchive::Snapshot& archive,
                                                                 const std::string& sha) const {
  int held = lock(name);
  if (held < 0) {
    FolderSafety::discard(staged);
    return FolderRefusal{"its folder couldn't be locked", FailureCause::folder};
  }
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{held};
  if (auto existing = copy(name, sha, false)) {
    FolderSafety::discard(staged);
    return *existing;
  }
  std::string folder = root + "/" + name, path = folder + "/" + sha, archivePathText = archivePath(name, sha);
  if (FolderSafety::isRealFolder(path)) FolderSafety::discard(path);
  ::unlink(archivePathText.c_str());
  if (!FolderSafety::realFolder(folder, true)) {
    FolderSafety::discard(staged);
    return FolderRefusal{"its folder isn't one you own", FailureCause::folder};
  }
  std::string temporary = folder + "/" + OfficialArchive::scratchName(".download-");
  int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    int e = errno;
    FolderSafety::discard(staged);
    return FolderRefusal{"its download couldn't be kept (" + errorText(e) + ")", causeFromErrno(e)};
  }
  bool written = OfficialArchive::copyAll(archive.descriptor, out);
  // copyAll may fail without setting errno, so EIO gives the reason a code.
  int e = written ? 0 : (errno ? errno : EIO);
  if (written && ::fchmod(out, 0444) != 0) e = errno, written = false;
  // A failing close can mean data wasn't written, so it counts as a write failure.
  if (::close(out) != 0 && written) e = errno, written = false;
  // The temporary lives in the same folder, so the rename puts the finished archive in place in
  // one step and a reader never sees a partial file.
  if (written && ::rename(temporary.c_str(), archivePathText.c_str()) != 0) e = errno, written = false;
  if (!written) {
    ::unlink(temporary.c_str());
    FolderSafety::discard(staged);
    return FolderRefusal{"its download couldn't be kept (" + errorText(e) + ")", causeFromErrno(e)};
  }
  if (int moved = moveFolder(staged, path)) {
    ::unlink(archivePathText.c_str());
    FolderSafety::discard(staged);
    return FolderRefusal{"its copy couldn't be put in place (" + errorText(moved) + ")", causeFromErrno(moved)};
  }
  // A sealing failure removes both the copy and its archive, leaving neither half published.
  if (!FolderSafety::seal(path, false)) {
    FolderSafety::discard(path);
    ::unlink(archivePathText.c_str());
    return FolderRefusal{"its copy couldn't be made read-only", FailureCause::permission};
  }
  // fresh forces a full re-hash, so the copy and archive just written are compared rather than
  // taken from the cache.
  auto verified = copy(name, sha, true);
  if (!verified) {
    FolderSafety::discard(path);
    ::unlink(archivePathText.c_str());
    return FolderRefusal{"its copy doesn't match its download", FailureCause::mismatch};
  }
  return *verified;
}

// The cached check is enough here; the link is swapped only while the lock is held.
bool OfficialStore::activate(const std::string& name, const std::string& sha) const {
  int held = lock(name);
  if (held < 0) return false;
  bool ok = copy(name, sha, false) && FolderSafety::swapLink(root + "/" + name, "active", sha);
  ::close(held);
  return ok;
}

// A missing folder counts as removed. Something at that path that isn't a real folder, such as a
// link, is refused, and success means the folder is gone after discard.
bool OfficialStore::remove(const std::string& name) const {
  int held = lock(name);
  if (held < 0) return false;
  std::string folder = root + "/" + name;
  bool result;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    result = true;
  } else if (FolderSafety::isRealFolder(folder)) {
    FolderSafety::discard(folder);
    result = ::lstat(folder.c_str(), &st) != 0;
  } else {
    result = false;
  }
  ::close(held);
  return result;
}

// An entry that can't be stat'ed is reported as not older, so the sweep leaves it; an mtime 4000
// seconds ago with seconds 3600 is older.
bool OfficialStore::olderThan(const std::string& path, long long seconds) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return static_cast<long long>(::time(nullptr)) - st.st_mtim.tv_sec > seconds;
}

// Names are listed before anything is removed. .trash- entries always go, while stage, fetch,
// download, snapshot and link scratch go once over an hour old. An archive stays only when its
// name is a digest with a real folder and that digest is kept; a digest folder stays only when
// kept and its archive is a regular file. The active digest is always kept, and any other name is
// left alone.
void OfficialStore::sweepLocked(const std::string& name, const std::set<std::string>& keeping) const {
  std::string folder = root + "/" + name;
  if (!FolderSafety::isRealFolder(folder)) return;
  std::error_code ec;
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  if (ec) return;
  std::set<std::string> keep = keeping;
  if (auto a = active(name)) keep.insert(*a);
  auto starts = [](const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; };
  for (const std::string& entry : names) {
    std::string path = folder + "/" + entry;
    if (entry == "active") continue;
    if (starts(entry, ".trash-")) {
      FolderSafety::discard(path);
    } else if (starts(entry, ".stage-") || starts(entry, ".fetch-") || starts(entry, ".download-") ||
               starts(entry, ".snapshot-") || starts(entry, ".link-")) {
      if (olderThan(path, 3600)) FolderSafety::discard(path);
    } else if (entry.size() > 7 && entry.compare(entry.size() - 7, 7, ".tar.gz") == 0) {
      std::string sha = entry.substr(0, entry.size() - 7);
      if (!(OfficialPin::isSHA(sha) && FolderSafety::isRealFolder(folder + "/" + sha) && keep.count(sha)))
        ::unlink(path.c_str());
    } else if (OfficialPin::isSHA(entry)) {
      struct stat st {};
      bool archived = ::lstat(archivePath(name, entry).c_str(), &st) == 0 && S_ISREG(st.st_mode);
      if (!keep.count(entry) || !archived) FolderSafety::discard(path);
    }
  }
}

// The tree is stamped before hashing, and an unchanged stamp returns the cached digest. After
// hashing it is stamped again, and a digest is returned and cached only when the two stamps are
// equal, so one that changed meanwhile gives nothing.
std::optional<std::string> BundledCopyVerification::digest(const std::string& path) {
  auto before = FolderSafety::isRealFolder(path) ? treeStamp(path) : std::nullopt;
  if (!before) {
    std::lock_guard<std::mutex> hold(gBundledLock);
    gBundled.erase(path);
    return std::nullopt;
  }
  {
    std::lock_guard<std::mutex> hold(gBundledLock);
    auto it = gBundled.find(path);
    if (it != gBundled.end() && it->second.stamp == *before) return it->second.digest;
  }
  auto digest = FolderSafety::payloadDigest(path, false, true);
  auto after = treeStamp(path);
  std::lock_guard<std::mutex> hold(gBundledLock);
  if (!digest || !after || *after != *before) {
    gBundled.erase(path);
    return std::nullopt;
  }
  gBundled[path] = {*before, *digest};
  return digest;
}

}  // namespace plugins
