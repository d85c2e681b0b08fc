/*
 * Installs a plug-in's programs while holding that plug-in's lock. It first tries the plain
 * version folder name, then any '-r' suffixed sibling that reusable still accepts; failing both,
 * it builds a copy with stage and renames it in without replacing. Next, holding the legacy lock
 * when adoption is asked for and then the bin lock, it snapshots the programs' bin links, swaps
 * 'current' and links each program. With an earlier version, refusals found before the swap return
 * with nothing changed, and refusals after it swap 'current' back and restore the snapshot. On
 * success it points 'previous' at the old version, calls unlinkOthers and sweepLocked, and adopts
 * the legacy install when its program was linked.
 */
#include "plugins/programs/program_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "plugins/official/official_archive.h"
#include "plugins/official/official_store.h"
#include "plugins/programs/program_sweeps.h"
#include "plugins/store/folder_safety.h"
#include "plugins/store/plugin_files.h"
#include "plugins/store/plugin_folders.h"

namespace fs = std::filesystem;

namespace plugins::PluginPrograms {

namespace {


// Builds the most significant digit first. The do-while gives '0' for 0, and 71 gives '1z' (71 =
// 1*36 + 35).
std::string base36(uint32_t n) {
  std::string out;
  do {
    out.insert(out.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36]);
    n /= 36;
  } while (n);
  return out;
}

// Every failure after the mkdir goes through refuse, which discards the half-built stage. The
// digest is compared before checkCopy and sealing, and the .leases folder is made last, after the
// seal.
std::variant<std::string, FolderRefusal> stage(const OpenedFolder& from, const std::string& into,
                                               const std::string& approved, const std::vector<PluginProgram>& programs,
                                               const std::optional<std::string>& expectedDigest) {
  std::string path = into + "/" + OfficialArchive::scratchName(".stage-");
  if (::mkdir(path.c_str(), 0755) != 0) return FolderRefusal{"its programs couldn't be staged"};
  auto refuse = [&](std::string reason) {
    FolderSafety::discard(path);
    return FolderRefusal{std::move(reason)};
  };
  // O_NOFOLLOW and O_DIRECTORY make the open fail unless the path is a real folder, so copyTree
  // writes only through the folder just made.
  Descriptor made{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC)};
  if (made.fd < 0) return refuse("its programs couldn't be staged");
  if (auto refused = copyTree(from.fd, made.fd)) return refuse(*refused);
  if (expectedDigest && FolderSafety::payloadDigest(path, true, true) != expectedDigest)
    return refuse("its files don't match the ones Velto downloaded and checked");
  if (auto refused = checkCopy(path, from.id, approved, programs)) return refuse(*refused);
  if (!FolderSafety::seal(path, true)) return refuse("its programs couldn't be made read-only");
  if (::mkdir((path + "/.leases").c_str(), 0700) != 0 && errno != EEXIST)
    return refuse("its programs' lease folder couldn't be made");
  return path;
}

// A candidate passes only if it is a real folder, its manifest hashed with the source id equals
// approved, checkTree accepts its tree, and it holds every program. Under a pinned digest it must
// also still be sealed and match that digest.
bool reusable(const std::string& folder, const std::string& candidate, const OpenedFolder& from,
              const std::string& approved, const std::vector<PluginProgram>& programs,
              const std::optional<std::string>& expectedDigest) {
  std::string path = folder + "/" + candidate;
  if (!FolderSafety::isRealFolder(path)) return false;
  auto copy = PluginFiles::openFolder(path);
  if (!copy) return false;
  Descriptor fd{copy->fd};
  ManifestRead read = PluginFiles::readManifest(*copy);
  if (!read.hasText() || PluginFiles::approvalHash(read.text, from.id) != approved) return false;
  if (checkTree(copy->fd)) return false;
  for (const auto& program : programs)
    if (!PluginFiles::localProgram(program.path, *copy)) return false;
  if (expectedDigest)
    return FolderSafety::isSealed(path, true) && FolderSafety::payloadDigest(path, true, true) == expectedDigest;
  return true;
}

}  // namespace

