// The arms table and an arm's life: arming with its checks and private upload copies, ending,
// the sweep that expires, releases and forgets arms, disarming, listing and the ranking of arms
// for a window. File work never runs under the table's lock: folders to remove are collected
// under it and removed after it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "base/strings.h"
#include "host/download_targets.h"
#include "host/file_arms.h"
#include "host/launch_config.h"
#include "host/page_view/tab_registry.h"
#include "host/windows/window_controller.h"
#include "host/safe_files.h"
#include "host/velto_host.h"
#include "platform/engine/tab.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/dispatch.h"

using velto::Value;

namespace velto_files {

// An arm is kept while it is armed, holds upload copies, claims or handoffs. Staging folders keep
// it for an hour after its last answer. After that it goes 600 s past expiry, or earlier if
// forced. Example: expiresAt 1000 with no staging: at 1500 only a forced sweep removes it, at 1601
// any sweep does.
bool MayForgetArm(const ArmLife& life, bool force, double now) {
  if (life.active || life.hasUploadFolder || life.claims > 0 || life.pendingHandoffs > 0) return false;
  if (life.stagingFolders > 0 && now - life.lastAnsweredAt < 3600) return false;
  if (now - life.expiresAt > 600) return true;
  return force;
}

}  // namespace velto_files

namespace velto_host::file_arms {
namespace {

// The id becomes a folder name under the upload root. Limiting it to these characters and 64 bytes
// keeps it one short path component with no slash.
constexpr size_t kMaxIdBytes = 64;
constexpr size_t kMaxPaths = 64;
// At most 16 arms can be armed at once. The table is trimmed back to 64 entries by forced
// forgetting.
constexpr size_t kMaxActive = 16;
constexpr size_t kTableLimit = 64;
constexpr const char* kIdCharacters = "abcdef0123456789-";

// Makes the upload-root purge run once per process.
std::once_flag gUploadRootOnce;

Value Strings(const std::vector<std::string>& items) {
  Value::Array out;
  for (const auto& item : items) out.emplace_back(item);
  return Value(std::move(out));
}

// Returns nullopt for a missing or non-string value.
std::optional<std::string> StringArg(const Value::Object& args, const char* key) {
  const Value* value = args.find(key);
  if (value && value->isString()) return value->asString();
  return std::nullopt;
}

// Rejects a missing or non-string id, an empty id, an id over 64 bytes, or one with any character
// outside kIdCharacters.
bool GoodId(const Value* id) {
  if (!id || !id->isString()) return false;
  const std::string& text = id->asString();
  return !text.empty() && text.size() <= kMaxIdBytes && text.find_first_not_of(kIdCharacters) == std::string::npos;
}

}  // namespace

// gLock guards the table and every arm's fields. gGeneration is bumped by a disarm of all arms, so
// arm requests made earlier are refused with "stopped".
std::mutex gLock;
uint64_t gGeneration = 0;

std::vector<ArmRef>& Arms() {
  // Allocated once and never freed, so the table stays usable during static destruction.
  static auto* arms = new std::vector<ArmRef>();
  return *arms;
}

double Now() { return velto_files::Now(); }

// Only "armed" counts. Expiry is applied by SweepLocked, not here.
bool Active(const VeltoFileArm& arm) { return arm.state == "armed"; }

// Linear search; the caller holds gLock.
ArmRef ArmNamed(const std::string& armId) {
  for (const auto& arm : Arms()) {
    if (arm->armId == armId) return arm;
  }
  return nullptr;
}

// Copies just the fields MayForgetArm needs.
velto_files::ArmLife LifeOf(const VeltoFileArm& arm) {
  velto_files::ArmLife life;
  life.active = Active(arm);
  life.hasUploadFolder = arm.uploadFolder.has_value();
  life.claims = arm.claims.size();
  life.stagingFolders = arm.stagingFolders.size();
  life.pendingHandoffs = arm.pendingHandoffs;
  life.expiresAt = arm.expiresAt;
  life.lastAnsweredAt = arm.lastAnsweredAt;
  return life;
}

// Setting expiresAt to now starts MayForgetArm's 600 s clock. Copies that were answered stay,
// because a page may still read them; SweepLocked drops them after kCopyLifetime.
void End(VeltoFileArm& arm, const std::string& state, const std::optional<std::string>& reason, Folders& folders) {
  arm.state = state;
  arm.reason = reason;
  arm.expiresAt = Now();
  // Copies never handed to a page have no reason to stay.
  if (arm.answered == 0 && arm.uploadFolder) {
    folders.push_back(*arm.uploadFolder);
    arm.uploadFolder.reset();
  }
}

// The caller holds gLock. The sweep expires armed arms past their time, releases answered copies
// older than kCopyLifetime, then forgets finished arms. The folders it returns are for PurgeAll
// once the lock is released.
Folders SweepLocked() {
  Folders folders;
  double now = Now();
  auto& arms = Arms();
  for (auto& arm : arms) {
    if (Active(*arm) && arm->expiresAt <= now) End(*arm, "expired", std::nullopt, folders);
    if (!Active(*arm) && arm->uploadFolder && arm->answered > 0 && now - arm->lastAnsweredAt > kCopyLifetime) {
      folders.push_back(*arm->uploadFolder);
      arm->uploadFolder.reset();
    }
  }
  std::erase_if(arms, [now](const ArmRef& arm) { return velto_files::MayForgetArm(LifeOf(*arm), false, now); });
  // Above the limit, forced forgetting removes the first forgettable arm in table order, which is
  // creation order, one at a time. It stops when the table fits or nothing more can be forgotten.
  while (arms.size() > kTableLimit) {
    auto it = std::find_if(arms.begin(), arms.end(),
                           [now](const ArmRef& arm) { return velto_files::MayForgetArm(LifeOf(*arm), true, now); });
    if (it == arms.end()) break;
    arms.erase(it);
  }
  return folders;
}

// Skips an empty path and ignores removal errors.
void Purge(const std::string& path) {
  if (path.empty()) return;
  std::error_code error;
  std::filesystem::remove_all(path, error);  // removes links themselves, never what they point at
}

// The copies are forgotten before their folder is removed.
void PurgeAll(const Folders& folders) {
  for (const auto& folder : folders) {
    velto_files::ForgetCopies(folder);
    Purge(folder);
  }
}

// Creates the folder with mode 0700, or accepts an existing one. It must be a real directory owned
// by the effective user: O_NOFOLLOW makes open fail on a symbolic link. Group and other bits are
// stripped, so mode 0755 becomes 0700.
bool PrivateFolder(const std::string& path) {
  std::error_code error;
  auto parent = ParentOf(path);
  if (!parent.empty()) std::filesystem::create_directories(parent, error);
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  // Checked and tightened through one descriptor, so a link swapped in after the check is never
  // the thing changed.
  velto_files::ScopedFd folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info;
  if (!folder || fstat(folder.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) return false;
  if ((info.st_mode & 077) != 0 && fchmod(folder.get(), 0700) != 0) return false;
  return true;
}

// Builds {"ok": false, "reason": …}, adding "path" when one is given.
Value::Object Refused(const std::string& reason, const std::optional<std::string>& path) {
  Value::Object out{{"ok", false}, {"reason", reason}};
  if (path) out.set("path", *path);
  return out;
}

// Times are exported in milliseconds. tab is null when the arm has none.
Value::Object Row(const VeltoFileArm& arm) {
  Value::Object row{{"id", arm.armId},
                    {"kind", arm.kind},
                    {"tab", arm.tabId ? Value(*arm.tabId) : Value()},
                    {"paths", Strings(arm.paths)},
                    {"folder", arm.folder},
                    {"once", arm.once},
                    {"armedAt", arm.armedAt * 1000},
                    {"expiresAt", arm.expiresAt * 1000},
                    {"state", arm.state},
                    {"landed", Strings(arm.landed)},
                    {"answered", static_cast<long long>(arm.answered)}};
  if (arm.reason) row.set("reason", *arm.reason);
  return row;
}

// Everything arm-related lives under this root, including download staging. The data directory
// counts as empty when none is configured.
std::string UploadRoot() {
  const auto& data = VeltoLaunchConfig::shared().dataDirectory();
  return velto_files::AppDataRoot(data ? *data : std::string(), foundation::Bundle::main().bundleIdentifier()) +
         "/file-arms";
}

std::string DownloadStagingRoot() { return UploadRoot() + "/download-staging"; }

// Removes the whole root once per process. std::call_once makes concurrent callers, such as
// armFilesNow, wait until the purge is done.
void SweepUploadRootOnce() {
  std::call_once(gUploadRootOnce, [] { Purge(UploadRoot()); });
}

// Walks up through sheet parents, or else parent windows, for at most 8 steps, to the first window
// with a controller.
std::shared_ptr<VeltoWindowController> ControllerOf(const appkit::WindowRef& window) {
  appkit::WindowRef current = window;
  for (int examined = 0; current && examined < 8; ++examined) {
    if (auto controller = VeltoWindowController::forNSWindow(current)) return controller;
    auto next = current->sheetParent();
    current = next ? next : current->parentWindow();
  }
  return nullptr;
}

// Excludes stray and standalone controllers, controllers without an app window id, and
// off-the-record profiles.
bool RegularWindow(const std::shared_ptr<VeltoWindowController>& controller) {
  if (!controller || controller->stray() || controller->standalone() || controller->appWindowId().empty()) return false;
  const auto& window = controller->coreWindow();
  auto profile = window ? window->activeProfile() : nullptr;
  return profile && !profile->offTheRecord();
}

// The caller holds gLock. The copies let ranking run without the lock.
std::vector<Candidate> CandidatesLocked(const std::string& kind) {
  std::vector<Candidate> out;
  for (const auto& arm : Arms()) {
    if (Active(*arm) && arm->kind == kind) out.push_back({arm->armId, arm->tabId, arm->windowId, arm->armedAt});
  }
  return out;
}

// Takes gLock itself, so it must be called without the lock held, as RankArms does.
void EndMoved(const std::string& armId) {
  Folders folders;
  {
    std::lock_guard lock(gLock);
    auto arm = ArmNamed(armId);
    if (arm && Active(*arm)) End(*arm, "cleared", std::string("tabMoved"), folders);
  }
  PurgeAll(folders);
}

namespace {

bool Holds(const std::shared_ptr<VeltoWindowController>& controller, const engine::TabRef& tab) {
  if (!controller || !controller->coreWindow()) return false;
  auto tabs = controller->coreWindow()->tabs();
  return std::find(tabs.begin(), tabs.end(), tab) != tabs.end();
}

// The controller of the window that holds the tab, the panel's own first. A controller stands
// for its engine window, so two controllers of one engine window are the same window.
std::shared_ptr<VeltoWindowController> Holding(const engine::TabRef& tab,
                                               const std::shared_ptr<VeltoWindowController>& asking) {
  if (Holds(asking, tab)) return asking;
  for (const auto& controller : VeltoWindowController::all()) {
    if (Holds(controller, tab)) return controller;
  }
  return nullptr;
}

bool SameWindow(const std::shared_ptr<VeltoWindowController>& a, const std::shared_ptr<VeltoWindowController>& b) {
  return a && b && (a == b || (a->coreWindow() && a->coreWindow() == b->coreWindow()));
}

}  // namespace

// An arm without a tab ranks 1. An arm with a tab ranks 2 only if the tab shows the window's
// active profile and sits in this window. Missing or off-the-record tabs are skipped. Results sort
// by rank, then newest armedAt, and stable_sort keeps table order on ties.
std::vector<Ranked> RankArms(const std::string& kind, const std::shared_ptr<VeltoWindowController>& controller) {
  std::vector<Candidate> candidates;
  {
    std::lock_guard lock(gLock);
    candidates = CandidatesLocked(kind);
  }
  std::vector<Ranked> ranked;
  for (const auto& candidate : candidates) {
    if (!candidate.tabId) {
      ranked.push_back({candidate.armId, 1, candidate.armedAt});
      continue;
    }
    auto tab = TabWithAppTabId(*candidate.tabId);
    if (!tab || !tab->profile() || tab->profile()->offTheRecord()) continue;
    auto holder = Holding(tab, controller);
    // Only an upload arm whose tab is found in another window ends with tabMoved. A tab in no
    // window is just skipped below, because SameWindow fails for a null holder.
    if (kind == "upload" && candidate.windowId && holder && holder->appWindowId() != *candidate.windowId) {
      EndMoved(candidate.armId);
      continue;
    }
    auto shown = controller && controller->coreWindow() ? controller->coreWindow()->activeProfile() : nullptr;
    if (tab->profile() != shown || !SameWindow(holder, controller)) continue;
    ranked.push_back({candidate.armId, 2, candidate.armedAt});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.rank != b.rank) return a.rank > b.rank;
    return a.armedAt > b.armedAt;
  });
  return ranked;
}

