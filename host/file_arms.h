// The automation's file arms: prepared answers for the next file panel of a page. An upload arm
// hands private copies of named files to the next open panel of one tab's window; a download arm
// names the target of the next download of its window, answering the engine's save panel with a
// staging file the host controls, or claiming a download that never asked. This header holds the
// arms table and the operations the panel code and the host facade share; the automation module
// reaches the arms through the VeltoHost class methods (velto_host.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/appkit/panels.h"
#include "platform/appkit/window.h"

class VeltoWindowController;

// One arm; every field is guarded by file_arms::gLock once the arm is in the table.
struct VeltoFileArm {
  std::string armId;
  std::string kind;  // "upload" or "download"
  std::optional<std::string> tabId;
  std::optional<std::string> windowId;
  std::vector<std::string> paths;   // checked paths: canonical files, or the one download target
  std::vector<std::string> staged;  // private upload copies, in the order of paths
  std::optional<std::string> uploadFolder;
  bool folder = false;
  bool once = true;
  double armedAt = 0;
  double expiresAt = 0;
  std::string state;
  std::optional<std::string> reason;
  std::vector<std::string> landed;
  std::vector<std::string> stagingFolders;
  std::map<std::string, std::string> claims;  // download id -> its path when claimed
  int64_t answered = 0;
  double lastAnsweredAt = 0;
  uint64_t pendingHandoffs = 0;
  std::map<std::string, std::string> stagedNames;  // staging folder -> wanted file name
};

namespace velto_files {

// What decides whether an ended arm may leave the table.
struct ArmLife {
  bool active = false;
  bool hasUploadFolder = false;
  size_t claims = 0;
  size_t stagingFolders = 0;
  uint64_t pendingHandoffs = 0;
  double expiresAt = 0;
  double lastAnsweredAt = 0;
};
bool MayForgetArm(const ArmLife& life, bool force, double now);

}  // namespace velto_files

namespace velto_host {

// Whether any arm is active, so the panel code can skip the rest cheaply.
bool HasArmedPanels();
// Whether an arm took the panel (`handled`), its id (`note`) and the file URLs it answers with
// (none: the panel ends as cancelled).
std::optional<std::vector<std::string>> ArmedPanelPicks(const std::shared_ptr<appkit::NSSavePanel>& panel,
                                                        const appkit::WindowRef& parent, bool& handled,
                                                        std::string& note);
// Queues the removal of every upload copy an earlier run left behind.
void SweepFileArmsAtLaunch();

namespace file_arms {

using ArmRef = std::shared_ptr<VeltoFileArm>;
using Folders = std::vector<std::string>;

// How long an answered arm's upload copies stay, in seconds.
inline constexpr double kCopyLifetime = 1800;

extern std::mutex gLock;
extern uint64_t gGeneration;

std::vector<ArmRef>& Arms();
double Now();
bool Active(const VeltoFileArm& arm);
ArmRef ArmNamed(const std::string& armId);
velto_files::ArmLife LifeOf(const VeltoFileArm& arm);
void End(VeltoFileArm& arm, const std::string& state, const std::optional<std::string>& reason, Folders& folders);
// Ends expired arms, releases old copies and forgets settled arms; answers folders to purge.
Folders SweepLocked();
void PurgeAll(const Folders& folders);
void Purge(const std::string& path);
// Makes the folder private to us (0700, ours, not a link); false when it can't be.
bool PrivateFolder(const std::string& path);
velto::Value::Object Refused(const std::string& reason, const std::optional<std::string>& path = std::nullopt);
velto::Value::Object Row(const VeltoFileArm& arm);
std::string UploadRoot();
std::string DownloadStagingRoot();
void SweepUploadRootOnce();

std::shared_ptr<VeltoWindowController> ControllerOf(const appkit::WindowRef& window);
bool RegularWindow(const std::shared_ptr<VeltoWindowController>& controller);

struct Candidate {
  std::string armId;
  std::optional<std::string> tabId;
  std::optional<std::string> windowId;
  double armedAt = 0;
};
struct Ranked {
  std::string armId;
  int32_t rank = 1;
  double armedAt = 0;
};
std::vector<Candidate> CandidatesLocked(const std::string& kind);
// The active arms of the kind that may answer a panel of the controller's window, best first.
std::vector<Ranked> RankArms(const std::string& kind, const std::shared_ptr<VeltoWindowController>& controller);
void EndMoved(const std::string& armId);
// The path's folder is one of the arm's staging folders.
bool InStagingLocked(const VeltoFileArm& arm, const std::string& path);
std::string FileURL(const std::string& path);
// The folder of a path ("/" for one at the top, empty for a bare name), and its last part.
std::string ParentOf(const std::string& path);
std::string LastOf(const std::string& path);

}  // namespace file_arms
}  // namespace velto_host
