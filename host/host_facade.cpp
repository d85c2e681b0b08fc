// The host facade: profile deletion, release and idle unload, extension install prompts, the
// quit-cancelled handler, the reserved-shortcut watch and the engine state queries.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>

#include "base/files.h"
#include "host/bridge_testing.h"
#include "host/host_globals.h"
#include "host/launch_sequence.h"
#include "host/navigation_downloads.h"
#include "host/page_view/tab_registry.h"
#include "host/page_view/velto_web_view.h"
#include "host/windows/window_controller.h"
#include "host/profiles.h"
#include "host/velto_events.h"
#include "host/velto_host_facade.h"
#include "platform/engine/engine.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"

using velto::Value;

namespace {

// Process-wide state of the facade. quitCancelled is the handler a caller installs,
// menuShortcutsReady turns true at the first menuShortcutsChanged, and watchingKeyboard makes the
// keyboard observer register only once.
struct FacadeState {
  std::function<void()> quitCancelled;
  bool menuShortcutsReady = false;
  bool watchingKeyboard = false;
  // The callers of each deletion that waits for a load, by name.
  std::map<std::string, std::shared_ptr<std::vector<VeltoHost::DeletionCompletion>>> deletionsAfterLoad;
};

FacadeState& State() {
  // Allocated on the heap and never deleted, so no destructor runs at exit.
  static auto* state = new FacadeState();
  return *state;
}

// Sends only when an engine exists, the launch sequence reports it running, and the menu shortcuts
// are ready. Otherwise the call does nothing, and a later call sends.
void SendReservedShortcuts() {
  auto engine = engine::ZozuvIzirEngine::sharedEngine();
  if (engine && VeltoLaunchSequence::shared().engineRunning() && State().menuShortcutsReady) {
    engine->reservedShortcutsChanged();
  }
}

// Every refusal of unloadIdleProfile has this shape: status "busy", the tabs already handled, and
// the reason in heldBy.
Value::Object Busy(const std::string& reason, Value::Array tabs = {}) {
  return Value::Object{{"status", "busy"}, {"tabs", std::move(tabs)}, {"heldBy", reason}};
}

}  // namespace

namespace velto_host {

Value::Object& PendingInstallPrompts() {
  // Made before main runs, so the engine delegate never finds it missing.
  static auto* prompts = new Value::Object();
  return *prompts;
}

// The observer is added once per process, but every call still sends the current shortcuts.
void WatchReservedShortcuts() {
  auto& state = State();
  if (!state.watchingKeyboard) {
    state.watchingKeyboard = true;
    foundation::NotificationCenter::defaultCenter().addObserver(
        "NSTextInputContextKeyboardSelectionDidChangeNotification", nullptr,
        [](const foundation::Notification&) {
          // The engine is told on the main thread only, wherever the layout change was posted.
          if (dispatch::isMainThread()) {
            SendReservedShortcuts();
          } else {
            dispatch::Queue::main().async(SendReservedShortcuts);
          }
        });
  }
  SendReservedShortcuts();
}

}  // namespace velto_host

namespace {
// Calls PendingInstallPrompts during static initialization, so the table exists before main.
[[maybe_unused]] const bool kPromptsMade = (velto_host::PendingInstallPrompts(), true);
}

