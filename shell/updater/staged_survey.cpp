/*
 * Surveys the update framework's staging folder below the user caches in two ways.
 * StagedSurvey::survey first follows caches, bundle id, framework folder and Installation through
 * real folders, then walks the result with lstat. It inspects each .app bundle's Info.plist and
 * sorts what it meets into copies of this app, residue, and a blind flag. Residue is the update
 * folders holding something unreadable, named by device and inode; blind is set when even that
 * can't be told. StagedUpdateCopies::copies reuses the same folder lookup and depth limit but
 * keeps only bundles whose identifier matches, each with its modification time.
 */
#include "shell/updater/staged_survey.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "platform/foundation/bundle.h"
#include "platform/updates/updater.h"

namespace updater {

namespace {

namespace fs = std::filesystem;
// Cap on Info.plist bytes (4 MiB): a file of exactly this size is still read, one byte more makes
// it unreadable.
constexpr size_t kPlistLimit = 4194304;
// Entries are listed down to depth 4, counting the staging folder's children as depth 1; folders
// at depth 4 are looked at but not entered.
constexpr int kMaxDepth = 4;

// Both errors mean some step of the path isn't there, so callers treat them as absence rather than
// as a failure to look.
bool isMissing(int error) { return error == ENOENT || error == ENOTDIR; }

// Falls back to the lexically normalized spelling when realpath fails, e.g. because the caches
// folder doesn't exist yet, so callers always get a path.
std::string resolved(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer)) return buffer;
  return fs::path(path).lexically_normal().string();
}

// Outcome of lstat on an update folder; only a real directory carries the device and inode that
// later identify it.
enum class FolderKind { directory, missing, unreadable };
struct FolderInfo {
  FolderKind kind;
  uint64_t device = 0, inode = 0;
};

