/*
 * Filesystem safety checks for plug-in folders, done through lstat and other calls that don't
 * follow links. Folders must be real, owned by the caller and, for ancestry, not writable by
 * others. A tree can be sealed read-only and checked. A tree can be unsealed and discarded by
 * renaming it aside, then removing it. Its contents can be summed into one digest. A symlink can
 * be replaced in one step. enumerate supplies every recursive listing; it optionally skips
 * reserved names at the top and "__pycache__" folders anywhere.
 */
#include "plugins/store/folder_safety.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/crypto.h"
#include "base/encoding.h"
#include "plugins/official/official_archive.h"
#include "shell/control/private_folder.h"

namespace fs = std::filesystem;

namespace plugins::FolderSafety {

namespace {

// Entries the store keeps beside a plug-in's files at the top of its folder; listings that skip
// them also skip their contents.
bool isReservedName(std::string_view name) {
  return name == ".leases" || name == ".after-update" || name == ".after-update-claim";
}

// Relative paths of a tree below its top, not through links; nothing when it can't be listed.
std::optional<std::vector<std::string>> enumerate(const std::string& top, bool skipReservedTop, bool skipCaches) {
  std::error_code ec;
  // directory_options::none does not descend through directory links; links are listed as entries
  // for callers to judge.
  fs::recursive_directory_iterator it(top, fs::directory_options::none, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> out;
  for (auto end = fs::recursive_directory_iterator(); it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    std::string rel = fs::relative(it->path(), top, ec).generic_string();
    if (ec) return std::nullopt;
    // Only at the top level; a nested ".leases" is listed like any other entry.
    if (skipReservedTop && it.depth() == 0 && isReservedName(rel)) {
      it.disable_recursion_pending();
      continue;
    }
    if (skipCaches && it->path().filename() == "__pycache__") {
      it.disable_recursion_pending();
      continue;
    }
    out.push_back(std::move(rel));
  }
  if (ec) return std::nullopt;
  return out;
}

}  // namespace

// lstat means a link to a folder is refused. The folder must be owned by the effective user.
bool isRealFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Creation errors are ignored on purpose; the second check decides, so a path that exists but is a
// link or foreign still fails.
std::optional<std::string> realFolder(const std::string& path, bool creating) {
  if (creating && !isRealFolder(path)) {
    std::error_code ec;
    fs::create_directories(path, ec);
  }
  if (isRealFolder(path)) return path;
  return std::nullopt;
}

// Accepts only an absolute path whose realpath equals it after dropping one trailing slash, so no
// links, "." or ".." occur. It then walks up to "/" and tests each level.
bool hasPrivateAncestry(const std::string& given) {
  if (given.empty() || given[0] != '/') return false;
  std::string path = given;
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved) || path != resolved) return false;
  uid_t me = ::getuid();
  for (;;) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // Each level is owned by the real user or by root.
    if (st.st_uid != me && st.st_uid != 0) return false;
    // Group or world write is tolerated only with the sticky bit, so a 1777 folder passes this
    // step.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) return false;
    auto access = control::PrivateFolder::othersCanModify(path);
    if (access == control::PrivateFolder::Access::allowsOthers || access == control::PrivateFolder::Access::unknown)
      return false;
    if (path == "/") return true;
    size_t slash = path.rfind('/');
    // "/home/u" becomes "/home", then "/" when the only slash is first.
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

// Lists the tree without following links. Any entry that is neither a regular file nor a folder
// stops the seal at once.
bool seal(const std::string& top, bool keepingRootWritable) {
  auto entries = enumerate(top, keepingRootWritable, false);
  if (!entries) return false;
  bool ok = true;
  std::vector<std::string> folders;
  for (const std::string& rel : *entries) {
    std::string path = top + "/" + rel;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (S_ISREG(st.st_mode)) {
      // Any execute bit gives 0555, otherwise 0444, so sealing keeps only whether a file runs.
      if (::chmod(path.c_str(), (st.st_mode & 0111) ? 0555 : 0444) != 0) ok = false;
    } else if (S_ISDIR(st.st_mode)) {
      folders.push_back(path);
    } else {
      return false;
    }
  }
  // Folders lose write permission deepest first, after all files are done. The top is included
  // only when it isn't kept writable.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    if (::chmod(it->c_str(), 0555) != 0) ok = false;
  if (!keepingRootWritable && ::chmod(top.c_str(), 0555) != 0) ok = false;
  // Reports success only if the tree then passes isSealed.
  return ok && isSealed(top, keepingRootWritable);
}

// With keepingRootWritable the top's mode and reserved top entries are not checked; everything
// else must lack every write bit.
bool isSealed(const std::string& top, bool keepingRootWritable) {
  struct stat st {};
  if (::lstat(top.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (!keepingRootWritable && (st.st_mode & 0222)) return false;
  auto entries = enumerate(top, keepingRootWritable, false);
  if (!entries) return false;
  for (const std::string& rel : *entries) {
    struct stat e {};
    if (::lstat((top + "/" + rel).c_str(), &e) != 0 || (e.st_mode & 0222)) return false;
  }
  return true;
}

// Restores 0700 on the top and on every folder beneath it, which is enough to delete their files.
// Files keep their sealed modes. Folders not owned by the effective user are left alone.
void unseal(const std::string& top) {
  struct stat st {};
  if (::lstat(top.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
  ::chmod(top.c_str(), 0700);
  std::error_code ec;
  fs::recursive_directory_iterator it(top, fs::directory_options::none, ec);
  for (auto end = fs::recursive_directory_iterator(); !ec && it != end; it.increment(ec)) {
    struct stat e {};
    if (::lstat(it->path().c_str(), &e) == 0 && S_ISDIR(e.st_mode)) ::chmod(it->path().c_str(), 0700);
  }
}

void discard(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  // Unsealing first lets remove_all delete entries in folders that were made read-only.
  unseal(path);
  std::string target = path;
  size_t slash = path.rfind('/');
  std::string trash = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
                      OfficialArchive::scratchName(".trash-");
  // The rename moves the folder out of its name at once; if it fails, removal happens in place.
  if (::rename(path.c_str(), trash.c_str()) == 0) target = trash;
  std::error_code ec;
  fs::remove_all(target, ec);
}

// Builds one line per entry in sorted path order, so the result doesn't depend on listing order.
// Folders give "d <path>". Files give "f 755|644 <sha> <path>" using only whether any execute bit
// is set. The whole text is then hashed.
std::optional<std::string> payloadDigest(const std::string& top, bool keepingCaches, bool skippingReserved) {
  auto entries = enumerate(top, skippingReserved, !keepingCaches);
  if (!entries) return std::nullopt;
  std::sort(entries->begin(), entries->end());
  std::string lines;
  for (const std::string& rel : *entries) {
    std::string path = top + "/" + rel;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    if (S_ISDIR(st.st_mode)) {
      lines += "d " + rel + "\n";
    } else if (S_ISREG(st.st_mode)) {
      auto sha = OfficialArchive::sha256File(path);
      if (!sha) return std::nullopt;
      lines += std::string("f ") + ((st.st_mode & 0111) ? "755" : "644") + " " + *sha + " " + rel + "\n";
    } else {
      // Links and other special entries make the tree undigestable rather than being skipped.
      return std::nullopt;
    }
  }
  return velto::encoding::hexEncode(velto::crypto::sha256(velto::crypto::view(lines)));
}

// Writes the new link under a hidden name and renames it over the old one, so readers see either
// the old target or the new one.
bool swapLink(const std::string& folder, const std::string& name, const std::string& target) {
  std::string path = folder + "/" + name;
  struct stat st {};
  // A real file or folder of that name is never replaced.
  if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) return false;
  // The process id and a random number keep concurrent swaps from colliding on the temporary name.
  std::string temporary = folder + "/." + name + "." + std::to_string(::getpid()) + "-" +
                          std::to_string(OfficialArchive::random32());
  if (::symlink(target.c_str(), temporary.c_str()) != 0) return false;
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

// Returns the stored target text only for a link; readlink doesn't add a terminator, so the length
// n bounds the string.
std::optional<std::string> linkTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  char buffer[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  if (n < 0) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace plugins::FolderSafety
