/*
 * Opens the bin folder by walking its path one part at a time from "/" with descriptors rather
 * than lookups by path: each part is examined with fstatat without following links, then opened
 * with O_NOFOLLOW and checked to be the same device and inode. Links met on the way are expanded
 * into the queue of pending parts, but only if root or the current user owns them, and at most
 * kMostLinks of them. Every folder that still has parts after it must be a trusted ancestor, and
 * the last folder must be private to the user. BinFolder then checks entries and swaps links
 * relative to that one descriptor, and unlinkOthers uses launcherOwner to pick out one plug-in's
 * links.
 */
#include "plugins/programs/bin_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "base/utf8.h"
#include "plugins/official/official_archive.h"
#include "plugins/programs/program_store.h"
#include "plugins/store/plugin_folders.h"
#include "plugins/store/program_registry.h"
#include "shell/control/private_folder.h"

namespace plugins {

namespace {

// The number of links one walk may follow; one more ends the walk with binFolder, which also stops
// a pair of links that point at each other.
constexpr int kMostLinks = 32;
constexpr size_t kMostLinkBytes = 1024;

// An ACL state that can't be read counts as granting changes, so doubt leads to refusal.
bool aclGrantsChanges(int fd) {
  auto access = control::PrivateFolder::othersCanModify(fd);
  return access == control::PrivateFolder::Access::allowsOthers || access == control::PrivateFolder::Access::unknown;
}

// An ancestor passes only as a folder owned by root or by us, with no ACL grant, and writable by
// group or others only when the sticky bit is set. For example, mode 01777 passes.
bool trustedAncestor(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) return false;
  return !aclGrantsChanges(fd);
}

// Stricter than trustedAncestor: only our own folder passes, not root's, and the sticky bit
// doesn't excuse group or other write. The first failure gives binFolder and the second gives
// binShared.
std::optional<LinkRefusal::Cause> privateDestination(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return LinkRefusal::Cause::binFolder;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) || aclGrantsChanges(fd)) return LinkRefusal::Cause::binShared;
  return std::nullopt;
}