// The path's parent must equal a staging folder exactly; a file nested deeper does not match.
bool InStagingLocked(const VeltoFileArm& arm, const std::string& path) {
  auto folder = ParentOf(path);
  return std::find(arm.stagingFolders.begin(), arm.stagingFolders.end(), folder) != arm.stagingFolders.end();
}

std::string FileURL(const std::string& path) { return velto::strings::fileURL(path); }

// "/a/b" gives "/a", "/a" gives "/", and "a" gives "".
std::string ParentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

// "/a/b" gives "b"; a path without a slash is returned whole.
std::string LastOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace velto_host::file_arms

namespace velto_host {

void SweepFileArmsAtLaunch() {
  dispatch::Queue::global(dispatch::QoS::utility).async([] { file_arms::SweepUploadRootOnce(); });
}

}  // namespace velto_host

using namespace velto_host::file_arms;

// The generation is read when the request is made, so a disarm of all arms before the work runs
// refuses it.
void VeltoHost::armFiles(const Value::Object& args, ArmCompletion completion) {
  uint64_t generation;
  {
    std::lock_guard lock(gLock);
    generation = gGeneration;
  }
  dispatch::Queue::global(dispatch::QoS::userInitiated)
      .async([args, generation, completion = std::move(completion)] {
        auto result = armFilesNow(args, generation);
        if (completion) completion(std::move(result));
      });
}