void VeltoHost::deleteProfileData(std::string_view profileView, DeletionCompletion completion) {
  std::string name(profileView);
  // Captures completion by reference; it is used only on the early returns, before completion is
  // moved away below.
  auto done = [&completion](std::vector<std::string> left) {
    if (completion) completion(std::move(left));
  };
  if (velto_host::IsPrivateProfile(name)) return done({});
  auto engine = engine::ZozuvIzirEngine::sharedEngine();
  auto loaded = velto_host::LoadedProfile(name);
  // A private profile answers nothing left. A missing name, no engine, or an engine not started
  // answers {"data"}.
  if (name.empty() || !engine || !isStarted()) return done({"data"});
  velto_host::DeletedProfiles().insert(name);
  // A name that can't be a folder of the engine's was never a profile: nothing is left of it.
  if (!velto_host::IsSafeProfileName(name)) return done({});

  // One deletion waits per loading name; a second request while it waits shares its answer
  // rather than replacing it, so every caller hears back.
  bool loading = !loaded && velto_host::ProfileWaiters().count(name);
  auto& waiting = State().deletionsAfterLoad;
  if (loading) {
    // A request joins the waiting deletion only when both this table and DeletionsAfterLoad hold
    // the name. Otherwise a new deletion is set up for it.
    if (auto it = waiting.find(name); it != waiting.end() && velto_host::DeletionsAfterLoad().count(name)) {
      it->second->push_back(std::move(completion));
      return;
    }
  }
  auto completions = std::make_shared<std::vector<DeletionCompletion>>();
  completions->push_back(std::move(completion));
  // Moves the callers out before calling them, so a second run of answer finds none to call.
  auto answer = [completions](const std::vector<std::string>& left) {
    auto blocks = std::move(*completions);
    for (auto& block : blocks) {
      if (block) block(left);
    }
  };

  // Receives either the loaded profile or nullptr. It removes the waiting entry only if that entry
  // is still its own list, not one a later request stored.
  auto deletion = [name, engine, completions, answer](engine::ProfileRef profile) {
    auto& waiting = State().deletionsAfterLoad;
    if (auto it = waiting.find(name); it != waiting.end() && it->second == completions) waiting.erase(it);
    if (profile) {
      // On success the name leaves Profiles and the answer is nothing left. On failure the deleted
      // mark is removed and the answer is {"data"}.
      engine->deleteProfile(profile, [name, answer](bool ok) {
        if (ok) {
          velto_host::Profiles().erase(name);
          answer({});
        } else {
          velto_host::DeletedProfiles().erase(name);
          answer({"data"});
        }
      });
      return;
    }
    // With no loaded profile, the folder is removed directly and any error is ignored. The answer
    // is {"files"} if anything still exists at the path; lstat does not follow a link left there.
    std::string folder = velto::files::joinPath(dataDirectory(), velto_host::ProfileDirectoryName(name));
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    struct stat info;
    answer(lstat(folder.c_str(), &info) == 0 ? std::vector<std::string>{"files"} : std::vector<std::string>{});
  };
  if (loaded) return deletion(loaded);
  if (loading) {
    waiting[name] = completions;
    // The callers are answered only when this stored entry is run.
    velto_host::DeletionsAfterLoad()[name] = std::move(deletion);
    return;
  }
  // The profile is neither loaded nor loading, so only its folder is removed.
  deletion(nullptr);
}

void VeltoHost::releaseProfile(std::string_view profileView) {
  std::string name(profileView);
  auto engine = engine::ZozuvIzirEngine::sharedEngine();
  auto loaded = velto_host::LoadedProfile(name);
  // A private session is forgotten entirely. It is marked released and removed from Profiles, its
  // pending waiters get nullptr, and its downloads are forgotten. The engine profile is released
  // only if no profile table still holds it.
  if (velto_host::IsPrivateSessionId(name)) {
    velto_host::ReleasedPrivateNames().insert(name);
    velto_host::Profiles().erase(name);
    std::vector<velto_host::ProfileBlock> waiters;
    auto& table = velto_host::ProfileWaiters();
    if (auto it = table.find(name); it != table.end()) {
      waiters = std::move(it->second);
      table.erase(it);
    }
    // The waiters are moved out of the table before being called, so changes a waiter makes to the
    // table can't disturb this loop.
    for (auto& waiter : waiters) waiter(nullptr);
    velto_host::ForgetPrivateNavigationDownloads(name);
    if (loaded && engine && !velto_host::ProfileTableHolds(loaded)) engine->releaseProfile(loaded);
    return;
  }
  if (loaded && engine) engine->releaseProfile(loaded);
}

