/*
 * Keeps the process-wide tables that map profile names to engine profiles and resolves names on
 * demand through WithProfile. A first request for a name joins ProfileWaiters and starts one
 * engine load (ResolvePrivate for private names); later requests join the same list. The load
 * callback takes the list, stores the live profile in Profiles and runs every waiter with it or
 * with null. DeletedProfiles, ReleasedPrivateNames and DeletionsAfterLoad are read at request and
 * completion time to keep deleted or released names from being stored.
 */
#include "host/profiles.h"

#include <algorithm>

#include "base/log.h"
#include "host/bridge_testing.h"
#include "host/content_blocker.h"
#include "host/content_blocker_testing.h"
#include "host/navigation_downloads.h"
#include "host/velto_events.h"
#include "host/velto_services.h"
#include "platform/engine/engine.h"

namespace velto_host {

namespace {

// Private names and private session ids begin with this.
constexpr std::string_view kPrivatePrefix = "incognito";
constexpr std::string_view kProfilePrefix = "Profile ";
constexpr const char* kLogTag = "[veltocore] ";

bool BeginsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

void RunAll(std::vector<ProfileBlock>& blocks, const engine::ProfileRef& profile) {
  for (auto& block : blocks) block(profile);
}

// Erases the name's entry before any waiter runs, so a waiter that asks for the same name again
// starts a new load instead of joining a finished list.
std::vector<ProfileBlock> TakeWaiters(const std::string& name) {
  std::vector<ProfileBlock> waiters;
  auto& table = ProfileWaiters();
  if (auto it = table.find(name); it != table.end()) {
    waiters = std::move(it->second);
    table.erase(it);
  }
  return waiters;
}

// Appends the block to the name's waiters; true when it is the first, so the caller starts the load.
bool JoinWaiters(const std::string& name, ProfileBlock block) {
  auto& table = ProfileWaiters();
  auto it = table.find(name);
  if (it != table.end()) {
    it->second.push_back(std::move(block));
    return false;
  }
  table[name].push_back(std::move(block));
  return true;
}

// Releases the engine profile only when no name in the table still holds that object; a null
// profile or a missing engine does nothing.
void ReleaseUnlessHeld(const engine::ProfileRef& profile) {
  auto engine = engine::ZozuvIzirEngine::sharedEngine();
  if (profile && engine && !ProfileTableHolds(profile)) engine->releaseProfile(profile);
}

// Loads the base profile first, which may itself start an engine load, then asks the engine for
// its off-the-record session; finish decides what the waiters get.
void ResolvePrivate(const std::string& name) {
  std::string base = OriginalProfileName(name);
  WithProfile(base, [name, base](engine::ProfileRef baseProfile) {
    auto finish = [name, base](engine::ProfileRef profile, std::optional<std::string> error) {
      auto waiters = TakeWaiters(name);
      // Read after the asynchronous work, because the base may have been deleted meanwhile;
      // waiters still run once, with null.
      if (IsDeletedProfile(base)) {
        ReleaseUnlessHeld(profile);
        if (!waiters.empty()) {
          velto::log::line(kLogTag, "no private profile for " + name + ": its profile was deleted");
        }
        RunAll(waiters, nullptr);
        return;
      }
      if (waiters.empty()) {
        // The UI released the name while the engine made the session.
        ReleaseUnlessHeld(profile);
        return;
      }
      if (!profile || profile->destroyed()) {
        velto::log::line(kLogTag, "no private profile for " + name + ": " + error.value_or("it went"));
      } else {
        Profiles()[name] = profile;
      }
      // On success this returns the profile just stored; on failure nothing was stored, so waiters
      // get only what the table already holds for the name.
      RunAll(waiters, LoadedProfile(name));
    };
    auto engine = engine::ZozuvIzirEngine::sharedEngine();
    if (baseProfile && engine) {
      engine->offTheRecordProfileFor(baseProfile, finish);
    } else {
      // Finishing at once with an error still runs the waiters, so every joined block runs.
      finish(nullptr, "profile \"" + base + "\" isn't loaded");
    }
  });
}

}  // namespace

std::map<std::string, engine::ProfileRef>& Profiles() {
  static auto* table = new std::map<std::string, engine::ProfileRef>();
  return *table;
}

std::map<std::string, std::vector<ProfileBlock>>& ProfileWaiters() {
  static auto* table = new std::map<std::string, std::vector<ProfileBlock>>();
  return *table;
}

std::set<std::string>& DeletedProfiles() {
  static auto* set = new std::set<std::string>();
  return *set;
}

std::set<std::string>& ReleasedPrivateNames() {
  static auto* set = new std::set<std::string>();
  return *set;
}

// At most one block per name, run by the load callback with the loaded profile before the waiters.
std::map<std::string, ProfileBlock>& DeletionsAfterLoad() {
  static auto* table = new std::map<std::string, ProfileBlock>();
  return *table;
}

std::string ProfileDirectoryName(std::string_view name) {
  if (name.empty()) return "Default";
  return std::string(kProfilePrefix) + std::string(name);
}

std::string ProfileNameOfDirectoryName(std::string_view directoryName) {
  if (!BeginsWith(directoryName, kProfilePrefix)) return "";
  return std::string(directoryName.substr(kProfilePrefix.size()));
}

// Example: "incognito@Work" gives "Work", "incognito" gives "" (the personal profile), and "Work"
// stays "Work".
std::string OriginalProfileName(std::string_view name) {
  if (!BeginsWith(name, kPrivatePrefix)) return std::string(name);
  auto at = name.find('@');
  if (at == std::string_view::npos) return "";
  return std::string(name.substr(at + 1));
}

// A loaded name answers from the engine profile's own flag; the empty name and unloaded names
// answer from the prefix alone.
bool IsPrivateProfile(std::string_view name) {
  if (!name.empty()) {
    if (auto profile = LoadedProfile(name)) return profile->offTheRecord();
  }
  return BeginsWith(name, kPrivatePrefix);
}

bool IsPrivateSessionId(std::string_view sessionId) { return BeginsWith(sessionId, kPrivatePrefix); }

bool IsDirectoryName(std::string_view name) {
  return !name.empty() && (name == "Default" || BeginsWith(name, kProfilePrefix));
}

bool IsSafeProfileName(std::string_view name) {
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos &&
         name != "." && name != "..";
}

// A stale entry (null or destroyed) is erased on lookup, so a later WithProfile loads the name
// afresh.
engine::ProfileRef LoadedProfile(std::string_view name) {
  auto& table = Profiles();
  auto it = table.find(std::string(name));
  if (it == table.end()) return nullptr;
  if (!it->second || it->second->destroyed()) {
    table.erase(it);
    return nullptr;
  }
  return it->second;
}

bool IsDeletedProfile(std::string_view name) { return DeletedProfiles().count(std::string(name)) > 0; }

// The first name in map order wins when several names hold the same object. The fallback turns a
// folder "Default" into "", the personal name.
std::string ProfileName(const engine::ProfileRef& profile) {
  if (!profile) return "";
  for (const auto& [name, stored] : Profiles()) {
    if (stored == profile) return name;
  }
  return ProfileNameOfDirectoryName(profile->name());
}

std::string OriginalProfileNameOf(const engine::ProfileRef& profile) {
  // An off-the-record profile carries its base's folder name, as IsOffTheRecordOf checks, so the
  // base name comes from that folder name.
  if (profile && profile->offTheRecord()) return ProfileNameOfDirectoryName(profile->name());
  return ProfileName(profile);
}

bool IsOffTheRecordOf(const engine::ProfileRef& profile, std::string_view name) {
  if (!profile || !profile->offTheRecord() || !BeginsWith(name, kPrivatePrefix)) return false;
  std::string base = OriginalProfileName(name);
  // Example: "incognito" has base "", so it matches an off-the-record profile whose folder is
  // "Default"; "incognito@Default" never matches.
  if (IsDirectoryName(base)) return false;
  return profile->name() == ProfileDirectoryName(base);
}

void ForgetDestroyedProfiles() {
  auto& table = Profiles();
  for (auto it = table.begin(); it != table.end();) {
    if (!it->second || it->second->destroyed()) {
      it = table.erase(it);
    } else {
      ++it;
    }
  }
}

std::vector<std::string> LoadedProfileNames() {
  ForgetDestroyedProfiles();
  std::vector<std::string> names;
  for (const auto& entry : Profiles()) names.push_back(entry.first);
  return names;
}

std::vector<std::string> LoadedDataProfileNames() {
  std::vector<std::string> names;
  for (const auto& name : LoadedProfileNames()) {
    // Entries are non-null here because LoadedProfileNames has just dropped stale ones.
    auto profile = Profiles()[name];
    if (!BeginsWith(name, kPrivatePrefix) && !profile->offTheRecord()) names.push_back(name);
  }
  return names;
}

std::vector<engine::ProfileRef> LoadedProfiles() {
  ForgetDestroyedProfiles();
  std::vector<engine::ProfileRef> profiles;
  for (const auto& entry : Profiles()) {
    // Compares by identity, since one engine profile can sit under several names.
    if (std::find(profiles.begin(), profiles.end(), entry.second) == profiles.end()) {
      profiles.push_back(entry.second);
    }
  }
  return profiles;
}

bool ProfileTableHolds(const engine::ProfileRef& profile) {
  for (const auto& entry : Profiles()) {
    if (entry.second == profile) return true;
  }
  return false;
}

engine::ProfileRef PersonalIfLoaded(const std::shared_ptr<engine::ZozuvIzirEngine>& engine) {
  if (!engine) return nullptr;
  auto profile = engine->defaultProfile();
  // The engine's default profile counts only when its folder is "Default".
  if (profile && profile->name() == "Default") return profile;
  return nullptr;
}

void RememberProfile(const std::string& name, const engine::ProfileRef& profile) {
  auto& table = Profiles();
  engine::ProfileRef previous;
  if (auto it = table.find(name); it != table.end()) previous = it->second;
  if (profile) {
    table[name] = profile;
  } else {
    table.erase(name);
  }
  // Storing the same object again announces nothing; private names and off-the-record profiles are
  // never announced.
  if (profile != previous && profile && !profile->offTheRecord() && !BeginsWith(name, kPrivatePrefix)) {
    VeltoEvents::emit("profiles.loaded", velto::Value::Object{{"profile", name}});
  }
}

void WithProfile(std::string_view nameView, ProfileBlock block) {
  std::string name(nameView);
  // A null block becomes a no-op, so every path below can call it.
  if (!block) block = [](engine::ProfileRef) {};
  // Checked before the table, so a deleted name yields null even if it is still stored.
  if (IsDeletedProfile(name)) return block(nullptr);
  if (auto profile = LoadedProfile(name)) return block(profile);
  auto engine = engine::ZozuvIzirEngine::sharedEngine();
  if (!engine) return block(nullptr);

  if (BeginsWith(name, kPrivatePrefix)) {
    if (ReleasedPrivateNames().count(name)) return block(nullptr);
    if (JoinWaiters(name, std::move(block))) ResolvePrivate(name);
    return;
  }

  // Without a loaded personal profile, the empty name falls through and loads the folder
  // "Default".
  if (name.empty()) {
    if (auto personal = PersonalIfLoaded(engine)) {
      RememberProfile("", personal);
      return block(personal);
    }
  }
  // Such a name would become "Profile Default" or "Profile Profile ...", so it is refused.
  if (IsDirectoryName(name)) {
    velto::log::line(kLogTag, "no profile named \"" + name + "\": that's a Chromium folder name, not a profile");
    return block(nullptr);
  }
  if (!IsSafeProfileName(name)) {
    // The name becomes a folder name; it must not reach outside the engine's data folder.
    velto::log::line(kLogTag, "no profile named \"" + name + "\": a profile name can't hold a path");
    return block(nullptr);
  }
  // Only the first caller starts the engine load; the others wait for its callback.
  if (!JoinWaiters(name, std::move(block))) return;
  engine->loadProfile(ProfileDirectoryName(name), [name](engine::ProfileRef profile) {
    auto waiters = TakeWaiters(name);
    auto& deletions = DeletionsAfterLoad();
    if (auto it = deletions.find(name); it != deletions.end()) {
      auto deletion = std::move(it->second);
      deletions.erase(it);
      deletion(profile);
    }
    // Read after the pending deletion has run, so a name deleted by then is neither stored nor
    // handed to waiters.
    bool deleted = IsDeletedProfile(name);
    // A failed load (null) is not stored either; waiters get null.
    if (!deleted && profile) {
      RememberProfile(name, profile);
      LoadContentBlocker(name);
      VeltoServices::watchDownloads(name);
    }
    RunAll(waiters, deleted ? nullptr : profile);
  });
}

std::string AppDisposition(std::string_view engineWord) {
  static const std::map<std::string_view, std::string_view> kWords = {
      {"background_tab", "background"}, {"current_tab", "current"}, {"foreground_tab", "foreground"},
      {"off_the_record", "incognito"},  {"popup", "popup"},         {"singleton_tab", "foreground"},
      {"split_view", "split"},          {"window", "window"},
  };
  auto it = kWords.find(engineWord);
  // Unknown words count as "foreground"; for example, "singleton_tab" also gives "foreground" and
  // "off_the_record" gives "incognito".
  return std::string(it == kWords.end() ? "foreground" : it->second);
}

}  // namespace velto_host

namespace velto_host::testing {

void ResetProfileTables() {
  Profiles().clear();
  ProfileWaiters().clear();
  DeletedProfiles().clear();
  ReleasedPrivateNames().clear();
  DeletionsAfterLoad().clear();
}

// Clears the profile tables, then the other modules' state.
void ResetBridge() {
  ResetProfileTables();
  ResetEngineEvents();
  ResetEventPath();
  ResetServices();
  ResetHostFacade();
  velto_content_blocker::testing::reset();
  ResetNavigationDownloads();
}

}  // namespace velto_host::testing