// Checks the arguments, makes private upload copies without gLock, then inserts the arm under the
// lock after a sweep.
Value::Object VeltoHost::armFilesNow(const Value::Object& args, uint64_t generation) {
  SweepUploadRootOnce();
  const Value* idValue = args.find("id");
  if (!GoodId(idValue)) return Refused("badId");
  std::string id = idValue->asString();
  auto kind = StringArg(args, "kind");
  if (kind != "upload" && kind != "download") return Refused("badKind");
  bool upload = *kind == "upload";
  auto tab = StringArg(args, "tab");
  auto window = StringArg(args, "window");
  if (upload && (!tab || !window)) return Refused("noTab");
  const Value* pathsValue = args.find("paths");
  if (!pathsValue || !pathsValue->isArray() || pathsValue->asArray().empty() ||
      pathsValue->asArray().size() > kMaxPaths || (!upload && pathsValue->asArray().size() != 1)) {
    return Refused("badPaths");
  }
  const Value* secondsValue = args.find("seconds");
  double seconds = 120;
  // The default is 120 s. A number is clamped to 1–600, so 900 becomes 600; a non-number becomes
  // 1.
  if (secondsValue) seconds = secondsValue->isNumber() ? std::clamp(secondsValue->asDouble(), 1.0, 600.0) : 1;
  // NaN passes through clamp, and the comparison fails for it.
  if (!(seconds >= 1)) seconds = 1;  // NaN
  const Value* onceValue = args.find("once");
  bool once = true;
  // once defaults to true; any nonzero number counts as true.
  if (onceValue && onceValue->isNumber()) once = onceValue->asDouble() != 0;
  else if (onceValue && onceValue->isBool()) once = onceValue->asBool();

  std::vector<std::string> paths;
  bool isFolder = false;
  for (const auto& entry : pathsValue->asArray()) {
    std::string reason;
    // Uploads check each chosen file. Downloads check the target and report through isFolder
    // whether it is a folder.
    auto checked = upload ? velto_files::ChosenPath(entry, reason) : velto_files::DownloadTarget(entry, isFolder, reason);
    if (!checked) {
      return Refused(reason.empty() ? "badPath" : reason,
                     entry.isString() ? std::optional<std::string>(entry.asString()) : std::nullopt);
    }
    paths.push_back(*checked);
  }
  // A download aimed at one file must be one-shot; only folder targets may stay armed across
  // downloads.
  if (!upload && !isFolder && !once) return Refused("onceForFile");

  std::vector<std::string> staged;
  std::optional<std::string> uploadFolder;
  if (upload) {
    std::string root = UploadRoot();
    if (!PrivateFolder(root)) return Refused("stagingFailed");
    std::string folder = root + "/" + id;
    // EEXIST is not tolerated here: an existing folder for this id refuses the request as badId.
    if (mkdir(folder.c_str(), 0700) != 0) return Refused("badId");
    for (size_t i = 0; i < paths.size(); ++i) {
      std::string reason;
      // Copies are named by position: "0", "1", and so on.
      auto copy = velto_files::StageUpload(paths[i], folder + "/" + std::to_string(i), reason);
      if (!copy) {
        Purge(folder);
        return Refused(reason.empty() ? "stagingFailed" : reason, paths[i]);
      }
      staged.push_back(*copy);
    }
    uploadFolder = folder;
  }

  Value::Object answer;
  Folders folders;
  {
    std::lock_guard lock(gLock);
    folders = SweepLocked();
    size_t active = 0;
    std::optional<std::string> busy;
    for (const auto& arm : Arms()) {
      if (!Active(*arm)) continue;
      ++active;
      // Only one upload arm may be armed per window.
      if (upload && arm->kind == "upload" && arm->windowId == window) busy = arm->armId;
    }
    if (generation != gGeneration) {
      answer = Refused("stopped");
    } else if (ArmNamed(id)) {
      answer = Refused("badId");
    } else if (busy) {
      answer = Value::Object{{"ok", false}, {"reason", "windowBusy"}, {"arm", *busy}};
    } else if (active >= kMaxActive) {
      answer = Refused("tooMany");
    } else {
      auto arm = std::make_shared<VeltoFileArm>();
      arm->armId = id;
      arm->kind = *kind;
      arm->tabId = tab;
      arm->windowId = window;
      arm->paths = paths;
      arm->staged = staged;
      arm->uploadFolder = uploadFolder;
      arm->folder = isFolder;
      arm->once = once;
      arm->armedAt = Now();
      arm->expiresAt = arm->armedAt + seconds;
      arm->state = "armed";
      Arms().push_back(arm);
      answer = Value::Object{{"ok", true}, {"arm", Row(*arm)}};
    }
  }
  // On refusal, the copies made before the lock are removed with the swept folders.
  if (uploadFolder && !answer["ok"].asBool()) folders.push_back(*uploadFolder);
  PurgeAll(folders);
  return answer;
}

