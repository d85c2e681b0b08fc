/*
 * Turns a downloaded archive into a published official copy, and later switches a plug-in to a
 * published copy the user approved. verifyAndPublish reads the archive through one snapshot
 * descriptor and checks its SHA-256 against the pin entry. It then unpacks the archive into a
 * fresh stage folder, checks the unpacked plugin.json against the pin and the program registry,
 * and hands the stage folder to the store to publish. promote accepts only a copy that is either
 * the active one or the pinned digest, verifies it again, and activates it only if its manifest
 * still hashes to the approved value.
 */
#include "plugins/official/official_installer.h"

#include <fcntl.h>
#include <unistd.h>

#include "plugins/official/official_archive.h"
#include "plugins/store/folder_safety.h"
#include "plugins/store/plugin_files.h"

namespace plugins::OfficialInstaller {

namespace {
constexpr std::string_view kOfficialPrefix = "official-";
}

std::variant<Published, Failure> verifyAndPublish(const OfficialPinEntry& entry, const std::string& archive,
                                                  const std::string& scratch, const OfficialStore& store,
                                                  const ProgramRegistry& registry) {
  const auto& limits = OfficialArchive::Limits::standard;
  auto snap = OfficialArchive::snapshot(archive, scratch, limits);
  // Nothing has been staged yet, so a failure here has nothing to discard.
  if (!snap) return Failure{"failed", "the download couldn't be read", FailureCause::io};
  // Closes the snapshot descriptor on every return, including after publish, which copies the
  // archive from it.
  struct CloseSnapshot {
    int fd;
    ~CloseSnapshot() { ::close(fd); }
  } closeSnapshot{snap->descriptor};
  // The digest checked here belongs to the same descriptor that gunzip and publish read later.
  if (snap->sha != entry.sha256)
    return Failure{"verify",
                   "the download doesn't match the copy this Velto pins (SHA-256 " + snap->sha.substr(0, 12) +
                       "\u2026, not " + entry.sha256.substr(0, 12) + "\u2026)",
                   FailureCause::mismatch};
  auto staged = store.makeScratch(entry.name, ".stage-");
  if (!staged) return Failure{"failed", "its folder couldn't be made", FailureCause::folder};
  // Every failure from here until publish removes the stage folder. publish discards that folder
  // itself when it refuses, so its refusal below is returned without this lambda.
  auto fail = [&](Failure f) -> std::variant<Published, Failure> {
    FolderSafety::discard(*staged);
    return f;
  };
  // O_NOFOLLOW and O_DIRECTORY refuse a stage path that is a link or a file; extraction then
  // writes relative to this descriptor.
  int into = ::open(staged->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (into < 0) return fail({"failed", "its folder couldn't be opened", FailureCause::folder});
  auto tar = OfficialArchive::anonymousFile(scratch);
  if (!tar) {
    ::close(into);
    return fail({"verify", "the download couldn't be unpacked", FailureCause::unpack});
  }
  // One Inflation is passed to both steps, and extract runs only when gunzip gave no refusal.
  OfficialArchive::Inflation inflation;
  auto refused = OfficialArchive::gunzip(snap->descriptor, *tar, limits, inflation);
  if (!refused) refused = OfficialArchive::extract(*tar, entry.name, into, limits, inflation);
  ::close(*tar);
  ::close(into);
  // Both descriptors were closed just above whatever the outcome; a refusal sentence from either
  // step becomes the reason.
  if (refused) return fail({"verify", *refused, FailureCause::unpack});
  auto folder = PluginFiles::openFolder(*staged);
  if (!folder) return fail({"verify", "its folder can't be read", FailureCause::unpack});
  ManifestRead manifest = PluginFiles::readManifest(*folder);
  ::close(folder->fd);
  if (!manifest.hasText()) return fail({"verify", "its plugin.json can't be read", FailureCause::unpack});
  // The pin check covers name, version and reserved programs; the loop below then requires the
  // registry to assign each claimed program to this plug-in by name.
  if (auto sentence = OfficialPin::refusal(manifest.text, entry)) return fail({"verify", *sentence, FailureCause::unpack});
  // A missing or damaged registry refuses every plug-in rather than skipping the claim check.
  if (registry.failClosed)
    return fail({"verify", "Velto's list of official program names is missing or damaged", FailureCause::other});
  for (const std::string& program : ProgramRegistry::claimedPrograms(manifest.text)) {
    auto claim = registry.claims.find(program);
    if (claim == registry.claims.end() || claim->second != entry.name)
      return fail({"verify", "it claims " + program + ", which Velto's signed list doesn't give it", FailureCause::other});
  }
  if (!OfficialStore::stripQuarantine(*staged))
    return fail({"failed", "its files couldn't be cleared for use", FailureCause::permission});
  if (!OfficialPin::isSHA(entry.sha256)) return fail({"failed", "its digest isn't valid", FailureCause::mismatch});
  auto published = store.publish(entry.name, *staged, *snap, entry.sha256);
  if (auto* refusal = std::get_if<FolderRefusal>(&published)) return Failure{"failed", refusal->reason, refusal->cause};
  return Published{std::get<OfficialCopy>(published), manifest.text};
}

std::optional<std::string> promote(const std::string& name, const std::string& folderId, const std::string& approved,
                                   const OfficialStore& store, const OfficialPin& pin) {
  auto entry = pin.entry(name);
  // folderId must be "official-" followed by exactly 64 lower-case hex digits, and the name must
  // be in the pin.
  if (!entry || folderId.compare(0, kOfficialPrefix.size(), kOfficialPrefix) != 0 ||
      !OfficialPin::isSHA(folderId.substr(kOfficialPrefix.size())))
    return "It isn't an official plugin this Velto pins.";
  std::string sha = folderId.substr(kOfficialPrefix.size());
  auto active = store.active(name);
  // Uses copy without fresh, which may reuse a cached result; the copy counts as active only if
  // the link names this digest.
  bool isActive = active && *active == sha && store.copy(name, *active, false);
  // A digest other than the pinned one passes only while it is the active copy.
  if (!isActive && sha != entry->sha256) return "Its download is gone or changed. Try again.";
  // fresh forces the archive and the copy to be hashed again instead of trusting the cache.
  auto copy = store.copy(name, sha, true);
  if (!copy) return "Its download is gone or changed. Try again.";
  auto folder = PluginFiles::openFolder(copy->path);
  if (!folder) return "Its download is gone. Try again.";
  ManifestRead manifest = PluginFiles::readManifest(*folder);
  ::close(folder->fd);
  // The approval hash covers the manifest text and folderId, so an edited plugin.json or a
  // different copy no longer matches.
  if (!manifest.hasText() || PluginFiles::approvalHash(manifest.text, folderId) != approved)
    return "It changed since you approved it. Try again.";
  // activate takes the store lock and checks the copy again before swapping the link.
  if (!store.activate(name, sha)) return "It couldn't be switched to the new copy.";
  return std::nullopt;
}

}  // namespace plugins::OfficialInstaller