Value::Object VeltoHost::unloadIdleProfile(std::string_view profileView) {
  std::string name(profileView);
  auto engine = engine::ZozuvIzirEngine::sharedEngine();
  auto profile = velto_host::LoadedProfile(name);
  if (!profile) {
    // A profile still being loaded is busy; one neither loaded nor loading counts as already
    // released.
    if (velto_host::ProfileWaiters().count(name)) return Busy("profile");
    return Value::Object{{"status", "released"}, {"tabs", Value::array()}};
  }
  if (!engine || !isStarted() || profile->offTheRecord() || velto_host::IsPrivateSessionId(name) ||
      velto_host::IsDeletedProfile(name)) {
    return Busy("profile");
  }
  std::vector<std::shared_ptr<VeltoWebView>> views;
  std::vector<engine::TabRef> tabs;
  for (const auto& controller : VeltoWindowController::all()) {
    if (!controller->coreWindow()) continue;
    for (const auto& tab : controller->coreWindow()->tabsForProfile(profile)) {
      auto view = VeltoTabRegistry::viewForTab(tab);
      // Any tab without a registered view, or one whose view names a reason, stops the unload
      // before anything has been unloaded.
      if (!view) return Busy("tab");
      if (auto reason = view->keptFromUnloadingBy()) return Busy(*reason);
      views.push_back(view);
      tabs.push_back(tab);
    }
  }
  // The engine may refuse to sleep the profile, giving a reason.
  if (auto reason = engine->sleepIdleProfile(profile, tabs)) return Busy(*reason);
  Value::Array keys;
  for (const auto& view : views) {
    std::string key = view->transferKey();
    // The key is read before unloading. If a view fails, "history" is returned with the keys of
    // the views already unloaded.
    if (!view->unloadKeepingHistory()) return Busy("history", std::move(keys));
    keys.push_back(key);
  }
  // status is whatever the engine reports, and tabs lists one key per unloaded view.
  return Value::Object{{"status", engine->unloadIdleProfile(profile)}, {"tabs", std::move(keys)}};
}

std::vector<std::string> VeltoHost::loadedProfiles() { return velto_host::LoadedDataProfileNames(); }

Value::Object VeltoHost::loadedProfilePaths() {
  Value::Object paths;
  for (const auto& name : loadedProfiles()) {
    auto profile = velto_host::LoadedProfile(name);
    // Profiles whose path is empty are left out.
    if (profile && !profile->path().empty()) paths.set(name, profile->path());
  }
  return paths;
}

bool VeltoHost::isPrivateProfile(std::string_view profile) { return velto_host::IsPrivateProfile(profile); }

std::string VeltoHost::baseProfileOf(std::string_view profile) { return velto_host::OriginalProfileName(profile); }

bool VeltoHost::isStarted() { return VeltoLaunchSequence::shared().engineRunning(); }

std::string VeltoHost::dataDirectory() { return velto_host::gDataDirectory; }

const std::function<void()>& VeltoHost::quitCancelledHandler() { return State().quitCancelled; }

void VeltoHost::setQuitCancelledHandler(std::function<void()> handler) {
  State().quitCancelled = std::move(handler);
}

void VeltoHost::menuShortcutsChanged() {
  State().menuShortcutsReady = true;
  SendReservedShortcuts();
}

void VeltoHost::replayInstallPrompts() {
  // A copy: a sender may answer a prompt while it is told of it.
  Value::Object prompts = velto_host::PendingInstallPrompts();
  for (const auto& [id, record] : prompts) VeltoEvents::emit("extensions.installPrompt", record);
}

void VeltoHost::resolveExtensionInstallPrompt(const std::string& requestId, bool accepted) {
  // The prompt is forgotten before the engine is told, so a later replay no longer sends it.
  velto_host::PendingInstallPrompts().erase(requestId);
  if (auto engine = engine::ZozuvIzirEngine::sharedEngine()) engine->resolveExtensionInstallPrompt(requestId, accepted);
}

namespace velto_host::testing {

// watchingKeyboard is not reset, so the keyboard observer stays registered once for the whole
// process.
void ResetHostFacade() {
  State().quitCancelled = nullptr;
  State().menuShortcutsReady = false;
  PendingInstallPrompts() = Value::Object();
  State().deletionsAfterLoad.clear();
}

}  // namespace velto_host::testing
