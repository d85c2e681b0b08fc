// Answers from the arms: an open panel gets an upload arm's private copies, the engine's save
// panel for a download gets a fresh staging file next to a download arm's target, and downloads
// are tied to their arm, placed into its target (never replacing a file) or released.

#include <unistd.h>

#include "host/download_mover.h"
#include "host/download_targets.h"
#include "host/file_arms.h"
#include "host/windows/window_controller.h"
#include "host/profiles.h"
#include "host/safe_files.h"
#include "host/velto_host.h"
#include "platform/foundation/dispatch.h"

using velto::Value;
using namespace velto_host::file_arms;

namespace velto_host {
namespace {

// Upper bound on placement attempts for a folder arm. A retry happens only when the chosen free
// name was taken before the move and no recovery path was reported.
constexpr int kPlaceTries = 8;

// Forgets a staging folder in both the list and the name map. The caller removes the directory
// itself after releasing gLock.
void DropStaging(VeltoFileArm& arm, const std::string& folder) {
  std::erase(arm.stagingFolders, folder);
  arm.stagedNames.erase(folder);
}

// Answers an open panel from an upload arm, all under gLock. A multi-file arm facing a
// single-select panel fails with oneFileOnly, and a panel that cannot choose files fails with
// wantsFolder. Otherwise the panel gets file URLs of the private copies. Example: two staged
// copies and allowsMultipleSelection false give a failed arm and nullopt.
std::optional<std::vector<std::string>> UploadPicks(const std::string& armId, const appkit::NSOpenPanel& panel) {
  Folders folders;
  std::optional<std::vector<std::string>> picks;
  std::optional<std::string> keep;
  double until = 0;
  {
    std::lock_guard lock(gLock);
    auto arm = ArmNamed(armId);
    if (!arm || !Active(*arm)) return std::nullopt;
    if (arm->staged.size() > 1 && !panel.allowsMultipleSelection) {
      End(*arm, "failed", std::string("oneFileOnly"), folders);
    } else if (!panel.canChooseFiles) {
      End(*arm, "failed", std::string("wantsFolder"), folders);
    } else {
      picks.emplace();
      for (const auto& copy : arm->staged) picks->push_back(FileURL(copy));
      // landed records the original paths, not the private copies.
      arm->landed = arm->paths;
      ++arm->answered;
      arm->lastAnsweredAt = Now();
      // A one-shot arm stops being armed at the moment of its answer, which also starts
      // MayForgetArm's clock.
      if (arm->once) {
        arm->state = "answered";
        arm->expiresAt = arm->lastAnsweredAt;
      }
      keep = arm->uploadFolder;
      until = arm->lastAnsweredAt + kCopyLifetime;
    }
  }
  // Folders collected by End are removed only after the lock is released. Answered copies are kept
  // for kCopyLifetime past the answer.
  PurgeAll(folders);
  if (keep) velto_files::KeepCopiesUntil(*keep, until);
  return picks;
}

// For a file arm the engine saves into the target's parent under the target's own name. For
// example, "/d/report.pdf" gives folder "/d" and name "report.pdf". A folder arm uses the target
// folder with the name from the panel.
std::optional<std::vector<std::string>> DownloadPicks(const std::string& armId, const appkit::NSSavePanel& panel) {
  std::string targetFolder;
  std::optional<std::string> wanted;
  {
    std::lock_guard lock(gLock);
    auto arm = ArmNamed(armId);
    if (!arm || !Active(*arm) || arm->paths.empty()) return std::nullopt;
    const auto& target = arm->paths.front();
    targetFolder = arm->folder ? target : ParentOf(target);
    if (!arm->folder) wanted = LastOf(target);
    ++arm->answered;
    // Raised before the lock is dropped, so a sweep during staging cannot forget the arm:
    // MayForgetArm refuses while pendingHandoffs is above zero.
    ++arm->pendingHandoffs;
    arm->lastAnsweredAt = Now();
    if (arm->once) {
      arm->state = "answered";
      arm->expiresAt = arm->lastAnsweredAt;
    }
  }
  // The panel's name field is passed through SafeFileName before it becomes a file name.
  if (!wanted) wanted = velto_files::SafeFileName(Value(panel.nameFieldStringValue));
  std::optional<std::string> privateRoot;
  // The private staging root is offered only if PrivateFolder confirms it; otherwise PlanStaging
  // gets nullopt.
  if (std::string root = DownloadStagingRoot(); PrivateFolder(root)) privateRoot = root;
  std::string stagedName, reason;
  // Creates a staging folder and fills stagedName and reason. It runs without gLock because it
  // touches the disk.
  auto staging = velto_files::PlanStaging(targetFolder, armId, Value(*wanted), privateRoot, stagedName, reason);
  bool kept = false;
  {
    std::lock_guard lock(gLock);
    if (auto arm = ArmNamed(armId)) {
      // Guarded so the counter never drops below zero.
      if (arm->pendingHandoffs > 0) --arm->pendingHandoffs;
      if (staging) {
        arm->stagingFolders.push_back(*staging);
        // The wanted name is stored under the staging folder, so placeArmedDownloadNow can give
        // the file its intended name later.
        arm->stagedNames[*staging] = *wanted;
        kept = true;
      } else {
        arm->state = "failed";
        // An empty reason from PlanStaging becomes stagingFailed.
        arm->reason = reason.empty() ? "stagingFailed" : reason;
      }
    }
  }
  if (!staging) return std::nullopt;
  // The arm left the table while the folder was made: nothing would ever clear it.
  if (!kept) {
    rmdir(staging->c_str());
    return std::nullopt;
  }
  // The engine is told to save into the staging folder under stagedName.
  return std::vector<std::string>{FileURL(*staging + "/" + stagedName)};
}

}  // namespace

// Checks only the state, without sweeping, so an arm past expiresAt that was never swept still
// counts.
bool HasArmedPanels() {
  std::lock_guard lock(gLock);
  for (const auto& arm : Arms()) {
    if (Active(*arm)) return true;
  }
  return false;
}

// Decides whether an armed arm answers this panel. It sweeps first, then sets handled to true and
// note to the arm id only when an arm is chosen. Returning nullopt with handled false means no arm
// took the panel.
std::optional<std::vector<std::string>> ArmedPanelPicks(const std::shared_ptr<appkit::NSSavePanel>& panel,
                                                        const appkit::WindowRef& parent, bool& handled,
                                                        std::string& note) {
  handled = false;
  Folders folders;
  {
    std::lock_guard lock(gLock);
    folders = SweepLocked();
  }
  PurgeAll(folders);
  if (!panel) return std::nullopt;
  // An open panel is a kind of save panel, so the cast separates uploads from downloads.
  auto* open = dynamic_cast<appkit::NSOpenPanel*>(panel.get());
  std::string kind = open ? "upload" : "download";
  auto controller = ControllerOf(parent);
  if (!RegularWindow(controller)) return std::nullopt;
  std::string profile = ProfileName(controller->coreWindow()->activeProfile());
  double now = Now();
  // A save panel is treated as a download picker only when the engine awaits a download target for
  // this profile and the panel's message and accessory view look like one.
  if (!open && !velto_files::LooksLikeDownloadPicker(velto_files::AwaitingDownloadTarget(now, &profile),
                                                     panel->message, panel->accessoryView != nullptr)) {
    return std::nullopt;
  }
  auto ranked = RankArms(kind, controller);
  if (ranked.empty()) return std::nullopt;
  if (open) {
    handled = true;
    note = ranked.front().armId;
    // Uploads take the top-ranked arm.
    return UploadPicks(note, *open);
  }
  std::vector<double> armedAt;
  // Converted from seconds to milliseconds, as in Row: 12.5 becomes 12500.
  for (const auto& arm : ranked) armedAt.push_back(arm.armedAt * 1000);
  // A negative index means no arm; an index past the end is rejected as well.
  int index = velto_files::TakeDownloadTargetForArms(now, profile, armedAt);
  if (index < 0 || static_cast<size_t>(index) >= ranked.size()) return std::nullopt;
  handled = true;
  note = ranked[index].armId;
  return DownloadPicks(note, *panel);
}

}  // namespace velto_host