// With no ids, every arm is ended and the generation is bumped. With purge, upload copies are
// removed, and arms without claims have their staging folders removed if empty. Returns the number
// of arms ended.
long VeltoHost::disarmFiles(const std::optional<std::vector<std::string>>& ids, bool purge) {
  long count = 0;
  Folders folders;
  Folders staging;
  {
    std::lock_guard lock(gLock);
    folders = SweepLocked();
    if (!ids) ++gGeneration;
    for (const auto& arm : Arms()) {
      if (ids && std::find(ids->begin(), ids->end(), arm->armId) == ids->end()) continue;
      if (Active(*arm)) {
        End(*arm, "cleared", std::nullopt, folders);
        ++count;
      }
      if (!purge) continue;
      if (arm->uploadFolder) {
        folders.push_back(*arm->uploadFolder);
        arm->uploadFolder.reset();
      }
      if (arm->claims.empty()) staging.insert(staging.end(), arm->stagingFolders.begin(), arm->stagingFolders.end());
    }
  }
  PurgeAll(folders);
  for (const auto& folder : staging) rmdir(folder.c_str());
  return count;
}

// Sweeps before listing, so the rows never show an arm as armed past its expiry.
Value::Array VeltoHost::fileArms() {
  Value::Array rows;
  Folders folders;
  {
    std::lock_guard lock(gLock);
    folders = SweepLocked();
    for (const auto& arm : Arms()) rows.emplace_back(Row(*arm));
  }
  PurgeAll(folders);
  return rows;
}
