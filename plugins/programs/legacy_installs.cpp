/*
 * Finds, locks and takes over legacy installs entirely through directory descriptors.
 * openLegacyRoot and ownedFolderAt open a folder only when the effective user owns it and it isn't
 * reached through a final link, and the helpers below then work relative to that root descriptor.
 * lockLegacy must come first: it takes an exclusive flock on the root's .lock and classifies the
 * current link. adoptLegacyLocked then runs while that LegacyLock is still held: it checks the
 * link again, swaps it to the plug-in's store link and sweeps version folders that have no live
 * lease. legacyPresent reads the same link without locking.
 */
#include "plugins/programs/legacy_installs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "base/utf8.h"
#include "plugins/official/official_archive.h"
#include "plugins/programs/bin_folder.h"
#include "plugins/programs/program_store.h"
#include "plugins/store/plugin_folders.h"

namespace plugins {

namespace {

// Splits on every slash and keeps the empty parts: "a//b" gives {"a", "", "b"}, "a/" gives {"a",
// ""} and "" gives {""}. Callers therefore see doubled or trailing slashes as empty parts.
std::vector<std::string> splitKeeping(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = text.find('/', start);
    parts.emplace_back(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

// Opens each part below `start` as a folder owned by the user; closes `start` when asked.
std::optional<int> walkOwned(int start, const std::vector<std::string>& parts) {
  // Takes ownership of start: every path either closes it or returns it. An empty parts list hands
  // start back unchanged, so callers must not close it again.
  int current = start;
  for (const std::string& part : parts) {
    if (!ProgramRegistry::isComponent(part)) {
      ::close(current);
      return std::nullopt;
    }
    auto next = PluginPrograms::ownedFolderAt(current, part);
    ::close(current);
    if (!next) return std::nullopt;
    current = *next;
  }
  return current;
}

// The store link that a taken-over install's current link ends up naming; lockLegacy and
// adoptLegacyLocked both compare against it.
std::string takeoverTarget(const std::string& plugin, const ProgramPlaces& places) {
  return places.store + "/" + plugin + "/current";
}

bool isDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// A current link counts as a usable legacy version only when its target is one component, matches
// the version pattern and holds a regular file at bin/<program> reached through owned folders.
bool namesVersionWithLauncher(int root, const std::optional<std::string>& link, const std::string& program) {
  return link && ProgramRegistry::isComponent(*link) && PluginPrograms::isLegacyVersion(*link) &&
         PluginPrograms::launcherIsFileAt(root, *link, "bin/" + program);
}

}  // namespace

std::string_view adoptionName(LegacyAdoption outcome) {
  switch (outcome) {
    case LegacyAdoption::adopted: return "adopted";
    case LegacyAdoption::already: return "already";
    case LegacyAdoption::failed: return "failed";
    case LegacyAdoption::busy: return "busy";
    case LegacyAdoption::none: return "none";
  }
  return "none";
}

// Inverse of adoptionName, found by trying each outcome in turn; a name matching none of them
// gives nullopt, not none.
std::optional<LegacyAdoption> adoptionFromName(std::string_view name) {
  for (auto o : {LegacyAdoption::adopted, LegacyAdoption::already, LegacyAdoption::failed, LegacyAdoption::busy,
                 LegacyAdoption::none})
    if (adoptionName(o) == name) return o;
  return std::nullopt;
}

namespace PluginPrograms {

void LegacyLock::close() {
  if (lock >= 0) ::close(lock);
  if (root >= 0) ::close(root);
  // Resetting both fields to -1 makes a second call do nothing, so close is fine on a partly
  // filled lock from lockLegacy.
  lock = root = -1;
}

bool isLegacyVersion(std::string_view name) {
  // The .partial suffix is dropped first, so for "1.2.3-beta.4.partial" the checks below see
  // "1.2.3-beta.4".
  if (name.size() >= 8 && name.substr(name.size() - 8) == ".partial") name.remove_suffix(8);
  std::string_view pre;
  // Everything after the first dash must be lower-case letters, a dot, then digits: "beta.4"
  // passes, "beta.4.5" fails on the digits, and ".4" fails because the dot comes first.
  if (size_t dash = name.find('-'); dash != std::string_view::npos) {
    pre = name.substr(dash + 1);
    name = name.substr(0, dash);
    size_t dot = pre.find('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    for (char c : pre.substr(0, dot))
      if (c < 'a' || c > 'z') return false;
    if (!isDigits(pre.substr(dot + 1))) return false;
  }
  size_t a = name.find('.');
  if (a == std::string_view::npos) return false;
  size_t b = name.find('.', a + 1);
  if (b == std::string_view::npos) return false;
  return isDigits(name.substr(0, a)) && isDigits(name.substr(a + 1, b - a - 1)) && isDigits(name.substr(b + 1));
}

std::string legacyFolderOf(const LegacyInstall& install) {
  return install.relative.empty() ? install.base : install.base + "/" + install.relative;
}

std::string legacyLauncherPath(const LegacyInstall& install) {
  return legacyFolderOf(install) + "/" + install.current + "/bin/" + install.program;
}

std::optional<int> ownedFolderAt(int folder, const std::string& name) {
  // O_NOFOLLOW rejects a final link, and fstat runs on the opened descriptor, so the owner check
  // applies to the very folder returned; the caller must close it.
  int fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return std::nullopt;
  }
  return fd;
}

std::optional<int> openLegacyRoot(const LegacyInstall& install) {
  if (install.base.empty() || install.base[0] != '/') return std::nullopt;
  if (!install.relative.empty()) {
    // With a relative part, the base is opened as given and isn't owner-checked; each part below
    // it must be an owned folder.
    int base = ::open(install.base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base < 0) return std::nullopt;
    return walkOwned(base, splitKeeping(install.relative));
  }
  std::string base = install.base;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  size_t slash = base.rfind('/');
  std::string parent = slash == 0 ? "/" : base.substr(0, slash);
  std::string last = base.substr(slash + 1);
  if (last.empty()) return std::nullopt;
  int up = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (up < 0) return std::nullopt;
  auto root = ownedFolderAt(up, last);
  ::close(up);
  return root;
}

std::optional<std::string> linkTargetAt(int folder, const std::string& name) {
  auto bytes = BinFolder::readLinkBytes(folder, name);
  if (!bytes) return std::nullopt;
  // Link bytes become a string leniently, so a target that isn't valid UTF-8 still yields one.
  return velto::utf8::lenient(*bytes);
}

bool launcherIsFileAt(int root, const std::string& version, const std::string& launcher) {
  std::vector<std::string> parts;
  // Empty parts are dropped here, so "bin//x" acts as "bin/x". The last part is the file, and the
  // parts before it are walked as owned folders.
  for (auto& p : splitKeeping(launcher))
    if (!p.empty()) parts.push_back(p);
  if (parts.empty()) return false;
  auto folder = ownedFolderAt(root, version);
  if (!folder) return false;
  std::string last = parts.back();
  parts.pop_back();
  // walkOwned takes over the version folder's descriptor, so it isn't closed here; with no inner
  // parts, that same descriptor comes back as inner.
  auto inner = walkOwned(*folder, parts);
  if (!inner) return false;
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW makes a link to a file count as not a file.
  bool file = ::fstatat(*inner, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  ::close(*inner);
  return file;
}

bool swapLinkAt(int folder, const std::string& name, const std::string& target) {
  struct stat st {};
  // A missing entry is fine, but an existing entry that isn't a link is left alone.
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode)) return false;
  // The temporary name carries the pid and a random number. The rename then replaces name in one
  // step, so readers see the old target or the new one; a failed rename removes the temporary
  // link.
  std::string temporary =
      "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(OfficialArchive::random32());
  if (::symlinkat(target.c_str(), folder, temporary.c_str()) != 0) return false;
  if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
    ::unlinkat(folder, temporary.c_str(), 0);
    return false;
  }
  return true;
}

std::vector<std::string> entriesAt(int folder) { return namesIn(folder).value_or(std::vector<std::string>{}); }

bool leasedAt(int root, const std::string& version) {
  auto folder = ownedFolderAt(root, version);
  if (!folder) return false;
  auto leases = ownedFolderAt(*folder, ".leases");
  ::close(*folder);
  if (!leases) return false;
  bool live = false;
  for (const std::string& name : entriesAt(*leases)) {
    std::string_view digits = name;
    // Lease names are an optional "+" followed by a positive decimal pid, so "+1234" gives pid
    // 1234. Other names and non-regular entries are skipped and left in place.
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    int32_t pid = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || pid < 1) continue;
    struct stat st {};
    if (::fstatat(*leases, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // The modification time, clamped at zero, goes to recordIsLive with the pid, and stale leases
    // are unlinked. The loop goes on after finding a live lease, so every stale one is cleared.
    if (recordIsLive(pid, std::max<long long>(st.st_mtim.tv_sec, 0))) live = true;
    else ::unlinkat(*leases, name.c_str(), 0);
  }
  ::close(*leases);
  return live;
}

void removeTreeAt(int folder, const std::string& name) {
  // Only folders owned by the user, not reached through a link, are opened and recursed into;
  // every other entry, links included, is unlinked. The folder itself is removed last, which fails
  // if anything inside remained.
  if (auto inner = ownedFolderAt(folder, name)) {
    for (const std::string& entry : entriesAt(*inner)) {
      struct stat st {};
      if (::fstatat(*inner, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) removeTreeAt(*inner, entry);
      else ::unlinkat(*inner, entry.c_str(), 0);
    }
    ::close(*inner);
  }
  ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
}

LegacyLock lockLegacy(const LegacyInstall& install, const std::string& plugin, const ProgramPlaces& places) {
  // root stays in the result even when a later step fails, so the caller closes the lock whatever
  // the outcome.
  LegacyLock held;
  auto root = openLegacyRoot(install);
  if (!root) {
    held.outcome = LegacyAdoption::none;
    return held;
  }
  held.root = *root;
  // The lock file is created if missing but never through a link, and it must be a regular file
  // the user owns.
  held.lock = ::openat(held.root, ".lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (held.lock < 0) {
    held.outcome = LegacyAdoption::failed;
    return held;
  }
  struct stat st {};
  if (::fstat(held.lock, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    held.outcome = LegacyAdoption::failed;
    return held;
  }
  if (::flock(held.lock, LOCK_EX | LOCK_NB) != 0) {
    // Non-blocking: another holder of the flock gives busy, and any other error gives failed.
    held.outcome = errno == EWOULDBLOCK ? LegacyAdoption::busy : LegacyAdoption::failed;
    return held;
  }
  // Under the lock, the current link decides the outcome. Missing or unusable gives none, already
  // naming the store link gives already, and a usable legacy version gives adopted, meaning it can
  // be taken over.
  auto link = linkTargetAt(held.root, install.current);
  if (!link) held.outcome = LegacyAdoption::none;
  else if (*link == takeoverTarget(plugin, places)) held.outcome = LegacyAdoption::already;
  else if (namesVersionWithLauncher(held.root, link, install.program)) held.outcome = LegacyAdoption::adopted;
  else held.outcome = LegacyAdoption::none;
  return held;
}

LegacyAdoption adoptLegacyLocked(const LegacyLock& lock, const std::string& plugin, const ProgramPlaces& places,
                                 const LegacyInstall& install) {
  // Needs the lockLegacy lock still held; the link is read again so the decision rests on what is
  // there under the lock.
  std::string target = takeoverTarget(plugin, places);
  auto link = linkTargetAt(lock.root, install.current);
  if (!link) return LegacyAdoption::failed;
  LegacyAdoption result = LegacyAdoption::already;
  if (*link != target) {
    if (!namesVersionWithLauncher(lock.root, link, install.program)) return LegacyAdoption::failed;
    // The link is re-read after the swap and must name the target exactly, or the takeover fails.
    if (!swapLinkAt(lock.root, install.current, target) || linkTargetAt(lock.root, install.current) != target)
      return LegacyAdoption::failed;
    result = LegacyAdoption::adopted;
  }
  // Every owned, version-named folder in the root is removed unless a live lease holds it,
  // including the one the link used to name. Renaming to a scratch name first makes the version
  // vanish in one step before its contents are deleted.
  for (const std::string& name : entriesAt(lock.root)) {
    if (!ProgramRegistry::isComponent(name) || !isLegacyVersion(name)) continue;
    auto folder = ownedFolderAt(lock.root, name);
    if (!folder) continue;
    ::close(*folder);
    if (leasedAt(lock.root, name)) continue;
    std::string trash = OfficialArchive::scratchName(".trash-");
    if (::renameat(lock.root, name.c_str(), lock.root, trash.c_str()) == 0) removeTreeAt(lock.root, trash);
  }
  return result;
}

// The same test as namesVersionWithLauncher plus a non-empty target, done without the lock.
bool legacyPresent(const LegacyInstall& install) {
  auto root = openLegacyRoot(install);
  if (!root) return false;
  auto link = linkTargetAt(*root, install.current);
  bool present = link && !link->empty() && ProgramRegistry::isComponent(*link) && isLegacyVersion(*link) &&
                 launcherIsFileAt(*root, *link, "bin/" + install.program);
  ::close(*root);
  return present;
}

}  // namespace PluginPrograms

}  // namespace plugins