FolderInfo folder(const std::string& path) {
  struct stat st {};
  // Unlike isMissing, only ENOENT counts as missing here; ENOTDIR and any other error make the
  // folder unreadable.
  if (::lstat(path.c_str(), &st) != 0) return {errno == ENOENT ? FolderKind::missing : FolderKind::unreadable};
  // A symbolic link to a folder lands here too, since lstat doesn't follow it.
  if (!S_ISDIR(st.st_mode)) return {FolderKind::unreadable};
  return {FolderKind::directory, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

enum class ReadKind { data, missing, unreadable };
// Reads a whole file into memory, telling missing from unreadable; data comes back only when the
// read reached end of file within the limit.
std::pair<ReadKind, std::string> read(const std::string& path) {
  // O_NOFOLLOW makes a link at the last path component fail to open, and O_NONBLOCK keeps open
  // from hanging on a FIFO, which the S_ISREG check then rejects.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {isMissing(errno) ? ReadKind::missing : ReadKind::unreadable, {}};
  struct stat st {};
  std::string bytes;
  ReadKind result = ReadKind::unreadable;
  // The size is checked up front and again while reading, so a file that grows after fstat still
  // stops at kPlistLimit.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kPlistLimit) {
    char chunk[65536];
    for (;;) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      // Example: with 4,194,300 bytes held, a further chunk of 10 would make 4,194,310, over the
      // limit, so the loop stops with the result still unreadable.
      if (n < 0 || bytes.size() + static_cast<size_t>(n) > kPlistLimit) break;
      if (n == 0) {
        result = ReadKind::data;
        break;
      }
      bytes.append(chunk, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  // Bytes read before a failure are dropped, so callers never parse a truncated file.
  return {result, result == ReadKind::data ? std::move(bytes) : std::string()};
}

enum class Kind { directory, missing, other, unreadable };
// Like folder, but keeps missing (ENOENT or ENOTDIR) apart from other failures and reports every
// non-folder, links included, as other.
Kind kind(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return isMissing(errno) ? Kind::missing : Kind::unreadable;
  return S_ISDIR(st.st_mode) ? Kind::directory : Kind::other;
}

// The first-level folder of `root` on the way to `item`.
std::optional<std::string> updateFolder(const std::string& item, const std::string& root) {
  // Works on normalized components only; nothing is resolved on disk, so the item must start with
  // the root's components exactly.
  fs::path i = fs::path(item).lexically_normal(), r = fs::path(root).lexically_normal();
  // A trailing separator yields an empty final component, which is dropped below so /a/ and /a
  // compare equal.
  std::vector<fs::path> ip(i.begin(), i.end()), rp(r.begin(), r.end());
  while (!rp.empty() && rp.back().empty()) rp.pop_back();
  while (!ip.empty() && ip.back().empty()) ip.pop_back();
  // The item must lie strictly below the root; the root itself or anything outside it gives no
  // update folder.
  if (rp.size() >= ip.size() || !std::equal(rp.begin(), rp.end(), ip.begin())) return std::nullopt;
  fs::path out;
  // Example: root /c/Installation (components /, c, Installation) and item
  // /c/Installation/one/deep/Velto.app keep the first four components, giving /c/Installation/one.
  for (size_t k = 0; k <= rp.size(); ++k) out /= ip[k];
  return out.string();
}

enum class Verdict { copy, notOurs, gone, unreadable };

// Classifies one .app below root. It is copy when its Info.plist parses and names bundleId with a
// string build, and notOurs when the identifier differs or is absent. It is gone when the bundle
// or its update folder vanished during the look, and unreadable otherwise; found is filled only
// for copy.
Verdict inspect(const std::string& app, const std::string& root, const std::string& bundleId, StagedSurvey::Found& found) {
  auto update = updateFolder(app, root);
  if (!update) return Verdict::unreadable;
  // The update folder's device and inode are taken before reading and compared after, so a folder
  // replaced mid-read isn't reported under the old identity.
  FolderInfo first = folder(*update);
  if (first.kind == FolderKind::missing) return Verdict::gone;
  if (first.kind == FolderKind::unreadable) return Verdict::unreadable;
  auto [readKind, bytes] = read(app + "/Contents/Info.plist");
  if (readKind == ReadKind::unreadable) return Verdict::unreadable;
  // A missing plist inside a bundle that still exists is unreadable; only a vanished bundle counts
  // as gone.
  if (readKind == ReadKind::missing) return kind(app) == Kind::missing ? Verdict::gone : Verdict::unreadable;
  FolderInfo second = folder(*update);
  if (second.kind != FolderKind::directory || second.device != first.device || second.inode != first.inode)
    return Verdict::unreadable;
  velto::Value plist = foundation::Bundle::parsePropertyList(bytes);
  if (!plist.isObject()) return Verdict::unreadable;
  const velto::Value* id = plist.asObject().find("CFBundleIdentifier");
  // An absent or non-string identifier also makes the bundle notOurs, which leaves no residue.
  if (!id || !id->isString() || id->asString() != bundleId) return Verdict::notOurs;
  const velto::Value* build = plist.asObject().find("CFBundleVersion");
  // A copy of this app without a string CFBundleVersion becomes residue rather than being dropped.
  if (!build || !build->isString()) return Verdict::unreadable;
  const velto::Value* channel = plist.asObject().find("VCUpdateChannel");
  // The stored identity is the first lstat's, which the second check proved unchanged; a
  // non-string channel is stored as none.
  found = StagedSurvey::Found{ChannelSwitch::Copy{*update, first.device, first.inode, build->asString()}, app,
                              channel && channel->isString() ? std::optional<std::string>(channel->asString())
                                                             : std::nullopt};
  return Verdict::copy;
}

// Notes that something below root couldn't be read: its update folder joins the residue by device
// and inode, or the survey goes blind when the folder can't be named or stat'ed; a folder already
// gone adds nothing.
void record(const std::string& item, const std::string& root, StagedSurvey::Survey& survey) {
  auto update = updateFolder(item, root);
  // Happens when item is root itself, e.g. when walk can't open the staging folder.
  if (!update) {
    survey.blind = true;
    return;
  }
  struct stat st {};
  if (::lstat(update->c_str(), &st) == 0)
    survey.residue.insert({*update, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
  else if (errno != ENOENT)
    survey.blind = true;
}

// The staging folder below the resolved caches, reached through real folders only: no path when
// a step is missing, blocked when a step can't be looked at or isn't a folder.
struct Installation {
  std::optional<std::string> path;
  bool blocked = false;
};
// Builds on the resolved caches, so links above the caches folder are followed while each later
// step is checked with lstat.
Installation installation(const std::string& caches, const std::string& bundleId) {
  std::string path = resolved(caches);
  for (const char* part : {bundleId.c_str(), updates::kFrameworkName, "Installation"}) {
    path += "/";
    path += part;
    struct stat st {};
    // Example: a missing bundle-id folder gives no path and not blocked, while lstat failing there
    // with EACCES gives blocked.
    if (::lstat(path.c_str(), &st) != 0) return {std::nullopt, !isMissing(errno)};
    // A file or link in place of a step blocks the survey rather than reading as nothing staged.
    if (!S_ISDIR(st.st_mode)) return {std::nullopt, true};
  }
  return {path, false};
}

// Requires a name before the suffix, so a bare .app isn't taken for a bundle.
bool isApp(const std::string& name) { return name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0; }

// Walks `dir` (depth of its children: `depth`), entering no app bundle.
void walk(const std::string& dir, int depth, const std::string& root, const std::string& bundleId,
          StagedSurvey::Survey& survey) {
  // Entries are collected and the stream closed before recursing, so at most one directory stream
  // of this walk is open at a time.
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    // Only a folder that still exists but can't be listed is recorded; for the staging folder
    // itself that makes the survey blind.
    if (!isMissing(errno)) record(dir, root, survey);
    return;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  for (const auto& n : names) {
    std::string path = dir + "/" + n;
    struct stat st {};
    // An entry that vanished between listing and lstat is skipped silently.
    if (::lstat(path.c_str(), &st) != 0) {
      if (!isMissing(errno)) record(path, root, survey);
      continue;
    }
    // Files and symbolic links, even links to folders, are neither inspected nor entered.
    if (!S_ISDIR(st.st_mode)) continue;
    // An .app folder is inspected and never entered, so bundles nested inside it aren't seen.
    if (isApp(n)) {
      StagedSurvey::Found found;
      switch (inspect(path, root, bundleId, found)) {
        case Verdict::copy: survey.found.push_back(found); break;
        case Verdict::unreadable: record(path, root, survey); break;
        // notOurs and gone bundles add nothing, not even residue.
        default: break;
      }
      continue;
    }
    if (depth < kMaxDepth) walk(path, depth + 1, root, bundleId, survey);
  }
}

}  // namespace

namespace StagedSurvey {

// Asks the update framework for its staging folder below the resolved caches path.
std::string root(const std::string& caches, const std::string& bundleId) {
  return updates::Updater::stagingFolder(resolved(caches), bundleId);
}

Survey survey(const std::string& caches, const std::string& bundleId) {
  Installation folder = installation(caches, bundleId);
  // Nothing staged and not blind when a step is missing; blind when a step is blocked.
  if (!folder.path) return Survey{{}, {}, folder.blocked};
  const std::string& path = *folder.path;
  Survey out;
  // A staging folder that can't be both listed and entered makes the survey blind before any walk.
  if (::access(path.c_str(), R_OK | X_OK) != 0) return Survey{{}, {}, true};
  // The staging folder is both where the walk starts and the root against which update folders are
  // named.
  walk(path, 1, path, bundleId, out);
  return out;
}

}  // namespace StagedSurvey

namespace StagedUpdateCopies {

std::optional<std::string> userCaches() { return updates::Updater::userCaches(); }

std::optional<std::string> installationRoot(const std::optional<std::string>& bundleId,
                                            const std::optional<std::string>& caches) {
  if (!bundleId || !caches) return std::nullopt;
  // Same real-folder lookup as the survey; a blocked step also gives no root here.
  return installation(*caches, *bundleId).path;
}

// Lists bundles below the installation root whose identifier equals bundleId; folders that can't
// be read are skipped silently instead of being reported.
std::vector<StagedApp> copies(const std::optional<std::string>& bundleId, const std::optional<std::string>& caches) {
  std::vector<StagedApp> out;
  auto rootPath = installationRoot(bundleId, caches);
  if (!rootPath) return out;
  std::function<void(const std::string&, int)> visit = [&](const std::string& dir, int depth) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      // Skips every dot-prefixed name, hidden entries included, unlike the survey's walk, which
      // skips only . and ..
      if (!n.empty() && n[0] != '.') names.push_back(n);
    }
    ::closedir(d);
    for (const auto& n : names) {
      std::string path = dir + "/" + n;
      struct stat st {};
      // lstat keeps links out, so a link to a bundle isn't listed a second time.
      if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      if (!isApp(n)) {
        if (depth < kMaxDepth) visit(path, depth + 1);
        continue;
      }
      foundation::Bundle bundle(path);
      // bundleId is set here, since installationRoot gives a root only when both arguments are
      // present.
      if (bundle.bundleIdentifier() != *bundleId) continue;
      // The time is the bundle folder's own modification time from lstat, to the nanosecond, then
      // cast to system_clock's resolution.
      auto modified = std::chrono::system_clock::time_point(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
      out.push_back({path, std::chrono::time_point_cast<std::chrono::system_clock::duration>(modified)});
    }
  };
  visit(*rootPath, 1);
  return out;
}

}  // namespace StagedUpdateCopies
}  // namespace updater
