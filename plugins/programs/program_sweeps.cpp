/*
 * Clears out what the program store no longer needs while keeping any version folder that a live
 * lease holds. sweepLocked goes over one plug-in's folder and discards old .stage- folders,
 * unleased .trash- folders and unleased version folders owned by this user. withdrawLocked removes
 * the plug-in's links from the bin folder and its current and previous links, then sweeps with
 * nothing kept. remove and withdrawAllBut take the per-plug-in lock around this, and every change
 * to the bin folder happens under the bin lock, which is taken inside the plug-in lock.
 * discardUnleased renames a folder to a trash name and checks its leases again before discarding
 * it.
 */
#include "plugins/programs/program_sweeps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "plugins/official/official_archive.h"
#include "plugins/programs/bin_folder.h"
#include "plugins/programs/program_store.h"
#include "plugins/store/folder_safety.h"
#include "plugins/store/plugin_folders.h"
#include "plugins/store/program_registry.h"

namespace fs = std::filesystem;

namespace plugins::PluginPrograms {

namespace {

// A .stage- entry modified within this many seconds of now is kept: one modified 3600 s ago stays,
// one modified 3601 s ago is discarded.
constexpr long long kStageAge = 3600;

// Any error while opening or stepping through the folder gives nothing rather than a partial list,
// so callers act on complete listings only.
std::optional<std::vector<std::string>> listing(const std::string& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    names.push_back(it->path().filename().string());
  }
  return names;
}

// rfind starting at position 0 can only match at the very start.
bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// Under the bin lock: the plug-in's links off the bin folder, when it opens without creating.
void unlinkAll(const std::string& plugin, const ProgramPlaces& places) {
  // Without the bin lock nothing is unlinked.
  int held = binLock(places);
  if (held < 0) return;
  auto opened = BinFolder::open(places.binDir, false);
  // The bin folder is opened without being created, so when it doesn't exist there is nothing to
  // unlink.
  if (auto* bin = std::get_if<std::unique_ptr<BinFolder>>(&opened)) unlinkOthers(plugin, {}, places, **bin);
  ::close(held);
}

}  // namespace

bool discardUnleased(const std::string& folder, const std::string& name) {
  std::string path = folder + "/" + name;
  if (isLeased(path)) return false;
  // The trash name sits in the same folder, so the rename stays on one file system.
  std::string trash = folder + "/" + OfficialArchive::scratchName(".trash-");
  if (::rename(path.c_str(), trash.c_str()) != 0) return false;
  testing::race("sweep.renamed", -1, trash);
  // A lease taken between the check and the rename keeps the folder after all.
  if (isLeased(trash)) {
    ::rename(trash.c_str(), path.c_str());
    return false;
  }
  // The folder is discarded only after the second lease check has also found no live lease.
  FolderSafety::discard(trash);
  return true;
}

void sweepLocked(const std::string& plugin, const ProgramPlaces& places, bool keepCurrent) {
  std::string folder = places.store + "/" + plugin;
  if (!FolderSafety::isRealFolder(folder)) return;
  auto names = listing(folder);
  if (!names) return;
  std::set<std::string> kept;
  // Version folders that current or previous point at are kept, looked up by their link targets'
  // names.
  if (keepCurrent) {
    for (const char* link : {"current", "previous"})
      if (auto target = FolderSafety::linkTarget(folder + "/" + link)) kept.insert(*target);
  }
  long long now = static_cast<long long>(std::time(nullptr));
  for (const std::string& name : *names) {
    // The current and previous links themselves are never swept here.
    if (name == "current" || name == "previous" || kept.count(name)) continue;
    std::string path = folder + "/" + name;
    struct stat st {};
    if (startsWith(name, ".stage-")) {
      // An entry whose lstat fails, or that is young enough, is skipped and left for a later
      // sweep.
      if (::lstat(path.c_str(), &st) != 0 || now - st.st_mtim.tv_sec <= kStageAge) continue;
      FolderSafety::discard(path);
    } else if (startsWith(name, ".trash-")) {
      // A folder put back under its trash name by a failed rename still honours its leases.
      if (!isLeased(path)) FolderSafety::discard(path);
    } else if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
      discardUnleased(folder, name);
    }
  }
}

// Bin links are removed first, then the current and previous links (only when they really are
// symbolic links), and last a sweep that keeps nothing.
void withdrawLocked(const std::string& plugin, const std::vector<std::string>&, const ProgramPlaces& places) {
  unlinkAll(plugin, places);
  std::string folder = places.store + "/" + plugin;
  if (!FolderSafety::isRealFolder(folder)) return;
  for (const char* link : {"/current", "/previous"}) {
    struct stat st {};
    std::string path = folder + link;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(path.c_str());
  }
  sweepLocked(plugin, places, false);
}

// Everything visible has to go for the folder to be discarded: a version folder kept by a live
// lease makes this return false.
bool remove(const std::string& plugin, const std::vector<std::string>& programs, const ProgramPlaces& places) {
  if (!isPluginName(plugin) || !FolderSafety::realFolder(places.store, true)) return false;
  int held = lock(plugin, places);
  if (held < 0) return false;
  withdrawLocked(plugin, programs, places);
  std::string folder = places.store + "/" + plugin;
  if (FolderSafety::isRealFolder(folder)) {
    // A folder that cannot be listed counts as empty here.
    for (const std::string& name : listing(folder).value_or(std::vector<std::string>{})) {
      // Version folder names never start with a dot, so only stage, trash and lock-like entries
      // may remain.
      if (!startsWith(name, ".")) {
        ::close(held);
        return false;
      }
    }
    FolderSafety::discard(folder);
  }
  ::close(held);
  return true;
}

// The first pass removes bin links whose target belongs to a plug-in outside `keeping`; the second
// pass withdraws each such plug-in's folder under its own lock.
void withdrawAllBut(const std::set<std::string>& keeping, const ProgramPlaces& places,
                    const std::set<std::string>& keepingCopies) {
  if (int held = binLock(places); held >= 0) {
    auto opened = BinFolder::open(places.binDir, false);
    if (auto* bin = std::get_if<std::unique_ptr<BinFolder>>(&opened)) {
      for (const std::string& name : (*bin)->names().value_or(std::vector<std::string>{})) {
        // Only links named like plug-ins are examined.
        if (!isPluginName(name) || !(*bin)->isLink(name)) continue;
        auto target = BinFolder::readLinkBytes((*bin)->fd(), name);
        if (!target) continue;
        // A link whose target belongs to no plug-in in the store is left alone.
        auto owner = launcherOwner(*target, places.store);
        if (owner && !keeping.count(*owner)) ::unlinkat((*bin)->fd(), name.c_str(), 0);
      }
    }
    ::close(held);
  }
  for (const std::string& name : listing(places.store).value_or(std::vector<std::string>{})) {
    if (!isPluginName(name) || keeping.count(name) || !FolderSafety::isRealFolder(places.store + "/" + name)) continue;
    int held = lock(name, places);
    if (held < 0) continue;
    // Plug-ins in keepingCopies lose only their links, and their copies stay in the store.
    if (keepingCopies.count(name)) unlinkAll(name, places);
    else withdrawLocked(name, {}, places);
    ::close(held);
  }
}

}  // namespace plugins::PluginPrograms