using velto_host::DropStaging;
using velto_host::kPlaceTries;

// Ties a download to an arm, all under gLock. A repeated claim answers again. A download claimed
// by another arm is refused. A path in some arm's staging is accepted as "prompted" only for that
// arm. Otherwise an armed arm claims it as "automatic".
Value::Object VeltoHost::claimArmedDownload(const std::string& armId, const std::string& download,
                                            const std::string& path) {
  if (download.empty() || path.empty()) return Refused("noPath");
  Value::Object answer;
  Folders folders;
  {
    std::lock_guard lock(gLock);
    folders = SweepLocked();
    auto arm = ArmNamed(armId);
    // "prompted" means the path sits in this arm's staging from a save panel; "automatic" means it
    // was claimed without one.
    auto mode = [](bool prompted) { return Value::Object{{"ok", true}, {"mode", prompted ? "prompted" : "automatic"}}; };
    if (!arm || arm->kind != "download") {
      answer = Refused("noArm");
    } else if (auto claimed = arm->claims.find(download); claimed != arm->claims.end()) {
      answer = mode(InStagingLocked(*arm, claimed->second));
    } else {
      bool decided = false;
      // Arms are checked in table order and the first match decides. This arm's own claims were
      // already missed above, so for it only the staging check can match.
      for (const auto& other : Arms()) {
        if (other->kind != "download") continue;
        if (other != arm && other->claims.count(download)) {
          answer = Refused("claimedByAnother");
          decided = true;
          break;
        }
        if (InStagingLocked(*other, path)) {
          if (other == arm) {
            arm->claims[download] = path;
            // No answer is counted here, because DownloadPicks already counted this handoff.
            answer = mode(true);
          } else {
            answer = Refused("stagedForAnother");
          }
          decided = true;
          break;
        }
      }
      if (!decided) {
        // An unstaged claim needs the arm still armed. A one-shot arm that already answered gives
        // "taken".
        if (!Active(*arm)) {
          answer = Refused("taken");
        } else {
          arm->claims[download] = path;
          ++arm->answered;
          arm->lastAnsweredAt = Now();
          if (arm->once) {
            arm->state = "claimed";
            arm->expiresAt = arm->lastAnsweredAt;
          }
          answer = mode(false);
        }
      }
    }
  }
  PurgeAll(folders);
  return answer;
}