// Empty parts are dropped, so "/a//b/" gives {"a", "b"}; the `<=` lets the last part after the
// final slash be taken.
std::vector<std::string> splitDropping(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    if (slash > start) parts.emplace_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// Owns every descriptor opened during the walk; the destructor closes whatever is still held, so
// each early return in resolve leaks none.
struct Stack {
  std::vector<std::pair<int, std::string>> folders;
  ~Stack() {
    for (auto& f : folders) ::close(f.first);
  }
  int top() const { return folders.back().first; }
  // Used for an absolute link target: the walk starts again from the "/" descriptor kept at the
  // bottom.
  void popToRoot() {
    while (folders.size() > 1) {
      ::close(folders.back().first);
      folders.pop_back();
    }
  }
};

// `given` is true for parts of the caller's path and false for parts taken from a link target.
// Only given parts may be created, so creating never makes a missing link target.
struct Pending {
  std::string part;
  bool given;
};

std::variant<std::pair<int, std::string>, LinkRefusal::Cause> resolve(const std::string& path, bool creating) {
  using Cause = LinkRefusal::Cause;
  // An empty or relative path is refused before anything is opened.
  if (path.empty() || path[0] != '/') return Cause::binFolder;
  std::deque<Pending> pending;
  for (auto& part : splitDropping(path)) {
    // A NUL would cut the name short in the C calls, so it is refused.
    if (part.find('\0') != std::string::npos) return Cause::binFolder;
    pending.push_back({part, true});
  }
  Stack stack;
  int root = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return Cause::binFolder;
  stack.folders.push_back({root, ""});
  // "/" itself must pass the ancestor check, since every walk goes through it.
  if (!trustedAncestor(root)) return Cause::binShared;
  int links = 0;
  while (!pending.empty()) {
    Pending next = pending.front();
    pending.pop_front();
    if (next.part == ".") continue;
    // ".." drops the last opened folder instead of looking the name up, so it follows the folders
    // actually walked; at "/" it stays at "/".
    if (next.part == "..") {
      if (stack.folders.size() > 1) {
        ::close(stack.folders.back().first);
        stack.folders.pop_back();
      }
      continue;
    }
    struct stat st {};
    if (::fstatat(stack.top(), next.part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // A missing part may be made only when creating and only for a part the caller gave; any
      // other failure refuses.
      if (errno != ENOENT || !creating || !next.given) return Cause::binFolder;
      // EEXIST is tolerated when the folder appears meanwhile, and the re-stat then examines
      // whatever is there now.
      if (::mkdirat(stack.top(), next.part.c_str(), 0755) != 0 && errno != EEXIST) return Cause::binFolder;
      if (::fstatat(stack.top(), next.part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Cause::binFolder;
    }
    // The link's own owner is checked, not its target's, before its bytes are read.
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMostLinks) return Cause::binFolder;
      if (st.st_uid != 0 && st.st_uid != ::geteuid()) return Cause::binShared;
      auto target = BinFolder::readLinkBytes(stack.top(), next.part);
      if (!target || target->find('\0') != std::string::npos) return Cause::binShared;
      // An absolute target restarts at "/"; a relative one goes on from the folder holding the
      // link.
      if ((*target)[0] == '/') stack.popToRoot();
      auto parts = splitDropping(*target);
      // The target's parts go to the front in reverse so they come before the parts still pending:
      // target "../real/bin" with "x" pending gives "..", "real", "bin", "x".
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_front({*it, false});
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return Cause::binFolder;
    // The hook runs between the examination and the open, where another program could swap the
    // entry.
    PluginPrograms::testing::race("bin.examined", stack.top(), next.part);
    // O_NOFOLLOW makes the open fail if the examined folder became a link.
    int fd = ::openat(stack.top(), next.part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Cause::binFolder;
    stack.folders.push_back({fd, next.part});
    struct stat opened {};
    // A different device or inode means the entry was replaced after it was examined; the
    // descriptor is already on the stack, so the destructor closes it.
    if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) return Cause::binFolder;
    // Only folders with parts after them are ancestors; the last one is judged by
    // privateDestination instead.
    if (!pending.empty() && !trustedAncestor(fd)) return Cause::binShared;
  }
  // A walk that ends at "/" opened no folder of its own, so it is refused.
  if (stack.folders.size() == 1) return Cause::binFolder;
  if (auto refused = privateDestination(stack.top())) return *refused;
  std::string resolved;
  // The path is built from the names actually opened, so links and dots are gone: "/r/via/bin"
  // through a link to "/r/real" gives "/r/real/bin". lenient() makes it valid UTF-8.
  for (size_t i = 1; i < stack.folders.size(); i++) resolved += "/" + velto::utf8::lenient(stack.folders[i].second);
  int fd = stack.folders.back().first;
  // Popped so the Stack destructor doesn't close it; the caller owns the returned descriptor.
  stack.folders.pop_back();
  return std::make_pair(fd, resolved);
}

}  // namespace

// These names are the text form of each cause; an out-of-range value falls back to "io".
std::string_view LinkRefusal::causeName(Cause cause) {
  switch (cause) {
    case Cause::name: return "name";
    case Cause::binFolder: return "bin_folder";
    case Cause::binShared: return "bin_shared";
    case Cause::shadowed: return "shadowed";
    case Cause::taken: return "taken";
    case Cause::otherPlugin: return "other_plugin";
    case Cause::busy: return "busy";
    case Cause::io: return "io";
  }
  return "io";
}

// The reverse of causeName over all eight causes; an unknown name gives nothing.
std::optional<LinkRefusal::Cause> LinkRefusal::causeFromName(std::string_view name) {
  for (Cause c : {Cause::name, Cause::binFolder, Cause::binShared, Cause::shadowed, Cause::taken, Cause::otherPlugin,
                  Cause::busy, Cause::io})
    if (causeName(c) == name) return c;
  return std::nullopt;
}

BinFolder::~BinFolder() {
  if (fd_ >= 0) ::close(fd_);
}

// Only binShared keeps its own message; every other cause resolve gives is reported as binFolder
// with the ownership message.
std::variant<std::unique_ptr<BinFolder>, LinkRefusal> BinFolder::open(const std::string& path, bool creating) {
  auto resolved = resolve(path, creating);
  if (auto* cause = std::get_if<LinkRefusal::Cause>(&resolved)) {
    if (*cause == LinkRefusal::Cause::binShared) return LinkRefusal{path + " is inside a folder other users can change", *cause};
    return LinkRefusal{path + " isn't a folder you own", LinkRefusal::Cause::binFolder};
  }
  auto& [fd, real] = std::get<std::pair<int, std::string>>(resolved);
  return std::make_unique<BinFolder>(fd, real);
}

// True for any entry, a dangling link included, since the link isn't followed; nothing for errors
// other than ENOENT, such as EACCES.
std::optional<bool> BinFolder::exists(const std::string& name) const {
  struct stat st {};
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT) return false;
  return std::nullopt;
}

bool BinFolder::isLink(const std::string& name) const {
  struct stat st {};
  return ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Following fails with ENOENT or ENOTDIR only when the target or a folder on its way is missing;
// any other error, or a target that exists, gives false.
bool BinFolder::leadsNowhere(const std::string& name) const {
  if (!isLink(name)) return false;
  struct stat st {};
  if (::fstatat(fd_, name.c_str(), &st, 0) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

bool BinFolder::isSameFile(const std::string& name, const std::string& absolute) const {
  struct stat a {}, b {};
  if (::fstatat(fd_, name.c_str(), &a, 0) != 0 || ::stat(absolute.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::optional<std::vector<std::string>> BinFolder::names() const {
  // The search-only descriptor can't be listed: "." is opened for reading beneath it.
  PluginPrograms::Descriptor readable{::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (readable.fd < 0) return std::nullopt;
  return PluginPrograms::namesIn(readable.fd);
}

// The temporary name has the process id and a random number, so concurrent swaps don't collide.
// Renaming it over `name` replaces the entry in one step, and on failure the temporary link is
// removed.
bool BinFolder::swap(const std::string& name, std::string_view target) const {
  if (target.find('\0') != std::string_view::npos) return false;
  std::string temporary = "." + name + ".velto-" + std::to_string(::getpid()) + "-" +
                          std::to_string(OfficialArchive::random32());
  if (::symlinkat(std::string(target).c_str(), fd_, temporary.c_str()) != 0) return false;
  if (::renameat(fd_, temporary.c_str(), fd_, name.c_str()) != 0) {
    ::unlinkat(fd_, temporary.c_str(), 0);
    return false;
  }
  return true;
}

std::optional<std::string> BinFolder::readLinkBytes(int folder, const std::string& name) {
  char buffer[kMostLinkBytes];
  // readlinkat writes no terminating NUL, so the string is built from the returned length; an
  // empty or failed read gives nothing.
  ssize_t n = ::readlinkat(folder, name.c_str(), buffer, sizeof buffer);
  if (n <= 0) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

namespace PluginPrograms {

// A trailing slash is added to the store, so "/s/Programsx/..." doesn't count as inside
// "/s/Programs".
std::optional<std::string> launcherOwner(std::string_view target, const std::string& store) {
  std::string prefix = store;
  if (prefix.empty() || prefix.back() != '/') prefix += "/";
  if (target.substr(0, prefix.size()) != prefix) return std::nullopt;
  if (target.find('\0') != std::string_view::npos || !velto::utf8::isValid(target)) return std::nullopt;
  std::string_view rest = target.substr(prefix.size());
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = rest.find('/', start);
    // Unlike splitDropping, empty parts are kept here so that "//" in a target is seen and refused
    // below.
    parts.push_back(rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // At least the plug-in name, "current" and one more part are needed: "tool/current/bin/tool"
  // gives "tool", while "tool/current" gives nothing.
  if (parts.size() < 3) return std::nullopt;
  for (auto p : parts)
    if (p.empty() || p == "." || p == "..") return std::nullopt;
  if (parts[1] != "current" || !isPluginName(parts[0])) return std::nullopt;
  return std::string(parts[0]);
}

// Only entries with a plug-in name that are links and whose target launcherOwner attributes to
// `plugin` are removed, if not kept; regular files and other plug-ins' links are left. Names are
// collected before any are unlinked.
void unlinkOthers(const std::string& plugin, const std::set<std::string>& keeping, const ProgramPlaces& places,
                  const BinFolder& bin) {
  auto names = bin.names();
  if (!names) return;
  std::vector<std::string> owned;
  for (const std::string& name : *names) {
    if (!isPluginName(name) || !bin.isLink(name)) continue;
    auto target = BinFolder::readLinkBytes(bin.fd(), name);
    if (!target) continue;
    auto owner = launcherOwner(*target, places.store);
    if (owner && *owner == plugin && !keeping.count(name)) owned.push_back(name);
  }
  for (const std::string& name : owned) ::unlinkat(bin.fd(), name.c_str(), 0);
}

}  // namespace PluginPrograms

}  // namespace plugins