std::variant<ProgramsLinked, FolderRefusal> install(const std::string& plugin, const OpenedFolder& from,
                                                    const std::string& approved,
                                                    const std::optional<std::string>& version,
                                                    const std::vector<PluginProgram>& programs,
                                                    const ProgramPlaces& places,
                                                    const std::optional<std::string>& expectedDigest,
                                                    const std::optional<LegacyInstall>& adoption) {
  Descriptor held{lock(plugin, places)};
  // A failed lock refuses before anything in the store is touched.
  if (held.fd < 0) return FolderRefusal{"its program folder couldn't be locked"};
  std::string wanted = places.store + "/" + plugin;
  auto real = FolderSafety::realFolder(wanted, true);
  if (!real) return FolderRefusal{"its program folder (" + wanted + ") isn't a folder you own"};
  const std::string& folder = *real;
  if (!FolderSafety::hasPrivateAncestry(folder))
    return FolderRefusal{"its program folder (" + folder + ") is inside a folder other users can change"};

  // Candidates are the plain name N first, then names starting with 'N-r' in byte order, e.g. N,
  // N-r1z, N-rab.
  std::string name = versionFolderName(version, approved);
  std::vector<std::string> candidates{name};
  {
    std::vector<std::string> suffixed;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(folder, ec)) {
      std::string n = e.path().filename().string();
      if (n.rfind(name + "-r", 0) == 0) suffixed.push_back(n);
    }
    std::sort(suffixed.begin(), suffixed.end());
    candidates.insert(candidates.end(), suffixed.begin(), suffixed.end());
  }
  std::optional<std::string> chosen;
  for (const auto& c : candidates)
    if (reusable(folder, c, from, approved, programs, expectedDigest)) {
      chosen = c;
      break;
    }
  bool fresh = false;
  if (chosen) {
    name = *chosen;
  } else {
    struct stat st {};
    // A suffix is added only when something already sits at N, even a file or a link.
    // renameNoReplace still refuses if the suffixed name is taken too.
    if (::lstat((folder + "/" + name).c_str(), &st) == 0) name += "-r" + base36(OfficialArchive::random32());
    auto staged = stage(from, folder, approved, programs, expectedDigest);
    if (auto* refused = std::get_if<FolderRefusal>(&staged)) return *refused;
    const std::string& path = std::get<std::string>(staged);
    // A non-zero result is an errno value. The stage is discarded and the error text is added to
    // the reason.
    if (int error = OfficialStore::renameNoReplace(path, folder + "/" + name)) {
      FolderSafety::discard(path);
      return FolderRefusal{"its programs couldn't be put in place (" + std::string(std::strerror(error)) + ")"};
    }
    fresh = true;
  }

  LegacyLock legacy;
  if (adoption) {
    legacy = lockLegacy(*adoption, plugin, places);
    // A busy legacy lock returns before any link or 'current' changes, and the result reports
    // busy.
    if (legacy.outcome == LegacyAdoption::busy) {
      legacy.close();
      return ProgramsLinked{name, fresh, {}, {}, LegacyAdoption::busy, std::nullopt};
    }
  }
  struct LegacyCloser {
    LegacyLock& lock;
    ~LegacyCloser() { lock.close(); }
  } legacyCloser{legacy};

  auto old = FolderSafety::linkTarget(folder + "/current");
  // earlier holds only when 'current' names another version folder that still exists; only then is
  // the old name reported as kept.
  bool earlier = old && *old != name && FolderSafety::isRealFolder(folder + "/" + *old);
  std::optional<std::string> keptOld = earlier ? old : std::nullopt;

  Descriptor bin{binLock(places)};
  // Without the bin lock, every program is refused as busy and 'current' stays as it was.
  if (bin.fd < 0) {
    ProgramsLinked busy{name, fresh, {}, {}, LegacyAdoption::none, keptOld};
    for (const auto& p : programs)
      busy.refusals[p.name] = LinkRefusal{places.binDir + " couldn't be locked", LinkRefusal::Cause::busy};
    return busy;
  }
  OpenedBin opened = BinFolder::open(places.binDir, true);
  // The legacy launcher path is handed to linkProblem only for the adopted program, and only while
  // the legacy lock is held.
  auto adoptTarget = [&](const PluginProgram& p) -> std::optional<std::string> {
    if (adoption && adoption->program == p.name && legacy.held()) return legacyLauncherPath(*adoption);
    return std::nullopt;
  };
  // When adoption was asked for but lockLegacy reported none, the launcher path is passed as a
  // dead launcher that linking may replace.
  auto deadLauncher = [&](const PluginProgram& p) -> std::optional<std::string> {
    if (adoption && adoption->program == p.name && legacy.outcome == LegacyAdoption::none)
      return legacyLauncherPath(*adoption);
    return std::nullopt;
  };

  // With an earlier version, every program is checked before the swap, so a single refusal leaves
  // 'current' and the bin folder untouched.
  if (earlier) {
    ProgramsLinked kept{name, fresh, {}, {}, LegacyAdoption::none, old};
    for (const auto& p : programs)
      if (auto refused = linkProblem(p, plugin, places, opened, adoptTarget(p), deadLauncher(p)))
        kept.refusals[p.name] = *refused;
    if (!kept.refusals.empty()) return kept;
  }

  // Records the bytes of each program's existing bin link, or nullopt when it isn't a link, so the
  // bin folder can be put back if the switch must be undone.
  std::map<std::string, std::optional<std::string>> snapshot;
  if (auto* b = std::get_if<std::unique_ptr<BinFolder>>(&opened))
    for (const auto& p : programs)
      snapshot[p.name] = (*b)->isLink(p.name) ? BinFolder::readLinkBytes((*b)->fd(), p.name) : std::nullopt;

  if (!FolderSafety::swapLink(folder, "current", name))
    return FolderRefusal{"its programs couldn't be switched to the new version"};

  ProgramsLinked result{name, fresh, {}, {}, LegacyAdoption::none, std::nullopt};
  for (const auto& p : programs) {
    if (auto refused = linkProblem(p, plugin, places, opened, adoptTarget(p), deadLauncher(p))) {
      result.refusals[p.name] = *refused;
      continue;
    }
    // linkProblem refuses whenever the bin folder couldn't be opened, so opened holds a BinFolder
    // here.
    const BinFolder& b = *std::get<std::unique_ptr<BinFolder>>(opened);
    if (auto failed = placeLink(p, linkTargetPath(p, plugin, places), b, places)) result.refusals[p.name] = *failed;
    else result.linked.push_back(p.name);
  }

  // Without an earlier version, refusals are only reported. With one, 'current' goes back to old,
  // and each linked name either gets its snapshot bytes back or is unlinked; a link that is
  // already gone counts as done.
  if (earlier && !result.refusals.empty()) {
    bool restored = FolderSafety::swapLink(folder, "current", *old);
    if (auto* b = std::get_if<std::unique_ptr<BinFolder>>(&opened)) {
      for (const auto& linkedName : result.linked) {
        const auto& bytes = snapshot[linkedName];
        if (bytes) {
          if (BinFolder::readLinkBytes((*b)->fd(), linkedName) != bytes && !(*b)->swap(linkedName, *bytes))
            restored = false;
        } else if (::unlinkat((*b)->fd(), linkedName.c_str(), 0) != 0 && errno != ENOENT) {
          restored = false;
        }
      }
    }
    if (!restored)
      return FolderRefusal{result.refusals.begin()->second.reason + ", and the earlier version couldn't be put back on PATH"};
    return ProgramsLinked{name, fresh, {}, result.refusals, LegacyAdoption::none, old};
  }

  // 'previous' is set before sweeping, so the sweep keeps the version just replaced.
  if (old && *old != name) FolderSafety::swapLink(folder, "previous", *old);
  if (auto* b = std::get_if<std::unique_ptr<BinFolder>>(&opened)) {
    std::set<std::string> keep;
    for (const auto& p : programs) keep.insert(p.name);
    unlinkOthers(plugin, keep, places, **b);
  }
  sweepLocked(plugin, places, true);
  // Adoption happens only when the adopted program was linked. A failed legacy lock is passed
  // through, and busy has already returned above.
  if (adoption && legacy.held() &&
      std::find(result.linked.begin(), result.linked.end(), adoption->program) != result.linked.end())
    result.adoption = adoptLegacyLocked(legacy, plugin, places, *adoption);
  else if (legacy.outcome == LegacyAdoption::failed)
    result.adoption = LegacyAdoption::failed;
  return result;
}

}  // namespace plugins::PluginPrograms
