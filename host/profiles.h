// Profile names and the engine profiles behind them: the personal profile (the empty name),
// regular profiles ("Profile <name>" folders) and private names resolved to the off-the-record
// session of their base profile. Loads happen on demand, one engine load per name at a time;
// names deleted or released during a run never load again in that run. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/profile.h"

namespace engine {
class ZozuvIzirEngine;
}

namespace velto_host {

using ProfileBlock = std::function<void(engine::ProfileRef)>;

// The process-wide tables (made on first use, never freed).
std::map<std::string, engine::ProfileRef>& Profiles();
std::map<std::string, std::vector<ProfileBlock>>& ProfileWaiters();
std::set<std::string>& DeletedProfiles();
std::set<std::string>& ReleasedPrivateNames();
std::map<std::string, ProfileBlock>& DeletionsAfterLoad();

// "Default" for the empty name, else "Profile " followed by the name.
std::string ProfileDirectoryName(std::string_view name);
// The text after "Profile ", or the empty name for any other folder name.
std::string ProfileNameOfDirectoryName(std::string_view directoryName);
// The base profile of a private name (after its first "@"; none: the personal profile); any
// other name unchanged.
std::string OriginalProfileName(std::string_view name);
bool IsPrivateProfile(std::string_view name);
bool IsPrivateSessionId(std::string_view sessionId);
// True for a non-empty name that is itself an engine folder name ("Default", "Profile ...").
bool IsDirectoryName(std::string_view name);
// True for a name that can become a folder inside the engine's data folder and nowhere else:
// no "/", no NUL, not "." or "..".
bool IsSafeProfileName(std::string_view name);

engine::ProfileRef LoadedProfile(std::string_view name);
bool IsDeletedProfile(std::string_view name);
std::string ProfileName(const engine::ProfileRef& profile);
std::string OriginalProfileNameOf(const engine::ProfileRef& profile);
bool IsOffTheRecordOf(const engine::ProfileRef& profile, std::string_view name);
void ForgetDestroyedProfiles();
std::vector<std::string> LoadedProfileNames();
std::vector<std::string> LoadedDataProfileNames();
std::vector<engine::ProfileRef> LoadedProfiles();
// True when some name of the profile table holds this very object.
bool ProfileTableHolds(const engine::ProfileRef& profile);
engine::ProfileRef PersonalIfLoaded(const std::shared_ptr<engine::ZozuvIzirEngine>& engine);

// Runs `block` exactly once, now or later, with the engine profile of the name or null.
void WithProfile(std::string_view name, ProfileBlock block);
// Stores the profile under the name (null removes it) and announces a new regular profile.
void RememberProfile(const std::string& name, const engine::ProfileRef& profile);

// The UI's word for the engine's window-open disposition word.
std::string AppDisposition(std::string_view engineWord);

}  // namespace velto_host