void VeltoHost::placeArmedDownload(const std::string& armId, const std::string& download, const std::string& path,
                                   ArmCompletion completion) {
  // Runs on a background user-initiated queue, and the completion is called on that queue.
  dispatch::Queue::global(dispatch::QoS::userInitiated).async([armId, download, path, completion = std::move(completion)] {
    auto result = placeArmedDownloadNow(armId, download, path);
    if (completion) completion(std::move(result));
  });
}

// Moves a finished download to the arm's target. Arm state is read under gLock, the file is moved
// without the lock, and the outcome is written back under the lock. Without a claim the answer is
// notClaimed.
Value::Object VeltoHost::placeArmedDownloadNow(const std::string& armId, const std::string& download,
                                               const std::string& path) {
  std::optional<std::string> claimed;
  std::string target;
  bool folder = false;
  bool staged = false;
  std::optional<std::string> wanted;
  {
    std::lock_guard lock(gLock);
    auto arm = ArmNamed(armId);
    if (arm && arm->kind == "download" && !arm->paths.empty()) {
      if (auto it = arm->claims.find(download); it != arm->claims.end()) claimed = it->second;
      target = arm->paths.front();
      folder = arm->folder;
      staged = InStagingLocked(*arm, path);
      if (staged) {
        if (auto name = arm->stagedNames.find(ParentOf(path)); name != arm->stagedNames.end()) wanted = name->second;
      }
    }
  }
  if (!claimed) return Refused("notClaimed");
  // The engine may rename the file when it finishes, but only within the claimed folder.
  if (!staged && path != *claimed && ParentOf(path) != ParentOf(*claimed)) return Refused("notClaimed");

  Value::Object record;
  // For a folder arm, each try picks a free name in the target, preferring the staged name over
  // the file's own. For a file arm the destination is the target itself. Only a folder arm
  // retries, and only after an "exists" failure with no recovery path.
  for (int attempt = 0; attempt < kPlaceTries; ++attempt) {
    std::string destination = target;
    if (folder) {
      std::string reason;
      auto free = velto_files::FreePathIn(target, wanted ? wanted : std::optional<std::string>(LastOf(path)), reason);
      if (!free) {
        record = Refused(reason.empty() ? "noFreeName" : reason);
        break;
      }
      destination = *free;
    }
    record = velto_files::PlaceFile(Value(path), Value(destination));
    if (record["ok"].isBool() && record["ok"].asBool()) break;
    bool retry = folder && record["reason"].isString() && record["reason"].asString() == "exists" &&
                 !record.contains("recoveryPath");
    if (!retry) break;
  }
  bool ok = record["ok"].isBool() && record["ok"].asBool();
  std::optional<std::string> recovery;
  // recoveryPath is taken out of the record. It is reported as sourceLeftAt on success and as
  // stagedPath on failure.
  if (const Value* left = record.find("recoveryPath"); left && left->isString()) recovery = left->asString();
  record.erase("recoveryPath");
  std::string finalPath;
  if (ok) {
    if (recovery) record.set("sourceLeftAt", *recovery);
    if (record["path"].isString()) finalPath = record["path"].asString();
    VeltoDownloadMover::shared().rememberMove(download, path, finalPath);
  } else if (recovery) {
    record.set("stagedPath", *recovery);
  } else if (staged) {
    // A failed staged file stays in its staging folder, and its path is reported so it can be
    // found.
    record.set("stagedPath", path);
  }
  bool removeStaging = false;
  {
    std::lock_guard lock(gLock);
    if (auto arm = ArmNamed(armId)) {
      if (ok) {
        arm->landed.push_back(finalPath);
      } else {
        arm->state = "failed";
        arm->reason = record["reason"].isString() ? record["reason"].asString() : std::string("failed");
      }
      // The claim ends either way. Staging is dropped only on success, because after a failure the
      // file still sits there.
      arm->claims.erase(download);
      if (staged && ok) DropStaging(*arm, ParentOf(path));
    }
    removeStaging = staged && ok;
  }
  // rmdir outside the lock; it removes only an empty folder.
  if (removeStaging) rmdir(ParentOf(path).c_str());
  return record;
}

// Ends a claim without placing the file, answering false for an unknown arm or claim. The staging
// folder is dropped and removed if empty. An arm that is no longer armed and has landed nothing
// becomes failed, with "cancelled" or "downloadFailed".
bool VeltoHost::releaseArmedDownload(const std::string& armId, const std::string& download, const std::string& state) {
  std::optional<std::string> emptyFolder;
  {
    std::lock_guard lock(gLock);
    auto arm = ArmNamed(armId);
    if (!arm) return false;
    auto claim = arm->claims.find(download);
    if (claim == arm->claims.end()) return false;
    std::string path = claim->second;
    arm->claims.erase(claim);
    if (InStagingLocked(*arm, path)) {
      emptyFolder = ParentOf(path);
      DropStaging(*arm, *emptyFolder);
    }
    if (!Active(*arm) && arm->landed.empty()) {
      arm->state = "failed";
      arm->reason = state == "cancelled" ? "cancelled" : "downloadFailed";
    }
  }
  if (emptyFolder) rmdir(emptyFolder->c_str());
  return true;
}
