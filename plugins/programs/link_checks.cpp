/*
 * Decides whether a plug-in's program may have a link in the bin folder, and places or removes
 * those links. linkProblem runs its checks in a fixed order and returns the first refusal, and
 * placeLink is meant to follow only when it gives none. keepLegacy strings the two together per
 * program while holding the plug-in's folder lock and then the bin lock. legacyCopy and
 * currentIsTrusted judge, by folder name and digest, whether the store's current copy is one the
 * app checked. dropCurrentUnlessTrusted, under the same locks, takes the plug-in's links off the
 * bin folder and removes its current link when it isn't.
 */
#include "plugins/programs/link_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "plugins/official/official_pin.h"
#include "plugins/official/official_store.h"
#include "plugins/store/folder_safety.h"
#include "plugins/store/plugin_files.h"
#include "plugins/store/plugin_folders.h"
#include "plugins/store/program_registry.h"

namespace plugins {

namespace {


std::string binEntry(const ProgramPlaces& places, const std::string& name) { return places.binDir + "/" + name; }

// stat follows links, so a link to an executable counts; access checks execute permission for the
// real user.
bool executableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::map<std::string, std::string> ProgramsLinked::refused() const {
  std::map<std::string, std::string> out;
  // Both views flatten refusals by program name: this one to the reason text, causes to the
  // cause's name.
  for (const auto& [name, refusal] : refusals) out[name] = refusal.reason;
  return out;
}

std::map<std::string, std::string> ProgramsLinked::causes() const {
  std::map<std::string, std::string> out;
  for (const auto& [name, refusal] : refusals) out[name] = std::string(LinkRefusal::causeName(refusal.cause));
  return out;
}

namespace PluginPrograms {

std::string linkTargetPath(const PluginProgram& program, const std::string& plugin, const ProgramPlaces& places) {
  // The path goes through the plug-in's current link, so a placed link follows whichever version
  // current later names.
  return places.store + "/" + plugin + "/current/" + program.path;
}

std::optional<LinkRefusal> linkProblem(const PluginProgram& program, const std::string& plugin,
                                       const ProgramPlaces& places, const OpenedBin& opened,
                                       const std::optional<std::string>& adoptTarget,
                                       const std::optional<std::string>& deadLegacyLauncher) {
  using Cause = LinkRefusal::Cause;
  const std::string& name = program.name;
  if (!isPluginName(name)) return LinkRefusal{name + " isn't a program name", Cause::name};
  // When the bin folder couldn't be opened, every program that passes the name check gets that
  // same refusal.
  if (auto* refused = std::get_if<LinkRefusal>(&opened)) return *refused;
  const BinFolder& bin = *std::get<std::unique_ptr<BinFolder>>(opened);
  // An executable of the same name in any shadowable folder refuses the link, even when the bin
  // entry is free.
  for (const std::string& folder : places.shadowable) {
    std::string hidden = folder + "/" + name;
    if (executableFile(hidden))
      return LinkRefusal{name + " would hide " + hidden + ", so it isn't put on PATH", Cause::shadowed};
  }
  std::string entry = binEntry(places, name);
  auto present = bin.exists(name);
  if (!present) return LinkRefusal{entry + " couldn't be checked", Cause::io};
  // A free name needs no more checks; the rest decides whether the existing entry may stay or be
  // replaced.
  if (!*present) return std::nullopt;
  LinkRefusal taken{entry + " is someone else's; remove it to use this one", Cause::taken};
  if (!bin.isLink(name)) return taken;
  auto target = BinFolder::readLinkBytes(bin.fd(), name);
  if (!target) return taken;
  std::string wanted = linkTargetPath(program, plugin, places);
  if (*target == wanted) return std::nullopt;
  // Accepted in turn: the exact wanted target, any link into this plug-in's own store folder, and
  // the target being adopted.
  auto owner = launcherOwner(*target, places.store);
  if (owner && *owner == plugin) return std::nullopt;
  if (adoptTarget && *target == *adoptTarget) return std::nullopt;
  // A dangling link counts as a leftover when it is the dead legacy launcher or any plug-in's
  // launcher.
  if (bin.leadsNowhere(name)) {
    if ((deadLegacyLauncher && *target == *deadLegacyLauncher) || owner) return std::nullopt;
  }
  // A link reaching the same file by another route is accepted too. After that, a link owned by
  // another plug-in gets its own refusal, and anything else is taken.
  if (bin.isSameFile(name, wanted)) return std::nullopt;
  if (owner)
    return LinkRefusal{name + " comes from the " + *owner + " plugin; turn that one off to use this one",
                       Cause::otherPlugin};
  return taken;
}

std::optional<LinkRefusal> placeLink(const PluginProgram& program, const std::string& target, const BinFolder& bin,
                                     const ProgramPlaces& places) {
  LinkRefusal failed{binEntry(places, program.name) + " couldn't be linked", LinkRefusal::Cause::io};
  struct stat st {};
  // Only ENOENT means the name is free; any other stat error fails.
  if (::fstatat(bin.fd(), program.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return failed;
    if (::symlinkat(target.c_str(), bin.fd(), program.name.c_str()) != 0) return failed;
    return std::nullopt;
  }
  // A link already naming the exact target is left as it is; anything else goes through the bin
  // folder's swap.
  if (S_ISLNK(st.st_mode) && BinFolder::readLinkBytes(bin.fd(), program.name) == target) return std::nullopt;
  if (!bin.swap(program.name, target)) return failed;
  return std::nullopt;
}

std::variant<ProgramsLinked, FolderRefusal> keepLegacy(const std::string& plugin,
                                                       const std::vector<PluginProgram>& programs,
                                                       const ProgramPlaces& places) {
  // The plug-in's folder lock is held for the rest of the call, so every check below sees the
  // folder under it.
  Descriptor held{lock(plugin, places)};
  if (held.fd < 0) return FolderRefusal{"its program folder couldn't be locked"};
  std::string folder = places.store + "/" + plugin;
  FolderRefusal gone{"its earlier copy is gone"};
  if (!FolderSafety::isRealFolder(folder)) return gone;
  auto current = FolderSafety::linkTarget(folder + "/current");
  // current must be a single non-empty name inside the plug-in's folder; a target with a slash
  // counts as gone.
  if (!current || current->empty() || current->find('/') != std::string::npos) return gone;
  auto copy = PluginFiles::openFolder(folder + "/" + *current);
  if (!copy) return gone;
  Descriptor copyFd{copy->fd};
  if (!FolderSafety::hasPrivateAncestry(folder))
    return FolderRefusal{"its program folder (" + folder + ") is inside a folder other users can change"};
  // The copy must pass checkTree and hold every program's path before anything is linked.
  if (checkTree(copy->fd)) return FolderRefusal{"its earlier copy isn't as Velto made it"};
  if (auto missing = missingProgram(copy->fd, programs)) return FolderRefusal{"its earlier copy has no " + missing->path};
  ProgramsLinked result;
  result.version = *current;
  // Without the bin lock nothing is linked: every program gets a busy refusal, and the result
  // still returns with version set and kept empty.
  Descriptor bin{binLock(places)};
  if (bin.fd < 0) {
    for (const auto& p : programs)
      result.refusals[p.name] = LinkRefusal{places.binDir + " couldn't be locked", LinkRefusal::Cause::busy};
    return result;
  }
  OpenedBin opened = BinFolder::open(places.binDir, true);
  for (const auto& program : programs) {
    if (auto refused = linkProblem(program, plugin, places, opened, std::nullopt, std::nullopt)) {
      result.refusals[program.name] = *refused;
      continue;
    }
    // This get can't fail, because linkProblem refuses every program when the bin folder didn't
    // open; reaching here means it holds a BinFolder.
    const BinFolder& into = *std::get<std::unique_ptr<BinFolder>>(opened);
    if (auto failed = placeLink(program, linkTargetPath(program, plugin, places), into, places))
      result.refusals[program.name] = *failed;
    else
      result.linked.push_back(program.name);
  }
  // kept is set even when some programs were refused.
  result.kept = *current;
  return result;
}

bool legacyHolds(const std::string& folder, const std::vector<PluginProgram>& programs) {
  if (!FolderSafety::isRealFolder(folder)) return false;
  auto copy = PluginFiles::openFolder(folder);
  if (!copy) return false;
  Descriptor fd{copy->fd};
  return !checkTree(copy->fd) && !missingProgram(copy->fd, programs);
}

std::optional<std::string> legacyCopy(const std::string& plugin, const ProgramPlaces& places) {
  std::string folder = places.store + "/" + plugin;
  if (!isPluginName(plugin) || !FolderSafety::isRealFolder(folder)) return std::nullopt;
  auto current = FolderSafety::linkTarget(folder + "/current");
  // The current target must be one path component and a real folder.
  if (!current || !ProgramRegistry::isComponent(*current)) return std::nullopt;
  std::string path = folder + "/" + *current;
  if (!FolderSafety::isRealFolder(path)) return std::nullopt;
  auto copy = PluginFiles::openFolder(path);
  if (!copy) return std::nullopt;
  ManifestRead read = PluginFiles::readManifest(*copy);
  ::close(copy->fd);
  if (!read.hasText()) return std::nullopt;
  // The copy counts as bundled when its folder name is the one built from the manifest version and
  // its approval hash under "bundled", alone or followed by "-r" and more. For example, an
  // expected "X" accepts "X" and "X-r2", since rfind at position 0 tests the prefix.
  std::string expected =
      versionFolderName(OfficialPin::manifestVersion(read.text), PluginFiles::approvalHash(read.text, "bundled"));
  if (*current == expected || current->rfind(expected + "-r", 0) == 0) return path;
  return std::nullopt;
}

bool currentIsTrusted(const std::string& version, const std::string& plugin, const std::vector<PluginProgram>& programs,
                      const ProgramPlaces& places, const std::vector<TrustedProgramCopy>& trusted,
                      const std::set<std::string>& bundledDigests) {
  if (version.find('/') != std::string::npos) return false;
  std::string folder = places.store + "/" + plugin + "/" + version;
  // The bundled copy is trusted only with a private folder chain, a passing tree, a non-empty
  // digest set and its folder digest in that set.
  if (legacyCopy(plugin, places) == folder) {
    if (!FolderSafety::hasPrivateAncestry(places.store + "/" + plugin) || !legacyHolds(folder, programs) ||
        bundledDigests.empty())
      return false;
    auto digest = BundledCopyVerification::digest(folder);
    return digest && bundledDigests.count(*digest);
  }
  // Otherwise, each trusted entry whose folder name matches version, with or without a "-r"
  // suffix, is kept. The folder must be real and sealed, and its payload digest must equal one
  // kept entry's digest.
  std::vector<const TrustedProgramCopy*> kept;
  for (const auto& copy : trusted) {
    std::string expected = versionFolderName(copy.version, copy.approved);
    if (version == expected || version.rfind(expected + "-r", 0) == 0) kept.push_back(&copy);
  }
  if (kept.empty() || !FolderSafety::isRealFolder(folder) || !FolderSafety::isSealed(folder, true)) return false;
  auto digest = FolderSafety::payloadDigest(folder, true, true);
  if (!digest) return false;
  for (const auto* copy : kept)
    if (copy->digest == *digest) return true;
  return false;
}

CurrentCheck dropCurrentUnlessTrusted(const std::string& plugin, const std::vector<PluginProgram>& programs,
                                      const ProgramPlaces& places, const std::vector<TrustedProgramCopy>& trusted,
                                      const std::set<std::string>& bundledDigests,
                                      const std::optional<std::string>& onlyVersion) {
  Descriptor held{lock(plugin, places)};
  if (held.fd < 0) return CurrentCheck::failed;
  std::string folder = places.store + "/" + plugin, currentPath = folder + "/current";
  auto current = FolderSafety::linkTarget(currentPath);
  // With onlyVersion set, any other current is left untouched, including a missing one.
  if (onlyVersion && current != onlyVersion) return CurrentCheck::untouched;
  struct stat st {};
  // A current path that doesn't exist leaves nothing to drop; other lstat errors go on to the
  // drop.
  if (::lstat(currentPath.c_str(), &st) != 0 && errno == ENOENT) return CurrentCheck::untouched;
  if (current && currentIsTrusted(*current, plugin, programs, places, trusted, bundledDigests))
    return CurrentCheck::untouched;
  bool cleared = false;
  {
    // Links are removed only under the bin lock; without it, cleared stays false and the result
    // rests on whether current is gone.
    Descriptor bin{binLock(places)};
    if (bin.fd >= 0) {
      OpenedBin opened = BinFolder::open(places.binDir, false);
      if (auto* open = std::get_if<std::unique_ptr<BinFolder>>(&opened)) {
        const BinFolder& b = **open;
        unlinkOthers(plugin, {}, places, b);
        for (const auto& program : programs) {
          auto target = BinFolder::readLinkBytes(b.fd(), program.name);
          // Only links whose target lies in this plug-in's store folder are removed.
          if (b.isLink(program.name) && target && launcherOwner(*target, places.store) == plugin)
            ::unlinkat(b.fd(), program.name.c_str(), 0);
        }
        std::string ownFolder = folder + "/";
        // An entry passes when it is missing, not a link, or a link whose target doesn't start
        // with the plug-in's folder path; any other stat error fails it.
        auto passes = [&](const std::string& name) {
          struct stat e {};
          if (::fstatat(b.fd(), name.c_str(), &e, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
          if (!S_ISLNK(e.st_mode)) return true;
          auto t = BinFolder::readLinkBytes(b.fd(), name);
          return !t || t->rfind(ownFolder, 0) != 0;
        };
        auto names = b.names();
        // cleared holds only when the folder could be listed and every listed entry and every
        // program name passes.
        cleared = names.has_value();
        if (names)
          for (const auto& name : *names) cleared = cleared && passes(name);
        for (const auto& program : programs) cleared = cleared && passes(program.name);
      }
    }
  }
  // current is unlinked when it is a link and discarded otherwise. The result is dropped when the
  // bin folder is clear of the plug-in's links or current is gone.
  if (::lstat(currentPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(currentPath.c_str());
  else FolderSafety::discard(currentPath);
  bool gone = ::lstat(currentPath.c_str(), &st) != 0 && errno == ENOENT;
  return cleared || gone ? CurrentCheck::dropped : CurrentCheck::failed;
}

}  // namespace PluginPrograms

}  // namespace plugins
